#pragma once
// The named styles of the window: plain functions from the look, a few flags and the widget's
// status to a style record. They only copy colours and sizes out of the captured look: no
// allocation, no registry, no model. The widgets of the shell paint the records (paint.hpp).

#include "app/shell/pal.hpp"

#include <cstdint>
#include <optional>

namespace app::ui::style {

// A button's status as the toolkit reports it.
enum class Status : std::uint8_t { Active, Hovered, Pressed, Disabled };

struct Border {
  Rgba colour = kTransparent;
  float width = 0;
  float radius = 0;  // the same on all four corners

  friend constexpr bool operator==(const Border&, const Border&) = default;
};

// How a box is drawn: an optional solid background, an optional text colour (absent: the text
// keeps what it inherits), a border, and whether the edges snap to whole pixels. No style casts a
// shadow.
struct Box {
  std::optional<Rgba> background;
  std::optional<Rgba> text;
  Border border;
  bool snap = false;

  friend constexpr bool operator==(const Box&, const Box&) = default;
};

// ---- Buttons: each made with the look and up to three flags, called with the status. Buttons
// snap to pixels and always set their text colour. A focus ring is an accent border (ink where
// said) `focus_width` wide.

// selected, risky (a flagged row), focused; square corners.
[[nodiscard]] Box list_row(const Look& look, bool selected, bool risky, bool focused, Status status);
[[nodiscard]] Box link_button(const Look& look, bool focused, Status status);
// on (chosen), focused; corners `radius_pill`.
[[nodiscard]] Box pill_button(const Look& look, bool on, bool focused, Status status);
[[nodiscard]] Box ghost_button(const Look& look, bool selected, bool focused, Status status);
[[nodiscard]] Box muted_button(const Look& look, bool focused, Status status);
// chosen, focused; corners `radius_card`.
[[nodiscard]] Box choice_button(const Look& look, bool chosen, bool focused, Status status);
[[nodiscard]] Box row_button(const Look& look, bool selected, Status status);
[[nodiscard]] Box primary_button(const Look& look, bool focused, Status status);
[[nodiscard]] Box plain_button(const Look& look, bool focused, Status status);
[[nodiscard]] Box field_button(const Look& look, bool focused, Status status);
[[nodiscard]] Box surface_button(const Look& look, bool focused, Status status);
[[nodiscard]] Box segment_button(const Look& look, bool on, bool focused, Status status);

// The button styles by name, for widgets that keep which one they wear and its flags.
enum class Button : std::uint8_t {
  ListRow,
  Link,
  Pill,
  Ghost,
  Muted,
  Choice,
  Row,
  Primary,
  Plain,
  Field,
  Surface,
  Segment,
};
struct Flags {
  bool first = false;
  bool second = false;
  bool third = false;

  friend constexpr bool operator==(const Flags&, const Flags&) = default;
};
// The named style's answer; the flags mean what they mean for that style, in its order.
[[nodiscard]] Box button(const Look& look, Button which, Flags flags, Status status);

// ---- Containers: "none" leaves a part at the default (no text colour, no background, a border
// of width 0 and radius 0). Containers do not snap.

[[nodiscard]] Box tinted_container(Rgba background, Rgba text);
[[nodiscard]] Box fill(Rgba colour);
[[nodiscard]] Box rounded_fill(Rgba colour, float radius);
[[nodiscard]] Box outlined(Rgba background, Rgba border, float radius, float width);
[[nodiscard]] Box surface_plain(const Look& look);
[[nodiscard]] Box card(const Look& look);
[[nodiscard]] Box dialog_box(const Look& look);
[[nodiscard]] Box sheet(const Look& look, float radius);
[[nodiscard]] Box ground_box(const Look& look);
[[nodiscard]] Box inset_box(const Look& look);
[[nodiscard]] Box soft_box(const Look& look);
[[nodiscard]] Box warning_box(const Look& look);
[[nodiscard]] Box tile(const Look& look, bool selected);
// Corners of `target`, which rounds a short badge into a capsule.
[[nodiscard]] Box pill(const Look& look, Rgba text, Rgba background);
[[nodiscard]] Box radio_ring(Rgba background, Rgba border, Rgba chosen_border, float width, float radius, bool chosen);
[[nodiscard]] Box focus_card(Rgba background, Rgba text, Rgba border, Rgba focus_border, float radius, float width,
                             float focus_width, bool focused);
[[nodiscard]] Box focus_frame(Rgba border, Rgba focus_border, float radius, float width, float focus_width,
                              bool focused);
// The dimming layer behind a dialog.
[[nodiscard]] Box scrim(const Look& look);
// The colour that, drawn with opacity a = max(`scrim_alpha`, 2^-23) over the ground colour,
// shows exactly the theme's scrim colour; its alpha is a. A NaN alpha counts as 2^-23.
[[nodiscard]] Rgba scrim_colour(const Pal& pal, float scrim_alpha);

// ---- Text inputs

enum class InputStatus : std::uint8_t { Active, Hovered, Focused, Disabled };

struct Input {
  Rgba background = kTransparent;
  Border border;
  Rgba icon;
  Rgba placeholder;
  Rgba value;
  Rgba selection;

  friend constexpr bool operator==(const Input&, const Input&) = default;
};

// The command palette's query: no box at all.
[[nodiscard]] Input bare_input(const Look& look, InputStatus status);
// Every other text field: an accent ring while focused; otherwise, boxed, a hairline field_border
// on surface, and unboxed, nothing at all.
[[nodiscard]] Input field_input(const Look& look, bool boxed, InputStatus status);

// ---- Scroll areas and icons

// The toolkit's scroll bars with the handle filled in one colour and no rail.
struct Scroller {
  Rgba handle;
  std::optional<Rgba> rail;

  friend constexpr bool operator==(const Scroller&, const Scroller&) = default;
};
[[nodiscard]] Scroller scroller(Rgba colour);

// An icon drawn in one colour, or (no colour) in its own.
struct Tint {
  std::optional<Rgba> colour;

  friend constexpr bool operator==(const Tint&, const Tint&) = default;
};
[[nodiscard]] inline Tint tint(Rgba colour) { return Tint{colour}; }
[[nodiscard]] inline Tint tint_or_own(std::optional<Rgba> colour) { return Tint{colour}; }

}  // namespace app::ui::style
