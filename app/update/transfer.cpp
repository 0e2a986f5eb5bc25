/*
 * Collects a transfer's body in the caller's string, which must outlive the returned sink.
 */
#include "app/update/transfer.hpp"

namespace app::update {

Sink bounded_sink(std::string& buffer, std::uint64_t max) {
  return [&buffer, max](std::string_view block) {
    buffer.append(block);
    return buffer.size() <= max;
  };
}

}  // namespace app::update
