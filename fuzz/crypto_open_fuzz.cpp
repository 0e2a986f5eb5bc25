// Sealed pieces, key slots and hidden heads come from disk: opening any bytes must end in an
// error or in exactly what was sealed, never in a crash or a read outside the input.
// The first input byte picks what the rest is read as.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core-crypto/suite.hpp"
#include "core-crypto/suite_fixture.hpp"

namespace {

using core_crypto::Guarded;
using core_crypto::suite::Suite;
using Bytes = std::vector<std::uint8_t>;

struct Context {
  Suite suite = *Suite::create(kx_test::cheap_suite_table());
  Guarded key = *Guarded::copy_of(Bytes(32, 7));
  Bytes archive_id = Bytes(16, 1);
  core_crypto::Password password = *core_crypto::Password::create("fuzz");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Context c;
  if (size == 0) return 0;
  std::span<const std::uint8_t> input(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      Bytes chunk(input.begin(), input.end());
      if (!c.suite.open_chunk(c.key, Bytes(16, 2), {c.archive_id, 1, 0, 1, 0}, chunk) && !chunk.empty()) std::abort();
      break;
    }
    case 1: (void)c.suite.open_group(c.key, c.archive_id, input); break;
    case 2: (void)c.suite.open_recovery_header(c.key, input); break;
    case 3: (void)core_crypto::PasswordParams::decode(input, 16); break;
    case 4: (void)c.suite.open_hidden(input, c.password); break;
    default: {
      // One key slot: 28 bytes of params, 24 of nonce, the rest as the wrapped key.
      core_crypto::KeySlot slot;
      slot.slot_type = 1;
      const auto take = [&input](std::size_t n) {
        const auto part = input.first(std::min(n, input.size()));
        input = input.subspan(part.size());
        return Bytes(part.begin(), part.end());
      };
      slot.params = take(28);
      slot.wrap_nonce = take(24);
      slot.wrapped_fmk = Bytes(input.begin(), input.end());
      const auto commit = c.suite.key_commit(*core_crypto::Fmk::from_slice(Bytes(32, 3)));
      const core_crypto::SlotHeader header{c.archive_id, Bytes(commit.begin(), commit.end()), 2};
      (void)c.suite.unlock_slots(std::span(&slot, 1), c.password, header);
      break;
    }
  }
  return 0;
}
