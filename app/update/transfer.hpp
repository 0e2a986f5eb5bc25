#pragma once
// The downloader every network request of the self-update goes through, and the callables a
// request is made with.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sys/result.hpp"

namespace app::update {

// Asked before and during a transfer; true stops it.
using CancelTest = std::function<bool()>;
// Takes the next block of the body, in order; false stops receiving.
using Sink = std::function<bool(std::string_view block)>;

// A sink that appends every block to `buffer` and goes on while the buffer holds at most `max`
// bytes. The block that passes the cap is kept, so the caller sees how far the body went.
[[nodiscard]] Sink bounded_sink(std::string& buffer, std::uint64_t max);

// The downloader. Shared by the check, the download and the changelog, which call it from
// their own threads at once: implementations hold no mutable state.
class Fetch {
 public:
  virtual ~Fetch() = default;

  // The body of `url`, block by block into `sink`; `limit` is the largest body the caller takes
  // and is passed on to the transport. Success, or the failure's text.
  [[nodiscard]] virtual sys::Result<void, std::string> get(std::string_view url, std::uint64_t limit,
                                                           const CancelTest& cancelled,
                                                           const Sink& sink) const = 0;
  // The proxy a request to `url` will use ("host" or "host:port"), none for a direct connection.
  // Only logged.
  [[nodiscard]] virtual std::optional<std::string> proxy(std::string_view url) const = 0;
};

}  // namespace app::update
