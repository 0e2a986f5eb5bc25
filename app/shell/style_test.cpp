// The palette, the button and container styles, the text-input styles and the dashed frame.
#include "app/shell/frame.hpp"
#include "app/shell/style.hpp"
#include "app/shell/test_support.hpp"
#include "app/shell/widgets.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <QTest>

#include <cmath>

namespace {

using app::ui::Look;
using app::ui::Pal;
using app::ui::Rgba;
namespace style = app::ui::style;
using style::Status;

// Expected values in the tests below are read from this same look, so a changed default colour or
// size moves both sides and only a changed rule makes a test fail.
Look default_look() {
  const auto& app = app::ui::testing::fixed_registry().defaults().app;
  return Look{Pal::from_theme(app.theme), app.layout};
}

// The bound counts as near. A NaN on either side makes the comparison false, so it fails the test
// that asks.
bool near(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

TEST(ShellStyles, PaletteComesFromTheThemeTexts) {
  // A copy, not a reference: the scrim text is overwritten further down, and the registry's own
  // defaults must stay as they are for the other tests.
  auto theme = app::ui::testing::fixed_registry().defaults().app.theme;
  const Pal pal = Pal::from_theme(theme);
  // The accent is #A34A25, as the dashed frame test prints it: 163/255 = 0.639, 74/255 = 0.290,
  // 37/255 = 0.145. One step of a channel is about 0.0039, eight times the tolerance, so a
  // neighbouring byte value would fail.
  EXPECT_TRUE(near(pal.accent.r, 0.639F, 5e-4F) && near(pal.accent.g, 0.290F, 5e-4F) &&
              near(pal.accent.b, 0.145F, 5e-4F))
      << pal.accent.r << " " << pal.accent.g << " " << pal.accent.b;
  EXPECT_EQ(pal.accent.a, 1.0F);
  EXPECT_EQ(pal.surface, (Rgba{1, 1, 1, 1}));
  // A text that is no colour is opaque black (validation keeps such texts out of real settings).
  theme.scrim = "#12345";
  EXPECT_EQ(Pal::from_theme(theme).scrim, (Rgba{0, 0, 0, 1}));

  // The expected colours go through to_qcolor too, so rounding to the toolkit's colour type cannot
  // cause a difference.
  const QPalette toolkit = Pal::toolkit_theme(pal);
  EXPECT_EQ(toolkit.color(QPalette::Window), app::ui::to_qcolor(pal.ground));
  EXPECT_EQ(toolkit.color(QPalette::WindowText), app::ui::to_qcolor(pal.ink));
  EXPECT_EQ(toolkit.color(QPalette::Text), app::ui::to_qcolor(pal.ink));
  EXPECT_EQ(toolkit.color(QPalette::Highlight), app::ui::to_qcolor(pal.accent));
  EXPECT_EQ(toolkit.color(QPalette::HighlightedText), QColor(Qt::white));
}

// Table-driven: each row calls one style while the table is built, and the loop below compares the
// finished boxes. The rows concentrate on which flag or status wins when several apply, such as
// selected over risky, or chosen over disabled for the background but not for the text.
TEST(ShellStyles, ButtonStylesByFlagsAndStatus) {
  const Look look = default_look();
  const Pal& p = look.pal;
  const float ring = look.layout.focus_width;
  struct Case {
    const char* name;
    style::Box got;
    // Absent means that no background is painted. It compares unequal to a transparent colour, so
    // a style that swaps one for the other fails.
    std::optional<Rgba> background;
    Rgba text;
    // Compared only when `width` is above 0; rows without a border put kTransparent here as a
    // filler.
    Rgba border;
    float width;
    float radius;
  };
  // For a choice, either flag brings the ring: the first row is chosen but not focused, the third
  // focused but not chosen, and both expect an accent border `focus_width` wide. A list row needs
  // both flags: focused alone expects width 0, selected and focused expects the ring.
  const Case cases[] = {
      {"a disabled chosen choice keeps accent_soft, text faint", style::choice_button(look, true, false, Status::Disabled),
       p.accent_soft, p.faint, p.accent, ring, look.layout.radius_card},
      {"an idle choice has a hairline", style::choice_button(look, false, false, Status::Active), p.surface, p.ink,
       p.field_border, look.layout.hairline, look.layout.radius_card},
      {"a hovered choice", style::choice_button(look, false, true, Status::Hovered), p.field, p.ink, p.accent, ring,
       look.layout.radius_card},
      {"selection wins over risky", style::list_row(look, true, true, false, Status::Active), p.selection, p.ink,
       app::ui::kTransparent, 0, 0},
      {"a risky row", style::list_row(look, false, true, false, Status::Hovered), p.warn_soft, p.ink,
       app::ui::kTransparent, 0, 0},
      {"hovered unselected row: field, no border even when focused", style::list_row(look, false, false, true, Status::Hovered),
       p.field, p.ink, app::ui::kTransparent, 0, 0},
      {"selected and focused row has the ring", style::list_row(look, true, false, true, Status::Active), p.selection,
       p.ink, p.accent, ring, 0},
      {"idle row", style::list_row(look, false, false, false, Status::Active), std::nullopt, p.ink,
       app::ui::kTransparent, 0, 0},
      {"primary pressed", style::primary_button(look, false, Status::Pressed), p.accent_hover, p.on_accent,
       app::ui::kTransparent, 0, look.layout.radius},
      {"primary disabled", style::primary_button(look, false, Status::Disabled), p.faint, p.on_accent,
       app::ui::kTransparent, 0, look.layout.radius},
      {"primary focused rings in ink", style::primary_button(look, true, Status::Active), p.accent, p.on_accent, p.ink,
       ring, look.layout.radius},
      {"pill on, focused, rings in ink", style::pill_button(look, true, true, Status::Active), p.accent, p.on_accent,
       p.ink, ring, look.layout.radius_pill},
      {"pill on, disabled", style::pill_button(look, true, false, Status::Disabled), p.accent, p.faint,
       app::ui::kTransparent, 0, look.layout.radius_pill},
      {"pill off, hovered", style::pill_button(look, false, false, Status::Hovered), p.line, p.ink,
       app::ui::kTransparent, 0, look.layout.radius_pill},
      {"pill off, focused, rings in accent", style::pill_button(look, false, true, Status::Active), p.ground, p.muted,
       p.accent, ring, look.layout.radius_pill},
      {"ghost selected", style::ghost_button(look, true, false, Status::Hovered), p.selection, p.ink,
       app::ui::kTransparent, 0, look.layout.radius},
      {"ghost disabled", style::ghost_button(look, false, false, Status::Disabled), std::nullopt, p.faint,
       app::ui::kTransparent, 0, look.layout.radius},
      {"muted pressed", style::muted_button(look, false, Status::Pressed), p.ground, p.muted, app::ui::kTransparent, 0,
       look.layout.radius},
      {"link hovered", style::link_button(look, false, Status::Hovered), std::nullopt, p.accent_hover,
       app::ui::kTransparent, 0, look.layout.radius},
      {"row button idle selected", style::row_button(look, true, Status::Active), p.selection, p.ink,
       app::ui::kTransparent, 0, look.layout.radius},
      {"row button disabled", style::row_button(look, false, Status::Disabled), std::nullopt, p.ink,
       app::ui::kTransparent, 0, look.layout.radius},
      {"plain (outlined) idle", style::plain_button(look, false, Status::Active), p.surface, p.ink, p.border,
       look.layout.hairline, look.layout.radius},
      {"plain (outlined) disabled", style::plain_button(look, false, Status::Disabled), p.surface, p.faint, p.border,
       look.layout.hairline, look.layout.radius},
      {"search-and-commands", style::field_button(look, false, Status::Hovered), p.field, p.muted, p.field_border,
       look.layout.hairline, look.layout.radius},
      {"search-and-commands focused", style::field_button(look, true, Status::Active), p.field, p.muted, p.accent, ring,
       look.layout.radius},
      {"recent row pressed", style::surface_button(look, false, Status::Pressed), p.field, p.ink,
       app::ui::kTransparent, 0, look.layout.radius},
      {"tab on", style::segment_button(look, true, false, Status::Active), p.surface, p.ink, app::ui::kTransparent, 0,
       look.layout.radius},
  };
  for (const auto& c : cases) {
    // All rows share the same EXPECT lines, so the name is what tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.background, c.background);
    EXPECT_EQ(c.got.text, c.text);
    // A border of width 0 shows nothing, so a style may leave any colour in it.
    if (c.width > 0) {
      EXPECT_EQ(c.got.border.colour, c.border);
    }
    EXPECT_EQ(c.got.border.width, c.width);
    EXPECT_EQ(c.got.border.radius, c.radius);
    EXPECT_TRUE(c.got.snap);
  }
  // The dispatcher answers what each named style answers.
  EXPECT_EQ(style::button(look, style::Button::Choice, {true, false, false}, Status::Disabled),
            style::choice_button(look, true, false, Status::Disabled));
  // The first flag differs from the other two, so a dispatcher that mixed up selected and risky
  // would ask for a different row.
  EXPECT_EQ(style::button(look, style::Button::ListRow, {false, true, true}, Status::Hovered),
            style::list_row(look, false, true, true, Status::Hovered));
}

// Checks the frame twice, as SVG text and as pixels. The arguments are width, height, colour,
// corner radius, stroke width and dash length.
TEST(ShellStyles, DashedFrameDocument) {
  const Rgba accent = default_look().pal.accent;
  const std::string svg = app::ui::dashed_frame_svg(100, 40, accent, 16, 2, 6);
  EXPECT_NE(svg.find(R"(xmlns="http://www.w3.org/2000/svg" width="100" height="40" viewBox="0 0 100 40")"),
            std::string::npos)
      << svg;
  // A stroke is centred on its path, so the rectangle moves in by half the stroke to stay inside
  // the picture. With stroke 2 the offset is 1, the size 100 - 2 = 98 by 40 - 2 = 38, and the
  // corner 16 - 1 = 15. The dash length serves for the gap as well.
  EXPECT_NE(svg.find(R"(<rect x="1" y="1" width="98" height="38" rx="15" fill="none" stroke="#A34A25" )"
                     R"(stroke-width="2" stroke-dasharray="6 6"/>)"),
            std::string::npos)
      << svg;
  // Fractions print in their shortest form; a zero size gives an empty rectangle.
  EXPECT_NE(app::ui::dashed_frame_svg(10.5F, 3, accent, 4, 3, 1.5F).find(R"(x="1.5" y="1.5" width="7.5" height="0" rx="2.5")"),
            std::string::npos);
  // 0 - 2 would be a negative size, which SVG does not allow, so both sides stop at 0. The corner
  // is still 16 - 1 = 15.
  const std::string empty = app::ui::dashed_frame_svg(0, 0, accent, 16, 2, 6);
  EXPECT_NE(empty.find(R"(width="0" height="0" rx="15")"), std::string::npos) << empty;

  // Drawn, the dashes show the stroke colour along the edge and leave gaps between them.
  app::ui::DashedFrame frame;
  frame.resize(100, 40);
  // Pure blue, so that the stroke can be told from an unpainted pixel by its channels alone.
  frame.render(Rgba{0, 0, 1, 1}, 16, 2, 6);
  const QImage image = app::ui::testing::drawn(frame);
  int blue = 0;
  int gaps = 0;
  // Corners of radius 16 leave the top edge straight from x = 16 to 84, and these 60 columns lie
  // within it. Row 1 is the second of the two rows that the stroke covers. Dash and gap repeat
  // every 12 pixels, so about 30 columns of each are expected.
  for (int x = 20; x < 80; ++x) {
    const QColor c = image.pixelColor(x, 1);
    if (c.blue() > 200 && c.red() < 60) {
      ++blue;
    } else if (c.alpha() == 0 || c.blue() < 100) {
      // A column at the blurred end of a dash may match neither test and is then not counted. The
      // limit of 15, half the expected number, leaves room for that.
      ++gaps;
    }
  }
  EXPECT_GT(blue, 15);
  EXPECT_GT(gaps, 15);
  EXPECT_EQ(image.pixelColor(50, 20).alpha(), 0) << "no fill inside";
}

TEST(ShellStyles, FieldInputUnboxedShowsOnlyTheFocusRing) {
  const Look look = default_look();
  const Pal& p = look.pal;
  // The three statuses without focus must look alike; hovering or disabling a field changes
  // neither its background nor its border.
  for (const auto status : {style::InputStatus::Active, style::InputStatus::Hovered, style::InputStatus::Disabled}) {
    const auto bare = style::field_input(look, false, status);
    EXPECT_EQ(bare.background, app::ui::kTransparent);
    EXPECT_EQ(bare.border.width, 0);
    const auto boxed = style::field_input(look, true, status);
    EXPECT_EQ(boxed.background, p.surface);
    EXPECT_EQ(boxed.border, (style::Border{p.field_border, look.layout.hairline, look.layout.radius}));
  }
  const auto focused = style::field_input(look, false, style::InputStatus::Focused);
  EXPECT_EQ(focused.background, app::ui::kTransparent);
  // The ring is the same whole border, radius included, whether boxed or not; the next line shows
  // that a boxed field keeps its surface background under it.
  EXPECT_EQ(focused.border, (style::Border{p.accent, look.layout.focus_width, look.layout.radius}));
  EXPECT_EQ(style::field_input(look, true, style::InputStatus::Focused).background, p.surface);
  EXPECT_EQ(focused.value, p.ink);
  EXPECT_EQ(focused.placeholder, p.muted);
  EXPECT_EQ(focused.selection, p.selection);

  // Painted: an unboxed input is invisible until it takes the focus, then only its ring shows.
  QWidget window;
  window.resize(240, 80);
  // The window owns both inputs as their parent and deletes them when it leaves the scope.
  auto* input = new app::ui::TextInput(&window);
  input->setGeometry(20, 20, 200, 40);
  input->set_style(look, app::ui::TextInput::Kind::Field, false);
  // Somewhere else for the focus to go. Without it the first input could receive the focus when
  // the window is activated, and the idle picture would show a ring. It sits below the first
  // input, which ends at y = 60.
  auto* other = new app::ui::TextInput(&window);
  other->setGeometry(0, 70, 10, 10);
  window.show();
  window.activateWindow();
  // A widget has the keyboard focus only while its window is active, so going on without this
  // would make the later checks fail for the wrong reason.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  other->setFocus();
  const QImage idle = app::ui::testing::drawn(*input);
  // The pictures use the input's own coordinates, 200 by 40: this is the middle of the left edge,
  // and the next line looks at the centre.
  EXPECT_EQ(idle.pixelColor(0, 20).alpha(), 0);
  EXPECT_EQ(idle.pixelColor(100, 20).alpha(), 0);
  input->setFocus();
  ASSERT_TRUE(input->hasFocus());
  const QImage ring = app::ui::testing::drawn(*input);
  // The middle of the top edge, far from the rounded corners, where smoothing would mix the accent
  // with what lies behind.
  EXPECT_EQ(ring.pixelColor(100, 0), app::ui::to_qcolor(p.accent));
  EXPECT_EQ(ring.pixelColor(100, 20).alpha(), 0) << "inside the ring nothing is drawn";
}

// The expected boxes are written in field order: background, text, border as colour, width and
// radius, then snap, which is false for each container compared here as a whole.
TEST(WidgetStyles, ContainersFromTheLook) {
  const Look look = default_look();
  const Pal& p = look.pal;
  const auto& l = look.layout;
  EXPECT_EQ(style::tile(look, true), (style::Box{p.accent_soft, p.ink, {app::ui::kTransparent, 0, l.radius_dialog}, false}));
  EXPECT_EQ(style::tile(look, false), (style::Box{p.surface, p.ink, {app::ui::kTransparent, 0, l.radius_dialog}, false}));
  EXPECT_EQ(style::warning_box(look), (style::Box{p.warn_soft, p.warn_ink, {p.warn_border, l.hairline, l.radius_soft}, false}));
  EXPECT_EQ(style::pill(look, p.muted, p.ground).border.radius, l.target) << "a capsule, not radius_pill";
  EXPECT_EQ(style::card(look), (style::Box{p.surface, p.ink, {p.line, l.hairline, l.radius_card}, false}));
  EXPECT_EQ(style::dialog_box(look).border.radius, l.radius_dialog);
  EXPECT_EQ(style::sheet(look, 7), (style::Box{p.surface, p.ink, {app::ui::kTransparent, 0, 7}, false}));
  EXPECT_EQ(style::surface_plain(look).border.width, 0);
  EXPECT_EQ(style::inset_box(look), (style::Box{p.ground, p.ink, {p.line, l.hairline, l.radius}, false}));
  EXPECT_EQ(style::soft_box(look).border.radius, l.radius_soft);
  EXPECT_EQ(style::fill(p.line), (style::Box{p.line, std::nullopt, {}, false}));
  EXPECT_EQ(style::radio_ring(p.surface, p.muted, p.accent, 1, 9, true).border.colour, p.accent);
  EXPECT_EQ(style::radio_ring(p.surface, p.muted, p.accent, 1, 9, false).border.colour, p.muted);
  // The numbers are radius 4, width 1 and focus width 2, all different so that a swapped pair
  // shows. Focused takes the accent and 2; the unfocused frame on the next line keeps the line
  // colour and 1.
  EXPECT_EQ(style::focus_card(p.surface, p.ink, p.line, p.accent, 4, 1, 2, true).border, (style::Border{p.accent, 2, 4}));
  EXPECT_EQ(style::focus_frame(p.line, p.accent, 4, 1, 2, false), (style::Box{std::nullopt, std::nullopt, {p.line, 1, 4}, false}));
  // Focused is the status in which field_input draws its ring, so it is the one that could give a
  // bare input a border by mistake.
  EXPECT_EQ(style::bare_input(look, style::InputStatus::Focused).border.width, 0);
  EXPECT_EQ(style::scroller(p.faint), (style::Scroller{p.faint, std::nullopt}));
}

TEST(WidgetStyles, ScrimShowsTheScrimColourOverGround) {
  const Look look = default_look();
  const Pal& p = look.pal;
  // Drawn over the ground at its own alpha, the scrim gives #8E8F89 within one step.
  const Rgba s = style::scrim_colour(p, look.layout.scrim_alpha);
  // Exact equality holds because the default alpha lies above the lower limit of 2^-23 and passes
  // through unchanged.
  EXPECT_EQ(s.a, look.layout.scrim_alpha);
  // Ordinary blending of one channel. The scrim colour is this equation solved for `top`: with
  // alpha 0.5, ground 1.0 and a wanted result of 0.6, `top` is (0.6 - 1.0 * 0.5) / 0.5 = 0.2.
  const auto over = [&](float top, float ground) { return top * s.a + ground * (1 - s.a); };
  EXPECT_NEAR(over(s.r, p.ground.r), p.scrim.r, 1.0 / 255);
  EXPECT_NEAR(over(s.g, p.ground.g), p.scrim.g, 1.0 / 255);
  EXPECT_NEAR(over(s.b, p.ground.b), p.scrim.b, 1.0 / 255);
  EXPECT_EQ(style::scrim(look).background, s);

  // Painted by the box widget over a ground-coloured parent, the pixels say the same.
  QWidget ground;
  ground.resize(20, 20);
  QPalette palette = ground.palette();
  palette.setColor(QPalette::Window, app::ui::to_qcolor(p.ground));
  ground.setPalette(palette);
  ground.setAutoFillBackground(true);
  auto* scrim = new app::ui::BoxWidget(&ground);
  scrim->setGeometry(0, 0, 20, 20);
  scrim->set_box(style::scrim(look));
  // The parent is grabbed, not the scrim, because the blend exists only where the scrim lies over
  // the ground.
  const QColor seen = ground.grab().toImage().pixelColor(10, 10);
  // One step of tolerance, since the painted channels are rounded to whole bytes.
  EXPECT_NEAR(seen.red(), 0x8E, 1);
  EXPECT_NEAR(seen.green(), 0x8F, 1);
  EXPECT_NEAR(seen.blue(), 0x89, 1);

  // An alpha of 0 (or NaN) becomes 2^-23: no division by zero, channels clamped to 0..1.
  for (const float alpha : {0.0F, std::nanf("")}) {
    const Rgba z = style::scrim_colour(p, alpha);
    // A NaN equals nothing, itself included, so this also proves that the NaN was replaced.
    EXPECT_EQ(z.a, 1.1920929e-7F);
    // A gap of one step between scrim and ground, 1/255, divided by 2^-23 is about 32900, far
    // outside the range, so the clamp leaves 0 or 1.
    for (const float c : {z.r, z.g, z.b}) EXPECT_TRUE(c == 0.0F || c == 1.0F) << c;
  }
}

TEST(WidgetStyles, BoxWidgetPaintsBackgroundAndBorderInside) {
  const Look look = default_look();
  app::ui::BoxWidget box;
  box.resize(60, 30);
  // Red background, blue text, green border of width 3 with square corners: three pure colours, so
  // each pixel names the part that painted it.
  box.set_box(style::Box{Rgba{1, 0, 0, 1}, Rgba{0, 0, 1, 1}, {Rgba{0, 1, 0, 1}, 3, 0}, true});
  const QImage image = box.grab().toImage();
  // The row at half height crosses the left border: columns 0 to 2 are green, and column 3 is the
  // first of the background.
  EXPECT_EQ(image.pixelColor(0, 15), QColor(0, 255, 0));
  EXPECT_EQ(image.pixelColor(2, 15), QColor(0, 255, 0));
  EXPECT_EQ(image.pixelColor(3, 15), QColor(255, 0, 0)) << "the border is 3 pixels, inside the rect";
  EXPECT_EQ(image.pixelColor(30, 15), QColor(255, 0, 0));
  // Its text colour is what the widgets inside inherit.
  EXPECT_EQ(box.palette().color(QPalette::WindowText), QColor(0, 0, 255));
  (void)look;
}

}  // namespace
