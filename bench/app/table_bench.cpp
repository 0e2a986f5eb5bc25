// bench-app-table [Google Benchmark flags]
// The archive table of the window, offscreen, at 100,000 and 1,000,000 entries, flat (every
// entry in the root) and deep (folders of 1,000): a listing's first paint, a keystroke in the
// search (the browser's search, the table's new rows and the repaint) and one scroll frame. In the
// same run, interleaved, the peer: a QTableView over a QStandardItemModel of the same rows (four
// columns of text) behind a QSortFilterProxyModel, filtered with setFilterFixedString. Last, the
// peak resident memory while the preview's image bombs are decoded.

#include <benchmark/benchmark.h>

#include "app/model/model.hpp"
#include "app/probe/fake.hpp"
#include "app/shell/archive_table.hpp"
#include "app/shell/brand.hpp"
#include "app/shell/fonts.hpp"
#include "app/shell/preview_view.hpp"

#include <QApplication>
#include <QBuffer>
#include <QHeaderView>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 600;

std::vector<core_ops::ListEntry> listing(std::int64_t entries, bool deep) {
  std::vector<core_ops::ListEntry> rows;
  rows.reserve(static_cast<std::size_t>(entries));
  for (std::int64_t i = 0; i < entries; ++i) {
    std::string path = "file" + std::to_string(i) + ".txt";
    if (deep) path = "folder" + std::to_string(i / 1000) + "/" + path;
    rows.push_back({path, "file", static_cast<std::uint64_t>(i % 5000), static_cast<std::uint64_t>(i % 3000),
                    1'700'000'000'000'000'000, true});
  }
  return rows;
}

// One window model with the listing open and a table showing it.
struct Window {
  Window(std::int64_t entries, bool deep)
      : model(app::model::Model::create(registry::Registry::fixed(),
                                        app::AppState::defaults(registry::Registry::fixed(),
                                                                [](std::string_view) { return std::nullopt; }),
                                        "/home/u", files)),
        icons(app::brand::icons(model.registry.defaults().app.theme)),
        loaded(app::ui::load_fonts(model.registry.defaults().app.font)),
        fonts(app::ui::make_fonts(model.registry.defaults().app.font, "en")),
        rows(listing(entries, deep)) {
    model.state.view = "simple";
    model.first_run = false;
  }
  app::ui::Ctx ctx() const {
    return app::ui::Ctx{fonts.regular, fonts.medium, fonts.strong, fonts.mono, model, icons,
                        app::ui::Pal::from_theme(model.registry.defaults().app.theme),
                        model.registry.defaults().app.layout};
  }
  void list() {
    app::model::ArchiveView view;
    view.path = "/home/u/a.kstx";
    view.browser = app::tree::Browser(app::Tree::build(rows));
    view.status = app::model::archive_status::Listed{};
    model.archive = std::move(view);
  }

  app::probe::Fake files;
  app::model::Model model;
  app::brand::Icons icons;
  app::ui::LoadedFonts loaded;
  app::ui::Fonts fonts;
  std::vector<core_ops::ListEntry> rows;
};

void paint(QWidget& widget) {
  widget.repaint();
  QCoreApplication::processEvents();
}

// From the listing's arrival (the window model builds its tree) to the table's first paint.
// Tearing down the previous round's tree and table is not part of it, on either side.
void table_listed(benchmark::State& state) {
  Window window(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    window.list();
    auto table = std::make_unique<app::ui::ArchiveTable>([](app::model::Msg) {});
    table->resize(kWidth, kHeight);
    table->render(window.ctx(), *window.model.archive, true);
    table->show();
    paint(table->view());
    state.PauseTiming();
    table.reset();
    window.model.archive.reset();
    state.ResumeTiming();
  }
}

void table_keystroke(benchmark::State& state) {
  Window window(state.range(0), state.range(1) != 0);
  window.list();
  app::ui::ArchiveTable table([](app::model::Msg) {});
  table.resize(kWidth, kHeight);
  table.render(window.ctx(), *window.model.archive, true);
  table.show();
  paint(table.view());
  const std::string queries[] = {"file1", "file12", "file123"};
  std::size_t i = 0;
  for (auto _ : state) {
    window.model.archive->browser.set_query(queries[i++ % 3]);
    table.render(window.ctx(), *window.model.archive, true);
    paint(*table.view().viewport());
  }
}

void table_scroll(benchmark::State& state) {
  Window window(state.range(0), state.range(1) != 0);
  window.list();
  app::ui::ArchiveTable table([](app::model::Msg) {});
  table.resize(kWidth, kHeight);
  table.render(window.ctx(), *window.model.archive, true);
  table.show();
  auto* bar = table.view().verticalScrollBar();
  int step = 0;
  for (auto _ : state) {
    bar->setValue((step++ * 7919 * 45) % std::max(1, bar->maximum()));
    paint(*table.view().viewport());
  }
}

// The peer: four text columns per row in standard items, filtered by the proxy.
struct Peer {
  explicit Peer(const std::vector<core_ops::ListEntry>& rows) {
    source.setColumnCount(4);
    source.setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
      const auto& row = rows[static_cast<std::size_t>(r)];
      source.setItem(r, 0, new QStandardItem(QString::fromStdString(row.path)));
      source.setItem(r, 1, new QStandardItem(QString::number(row.size)));
      source.setItem(r, 2, new QStandardItem(QString::number(row.stored)));
      source.setItem(r, 3, new QStandardItem(QStringLiteral("11/14/2023")));
    }
    proxy.setSourceModel(&source);
    proxy.setFilterKeyColumn(0);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    view.setModel(&proxy);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(45);
    view.resize(kWidth, kHeight);
    view.show();
  }
  QStandardItemModel source;
  QSortFilterProxyModel proxy;
  QTableView view;
};

void peer_listed(benchmark::State& state) {
  const auto rows = listing(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    auto peer = std::make_unique<Peer>(rows);
    paint(peer->view);
    state.PauseTiming();
    peer.reset();
    state.ResumeTiming();
  }
}

void peer_keystroke(benchmark::State& state) {
  const auto rows = listing(state.range(0), state.range(1) != 0);
  Peer peer(rows);
  paint(peer.view);
  const QString queries[] = {"file1", "file12", "file123"};
  std::size_t i = 0;
  for (auto _ : state) {
    peer.proxy.setFilterFixedString(queries[i++ % 3]);
    paint(*peer.view.viewport());
  }
}

void peer_scroll(benchmark::State& state) {
  const auto rows = listing(state.range(0), state.range(1) != 0);
  Peer peer(rows);
  auto* bar = peer.view.verticalScrollBar();
  int step = 0;
  for (auto _ : state) {
    bar->setValue((step++ * 7919 * 45) % std::max(1, bar->maximum()));
    paint(*peer.view.viewport());
  }
}

// A figure of the process from /proc/self/status in MiB ("VmRSS", "VmHWM"); 0 when absent.
double status_mib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0 && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    }
  }
  return 0;
}

// Starts the process's peak resident size afresh at its present size, so that the peak read
// later is that of what ran since, not of the large listings measured before.
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// Decodes a PNG that claims 20000 × 20000 (one bit a pixel, its rows deflated by Qt) and a
// plain 4000 × 3000 JPEG. The counters: the resident size before the decoding, and the peak
// resident size while decoding (the peak is started afresh first, where the system allows).
void image_bombs_peak_rss(benchmark::State& state) {
  QImage big(4000, 3000, QImage::Format_RGB32);
  big.fill(Qt::darkCyan);
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "JPEG", 40);
  }
  QImage claim(20000, 20000, QImage::Format_Mono);
  claim.fill(0);
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    claim.save(&buffer, "PNG");
  }
  claim = QImage();
  big = QImage();
  const double before = status_mib("VmRSS");
  if (!reset_peak_rss()) state.counters["peak_includes_earlier"] = 1;
  for (auto _ : state) {
    for (const QByteArray* bytes : {&png, &jpeg}) {
      const auto decoded = app::ui::decode_image(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes->constData()), static_cast<std::size_t>(bytes->size())),
          QSize(246, 328));
      benchmark::DoNotOptimize(decoded.image.constBits());
    }
  }
  state.counters["rss_before_MiB"] = before;
  state.counters["peak_rss_MiB"] = status_mib("VmHWM");
}

// Each measure at each size runs for the table and then at once for the peer, so the two are
// taken side by side under the same load.
void register_interleaved() {
  // First, while the process holds nothing large: once a listing of a million rows has been
  // freed, its pages stay resident and would hide what the decoding adds.
  benchmark::RegisterBenchmark("image_bombs_peak_rss", image_bombs_peak_rss)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  using Measure = void (*)(benchmark::State&);
  const struct {
    const char* name;
    Measure table;
    Measure peer;
    int iterations;
  } measures[] = {{"listed", table_listed, peer_listed, 3},
                  {"keystroke", table_keystroke, peer_keystroke, 6},
                  {"scroll", table_scroll, peer_scroll, 30}};
  for (const auto& measure : measures) {
    for (const std::int64_t n : {100'000, 1'000'000}) {
      for (const std::int64_t deep : {0, 1}) {
        for (const auto& [side, run] : {std::pair{"table_", measure.table}, std::pair{"peer_", measure.peer}}) {
          benchmark::RegisterBenchmark((std::string(side) + measure.name).c_str(), run)
              ->Args({n, deep})
              ->ArgNames({"entries", "deep"})
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime()
              ->Iterations(measure.iterations);
        }
      }
    }
  }
}

// Paints a small table and a small peer once, so the toolkit's one-time costs (fonts, glyphs,
// styles) fall on neither side's first measured paint.
void warm_up() {
  Window window(1000, false);
  window.list();
  app::ui::ArchiveTable table([](app::model::Msg) {});
  table.resize(kWidth, kHeight);
  table.render(window.ctx(), *window.model.archive, true);
  table.show();
  paint(table.view());
  Peer peer(window.rows);
  paint(peer.view);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  register_interleaved();
  warm_up();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
