#include "core-crypto/apart.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sodium/crypto_pwhash.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core-crypto/slot.hpp"
#include "core-crypto/sodium.hpp"

namespace core_crypto::slot {

namespace {

constexpr std::size_t kApartKeyLength = 32;
// How often the waiting side looks at the watch: well under the second a user waits after
// pressing Ctrl-C, and rare enough to cost nothing beside the derivation.
constexpr int kApartPollMs = 50;

// One page shared with the child: locked, left out of core dumps, wiped when dropped.
class SharedPage {
 public:
  SharedPage() {
    size_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* page = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    page_ = static_cast<std::uint8_t*>(page);
    (void)::mlock(page_, size_);
    (void)::madvise(page_, size_, MADV_DONTDUMP);
  }
  ~SharedPage() {
    if (page_ == nullptr) return;
    sodium::memzero(std::span(page_, size_));
    (void)::munlock(page_, size_);
    (void)::munmap(page_, size_);
  }
  SharedPage(const SharedPage&) = delete;
  SharedPage& operator=(const SharedPage&) = delete;

  [[nodiscard]] bool ok() const { return page_ != nullptr; }
  [[nodiscard]] std::span<std::uint8_t> key() const { return {page_, kApartKeyLength}; }

 private:
  std::uint8_t* page_ = nullptr;
  std::size_t size_ = 0;
};

// The child: derives the key into the shared page and ends without running anything of the
// parent's (no exit handlers, no destructors). It dies with the parent, so a parent ended by
// a second Ctrl-C leaves no derivation running.
[[noreturn]] void derive_in_child(const Password& password, std::span<const std::uint8_t> salt, std::uint32_t m_kib,
                                  std::uint32_t t, std::span<std::uint8_t> out, pid_t parent) {
  ::signal(SIGINT, SIG_DFL);
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(3);
  auto key = argon2id_key(password, salt, m_kib, t);
  if (!key) ::_exit(2);
  std::memcpy(out.data(), key->bytes().data(), kApartKeyLength);
  ::_exit(0);
}

// Waits for the child; true when it ended normally with status 0.
bool reaped_clean(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

sys::Result<Guarded, CryptoError> argon2id_key_apart(const Password& password, std::span<const std::uint8_t> salt,
                                                     std::uint32_t m_kib, std::uint32_t t,
                                                     const UnlockWatch& watch) {
  if (watch.cancelled()) return sys::fail(CryptoError{error::Cancelled{}});
  // The errors the derivation itself would give, before a process is started for it.
  if (salt.size() != crypto_pwhash_SALTBYTES) {
    return sys::fail(CryptoError{error::Length{"солі Argon2id", salt.size(), crypto_pwhash_SALTBYTES}});
  }
  const SharedPage page;
  int done[2] = {-1, -1};
  if (!page.ok() || ::pipe2(done, O_CLOEXEC) != 0) return sys::fail(CryptoError{error::KdfFailed{}});
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(done[0]);
    ::close(done[1]);
    return sys::fail(CryptoError{error::KdfFailed{}});
  }
  if (child == 0) {
    ::close(done[0]);
    derive_in_child(password, salt, m_kib, t, page.key(), parent);
  }
  // The write end closes with the child, which is all the waiting side needs to see.
  ::close(done[1]);
  bool cancelled = false;
  for (;;) {
    pollfd ready{done[0], POLLIN, 0};
    const int n = ::poll(&ready, 1, kApartPollMs);
    if (n > 0) break;
    if (n < 0 && errno != EINTR) break;
    if (watch.cancelled()) {
      cancelled = true;
      (void)::kill(child, SIGKILL);
      break;
    }
  }
  ::close(done[0]);
  const bool clean = reaped_clean(child);
  if (cancelled || watch.cancelled()) return sys::fail(CryptoError{error::Cancelled{}});
  if (!clean) return sys::fail(CryptoError{error::KdfFailed{}});
  return Guarded::copy_of(page.key());
}

}  // namespace core_crypto::slot
