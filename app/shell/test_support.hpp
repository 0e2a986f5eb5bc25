#pragma once
// Shared pieces of the Qt tests: the process's offscreen set-up (one QApplication per program,
// screens sized by a configuration file, scale 1, fonts from an isolated fontconfig), a view
// context over a model of the tests' own, and the golden-image comparison of screens.

#include "app/model/test_support.hpp"
#include "app/shell/ctx.hpp"
#include "app/shell/fonts.hpp"
#include "app/shell/message.hpp"
#include "core-ops/report.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QSize>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace app::ui {
class HomeView;
}

namespace app::ui::testing {

// The folder of this program's scratch files (the screen configuration, fontconfig and its
// cache, kept golden diffs), in the build tree.
[[nodiscard]] std::filesystem::path work_dir();
// Sets the environment of an offscreen QApplication with a first screen of `screen` logical
// pixels and a second one of 1920 × 1080 beside it, at scale 1 and a fontconfig that sees only the CJK faces of fonts-noto-cjk. Call before the
// QApplication exists.
void prepare_offscreen(QSize screen);

// The embedded tables with machine-independent measurements.
[[nodiscard]] const registry::Registry& fixed_registry();
// The fonts, registered once per process.
[[nodiscard]] const LoadedFonts& loaded_fonts();

// A window model over a made-up file system, in the given interface language, with a view
// context over it.
class Scene {
 public:
  explicit Scene(std::string_view language = "en");
  [[nodiscard]] Ctx ctx() const;
  [[nodiscard]] model::Model& model() { return on_.model; }
  [[nodiscard]] probe::Fake& files() { return on_.files; }
  void set_language(std::string_view language);

  // The messages the widgets sent, in order.
  std::vector<model::Msg> sent;
  [[nodiscard]] Emit emit();

 private:
  model::testing::ModelOn on_;
  brand::Icons icons_;
  std::string language_;
};

// Folders and switches of the golden images.
struct Goldens {
  std::filesystem::path dir;        // where `<screen>.<lang>.png` lives
  std::filesystem::path diffs;      // where a failed comparison leaves its grab and diff
  bool update = false;              // rewrite the golden instead of comparing
  QSize size{1280, 800};
  std::string fuzz = "2%";          // colour distance under which pixels count as equal
};
// `app/shell/goldens`, `work_dir()/golden-diffs`, update when KX_UPDATE_GOLDENS=1.
[[nodiscard]] Goldens default_goldens();
// Grabs `widget` at the golden size and compares it with `<screen>.<lang>.png` by ImageMagick's
// `compare -metric AE -fuzz`: equal when no pixel differs. On failure the grab and the diff are
// kept in `diffs` and named in the message; under `update` the golden is written instead.
[[nodiscard]] ::testing::AssertionResult matches_golden(QWidget& widget, std::string_view screen,
                                                        std::string_view lang, const Goldens& goldens = default_goldens());

// What the widget and its children paint, on a transparent image: unlike `grab`, without the
// window background a top-level widget would get, so what a widget leaves undrawn stays clear.
[[nodiscard]] QImage drawn(QWidget& widget);

// Writes the state file of a user past the first run, in English and the simple view, with no
// update check to start, into the configuration folder `env` names; false when it names none.
[[nodiscard]] bool write_onboarded_state(const registry::EnvLookup& env);

// Every text under `root` that is cut: a shown label whose inked text reaches past its own box
// or past a box around it, as QLabel lays plain text out (one line, or wrapped at its width).
// One line each, naming the text, what it needs and what it has. What a scroll area holds is
// measured up to its viewport only: scrolling out of sight is not cutting.
[[nodiscard]] std::vector<std::string> cut_texts(const QWidget& root);

// Whether a program is installed; tests that need one skip with a message without it.
[[nodiscard]] bool installed(std::string_view program);

// The main window's base layer over the ground, as the window lays it out, `size` large, mirrored
// in a right-to-left language and rendered once; shown and laid out.
struct HomeWindow {
  HomeWindow(Scene& scene, QSize size);
  std::unique_ptr<QWidget> window;
  HomeView* view = nullptr;
};

// A job of the model's list: an extraction of /home/u/photos.zip by default.
[[nodiscard]] jobs::Job job_of(std::uint64_t id, jobs::JobState state, std::uint64_t done = 0, std::uint64_t total = 0,
                               std::optional<std::string> step = std::nullopt,
                               core_ops::Op op = core_ops::Op::Extract);

// The first sample archive of the settings' demo, opened and listed as the backend would send it
// (entry times counted back from `now`), on the sample's folder with its entry selected; the
// archive is a file of `files`, the model's made-up file system. Answers the archive's path.
inline std::filesystem::path list_demo_archive(model::Model& model, probe::Fake& files, std::int64_t now) {
  constexpr std::int64_t kDayNs = 86'400'000'000'000;
  const auto& demo = model.registry.defaults().app.demo;
  const auto& sample = demo.archives.at(0);
  const std::filesystem::path path = "/home/u/" + sample.name + ".kstx";
  files.add_file(path, 9'612'345);
  model::Effects effects;
  model.open_archive(path, model::after_listing::None{}, effects);
  model::Listing listing;
  for (const auto& file : sample.files) {
    const std::uint64_t size = file.size.bytes;
    listing.entries.push_back(
        {file.path, "file", size, size - size * file.squeeze / 100, now - static_cast<std::int64_t>(file.age) * kDayNs, true});
  }
  (void)model.update(model::msg::Backend{model::event::Listed{path, std::move(listing)}});
  const auto& tree = model.archive->browser.tree();
  const auto folder = tree.find(std::vector<std::string>{demo.dir});
  if (!folder) return path;
  (void)model.update(model::msg::EnterRow{*folder});
  for (const std::size_t child : tree.node(*folder).children) {
    if (tree.node(child).name == demo.select) (void)model.update(model::msg::Select{child});
  }
  return path;
}
inline std::filesystem::path list_demo_archive(Scene& scene, std::int64_t now) {
  return list_demo_archive(scene.model(), scene.files(), now);
}

// What the backend tells of the demo archive: one volume with a recovery area.
inline core_ops::InfoOut demo_archive_info() {
  core_ops::InfoOut info;
  info.mode = "normal";
  info.volumes = 1;
  info.physical_bytes = 9'612'345;
  info.recovery_areas = 1;
  info.recovery_bytes = 280'000;
  info.creator = "Kestrix 0.3.3";
  return info;
}

// A window at the golden size in the scene's direction over the window's ground, holding one
// screen laid over it: what the goldens of a single screen are grabbed from.
class GroundedWindow {
 public:
  explicit GroundedWindow(const Scene& scene);
  // Lays `view` over the ground, draws it, shows the window and lets it lay itself out.
  template <typename View>
  View* show(View* view) {
    place(*view);
    view->render(scene_.ctx());
    show_window();
    return view;
  }
  [[nodiscard]] QWidget& content() { return *content_; }
  [[nodiscard]] QWidget& window() { return *window_; }

 private:
  void place(QWidget& view);
  void show_window();
  const Scene& scene_;
  std::unique_ptr<QWidget> window_;
  QWidget* content_;
};

}  // namespace app::ui::testing
