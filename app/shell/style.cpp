/*
 * Turns a widget's state into plain values to draw with: a Box of background, text colour and
 * border, or an Input or Scroller. Colours come from the palette and sizes from the layout, both
 * carried by Look, except where a caller passes them in. The button function picks a style by kind
 * and passes its flags on; each style then settles which state wins and builds its result through
 * button_box or container. Nothing is stored between calls, so a result depends on the arguments
 * alone and must be asked for again when the state changes.
 */
#include "app/shell/style.hpp"

#include <algorithm>
#include <cmath>

namespace app::ui::style {

namespace {

// Styles that use this look the same hovered and pressed. Those that test Hovered alone drop back
// to their resting look while pressed.
bool busy(Status s) { return s == Status::Hovered || s == Status::Pressed; }

// Focus and choice share this width, and the settings dialog's tests recognise a ring by it.
Border ring(const Look& look, Rgba colour, float radius) { return Border{colour, look.layout.focus_width, radius}; }
// The width is zero but the radius is kept, so the corners have the same shape with and without a
// ring.
Border no_border(float radius) { return Border{kTransparent, 0, radius}; }

// The last member is true for buttons and false for what container builds; otherwise the two
// helpers fill a Box alike.
Box button_box(std::optional<Rgba> background, Rgba text, Border border) {
  return Box{background, text, border, true};
}

Box container(std::optional<Rgba> background, std::optional<Rgba> text, Border border) {
  return Box{background, text, border, false};
}

}  // namespace

// Selection wins over the risk tint, and that wins over hover: a selected, risky, hovered row gets
// the selection colour. The ring needs both selection and focus, so a focused row that is not
// selected shows none.
Box list_row(const Look& look, bool selected, bool risky, bool focused, Status status) {
  const Pal& p = look.pal;
  std::optional<Rgba> background;
  if (selected) {
    background = p.selection;
  } else if (risky) {
    background = p.warn_soft;
  } else if (busy(status)) {
    background = p.field;
  }
  return button_box(background, p.ink, selected && focused ? ring(look, p.accent, 0) : no_border(0));
}

Box link_button(const Look& look, bool focused, Status status) {
  const Pal& p = look.pal;
  const float r = look.layout.radius;
  return button_box(std::nullopt, busy(status) ? p.accent_hover : p.accent,
                    focused ? ring(look, p.accent, r) : no_border(r));
}

// A pill that is on ignores hover and takes its ring in ink, since an accent ring would vanish
// against the accent background. A pill that is off reacts to Hovered only.
Box pill_button(const Look& look, bool on, bool focused, Status status) {
  const Pal& p = look.pal;
  const float r = look.layout.radius_pill;
  const bool disabled = status == Status::Disabled;
  if (on) {
    return button_box(p.accent, disabled ? p.faint : p.on_accent, focused ? ring(look, p.ink, r) : no_border(r));
  }
  const bool hovered = status == Status::Hovered;
  const Rgba text = hovered ? p.ink : (disabled ? p.faint : p.muted);
  return button_box(hovered ? p.line : p.ground, text, focused ? ring(look, p.accent, r) : no_border(r));
}

// Selection hides the hover background, but a disabled button gets faint text even when selected.
Box ghost_button(const Look& look, bool selected, bool focused, Status status) {
  const Pal& p = look.pal;
  const float r = look.layout.radius;
  std::optional<Rgba> background;
  if (selected) {
    background = p.selection;
  } else if (busy(status)) {
    background = p.ground;
  }
  return button_box(background, status == Status::Disabled ? p.faint : p.ink,
                    focused ? ring(look, p.accent, r) : no_border(r));
}

Box muted_button(const Look& look, bool focused, Status status) {
  const Pal& p = look.pal;
  const float r = look.layout.radius;
  // The optional is spelled out because a plain colour and nullopt have no common type for the
  // conditional.
  return button_box(busy(status) ? std::optional<Rgba>(p.ground) : std::nullopt, p.muted,
                    focused ? ring(look, p.accent, r) : no_border(r));
}

// Being chosen wins over hover for the background. Pressed is not treated as hover here, so an
// unchosen card returns to the surface colour while held down.
Box choice_button(const Look& look, bool chosen, bool focused, Status status) {
  const Pal& p = look.pal;
  const float r = look.layout.radius_card;
  Rgba background = p.surface;
  if (chosen) {
    background = p.accent_soft;
  } else if (status == Status::Hovered) {
    background = p.field;
  }
  // A chosen card has the ring without focus, so focusing it changes nothing in its border.
  const Border border =
      chosen || focused ? ring(look, p.accent, r) : Border{p.field_border, look.layout.hairline, r};
  return button_box(background, status == Status::Disabled ? p.faint : p.ink, border);
}

// Takes no focus flag and so never draws a ring.
Box row_button(const Look& look, bool selected, Status status) {
  const Pal& p = look.pal;
  const float r = look.layout.radius;
  std::optional<Rgba> background;
  if (selected) {
    background = p.selection;
  } else if (busy(status)) {
    background = p.field;
  }
  return button_box(background, p.ink, no_border(r));
}

// The ring is ink because the background is already accent. Disabled fades the background and
// leaves the text colour alone, the reverse of plain_button.
Box primary_button(const Look& look, bool focused, Status status) {
  const Pal& p = look.pal;
  const float r = look.layout.radius;
  Rgba background = p.accent;
  if (status == Status::Disabled) {
    background = p.faint;
  } else if (busy(status)) {
    background = p.accent_hover;
  }
  return button_box(background, p.on_accent, focused ? ring(look, p.ink, r) : no_border(r));
}

// The focus ring replaces the hairline border and is not added to it, so both the colour and the
// width of the border change.
Box plain_button(const Look& look, bool focused, Status status) {
  const Pal& p = look.pal;
  const float r = look.layout.radius;
  return button_box(busy(status) ? p.field : p.surface, status == Status::Disabled ? p.faint : p.ink,
                    focused ? ring(look, p.accent, r) : Border{p.border, look.layout.hairline, r});
}

// The status is ignored: the button looks the same hovered, pressed or disabled, and only focus
// changes it.
Box field_button(const Look& look, bool focused, Status) {
  const Pal& p = look.pal;
  const float r = look.layout.radius;
  return button_box(p.field, p.muted, focused ? ring(look, p.accent, r) : Border{p.field_border, look.layout.hairline, r});
}

Box surface_button(const Look& look, bool focused, Status status) {
  const Pal& p = look.pal;
  const float r = look.layout.radius;
  return button_box(busy(status) ? p.field : p.surface, p.ink, focused ? ring(look, p.accent, r) : no_border(r));
}

Box segment_button(const Look& look, bool on, bool focused, Status) {
  const Pal& p = look.pal;
  const float r = look.layout.radius;
  return button_box(on ? std::optional<Rgba>(p.surface) : std::nullopt, p.ink,
                    focused ? ring(look, p.accent, r) : no_border(r));
}

// The flags go by position and their meaning depends on the kind: first is selected for ListRow,
// on for Pill and focused for Link. ListRow alone reads third. A caller that changes the kind has
// to reorder its flags.
Box button(const Look& look, Button which, Flags f, Status status) {
  switch (which) {
    case Button::ListRow:
      return list_row(look, f.first, f.second, f.third, status);
    case Button::Link:
      return link_button(look, f.first, status);
    case Button::Pill:
      return pill_button(look, f.first, f.second, status);
    case Button::Ghost:
      return ghost_button(look, f.first, f.second, status);
    case Button::Muted:
      return muted_button(look, f.first, status);
    case Button::Choice:
      return choice_button(look, f.first, f.second, status);
    case Button::Row:
      return row_button(look, f.first, status);
    case Button::Primary:
      return primary_button(look, f.first, status);
    case Button::Plain:
      return plain_button(look, f.first, status);
    case Button::Field:
      return field_button(look, f.first, status);
    case Button::Surface:
      return surface_button(look, f.first, status);
    case Button::Segment:
      return segment_button(look, f.first, f.second, status);
  }
  // Reached only by a value outside the cases above; every path has to return a Box.
  return plain_button(look, f.first, status);
}

Box tinted_container(Rgba background, Rgba text) { return container(background, text, Border{}); }
Box fill(Rgba colour) { return container(colour, std::nullopt, Border{}); }
Box rounded_fill(Rgba colour, float radius) { return container(colour, std::nullopt, no_border(radius)); }
Box outlined(Rgba background, Rgba border, float radius, float width) {
  return container(background, std::nullopt, Border{border, width, radius});
}
// The border has a colour but zero width, so no line is drawn.
Box surface_plain(const Look& look) {
  return container(look.pal.surface, look.pal.ink, Border{look.pal.line, 0, 0});
}
Box card(const Look& look) {
  return container(look.pal.surface, look.pal.ink, Border{look.pal.line, look.layout.hairline, look.layout.radius_card});
}
Box dialog_box(const Look& look) {
  return container(look.pal.surface, look.pal.ink,
                   Border{look.pal.line, look.layout.hairline, look.layout.radius_dialog});
}
Box sheet(const Look& look, float radius) { return container(look.pal.surface, look.pal.ink, no_border(radius)); }
Box ground_box(const Look& look) { return container(look.pal.ground, look.pal.ink, no_border(look.layout.radius)); }
Box inset_box(const Look& look) {
  return container(look.pal.ground, look.pal.ink, Border{look.pal.line, look.layout.hairline, look.layout.radius});
}
Box soft_box(const Look& look) {
  return container(look.pal.ground, look.pal.ink, no_border(look.layout.radius_soft));
}
Box warning_box(const Look& look) {
  return container(look.pal.warn_soft, look.pal.warn_ink,
                   Border{look.pal.warn_border, look.layout.hairline, look.layout.radius_soft});
}
Box tile(const Look& look, bool selected) {
  return container(selected ? look.pal.accent_soft : look.pal.surface, look.pal.ink,
                   no_border(look.layout.radius_dialog));
}
// The radius comes from the layout's target and not from radius_pill, so a change to radius_pill
// affects pill_button but not this.
Box pill(const Look& look, Rgba text, Rgba background) {
  return container(background, text, no_border(look.layout.target));
}
// Choice changes only the border colour; the width stays, so the ring keeps its size.
Box radio_ring(Rgba background, Rgba border, Rgba chosen_border, float width, float radius, bool chosen) {
  return container(background, std::nullopt, Border{chosen ? chosen_border : border, width, radius});
}
// Focus swaps both the colour and the width of the border, while background, text and radius stay
// as passed in.
Box focus_card(Rgba background, Rgba text, Rgba border, Rgba focus_border, float radius, float width,
               float focus_width, bool focused) {
  return container(background, text,
                   Border{focused ? focus_border : border, focused ? focus_width : width, radius});
}
Box focus_frame(Rgba border, Rgba focus_border, float radius, float width, float focus_width, bool focused) {
  return container(std::nullopt, std::nullopt,
                   Border{focused ? focus_border : border, focused ? focus_width : width, radius});
}
Box scrim(const Look& look) { return container(scrim_colour(look.pal, look.layout.scrim_alpha), std::nullopt, Border{}); }

// Finds the colour that, laid over the ground with this alpha, gives the palette's scrim colour.
// With alpha 0.5, ground 0.9 and scrim 0.5 a channel is (0.5 - 0.45) / 0.5 = 0.1, and blending
// gives 0.05 + 0.45 = 0.5 again.
Rgba scrim_colour(const Pal& pal, float scrim_alpha) {
  constexpr float kLeast = 1.1920929e-7F;  // 2^-23: a transparent scrim still divides safely
  // NaN needs its own test, because std::max would return it unchanged when it is the first
  // argument. Zero and negative alphas are raised to kLeast.
  const float a = std::isnan(scrim_alpha) ? kLeast : std::max(scrim_alpha, kLeast);
  // The clamp covers targets the alpha cannot reach: scrim 0.2 over ground 0.9 at 0.5 works out at
  // -0.5 and becomes 0, the nearest possible.
  const auto channel = [a](float scrim, float ground) { return std::clamp((scrim - (1 - a) * ground) / a, 0.0F, 1.0F); };
  return Rgba{channel(pal.scrim.r, pal.ground.r), channel(pal.scrim.g, pal.ground.g),
              channel(pal.scrim.b, pal.ground.b), a};
}

// The status is ignored, so this input shows no ring when focused; whatever surrounds it has to
// show the focus.
Input bare_input(const Look& look, InputStatus) {
  const Pal& p = look.pal;
  return Input{kTransparent, no_border(look.layout.radius), p.muted, p.muted, p.ink, p.selection};
}

Input field_input(const Look& look, bool boxed, InputStatus status) {
  const Pal& p = look.pal;
  const float r = look.layout.radius;
  Input input{boxed ? p.surface : kTransparent, no_border(r), p.muted, p.muted, p.ink, p.selection};
  // Focus comes first, so an unboxed input gets a ring too. Without focus, only a boxed one has a
  // border, the hairline.
  if (status == InputStatus::Focused) {
    input.border = ring(look, p.accent, r);
  } else if (boxed) {
    input.border = Border{p.field_border, look.layout.hairline, r};
  }
  return input;
}

Scroller scroller(Rgba colour) { return Scroller{colour, std::nullopt}; }

}  // namespace app::ui::style
