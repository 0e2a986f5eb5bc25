// bench-app-picker [Google Benchmark flags]
// One folder of 100,000 entries (99,000 small files with mixed-case names, 1,000 folders),
// listed in display order by picker::read_dir through the real probe, and in every round also
// by `ls -lU` (a child process, output to /dev/null) on the same folder. The benchmark's time
// is read_dir's; the counters give the mean time of `ls -lU` and the ratio of the two, so both
// are measured in the same run, interleaved, under the same load.
// Then the same folder opened through the picker's screen, offscreen: the window model's
// "pick files" action lists it, and a new picker view draws its first frame; in every round
// also `ls -l` (listing, sorting and a line per entry) of the folder, with the ratio.

#include <benchmark/benchmark.h>

#include "app/actions/actions.hpp"
#include "app/model/model.hpp"
#include "app/picker/picker.hpp"
#include "app/probe/system.hpp"
#include "app/shell/brand.hpp"
#include "app/shell/fonts.hpp"
#include "app/shell/picker_view.hpp"
#include "bench/child.hpp"
#include "registry/registry.hpp"

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 100'000;
constexpr int kFolderEvery = 100;  // one entry in a hundred is a folder

// The folder lives for the whole run and is removed at exit.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "kx-picker-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (int i = 0; i < kEntries; ++i) {
      // Mixed case, so that lower-casing matters for the order.
      const std::string name = (i % 3 == 0 ? "Photo-" : i % 3 == 1 ? "notes-" : "ARCHIVE-") + std::to_string(i);
      if (i % kFolderEvery == 0) {
        fs::create_directory(root_ / name);
      } else {
        std::ofstream(root_ / (name + ".txt")) << name;
      }
    }
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const Folder& folder() {
  static const Folder instance;
  return instance;
}

double ls_seconds(const fs::path& path) { return kx_bench::tool_seconds({"ls", "-lU", path.string()}); }

void read_dir_beside_ls(benchmark::State& state) {
  const fs::path& root = folder().root();
  const app::probe::System probe(registry::Registry::fixed());
  // Warm the caches for both before anything is measured.
  (void)app::picker::read_dir(probe, root);
  (void)ls_seconds(root);
  double picker_total = 0;
  double ls_total = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto listed = app::picker::read_dir(probe, root);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!listed) {
      state.SkipWithError(listed.error().c_str());
      break;
    }
    rows = listed->size();
    benchmark::DoNotOptimize(listed->data());
    state.SetIterationTime(seconds);
    picker_total += seconds;
    ls_total += ls_seconds(root);
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["ls_lU_ms"] = rounds > 0 ? ls_total / rounds * 1000.0 : 0.0;
  state.counters["ratio_to_ls"] = ls_total > 0 ? picker_total / ls_total : 0.0;
  state.SetItemsProcessed(state.iterations() * kEntries);
}

// A window model whose picker starts in the folder, and what the screen draws with.
struct Screen {
  explicit Screen(const fs::path& start)
      : files(registry::Registry::fixed()),
        model(app::model::Model::create(registry::Registry::fixed(),
                                        app::AppState::defaults(registry::Registry::fixed(),
                                                                [](std::string_view) { return std::nullopt; }),
                                        start, files)),
        icons(app::brand::icons(model.registry.defaults().app.theme)),
        loaded(app::ui::load_fonts(model.registry.defaults().app.font)),
        fonts(app::ui::make_fonts(model.registry.defaults().app.font, "en")) {
    model.first_run = false;
  }
  [[nodiscard]] app::ui::Ctx ctx() const {
    return app::ui::Ctx{fonts.regular, fonts.medium, fonts.strong, fonts.mono, model, icons,
                        app::ui::Pal::from_theme(model.registry.defaults().app.theme),
                        model.registry.defaults().app.layout};
  }
  // Opens the picker as the action does and paints a new view of it; answers the rows shown.
  int open_and_paint() {
    model.picker.reset();
    (void)model.update(app::model::msg::Action{static_cast<std::uint8_t>(app::actions::Action::PickFiles)});
    app::ui::PickerView view([](app::model::Msg) {});
    view.resize(1280, 800);
    view.render(ctx());
    view.show();
    view.repaint();
    QCoreApplication::processEvents();
    return view.rows().rowCount();
  }

  app::probe::System files;
  app::model::Model model;
  app::brand::Icons icons;
  app::ui::LoadedFonts loaded;
  app::ui::Fonts fonts;
};

double ls_l_seconds(const fs::path& path) { return kx_bench::tool_seconds({"ls", "-l", path.string()}); }

void picker_screen_beside_ls(benchmark::State& state) {
  const fs::path& root = folder().root();
  Screen screen(root);
  (void)screen.open_and_paint();
  (void)ls_l_seconds(root);
  double screen_total = 0;
  double ls_total = 0;
  int rows = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rows = screen.open_and_paint();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    screen_total += seconds;
    ls_total += ls_l_seconds(root);
  }
  if (rows != kEntries) state.SkipWithError("the picker did not show every entry");
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["ls_l_ms"] = rounds > 0 ? ls_total / rounds * 1000.0 : 0.0;
  state.counters["ratio_to_ls"] = ls_total > 0 ? screen_total / ls_total : 0.0;
  state.SetItemsProcessed(state.iterations() * kEntries);
}

}  // namespace

BENCHMARK(read_dir_beside_ls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(picker_screen_beside_ls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
