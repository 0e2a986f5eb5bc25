#pragma once
// The dashed frame of the drop area, drawn as an SVG document made for the current size, and
// the mirrored layout of right-to-left interface languages.

#include "app/shell/pal.hpp"

#include <QWidget>

#include <string>

namespace app::ui {

// The SVG document of a dashed rounded frame `width` × `height`: one rect inset by half the
// stroke, (w − s) × (h − s) but never negative, corner radius r − s/2, no fill, the stroke as
// "#RRGGBB", dashes and gaps of `dash`. Numbers in the shortest form of a 32-bit float.
[[nodiscard]] std::string dashed_frame_svg(float width, float height, Rgba colour, float radius, float stroke,
                                           float dash);

// A frame that fills its parent's place and draws `dashed_frame_svg` of its own size.
class DashedFrame : public QWidget {
 public:
  explicit DashedFrame(QWidget* parent = nullptr);
  void render(Rgba colour, float radius, float stroke, float dash);
  // The document drawn for the current size.
  [[nodiscard]] std::string document() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Rgba colour_;
  float radius_ = 0;
  float stroke_ = 0;
  float dash_ = 0;
};

// A frame widget made with the colour, the corner radius, the stroke width and the dash length.
[[nodiscard]] DashedFrame* dashed_frame(Rgba colour, float radius, float stroke, float dash, QWidget* parent = nullptr);

namespace mirror {
// Lays the content out mirrored (rows run from right to left, nested rows too, and every
// control stays where it is drawn) or, when `mirrored` is false, as written; set at each render
// from the interface language's direction.
void apply(QWidget& content, bool mirrored);
}  // namespace mirror

}  // namespace app::ui
