/*
 * Writes a dashed rounded frame as SVG text and paints it over a widget, and sets the layout
 * direction for mirrored languages. DashedFrame::render only stores the look and asks for a
 * repaint; paintEvent then builds the document from the stored values and the widget's size at
 * that moment. A resize therefore needs no call to render.
 */
#include "app/shell/frame.hpp"

#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace app::ui {

namespace {

std::string shortest(float value) {
  // to_chars ignores the locale, so a decimal comma can't get into the SVG. It writes no
  // terminator, hence the length taken from result.ptr, and 32 characters hold any float in this
  // form.
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

int channel_byte(float channel) {
  // Clamped at both ends because the caller prints exactly two hex digits: 0.2 gives 51, written
  // as 33, and 1.5 gives 255 instead of a three-digit number.
  return static_cast<int>(std::min(255.0F, std::round(std::max(channel, 0.0F) * 255.0F)));
}

}  // namespace

std::string dashed_frame_svg(float width, float height, Rgba colour, float radius, float stroke, float dash) {
  // SVG centres a stroke on the outline, so half of it falls outside the rect. With width 100,
  // stroke 2 and radius 12 the rect starts at 1, is 98 wide and has corner 11, which puts the
  // stroke's outer edge on the widget's edge with radius 12.
  const float inset = stroke / 2;
  const float rect_width = std::max(width - stroke, 0.0F);
  const float rect_height = std::max(height - stroke, 0.0F);
  const float corner = radius - stroke / 2;
  const std::string w = shortest(width);
  const std::string h = shortest(height);
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" viewBox="0 0 {0} {1}">)"
      R"(<rect x="{2}" y="{2}" width="{3}" height="{4}" rx="{5}" fill="none" stroke="#{6:02X}{7:02X}{8:02X}" )"
      R"(stroke-width="{9}" stroke-dasharray="{10} {10}"/></svg>)",
      w, h, shortest(inset), shortest(rect_width), shortest(rect_height), shortest(corner), channel_byte(colour.r),
      channel_byte(colour.g), channel_byte(colour.b), shortest(stroke), shortest(dash));
}

DashedFrame::DashedFrame(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DashedFrame::render(Rgba colour, float radius, float stroke, float dash) {
  if (colour == colour_ && radius == radius_ && stroke == stroke_ && dash == dash_) return;
  colour_ = colour;
  radius_ = radius;
  stroke_ = stroke;
  dash_ = dash;
  update();
}

std::string DashedFrame::document() const {
  return dashed_frame_svg(static_cast<float>(width()), static_cast<float>(height()), colour_, radius_, stroke_, dash_);
}

void DashedFrame::paintEvent(QPaintEvent*) {
  const std::string svg = document();
  QSvgRenderer renderer(QByteArray::fromStdString(svg));
  QPainter painter(this);
  renderer.render(&painter, QRectF(rect()));
}

DashedFrame* dashed_frame(Rgba colour, float radius, float stroke, float dash, QWidget* parent) {
  auto* frame = new DashedFrame(parent);
  frame->render(colour, radius, stroke, dash);
  return frame;
}

namespace mirror {

void apply(QWidget& content, bool mirrored) {
  const Qt::LayoutDirection direction = mirrored ? Qt::RightToLeft : Qt::LeftToRight;
  // Child widgets take over this direction unless they were given one of their own.
  if (content.layoutDirection() != direction) content.setLayoutDirection(direction);
}

}  // namespace mirror

}  // namespace app::ui
