#include "core-log/summary.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// A line the strict reader accepts must survive being written again and read back unchanged,
// unless it holds a path or text that cannot be written (which the writer refuses).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto read = core_log::read_summary_line(line);
  if (!read) return 0;
  const auto written = core_log::summary_line("t", 1, "m", read->summary);
  if (!written) return 0;
  const auto again = core_log::read_summary_line(*written);
  if (!again || again->summary != read->summary || again->lvl != "summary") std::abort();
  return 0;
}
