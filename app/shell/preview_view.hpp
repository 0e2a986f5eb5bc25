#pragma once
// The preview box of the archive panel: what the selected entry looks like — an image, the start
// of a text, a notice, an error, or a schematic page for a file without a preview. Images arrive
// as the entry's undecoded bytes; they are decoded on a worker thread, never on the window's,
// with their claimed size checked before a pixel is allocated, so a small file that claims
// twenty thousand pixels square cannot take gigabytes. A decoded picture for an entry that is no
// longer shown is dropped.

#include "app/shell/kit.hpp"

#include <QImage>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QLabel;
class QScrollArea;

namespace app::ui {

// ---- decoding

// What decoding an image gave: the picture, or why there is none.
enum class DecodeOutcome : std::uint8_t { Image, TooBig, Failed };
struct Decoded {
  DecodeOutcome outcome = DecodeOutcome::Failed;
  QImage image;
};

// The most one decoded picture may take: 128 MiB, the toolkit's own default allocation limit.
inline constexpr std::uint64_t kDecodeLimit = std::uint64_t{128} << 20;

// The largest size of `image`'s ratio inside `box`; never enlarged, never below 1 × 1 for a
// non-empty image.
[[nodiscard]] QSize fitted(QSize image, QSize box);
// Decodes the bytes scaled to fit `box`. A picture whose claimed size at four bytes a pixel
// exceeds `limit` (or whose size cannot be read) is refused before decoding; a broken one fails.
[[nodiscard]] Decoded decode_image(std::span<const std::uint8_t> bytes, QSize box,
                                   std::uint64_t limit = kDecodeLimit);

// ---- the document sketch

// The filled part of a sketch bar in thousandths: round(fraction × 1000), halves away from
// zero, kept within 0..65535 (NaN is 0).
[[nodiscard]] int sketch_portion(float fraction);

// One bar of the sketch: a filled part of `fraction` of the width and the empty rest.
class SketchBar : public QWidget {
 public:
  explicit SketchBar(QWidget* parent = nullptr);
  void render(const Ctx& ctx, float fraction, float height, Rgba colour);
  [[nodiscard]] int portion() const { return portion_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int portion_ = 0;
  Rgba colour_;
  float radius_ = 0;
};
[[nodiscard]] SketchBar* sketch_bar(const Ctx& ctx, float fraction, float height, Rgba colour,
                                    QWidget* parent = nullptr);

// The page standing in for a file without a preview: a title bar, three lines and a block.
class DocumentSketch : public QWidget {
 public:
  explicit DocumentSketch(QWidget* parent = nullptr);
  void render(const Ctx& ctx);

 private:
  SketchBar* title_;
  std::vector<SketchBar*> lines_;
  QWidget* gap_;
  BoxWidget* block_;
};

// ---- the box

class PreviewBox : public BoxWidget {
 public:
  // What the box shows.
  enum class Shown : std::uint8_t { Notice, Sketch, Image, Text, Error };

  explicit PreviewBox(QWidget* parent = nullptr);
  ~PreviewBox() override;
  PreviewBox(const PreviewBox&) = delete;
  PreviewBox& operator=(const PreviewBox&) = delete;

  // From the open archive's preview state and selected row.
  void render(const Ctx& ctx, const model::ArchiveView& archive);

  [[nodiscard]] Shown shown() const { return shown_; }
  // The notice or error text, the preview text, or the decoded picture shown.
  [[nodiscard]] QString shown_text() const;
  [[nodiscard]] const QImage& picture() const { return picture_; }
  // The latest image decode has finished (its picture or outcome is known).
  [[nodiscard]] bool decode_settled() const { return !pending_; }
  // Called on the decoding thread after each decode, before its result is posted (tests tell
  // from it where decoding ran).
  void set_decode_hook(std::function<void()> hook) { hook_ = std::move(hook); }

 private:
  struct Channel;
  struct ImageKey {
    const void* bytes = nullptr;
    std::string entry;
    friend bool operator==(const ImageKey&, const ImageKey&) = default;
  };

  void show_notice(const Ctx& ctx, Shown shown, std::string_view text);
  void show_text(const Ctx& ctx, std::string_view text);
  void show_picture(const Ctx& ctx);
  void want_image(const Ctx& ctx, const app::preview::Image& image);
  void arrived(const ImageKey& key, Decoded decoded);
  void show_only(QWidget* widget);
  [[nodiscard]] QSize picture_box(const Ctx& ctx) const;

  std::shared_ptr<Channel> channel_;
  // The last render's context: a decode that arrives redraws from the model it reads.
  std::optional<Ctx> ctx_;
  std::function<void()> hook_;
  kit::Text* notice_;
  DocumentSketch* sketch_;
  QLabel* image_;
  QScrollArea* scroll_;
  QLabel* text_;
  QWidget* notice_box_;
  QWidget* sketch_box_;
  kit::Text* sketch_note_;  // under the sketch: why the file shows no preview
  QImage picture_;
  qint64 shown_picture_ = 0;
  std::optional<ImageKey> wanted_;   // the image the model shows now
  std::optional<ImageKey> decoded_;  // the image `outcome_` and `picture_` belong to
  DecodeOutcome outcome_ = DecodeOutcome::Failed;
  bool pending_ = false;
  Shown shown_ = Shown::Notice;
};

}  // namespace app::ui
