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
#include <vector>

#include "core-crypto/suite_fixture.hpp"
#include "core-format/reader.hpp"

namespace {

using core_crypto::CryptoError;

class MemAt final : public core_format::ReadAt {
 public:
  explicit MemAt(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  core_format::IoResult<void> read_at(std::uint64_t position, std::span<std::uint8_t> out) const override {
    if (position > bytes_.size() || out.size() > bytes_.size() - position) {
      return sys::fail(core_format::IoError::out_of_range());
    }
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position), out.size(), out.begin());
    return {};
  }
  [[nodiscard]] std::uint64_t len() const override { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

class FixedPassword final : public core_crypto::Unlocker {
 public:
  explicit FixedPassword(bool known)
      : suite_(*core_crypto::Suite::create(kx_test::cheap_suite_table())),
        password_(*core_crypto::Password::create("fuzz")),
        known_(known) {}
  sys::Result<core_crypto::Fmk, CryptoError> unlock(std::span<const core_crypto::KeySlot> slots,
                                                    const core_crypto::SlotHeader& header) const override {
    if (!known_) return sys::fail(CryptoError{core_crypto::error::WrongPassword{}});
    return suite_.unlock_slots(slots, password_, header);
  }
  sys::Result<core_crypto::HiddenOpen, CryptoError> unlock_hidden(std::span<const std::uint8_t> head) const override {
    if (!known_) return sys::fail(CryptoError{core_crypto::error::HiddenNotFound{}});
    return suite_.open_hidden(head, password_);
  }

 private:
  core_crypto::Suite suite_;
  core_crypto::Password password_;
  bool known_;
};

struct Fixture {
  registry::Registry registry = registry::Registry::fixed();
  FixedPassword none{false};
  FixedPassword fixed{true};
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
    sources.push_back(std::make_shared<MemAt>(std::vector<std::uint8_t>(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(cut))));
    sources.push_back(std::make_shared<MemAt>(std::vector<std::uint8_t>(rest.begin() + static_cast<std::ptrdiff_t>(cut), rest.end())));
  } else {
    sources.push_back(std::make_shared<MemAt>(rest));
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
