// The preview box: what each preview state draws, and images decoded off the window thread
// within a bound — pictures that claim far more pixels than their bytes hold are refused before
// a pixel is allocated.
#include "app/shell/preview_view.hpp"
#include "app/shell/test_support.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QTest>

#include <zlib.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace preview_view_test {

namespace ui = app::ui;
namespace preview = app::preview;
using Bytes = std::vector<std::uint8_t>;

// Most significant byte first, as PNG stores its numbers: 20000 becomes 00 00 4E 20.
void put32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
// Least significant byte first, as GIF and BMP store theirs; bits above the sixteenth are dropped.
void put16le(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// The low half goes first: 65536 becomes 00 00 01 00.
void put32le(Bytes& out, std::uint32_t value) {
  put16le(out, value & 0xFFFF);
  put16le(out, value >> 16);
}

// The length counts the data alone, while the checksum covers the type and the data, which is why
// the two are joined before `crc32`. `type` has to hold at least four characters.
void png_chunk(Bytes& out, const char* type, const Bytes& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A one-bit grey PNG of `side` × `side` black pixels whose rows are deflated as a stream: some
// 50 MB of rows become a few dozen kilobytes.
Bytes png_bomb(std::uint32_t side) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put32(header, side);
  put32(header, side);
  header.insert(header.end(), {1, 0, 0, 0, 0});
  png_chunk(out, "IHDR", header);
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
  // Each row is one filter byte and the pixels packed eight to a byte, rounded up. For a side of
  // 20000 that is 1 + 2500 = 2501 bytes, all zero, and the same row is fed in 20000 times.
  const Bytes row(1 + (side + 7) / 8, 0);
  Bytes compressed;
  std::array<std::uint8_t, 1 << 16> buffer{};
  // One pass more than there are rows: the last one brings no input and only finishes the stream.
  for (std::uint32_t y = 0; y <= side; ++y) {
    const bool last = y == side;
    stream.next_in = const_cast<Bytef*>(row.data());
    stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A completely filled buffer may mean that more output is waiting, so `deflate` is called
    // again until it leaves room. Only then has it taken the whole row, and `next_in` may be set
    // anew.
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.insert(compressed.end(), buffer.data(), buffer.data() + (buffer.size() - stream.avail_out));
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  png_chunk(out, "IDAT", compressed);
  png_chunk(out, "IEND", {});
  return out;
}

// The picture in the given format, as bytes; a quality of -1 leaves the choice to the format's
// default.
Bytes encoded(const QImage& image, const char* format, int quality = -1) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format, quality));
  return Bytes(data.begin(), data.end());
}

// A real small JPEG whose frame header then claims 65535 × 65535.
Bytes jpeg_bomb() {
  QImage small(16, 16, QImage::Format_RGB32);
  small.fill(Qt::gray);
  Bytes out = encoded(small, "JPEG");
  // Looks for the baseline frame marker FF C0 after the two bytes that open the file. Two bytes of
  // length and one of precision follow it, so the height is at i + 5 and the width at i + 7. The
  // loop bound keeps i + 8 inside the data.
  for (std::size_t i = 2; i + 8 < out.size(); ++i) {
    if (out[i] == 0xFF && out[i + 1] == 0xC0) {
      out[i + 5] = out[i + 6] = out[i + 7] = out[i + 8] = 0xFF;  // height, width
      return out;
    }
  }
  // Reached only when the encoder wrote no such marker; the test then fails instead of quietly
  // trying an ordinary picture.
  ADD_FAILURE() << "no frame header";
  return out;
}

// A GIF whose screen and image claim 65535 × 65535, with a few bytes of data.
Bytes gif_bomb() {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  // The claim is written for the screen here and for the image below, so a decoder meets it
  // whichever of the two it reads.
  put16le(out, 65535);
  put16le(out, 65535);
  out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // a two-colour table
  out.push_back(0x2C);
  put16le(out, 0);
  put16le(out, 0);
  put16le(out, 65535);
  put16le(out, 65535);
  out.insert(out.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
  return out;
}

// A BMP whose header claims 65536 × 32768 = 2^31 pixels at 24 bits.
Bytes bmp_bomb() {
  Bytes out = {'B', 'M'};
  // The file size and the offset of the pixels agree with what is really written, 54 bytes of
  // headers and 16 of data, so only the dimensions are out of proportion.
  put32le(out, 54 + 16);
  put32le(out, 0);
  put32le(out, 54);
  put32le(out, 40);
  // The product, 2^31, is one more than a signed 32-bit integer holds, so it also catches pixel
  // counts made in `int`.
  put32le(out, 65536);
  put32le(out, 32768);
  put16le(out, 1);
  put16le(out, 24);
  put32le(out, 0);
  put32le(out, 0);
  for (int i = 0; i < 4; ++i) put32le(out, 0);
  out.resize(out.size() + 16, 0);
  return out;
}

// Runs the event loop while it waits, which is what delivers a decode's queued result to the box.
// Gives up and returns false after two minutes.
bool wait_for(const std::function<bool()>& done) { return QTest::qWaitFor(done, 120'000); }

// A listed archive with one selected file, and the box shown.
struct Shown {
  // Selects `pic.png`, since a sketch is drawn only for a selected file; `sub/x` is there to give
  // the tree a folder. The hook captures `this` and runs on the decoding thread, so a test has to
  // wait for the decode to settle before this object goes.
  explicit Shown(ui::testing::Scene& scene) : scene_(scene) {
    scene.model().state.view = "simple";
    scene.model().archive =
        app::model::testing::listed_view("/home/u/a.kstx", {{"pic.png", "file", 10, 10, std::nullopt, true},
                                                            {"sub/x", "file", 1, 1, std::nullopt, true}});
    auto& browser = scene.model().archive->browser;
    for (std::size_t i = 0; i < browser.tree().nodes().size(); ++i) {
      if (browser.tree().node(i).name == "pic.png") browser.select(i);
    }
    box.set_decode_hook([this] {
      const std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
    });
    render();
    box.show();
  }
  void render() { box.render(scene_.ctx(), *scene_.model().archive); }
  void show(preview::Preview state) {
    scene_.model().archive->preview = std::move(state);
    render();
  }
  // False as well when no decode has run, so an empty list cannot pass for success. The lock is
  // needed because the hook appends from another thread.
  [[nodiscard]] bool decoded_off_the_window_thread() {
    const std::lock_guard lock(mutex);
    return !threads.empty() &&
           std::all_of(threads.begin(), threads.end(), [](auto id) { return id != std::this_thread::get_id(); });
  }

  ui::testing::Scene& scene_;
  ui::PreviewBox box;
  std::mutex mutex;
  std::vector<std::thread::id> threads;
};

preview::Image image_of(Bytes bytes, std::string entry = "pic.png") {
  return preview::Image{std::make_shared<const Bytes>(std::move(bytes)), std::move(entry)};
}

// Goes through the preview states with a single box, so each case also checks that the view before
// it gives way.
TEST(PreviewView, EachStateDrawsItsKind) {
  ui::testing::Scene scene;
  Shown shown(scene);
  const auto& messages = scene.model().registry.messages();
  using Shows = ui::PreviewBox::Shown;
  QImage tiny(4, 2, QImage::Format_RGB32);
  tiny.fill(Qt::red);
  struct Case {
    const char* name;
    preview::Preview state;
    Shows shows;
    std::string text;
  };
  // Both image cases use the entry `pic.png` but hold different buffers, and the array keeps both
  // alive, so the box tells them apart by address.
  const Case cases[] = {
      {"none", preview::None{}, Shows::Sketch, ""},
      {"loading", preview::Loading{"pic.png"}, Shows::Notice, messages.text("ui.archive.preview_loading")},
      {"text", preview::Text{"pic.png", "line one\nline two"}, Shows::Text, "line one\nline two"},
      // The sketch says why there is no preview: it never looks like one still loading.
      {"too big", preview::TooBig{"pic.png"}, Shows::Sketch, messages.text("ui.archive.preview_too_big")},
      {"unsupported", preview::Unsupported{"pic.svg"}, Shows::Sketch, messages.text("ui.archive.preview_unsupported")},
      {"failed", preview::Failed{"pic.png", "No such file or directory"}, Shows::Error, "No such file or directory"},
      {"broken image", image_of({0x89, 'P', 'N', 'G', 1, 2, 3}), Shows::Error,
       messages.text("ui.archive.preview_unsupported")},
      {"image", image_of(encoded(tiny, "PNG")), Shows::Image, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shown.show(c.state);
    // States without an image start no decode and are settled at once.
    ASSERT_TRUE(wait_for([&] { return shown.box.decode_settled(); }));
    EXPECT_EQ(shown.box.shown(), c.shows);
    // An empty expected text marks the cases where only the kind of view is compared.
    if (!c.text.empty()) {
      EXPECT_EQ(shown.box.shown_text().toStdString(), c.text);
    }
  }
  EXPECT_EQ(shown.box.picture().size(), QSize(4, 2)) << "a small picture is not enlarged";
  // With a folder selected nothing stands for a page.
  auto& browser = scene.model().archive->browser;
  // The box checks the selected node, so the same None state that drew a sketch for the file now
  // gives a notice.
  browser.select(*browser.tree().find(std::vector<std::string>{"sub"}));
  shown.show(preview::None{});
  EXPECT_EQ(shown.box.shown(), Shows::Notice);
  EXPECT_EQ(shown.box.shown_text().toStdString(), messages.text("ui.archive.preview_none"));
}

TEST(PreviewView, ImageBombsAreRefusedOffTheWindowThread) {
  ui::testing::Scene scene;
  const std::pair<const char*, Bytes> bombs[] = {
      {"png 20000 x 20000", png_bomb(20'000)},
      {"jpeg 65535 x 65535", jpeg_bomb()},
      {"gif 65535 x 65535", gif_bomb()},
      {"bmp 2^31 pixels", bmp_bomb()},
  };
  for (const auto& [name, bytes] : bombs) {
    SCOPED_TRACE(name);
    EXPECT_LT(bytes.size(), 1'000'000u);
    // The PNG's 400,000,000 pixels are far above the 33,554,432 that the default limit allows. The
    // check asks only that no picture comes out, because a decoder may also reject a header
    // itself, which gives Failed instead of TooBig.
    const ui::Decoded direct = ui::decode_image(bytes, QSize(246, 328));
    EXPECT_NE(direct.outcome, ui::DecodeOutcome::Image);
    EXPECT_TRUE(direct.image.isNull());

    // The same bytes go through the box as well, to see that the refusal happens on a worker and
    // leaves no picture behind.
    Shown shown(scene);
    shown.show(image_of(bytes));
    ASSERT_TRUE(wait_for([&] { return shown.box.decode_settled(); }));
    EXPECT_TRUE(shown.decoded_off_the_window_thread());
    EXPECT_NE(shown.box.shown(), ui::PreviewBox::Shown::Image);
    EXPECT_TRUE(shown.box.picture().isNull());
  }
}

TEST(PreviewView, APictureIsDecodedToFitItsBoxAndALateOneIsDropped) {
  QImage photo(4000, 3000, QImage::Format_RGB32);
  photo.fill(QColor(40, 90, 160));
  const Bytes jpeg = encoded(photo, "JPEG", 40);
  const ui::Decoded direct = ui::decode_image(jpeg, QSize(246, 328));
  ASSERT_EQ(direct.outcome, ui::DecodeOutcome::Image);
  // The width sets the scale, 246 / 4000 = 0.0615, and 3000 × 0.0615 = 184.5 is rounded down.
  // Below, the height sets it: 328 / 400 = 0.82 makes 100 × 400 into 82 × 328.
  EXPECT_EQ(direct.image.size(), QSize(246, 184));
  EXPECT_EQ(ui::fitted(QSize(100, 400), QSize(246, 328)), QSize(82, 328));
  EXPECT_EQ(ui::fitted(QSize(10, 10), QSize(246, 328)), QSize(10, 10));

  ui::testing::Scene scene;
  Shown shown(scene);
  shown.show(image_of(jpeg));
  // However fast the worker is, its result is a queued event, and no event loop has run since
  // `show`.
  EXPECT_EQ(shown.box.shown(), ui::PreviewBox::Shown::Notice) << "the window does not wait for the decode";
  ASSERT_TRUE(wait_for([&] { return shown.box.decode_settled(); }));
  EXPECT_EQ(shown.box.shown(), ui::PreviewBox::Shown::Image);
  const QSize box = shown.box.size();
  EXPECT_LE(shown.box.picture().width(), box.width());
  EXPECT_LE(shown.box.picture().height(), box.height());

  // The selection moves on while a decode runs: its picture never shows.
  Shown other(scene);
  other.show(image_of(jpeg, "old.jpg"));
  // Set before any event is handled, so the box has already stopped wanting `old.jpg` when its
  // result comes in.
  other.show(preview::Text{"pic.png", "now"});
  ASSERT_TRUE(wait_for([&] { return other.box.decode_settled(); }));
  // Lets any event still queued run, so that a picture shown late would be noticed.
  QTest::qWait(10);
  EXPECT_EQ(other.box.shown(), ui::PreviewBox::Shown::Text);
  EXPECT_TRUE(other.box.picture().isNull());
}

TEST(PreviewView, SketchBarsTakeTheirPortion) {
  // Covers a half rounded up (0.0005), a fraction above the whole that is kept (1.5), both ends of
  // the clamp (-0.2 and 100) and NaN.
  const std::pair<float, int> cases[] = {{0.6F, 600},   {0.85F, 850}, {0.7F, 700},     {0.0005F, 1},
                                         {1.5F, 1500}, {-0.2F, 0},   {100.0F, 65535}, {std::nanf(""), 0}};
  for (const auto& [fraction, portion] : cases) {
    SCOPED_TRACE(fraction);
    EXPECT_EQ(ui::sketch_portion(fraction), portion);
  }
}

}  // namespace preview_view_test
