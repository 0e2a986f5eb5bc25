#include "app/preview/load.hpp"

#include "sys/stream.hpp"
#include "sys/unique_fd.hpp"
#include "sys/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace app::preview {

namespace {

// Reads grow the buffer by at most this much, so a large limit is not taken at once.
constexpr std::size_t kReadStep = std::size_t{1} << 16;

// The first `chars` characters (Unicode scalar values) of the text.
std::string first_chars(const std::string& text, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < chars && at < text.size(); ++taken) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

}  // namespace

Preview load(const std::filesystem::path& file, std::string_view entry, const registry::Registry& registry) {
  const auto kind = kind_of(entry, registry);
  if (!kind) return Unsupported{std::string(entry)};
  const auto& settings = registry.defaults().app;
  const std::uint64_t limit = settings.preview_max.bytes;
  // A failing look is left to the open below, which reports it.
  struct stat status {};
  if (::stat(file.c_str(), &status) == 0 && static_cast<std::uint64_t>(status.st_size) > limit)
    return TooBig{std::string(entry)};

  sys::UniqueFd fd(sys::retry_on_eintr([&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return Failed{std::string(entry), sys::last_error().message()};
  sys::FdReader reader(std::move(fd));
  std::vector<std::uint8_t> bytes;
  for (;;) {
    const std::uint64_t room = limit - bytes.size();
    if (room == 0) break;
    const std::size_t had = bytes.size();
    bytes.resize(had + static_cast<std::size_t>(std::min<std::uint64_t>(room, kReadStep)));
    const auto got = reader.read(std::span(bytes).subspan(had));
    if (!got) return Failed{std::string(entry), got.error().message()};
    bytes.resize(had + *got);
    if (*got == 0) break;
  }

  if (*kind == Kind::Image) {
    return Image{std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), std::string(entry)};
  }
  // A character takes at most four bytes, so the first `chars` characters decode from that many
  // times four bytes exactly as from the whole text.
  const std::size_t chars = settings.preview_text_chars;
  const std::size_t head = chars > bytes.size() / 4 ? bytes.size() : chars * 4;
  return Text{std::string(entry), first_chars(sys::utf8::decode_lossy(std::span(bytes).first(head)), chars)};
}

}  // namespace app::preview
