#pragma once
// What the screens of the window share beyond the view kit: a layer that keeps covering its
// parent (a dialog's modal layer over the base page), and layout values in whole pixels.

#include <QObject>
#include <QWidget>

namespace app::ui::layer {

// Keeps `layer` at its parent's full size and above its siblings; the layer is no part of the
// parent's layout, so the base page under it keeps its own.
void cover_parent(QWidget& layer);

// A layout value in whole pixels.
[[nodiscard]] int px(float value);

}  // namespace app::ui::layer
