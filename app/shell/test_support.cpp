/*
 * Gives the Qt tests a fixed screen and fixed fonts, ready-made scenes and windows, and two checks
 * on what is drawn: text that a widget cuts off, and pixels that differ from a stored picture.
 * prepare_offscreen() has to run before the QApplication is made, because Qt reads the platform
 * variables when it starts. A Scene then holds the model, the icons and the language; views render
 * from its ctx() and their messages collect in `sent`. Scratch files go below work_dir(), while
 * the stored pictures are read from the source folder.
 */
#include "app/shell/test_support.hpp"

#include "app/shell/home.hpp"
#include "app/shell/style.hpp"
#include "app/shell/widgets.hpp"
#include "app/state/state.hpp"
#include "core-format/constants.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QTextLayout>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QWidget>

#include <cstdlib>
#include <optional>
#include <fstream>
#include <unistd.h>

namespace app::ui::testing {

namespace {

// Writes a file whole under a name of this process, then moves it into place, so suites that
// start at the same time never read half of it.
void write_whole(const std::filesystem::path& path, std::string_view text) {
  const auto temporary = path.string() + ".tmp" + std::to_string(::getpid());
  {
    // The inner block closes the stream, which writes out what it still buffers. Renaming before
    // that could put a short file in place.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(temporary, path);
}

// Where a label inks its plain text, in its own coordinates: the lines QLabel lays out in its
// contents rect (one line, or wrapped at its width when it wraps), each as tall as the faces it
// uses, the block aligned as the label aligns it; from the first line's baseline up and the last
// one's down, as far as the text's glyphs reach. Nothing for a label without visible text.
std::optional<QRect> inked(const QLabel& label) {
  QString text = label.text();
  if (text.trimmed().isEmpty()) return std::nullopt;
  // QTextLayout lays out a single paragraph and does not break at a newline, only at the line
  // separator.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  // The top is negative, as it is measured from the baseline. One rectangle serves all lines, so
  // the highest and lowest glyph of the whole text count for the first and last line alike.
  const QRect glyphs = QFontMetrics(label.font()).tightBoundingRect(text);  // around the baseline
  if (glyphs.isEmpty()) return std::nullopt;
  const int margin = label.margin();
  const QRect box = label.contentsRect().adjusted(margin, margin, -margin, -margin);
  QTextLayout layout(text, label.font());
  QTextOption option;
  option.setWrapMode(label.wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
  layout.setTextOption(option);
  qreal height = 0;
  qreal widest = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width only decides where text wraps. An unwrapped line, or a single long word, can be
    // wider than the box; naturalTextWidth() reports that, which is what makes an overflow visible
    // below.
    line.setLineWidth(box.width());
    line.setPosition(QPointF(0, height));
    height += line.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  if (layout.lineCount() == 0) return std::nullopt;
  const QTextLine first = layout.lineAt(0);
  const QTextLine last = layout.lineAt(layout.lineCount() - 1);
  // QLabel mirrors its alignment by the direction of its text, not of its layout.
  const Qt::LayoutDirection direction = text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
  const Qt::Alignment align = QStyle::visualAlignment(direction, label.alignment());
  qreal top = box.top();
  if (align & Qt::AlignVCenter) top += (box.height() - height) / 2;
  if (align & Qt::AlignBottom) top += box.height() - height;
  qreal left = box.left();
  // The difference may be negative, and must stay so: text 130 wide centred in a box of 100 starts
  // at -15 and sticks out by 15 on both sides.
  if (align & Qt::AlignHCenter) left += (box.width() - widest) / 2;
  if (align & Qt::AlignRight) left += box.width() - widest;
  // With the first line at 0, an ascent of 12 and glyphs from -9 to 2 around the baseline, the ink
  // of a single line runs from 3 to 15. The 1 is added below because QRect::bottom() is the last
  // row inside, not the edge after it.
  const qreal ink_top = top + first.y() + first.ascent() + glyphs.top();
  const qreal ink_bottom = top + last.y() + last.ascent() + glyphs.bottom() + 1;
  // Rounds outwards, so a partly covered pixel counts as ink.
  return QRectF(QPointF(left, ink_top), QPointF(left + widest, ink_bottom)).toAlignedRect();
}

std::string described(const QWidget& widget) {
  std::string name = widget.metaObject()->className();
  if (!widget.objectName().isEmpty()) name += " " + widget.objectName().toStdString();
  return name + " " + std::to_string(widget.width()) + "×" + std::to_string(widget.height());
}

// The first of the label and the widgets around it, up to `root`, whose box leaves part of
// `ink` (the label's coordinates) out; a pixel of antialiasing either side is let pass.
const QWidget* cutter(const QWidget& root, const QLabel& label, QRect ink) {
  const QWidget* widget = &label;
  while (widget != nullptr) {
    // Tested before the check for `root`, so the root's own box counts too.
    if (!widget->rect().adjusted(-1, -1, 1, 1).contains(ink)) return widget;
    const QWidget* parent = widget->parentWidget();
    if (widget == &root || parent == nullptr) return nullptr;
    // What a scroll area holds is cut by its viewport only: scrolled out of sight is not cut.
    const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
    if (area != nullptr && area->viewport() == parent) return nullptr;
    // Moves the ink into the parent's coordinates for the next round: ink at x 3 in a label at x
    // 10 is at 13 in its parent.
    ink.translate(widget->pos());
    widget = parent;
  }
  return nullptr;
}

}  // namespace

// Returns one line per cut label, so an empty result means that none was found. Only descendants
// are looked at, not `root` itself.
std::vector<std::string> cut_texts(const QWidget& root) {
  std::vector<std::string> cut;
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    // Visibility is judged relative to `root`, so this also works on a root that has not been
    // shown.
    if (!label->isVisibleTo(&root)) continue;
    const auto ink = inked(*label);
    if (!ink) continue;
    const QWidget* by = cutter(root, *label, *ink);
    if (by == nullptr) continue;
    std::string line = "\"" + label->text().toStdString() + "\" inks " + std::to_string(ink->width()) + "×" +
                       std::to_string(ink->height()) + " at (" + std::to_string(ink->x()) + "," +
                       std::to_string(ink->y()) + ") of " + described(*label);
    // The label is already described at this point; another widget is named only when the label's
    // own box was large enough.
    if (by != label) line += ", cut by " + described(*by);
    if (label->parentWidget() != nullptr) line += " in " + described(*label->parentWidget());
    cut.push_back(std::move(line));
  }
  return cut;
}

std::filesystem::path work_dir() {
  const std::filesystem::path dir = KX_SHELL_TEST_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

void prepare_offscreen(QSize screen) {
  const auto dir = work_dir();
  const auto config = dir / "screen.json";
  // Sets up two screens side by side at 96 dpi without scaling. For 1280×800 the second,
  // 1920×1080, begins at x 1280, so windows can also be tried on a larger screen.
  write_whole(config, R"({"synchronousWindowSystemEvents": true, "windowFrameMargins": false, "screens": [)"
                      R"({"name": "test", "x": 0, "y": 0, "width": )" +
                          std::to_string(screen.width()) + R"(, "height": )" + std::to_string(screen.height()) +
                          R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}, {"name": "large", "x": )" +
                          std::to_string(screen.width()) +
                          R"(, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  // Only the CJK faces of the system: everything else the window draws comes from its own
  // embedded fonts, so screens look the same on any machine with the same packages.
  const auto cache = dir / "fontconfig-cache";
  // A cache of its own keeps this font setup apart from the user's.
  std::filesystem::create_directories(cache);
  const auto fonts_conf = dir / "fonts.conf";
  write_whole(fonts_conf, "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                          "  <dir>/usr/share/fonts/opentype/noto</dir>\n  <cachedir>" +
                              cache.string() + "</cachedir>\n</fontconfig>\n");
  ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
  ::setenv("FONTCONFIG_FILE", fonts_conf.c_str(), 1);
  ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  ::setenv("QT_SCALE_FACTOR", "1", 1);
  ::setenv("QT_QPA_PLATFORMTHEME", "", 1);
  ::unsetenv("QT_FONT_DPI");
}

const registry::Registry& fixed_registry() { return model::testing::fixed_registry(); }

const LoadedFonts& loaded_fonts() {
  // Loaded on the first call and kept until the process ends, so all scenes share one set and the
  // reference stays valid.
  static const LoadedFonts fonts = load_fonts(fixed_registry().defaults().app.font);
  return fonts;
}

Scene::Scene(std::string_view language)
    : icons_(brand::icons(fixed_registry().defaults().app.theme)), language_(language) {
  (void)loaded_fonts();
  set_language(language);
}

void Scene::set_language(std::string_view language) {
  language_ = std::string(language);
  // As the window switches: the registry, the catalogue of units and reports, the state.
  model::Effects ignored;
  // Any effects the model asks for on the switch end up in `ignored` and are not carried out.
  on_.model.set_language(language, ignored);
}

// Built anew on each call, with the fonts chosen by the current language. A context taken before
// set_language() keeps its old fonts, so fetch a new one before rendering.
Ctx Scene::ctx() const {
  const auto& app = on_.model.registry.defaults().app;
  const Fonts fonts = make_fonts(app.font, language_);
  return Ctx{fonts.regular, fonts.medium, fonts.strong, fonts.mono, on_.model, icons_, Pal::from_theme(app.theme),
             app.layout};
}

Emit Scene::emit() {
  // Captures the scene's address: a view holding this emitter must not send anything after the
  // scene is gone or has been moved.
  return [this](model::Msg message) { sent.push_back(std::move(message)); };
}

QImage drawn(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Passing only DrawChildren leaves out the window background, so the image stays transparent
  // wherever the widget paints nothing.
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

Goldens default_goldens() {
  Goldens goldens;
  goldens.dir = std::filesystem::path(KX_SHELL_SOURCE_DIR) / "goldens";
  goldens.diffs = work_dir() / "golden-diffs";
  const char* update = std::getenv("KX_UPDATE_GOLDENS");
  // Only the exact value "1" rewrites the goldens; unset, "0" or "true" compares as usual.
  goldens.update = update != nullptr && std::string_view(update) == "1";
  return goldens;
}

::testing::AssertionResult matches_golden(QWidget& widget, std::string_view screen, std::string_view lang,
                                          const Goldens& goldens) {
  // Brought to the golden's size first, as pictures of different sizes cannot be compared pixel by
  // pixel.
  widget.resize(goldens.size);
  const QImage grab = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const std::string name = std::string(screen) + "." + std::string(lang);
  const auto golden = goldens.dir / (name + ".png");
  // Rewriting reports success without comparing, so such a run says nothing about the drawing.
  if (goldens.update) {
    std::filesystem::create_directories(goldens.dir);
    if (!grab.save(QString::fromStdString(golden.string()), "PNG")) {
      return ::testing::AssertionFailure() << "cannot write " << golden;
    }
    return ::testing::AssertionSuccess() << "rewrote " << golden;
  }
  if (!std::filesystem::exists(golden)) {
    return ::testing::AssertionFailure() << "no golden " << golden << " (KX_UPDATE_GOLDENS=1 writes it)";
  }
  std::filesystem::create_directories(goldens.diffs);
  const auto actual = goldens.diffs / (name + ".png");
  const auto diff = goldens.diffs / (name + ".diff.png");
  grab.save(QString::fromStdString(actual.string()), "PNG");
  QProcess compare;
  compare.start(QStringLiteral("compare"),
                {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"),
                 QString::fromStdString(goldens.fuzz), QString::fromStdString(golden.string()),
                 QString::fromStdString(actual.string()), QString::fromStdString(diff.string())});
  // Waits up to two minutes. It also returns false when the program could not be started, and the
  // error text tells the two apart.
  if (!compare.waitForFinished(120000)) {
    return ::testing::AssertionFailure() << "compare did not finish: " << compare.errorString().toStdString();
  }
  // compare prints the count of differing pixels on standard error; 0 means 0, 1 differs, 2 failed.
  const std::string differing = compare.readAllStandardError().trimmed().toStdString();
  // The exit code means something only after a normal exit, so a crash counts as a failure. Both
  // pictures are removed on a match and stay for inspection otherwise.
  if (compare.exitStatus() == QProcess::NormalExit && compare.exitCode() == 0) {
    std::filesystem::remove(actual);
    std::filesystem::remove(diff);
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << name << ": " << differing << " pixels differ from " << golden
                                       << "; the grab is " << actual << ", the difference " << diff;
}

// Writes a state with the first-run steps already done, at the place that `env` gives for the
// configuration. False means that there is no such place and nothing was written.
bool write_onboarded_state(const registry::EnvLookup& env) {
  const auto& settings = fixed_registry();
  const auto state_path = settings.dir_with(registry::DirKind::Config, settings.defaults().app.state_name, env);
  if (!state_path) return false;
  AppState state = AppState::defaults(settings, env);
  state.onboarded = true;
  state.language = "en";
  state.view = "simple";
  state.update_auto = false;
  state.menus = false;
  state.last_seen_version = std::string(core_format::spec::program_version());
  std::filesystem::create_directories(state_path->parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete when the
  // function returns.
  std::ofstream(*state_path) << *state.to_toml();
  return true;
}

bool installed(std::string_view program) {
  return !QStandardPaths::findExecutable(QString::fromUtf8(program.data(), static_cast<qsizetype>(program.size())))
              .isEmpty();
}

HomeWindow::HomeWindow(Scene& scene, QSize size) : window(std::make_unique<QWidget>()) {
  const Ctx ctx = scene.ctx();
  window->resize(size);
  window->setLayoutDirection(ctx.rtl() ? Qt::RightToLeft : Qt::LeftToRight);
  // The window owns this box and the box owns the view, so neither is deleted by hand. Their
  // geometry is set once without a layout; resizing the window later does not resize them.
  auto* content = new BoxWidget(window.get());
  content->setGeometry(QRect(QPoint(0, 0), size));
  content->set_box(style::tinted_container(ctx.pal.ground, ctx.pal.ink));
  view = new HomeView(scene.emit(), content);
  view->setGeometry(QRect(QPoint(0, 0), size));
  view->render(ctx);
  window->show();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

jobs::Job job_of(std::uint64_t id, jobs::JobState state, std::uint64_t done, std::uint64_t total,
                 std::optional<std::string> step, core_ops::Op op) {
  jobs::Job job;
  job.id = id;
  job.state = std::move(state);
  job.done = done;
  job.total = total;
  job.step = std::move(step);
  job.op = op;
  job.path = "/home/u/photos.zip";
  return job;
}

GroundedWindow::GroundedWindow(const Scene& scene) : scene_(scene), window_(std::make_unique<QWidget>()) {
  const Ctx ctx = scene.ctx();
  window_->resize(1280, 800);
  window_->setLayoutDirection(ctx.rtl() ? Qt::RightToLeft : Qt::LeftToRight);
  auto* content = new BoxWidget(window_.get());
  content->setGeometry(0, 0, 1280, 800);
  content->set_box(style::tinted_container(ctx.pal.ground, ctx.pal.ink));
  content_ = content;
}

void GroundedWindow::place(QWidget& view) {
  // setParent() hides the view, and a child added to a window already on screen stays hidden until
  // shown itself, so call this before show_window(). The window's content also becomes the owner:
  // a view not made with `new` has to be destroyed before this object.
  view.setParent(content_);
  view.setGeometry(0, 0, 1280, 800);
}

void GroundedWindow::show_window() {
  window_->show();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace app::ui::testing
