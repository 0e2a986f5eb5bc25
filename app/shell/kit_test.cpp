// The view kit: direction of texts and icons, button metrics, progress, icons, the dialog pieces
// and the names of the controls.
#include "app/shell/dialog.hpp"
#include "app/shell/kit.hpp"
#include "app/shell/names.hpp"
#include "app/shell/test_support.hpp"

#include <gtest/gtest.h>

#include <QStyle>
#include <QTest>

#include <cmath>

namespace {

using app::model::Ctl;
using app::model::CtlKind;
namespace kit = app::ui::kit;
namespace msg = app::model::msg;

// The right-to-left mark U+200F as its three UTF-8 bytes, compared byte for byte at the front of a
// marked text.
const std::string kRlm = "\xE2\x80\x8F";

// The alignment flag alone does not tell the drawn side: in a right-to-left label visualAlignment
// turns a plain left into right and a plain right into left, unless AlignAbsolute is set. The side
// is therefore read after that turn.
bool drawn_right(const QLabel& label) {
  return (QStyle::visualAlignment(label.layoutDirection(), label.alignment()) & Qt::AlignRight) != 0;
}

TEST(ViewKit, RightToLeftMarksAndAlignment) {
  app::ui::testing::Scene arabic("ar");
  app::ui::testing::Scene english("en");
  struct Case {
    const char* text;
    bool marked;
    kit::Align align;
  };
  // Mark and alignment go together: a marked text keeps the default alignment, a text left as it
  // is gets an explicit right. "photo.jpg" stays bare, "صورة.jpg" is marked although it ends in
  // Latin letters, and the empty text stays bare too.
  const Case cases[] = {
      {"—", true, kit::Align::Default},
      {"42", true, kit::Align::Default},
      {"1 024,5 %", true, kit::Align::Default},
      {"photo.jpg", false, kit::Align::Right},
      {"صورة.jpg", true, kit::Align::Default},
      {"ملف", true, kit::Align::Default},
      {"٣", true, kit::Align::Default},            // an Arabic-Indic digit: right-to-left block
      {"Ⅻ", false, kit::Align::Right},             // a Roman numeral is a letter number: alphabetic
      {"", false, kit::Align::Right},
  };
  QWidget window;
  window.setLayoutDirection(Qt::RightToLeft);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string shown = kit::rtl_mark(arabic.model(), c.text);
    EXPECT_EQ(shown, c.marked ? kRlm + c.text : std::string(c.text));
    // The alignment is asked of the text as shown, not of the raw one: for "42" that is the mark
    // followed by 42, which yields Default.
    EXPECT_EQ(kit::text_align(true, shown), c.align);
    EXPECT_EQ(kit::rtl_mark(english.model(), c.text), c.text) << "left to right: untouched";
    EXPECT_EQ(kit::text_align(false, c.text), kit::Align::Default);
    // Drawn in the mirrored window, every text lines up on the right.
    kit::Text text(&window);
    text.render(arabic.ctx(), c.text, arabic.ctx().pal.ink, arabic.ctx().font_regular, 14);
    // Both kinds of alignment must end on the right; a plain AlignRight would fail here in a
    // right-to-left label, because it is flipped to the left.
    EXPECT_TRUE(drawn_right(text));
    // A line is 1.3 times the text size, rounded up: 14 * 1.3 is 18.2, so 19 pixels.
    EXPECT_EQ(text.height(), static_cast<int>(std::ceil(14 * 1.3)));
  }
}

TEST(ViewKit, ProgressInTenthsOfAPercent) {
  struct Case {
    double percent;
    int portion;
  };
  // Percent times ten, rounded and held to 0..1000: 150 is cut to 1000, -3 and NaN become 0, 0.05
  // gives 0.5 and rounds up to 1, 0.04 gives 0.4 and falls to 0, 42.25 gives 422.5 and becomes
  // 423.
  const Case cases[] = {{150, 1000}, {-3, 0}, {std::nan(""), 0}, {0.05, 1}, {99.96, 1000}, {0.04, 0}, {42.25, 423}};
  app::ui::testing::Scene scene;
  kit::ProgressBar bar;
  bar.resize(1000, 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(kit::progress_portion(c.percent), c.portion);
    // One bar takes the cases in turn, so a render has to replace the portion of the one before,
    // downwards as well: 1000 from the first case drops to 0 in the second.
    bar.render(scene.ctx(), app::ui::Rgba{0, 0, 1, 1}, c.percent);
    EXPECT_EQ(bar.portion(), c.portion);
  }
  // The filled part is drawn to its length in the given colour, the rest in the line colour.
  bar.render(scene.ctx(), app::ui::Rgba{0, 0, 1, 1}, 50);
  // On a bar 1000 pixels wide, 50 percent ends near x = 500. The samples at 250 and 750 lie in the
  // middle of each half, away from the seam and the ends; they count in image pixels, which match
  // the widget's at a device pixel ratio of 1.
  const QImage image = bar.grab().toImage();
  const int mid = image.height() / 2;
  EXPECT_EQ(image.pixelColor(250, mid), QColor(0, 0, 255));
  EXPECT_EQ(image.pixelColor(750, mid), app::ui::to_qcolor(scene.ctx().pal.line));
}

TEST(ViewKit, ButtonSizesTonesAndPadding) {
  app::ui::testing::Scene scene;
  const auto& layout = scene.ctx().layout;
  for (std::uint8_t size = 0; size <= 7; ++size) {
    // Cast because a uint8_t is streamed as a character, which would make the trace unreadable.
    SCOPED_TRACE(static_cast<int>(size));
    const auto plain = kit::metrics(layout, kit::Tone::Plain, kit::size_of(size));
    const auto secondary = kit::metrics(layout, kit::Tone::Secondary, kit::size_of(size));
    // Secondary differs from Plain by one hairline of padding on each side and keeps its height.
    EXPECT_EQ(secondary.side_padding, plain.side_padding + layout.hairline);
    EXPECT_EQ(secondary.height, plain.height);
    EXPECT_EQ(kit::metrics(layout, kit::Tone::Primary, kit::size_of(size)), plain);
  }
  EXPECT_EQ(kit::metrics(layout, kit::Tone::Plain, kit::Size::Large), (kit::Metrics{layout.target, layout.pad, layout.text_large}));
  EXPECT_EQ(kit::metrics(layout, kit::Tone::Plain, kit::Size::Bar), (kit::Metrics{layout.control, layout.pad_nav, layout.text}));
  // A number well past the ones looped over above still yields a size, here Tight.
  EXPECT_EQ(kit::size_of(200), kit::Size::Tight);
  EXPECT_EQ(kit::tone_of(9), kit::Tone::Link);
  EXPECT_EQ(kit::style_of(kit::Tone::Secondary), app::ui::style::Button::Plain);
  EXPECT_EQ(kit::style_of(kit::Tone::Quiet), app::ui::style::Button::Muted);

  // The widget wears them: height, side padding, the medium font for Primary, the focus ring.
  scene.model().focus = Ctl(CtlKind::PickFiles);
  kit::Button button(scene.emit());
  button.render(scene.ctx(), "Choose", Ctl(CtlKind::PickFiles), app::model::Msg(msg::Action{5}), kit::Tone::Secondary,
                kit::Size::Large, kit::Width::shrink());
  EXPECT_EQ(button.height(), static_cast<int>(layout.target));
  // The padding still counts the hairline of Secondary while the border drawn is the focus ring.
  EXPECT_EQ(button.layout()->contentsMargins().left(), static_cast<int>(layout.pad + layout.hairline));
  EXPECT_EQ(button.current_box().border.colour, scene.ctx().pal.accent);
  EXPECT_EQ(button.current_box().border.width, layout.focus_width);
  EXPECT_EQ(button.label().font().weight(), QFont::Normal);
  button.render(scene.ctx(), "Choose", Ctl(CtlKind::OpenArchive), app::model::Msg(msg::Action{5}), kit::Tone::Primary,
                kit::Size::Large, kit::Width::fill());
  EXPECT_EQ(button.label().font().weight(), QFont::Medium);
  EXPECT_EQ(button.current_box().border.width, 0) << "another control has the focus";
  EXPECT_EQ(button.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

TEST(ViewKit, IconsByIdWithChevronsSwappedInArabic) {
  app::ui::testing::Scene arabic("ar");
  app::ui::testing::Scene english("en");
  // 7 and 8 change places in both directions, and only for right to left; 3 stands for an icon
  // that is not swapped.
  EXPECT_EQ(kit::shown_icon(7, true), 8);
  EXPECT_EQ(kit::shown_icon(8, true), 7);
  EXPECT_EQ(kit::shown_icon(7, false), 7);
  EXPECT_EQ(kit::shown_icon(3, true), 3);

  // A new icon for each drawing, with the same colour and size, so two images can differ only
  // through the id and the context.
  const auto drawn = [](const app::ui::Ctx& ctx, std::uint8_t id) {
    kit::Icon icon;
    icon.render(ctx, id, app::ui::Rgba{0, 0, 0, 1}, 24);
    return std::make_pair(icon.size(), app::ui::testing::drawn(icon));
  };
  // In Arabic the back button draws the forward chevron.
  EXPECT_EQ(drawn(arabic.ctx(), 7).second, drawn(english.ctx(), 8).second);
  // Guards the comparison above: if 7 and 8 drew the same shape, or nothing at all, that one would
  // pass without any swap.
  EXPECT_NE(drawn(english.ctx(), 7).second, drawn(english.ctx(), 8).second);
  // An unknown id keeps its square and draws nothing.
  const auto [size, image] = drawn(english.ctx(), 12);
  EXPECT_EQ(size, QSize(24, 24));
  // ASSERT ends the test at the first painted pixel, where EXPECT could report all 576 of a 24 by
  // 24 square.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ASSERT_EQ(image.pixelColor(x, y).alpha(), 0);
  }
}

TEST(ViewKit, SmallWidgetsFollowTheModel) {
  app::ui::testing::Scene scene;
  const auto ctx = scene.ctx();
  kit::IconButton close(scene.emit());
  // Without a message there is nothing to send, so the button is disabled; a message at the next
  // render enables the same widget again.
  close.render(ctx, 10, Ctl(CtlKind::DialogClose), std::nullopt);
  EXPECT_FALSE(close.isEnabled());
  EXPECT_EQ(close.size(), QSize(static_cast<int>(ctx.layout.control), static_cast<int>(ctx.layout.control)));
  close.render(ctx, 10, Ctl(CtlKind::DialogClose), app::model::Msg(msg::Dismiss{}));
  EXPECT_TRUE(close.isEnabled());

  kit::Pill pill(scene.emit());
  pill.render(ctx, "dvd", true, Ctl(CtlKind::VolumePreset, 2), app::model::Msg(msg::Action{1}));
  EXPECT_EQ(pill.current_box().background, ctx.pal.accent);
  EXPECT_EQ(pill.label().font().weight(), QFont::Medium);
  // Control and message are the same as before, so the change of background comes from the flag
  // alone.
  pill.render(ctx, "dvd", false, Ctl(CtlKind::VolumePreset, 2), app::model::Msg(msg::Action{1}));
  EXPECT_EQ(pill.current_box().background, ctx.pal.ground);

  kit::RadioMark radio;
  radio.render(ctx, true);
  // isHidden tells whether the dot itself was hidden; isVisible would be false in both states,
  // since the mark is never shown on screen.
  EXPECT_FALSE(radio.dot().isHidden());
  EXPECT_EQ(radio.box().border.colour, ctx.pal.accent);
  radio.render(ctx, false);
  EXPECT_TRUE(radio.dot().isHidden());

  kit::LaterBadge badge;
  badge.render(ctx);
  EXPECT_EQ(badge.box().border.radius, ctx.layout.target);

  // Focus is the model's slot, compared by kind and payload.
  EXPECT_FALSE(kit::is_focused(ctx, Ctl(CtlKind::Recent, 1)));
  scene.model().focus = Ctl(CtlKind::Recent, 1);
  EXPECT_TRUE(kit::is_focused(scene.ctx(), Ctl(CtlKind::Recent, 1)));
  EXPECT_FALSE(kit::is_focused(scene.ctx(), Ctl(CtlKind::Recent, 2)));

  // List and info jobs are titled as tests; undo has no name in its title.
  app::jobs::Job job;
  job.path = "/home/u/photos.kstx";
  job.op = core_ops::Op::Info;
  const auto tr = ctx.tr();
  EXPECT_EQ(kit::job_title(ctx, job), tr.r("ui.jobs.test", {{"name", "photos.kstx"}}));
  job.op = core_ops::Op::List;
  EXPECT_EQ(kit::job_title(ctx, job), tr.r("ui.jobs.test", {{"name", "photos.kstx"}}));
  job.op = core_ops::Op::Undo;
  EXPECT_EQ(kit::job_title(ctx, job), tr.r("ui.jobs.undo"));
  // A compression of two sources is titled by the archive it writes, once planned.
  job.op = core_ops::Op::Create;
  job.path = "/home/u/hostile.zip";
  job.writes = "/home/u/data.kstx";
  // The path still names hostile.zip, so a title built from it would fail here; the name in
  // `writes` goes first.
  EXPECT_EQ(kit::job_title(ctx, job), tr.r("ui.jobs.create", {{"name", "data.kstx"}}));
}

TEST(ViewKit, DialogFrameHeaderAndGrid) {
  app::ui::testing::Scene scene;
  const auto ctx = scene.ctx();
  QWidget window;
  window.resize(1280, 800);
  auto* content = new QWidget;
  content->setMinimumSize(100, 120);
  auto* frame = app::ui::dialog_frame(ctx, scene.emit(), app::ui::Placement::Centred, content, 600, 16, 0, &window);
  frame->setGeometry(window.rect());
  window.show();
  // Showing the window queues layout work, which has to run before the sheet's place is read.
  QCoreApplication::processEvents();
  const QRect sheet = frame->sheet().geometry();
  EXPECT_EQ(sheet.width(), 600);
  EXPECT_EQ(sheet.x(), (1280 - 600) / 2);
  // QRect::center works in whole pixels and falls short for an even height: a sheet from 300 to
  // 499 has its centre at 399. One pixel of play allows for that.
  EXPECT_NEAR(sheet.center().y(), 400, 1);
  // A press on the backdrop clears the focus and closes nothing.
  QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_EQ(scene.sent.size(), 1u);
  EXPECT_FALSE(std::get<msg::Focus>(scene.sent[0]).ctl.has_value());

  frame->render(ctx, app::ui::Placement::Top, 600, 16, 80);
  EXPECT_EQ(frame->sheet().geometry().top(), 80);
  // A narrow window narrows the sheet to its side margins.
  window.resize(500, 800);
  frame->setGeometry(window.rect());
  // The wanted 600 does not fit into 500, so the sheet gets the window's width less one gap_mid on
  // each side.
  EXPECT_EQ(frame->sheet().geometry().width(), 500 - 2 * static_cast<int>(ctx.layout.gap_mid));

  auto* header = app::ui::dialog_header(ctx, scene.emit(), "Confirm",
                                        app::ui::Close{Ctl(CtlKind::DialogClose), app::model::Msg(msg::Dismiss{})});
  EXPECT_FALSE(header->close().isHidden());
  EXPECT_EQ(header->title().text(), "Confirm");
  header->render(ctx, "Confirm", std::nullopt);
  EXPECT_TRUE(header->close().isHidden());
  // The header was made without a parent, so the test deletes it; the frame goes with the window.
  delete header;

  using Rows = std::vector<std::vector<std::size_t>>;
  EXPECT_EQ(app::ui::choice_rows(4, 3), (Rows{{0, 1, 2}, {3}}));
  // Zero columns count as one, so the result is the same as on the next line.
  EXPECT_EQ(app::ui::choice_rows(3, 0), (Rows{{0}, {1}, {2}}));
  EXPECT_EQ(app::ui::choice_rows(3, 1), (Rows{{0}, {1}, {2}}));
  EXPECT_TRUE(app::ui::choice_rows(0, 3).empty());
  std::vector<QWidget*> cards;
  for (int i = 0; i < 4; ++i) cards.push_back(new QWidget);
  auto* grid = app::ui::choice_grid(cards, 3, 12);
  grid->resize(400, 200);
  grid->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(cards[0]->y(), cards[2]->y());
  EXPECT_GT(cards[3]->y(), cards[0]->y());
  // The same four cards in two columns: card 2 moves from the end of the first row to the start of
  // the second, beside card 3.
  grid->set_items(cards, 2, 12);
  // Lays the cards out at once; otherwise the new positions would wait for the event loop.
  grid->layout()->activate();
  EXPECT_EQ(cards[2]->y(), cards[3]->y());
  delete grid;
}

// Names come in three shapes: the kind alone, the kind with a dot and its payload, and for a text
// input its own id with neither kind nor number.
TEST(ViewKit, ObjectNamesOfControls) {
  EXPECT_EQ(app::ui::object_name(Ctl(CtlKind::Recent, 2)), "Recent.2");
  EXPECT_EQ(app::ui::object_name(Ctl(CtlKind::PickFiles)), "PickFiles");
  EXPECT_EQ(app::ui::object_name(Ctl(CtlKind::Action, 3)), "Action.3");
  EXPECT_EQ(app::ui::object_name(Ctl::input(app::model::Field::Search)), "search");
  EXPECT_EQ(app::ui::object_name(Ctl::input(app::model::Field::MasterCurrent)), "master_current");
  EXPECT_EQ(app::ui::object_name(Ctl(CtlKind::DialogClose)), "DialogClose");
  EXPECT_EQ(app::ui::object_name(Ctl(CtlKind::CollisionChoice, 1)), "CollisionChoice.1");
}

}  // namespace
