// Arbitrary bytes read as a file ending in a recovery area: opening, scanning and repairing
// must end in a result or an error, never a crash. A repair that reports nothing lost leaves
// an area that a second check finds intact.

#include <cstdint>
#include <cstdlib>

#include "core-recovery/area.hpp"
#include "core-recovery/test_support.hpp"

namespace {

class Quiet final : public core_recovery::Progress {
 public:
  void advance(core_recovery::ProgressPhase, std::uint64_t) const override {}
  [[nodiscard]] bool cancelled() const override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace core_recovery;
  static const RecConfig config = [] {
    auto sources = testing_support::shipped_sources();
    sources.suite_probes.clear();
    // Small blocks so that small inputs hold whole areas; a cheap header check the fuzzer can
    // satisfy, so it reaches the scan and the repair behind it.
    sources.rec_block_min = 64;
    sources.rec_block_write = 128;
    sources.hash_prefix = [](std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out) {
      std::uint8_t sum = 0;
      for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
      for (auto& o : out) o = sum;
    };
    auto c = *RecConfig::create(sources);
    c.threads = 2;
    c.mem_budget = 1 << 16;
    return c;
  }();
  MemFile file;
  if (!file.write_at(0, {data, size})) return 0;
  const Quiet quiet;
  const AreaLoc loc = AreaEndsAt{size};
  const auto check = check_and_repair(config, file, loc, std::nullopt, nullptr, true, true, quiet);
  if (!check || !check->repair) return 0;
  if (check->repair->unrecoverable != 0 || !check->repair->failed_stripes.empty()) return 0;
  const auto again = check_and_repair(config, file, loc, std::nullopt, nullptr, false, false, quiet);
  if (!again || !again->damage.damaged_data.empty() || !again->damage.damaged_parity.empty() ||
      !again->damage.copy1_ok || !again->damage.copy2_ok) {
    std::abort();
  }
  return 0;
}
