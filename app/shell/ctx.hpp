#pragma once
// The view context: what every screen and every builder of the view kit reads for one render
// pass. The fonts, the palette and the layout values are copies (cheap), so a style captured
// from them never borrows the model; the model and the icons are lent.

#include "app/model/model.hpp"
#include "app/shell/brand.hpp"
#include "app/shell/pal.hpp"
#include "app/text/text.hpp"

#include <QFont>

namespace app::ui {

struct Ctx {
  QFont font_regular;  // the sans family, weight 400
  QFont font_medium;   // 500
  QFont font_strong;   // 600
  QFont font_mono;     // the mono family, weight 400
  const model::Model& model;
  const brand::Icons& icons;
  Pal pal;
  registry::defaults::AppLayout layout;

  [[nodiscard]] Look look() const { return Look{pal, layout}; }
  // The interface language is written right to left.
  [[nodiscard]] bool rtl() const { return model.registry.messages().rtl(); }
  [[nodiscard]] text::Tr tr() const { return text::Tr(model.registry); }
};

}  // namespace app::ui
