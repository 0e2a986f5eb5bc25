#pragma once

// The coders of the writer's one folder: copy, deflate, bzip2 and zstd. Each takes plain bytes
// and writes its packed output straight into the pack buffer.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "foreign/sevenzip/error.hpp"
#include "foreign/sevenzip/pack_buffer.hpp"
#include "sys/result.hpp"

namespace foreign::sevenzip {

enum class Method { copy, deflate, bzip2, zstd };

struct CoderSettings {
  Method method = Method::bzip2;
  int level = 6;       // copy ignores it; deflate and bzip2 take 0 to 9
  int zstd_level = 3;
};

// The method a "compression" option value names; no value means copy. Methods 7z knows but
// this build cannot encode are unsupported_method, anything else unknown_method.
[[nodiscard]] sys::Result<Method, WriteError> parse_method(std::optional<std::string_view> name);

// A "compression-level" option value: a decimal integer within the range zstd accepts, 0 to its
// highest level at least.
[[nodiscard]] sys::Result<int, WriteError> parse_level(std::optional<std::string_view> text);

// A "threads" option value: a decimal integer of 0 or more.
[[nodiscard]] sys::Result<int, WriteError> parse_threads(std::optional<std::string_view> text);

class Coder {
 public:
  virtual ~Coder() = default;
  Coder() = default;
  Coder(const Coder&) = delete;
  Coder& operator=(const Coder&) = delete;

  // The coder's id and properties as the folder records them.
  [[nodiscard]] virtual std::vector<std::uint8_t> id() const = 0;
  [[nodiscard]] virtual std::vector<std::uint8_t> properties() const = 0;
  // Encodes all of `plain`; the coder may hold some output back until finish.
  [[nodiscard]] virtual sys::Result<void, WriteError> feed(std::span<const std::uint8_t> plain, PackBuffer& out) = 0;
  // Ends the stream, writing everything held back.
  [[nodiscard]] virtual sys::Result<void, WriteError> finish(PackBuffer& out) = 0;
};

// Starts the coder of `settings`. zstd runs without worker threads.
[[nodiscard]] sys::Result<std::unique_ptr<Coder>, WriteError> make_coder(const CoderSettings& settings);

}  // namespace foreign::sevenzip
