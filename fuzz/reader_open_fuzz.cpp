// Opens arbitrary bytes as an archive, without a password and with a fixed one, and verifies
// what opens: whatever the bytes, opening and reading end in a value or an error, never in a
// crash, a hang or an allocation beyond the limits of the settings.
//
// The first byte chooses: bit 0 unlocks with the password "fuzz" (through a cipher suite whose
// key derivations are cheap), bit 1 cuts the rest into two volume files at the second byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "core-crypto/suite_fixture.hpp"
#include "core-format/reader.hpp"

namespace {

core_crypto::PasswordUnlocker fixed_password(bool known) {
  return core_crypto::PasswordUnlocker(*core_crypto::Suite::create(kx_test::cheap_suite_table()),
                                       known ? std::optional(*core_crypto::Password::create("fuzz")) : std::nullopt);
}

struct Fixture {
  registry::Registry registry = registry::Registry::fixed();
  core_crypto::PasswordUnlocker none = fixed_password(false);
  core_crypto::PasswordUnlocker fixed = fixed_password(true);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixture fixture;
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::vector<std::uint8_t> rest(data + 1, data + size);
  std::vector<core_format::SharedReadAt> sources;
  if ((mode & 2) != 0) {
    const std::size_t cut = std::min<std::size_t>(rest.size(), rest[0]);
    sources.push_back(std::make_shared<core_format::MemoryAt>(std::vector<std::uint8_t>(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(cut))));
    sources.push_back(std::make_shared<core_format::MemoryAt>(std::vector<std::uint8_t>(rest.begin() + static_cast<std::ptrdiff_t>(cut), rest.end())));
  } else {
    sources.push_back(std::make_shared<core_format::MemoryAt>(rest));
  }
  (void)core_format::reader::peek(sources, fixture.registry);
  const core_crypto::Unlocker& unlocker = (mode & 1) != 0 ? static_cast<const core_crypto::Unlocker&>(fixture.fixed)
                                                          : fixture.none;
  auto reader = core_format::ArchiveReader::open(sources, unlocker, fixture.registry);
  if (!reader) {
    (void)reader.error().display();
    return 0;
  }
  std::size_t verified = 0;
  for (const auto& entry : reader->index().entries) {
    if (++verified > 64) break;
    if (auto ok = reader->verify_entry(entry.entry_id); !ok) (void)ok.error().display();
  }
  return 0;
}
