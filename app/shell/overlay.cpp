#include "app/shell/overlay.hpp"

#include <QEvent>

#include <cmath>

namespace app::ui::layer {

namespace {

// Follows the parent's size; owned by the layer, so it goes with it.
class Cover : public QObject {
 public:
  explicit Cover(QWidget& layer) : QObject(&layer), layer_(layer) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == layer_.parentWidget() && event->type() == QEvent::Resize) {
      layer_.setGeometry(layer_.parentWidget()->rect());
    }
    return false;
  }

 private:
  QWidget& layer_;
};

}  // namespace

void cover_parent(QWidget& layer) {
  QWidget* parent = layer.parentWidget();
  if (parent == nullptr) return;
  parent->installEventFilter(new Cover(layer));
  layer.setGeometry(parent->rect());
  layer.raise();
}

int px(float value) { return static_cast<int>(std::lround(value)); }

}  // namespace app::ui::layer
