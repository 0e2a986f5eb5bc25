/*
 * Brings a release from the network to its final file name in stages, each of which must succeed
 * before the next. download() first refuses a release without hash, signature or key, or one
 * announced above the registry's limit, then streams blocks through a sink that counts, writes,
 * hashes and reports them. verify() compares count and digest, and signed_by() maps the finished
 * ".part" file to check the signature over what lies on disk. The rename comes last, so an older
 * file under the final name stays until a verified one replaces it.
 */
#include "app/update/download.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>

#include "app/update/check.hpp"
#include "core-crypto/sign.hpp"
#include "core-crypto/sodium.hpp"
#include "registry/units.hpp"
#include "sys/hex.hpp"
#include "sys/io.hpp"
#include "sys/stream.hpp"
#include "sys/sync.hpp"
#include "sys/unique_fd.hpp"

namespace app::update {

namespace {

constexpr auto kStep = core_log::LogStep::Run;
using Failed = sys::Unexpected<Fail>;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// ASCII only, so the locale has no say: 'B' is 66, and 66 - 65 + 97 gives 98, 'b'. Digits pass
// unchanged.
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_hex(std::string_view computed, std::string_view published) {
  if (computed.size() != published.size()) return false;
  for (std::size_t i = 0; i < computed.size(); ++i) {
    if (folded(computed[i]) != folded(published[i])) return false;
  }
  return true;
}

// A whole file mapped read-only: the signature check reads it from the page cache, so the
// process does not grow by the release's size.
class MappedFile {
 public:
  static sys::IoResult<MappedFile> open(const std::filesystem::path& path) {
    // The descriptor is needed only until mmap returns: a mapping outlives the close of its file.
    sys::UniqueFd fd(sys::retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) return sys::fail(sys::last_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return sys::fail(sys::last_error());
    MappedFile mapped;
    mapped.size_ = static_cast<std::size_t>(st.st_size);
    // mmap rejects a length of zero, so an empty file keeps a null data_ and bytes() gives an
    // empty span, which is checked like any other content.
    if (mapped.size_ == 0) return mapped;  // nothing to map; an empty content
    void* data = ::mmap(nullptr, mapped.size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    // MAP_FAILED is not a null pointer, so data_ is set only after this test; the destructor
    // unmaps whatever is not null.
    if (data == MAP_FAILED) return sys::fail(sys::last_error());
    ::madvise(data, mapped.size_, MADV_SEQUENTIAL);
    mapped.data_ = data;
    return mapped;
  }
  // Moving empties the source, so one object alone unmaps the region. The move carries the mapping
  // into the IoResult that open() returns.
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }

  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(data_), data_ == nullptr ? 0 : size_};
  }

 private:
  MappedFile() = default;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// What the sink saw of the transfer.
struct Received {
  std::uint64_t bytes = 0;
  bool oversized = false;
  std::optional<std::string> write_error;
};

}  // namespace

sys::IoResult<bool> signed_by(const std::filesystem::path& file, std::string_view sig,
                              std::span<const std::uint8_t, 32> public_key) {
  auto mapped = MappedFile::open(file);
  if (!mapped) return sys::fail(mapped.error());
  const auto signature = core_crypto::sign::base64_decode(sig);
  return signature && core_crypto::sign::verify_detached(mapped->bytes(), *signature, public_key);
}

sys::Result<void, Fail> verify(const std::filesystem::path& partial, std::uint64_t written,
                               std::span<const std::uint8_t, 32> digest, std::string_view sha256,
                               std::string_view sig, std::span<const std::uint8_t, 32> public_key,
                               const Release& release, core_log::OpLog& log) {
  if (written != release.size) {
    log.error(kStep, std::nullopt, "update.size_mismatch", {{"got", written}, {"want", release.size}});
    return Failed(Fail::Verify);
  }
  const std::string computed = sys::hex(digest);
  if (!same_hex(computed, registry::units::trim(sha256))) {
    log.error(kStep, std::nullopt, "update.hash_mismatch", {}, computed + " " + std::string(sha256));
    return Failed(Fail::Verify);
  }
  // Two failures differ here: no result means the file could not be read back and counts as
  // Download, while a false result is a wrong signature and counts as Verify.
  const auto good = signed_by(partial, sig, public_key);
  if (!good) {
    log.error(kStep, std::nullopt, "update.fetch_failed", {{"url", release.url}}, good.error().message());
    return Failed(Fail::Download);
  }
  std::error_code size_error;
  // The bytes signed must be the bytes received: a file that changed size since is not the download.
  if (!*good || std::filesystem::file_size(partial, size_error) != written || size_error) {
    log.error(kStep, std::nullopt, "update.bad_signature", {}, sig);
    return Failed(Fail::Verify);
  }
  log.step(kStep, std::nullopt, "update.verified");
  return {};
}

sys::Result<std::filesystem::path, Fail> download(const Fetch& fetch, const registry::Registry& registry,
                                                  const Release& release, const std::filesystem::path& folder,
                                                  const Progress& progress, const CancelTest& cancelled,
                                                  core_log::OpLog& log) {
  const auto key = public_key(registry);
  // Refused before the folder is made or a request sent. The dereferences of sha256, sig and key
  // in the call of verify() rely on this test.
  if (!release.sha256 || !release.sig || !key) {
    log.error(kStep, std::nullopt, "update.unsigned", {}, release.url);
    return Failed(Fail::Verify);
  }
  const std::filesystem::path final_path = folder / release.file;
  // The partial file sits beside the final one, so the later rename stays inside one folder and
  // replaces the name in a single step.
  const std::filesystem::path partial = folder / (release.file + ".part");
  log.step(kStep, std::nullopt, "update.download", {{"url", release.url}, {"path", final_path.string()}});
  if (const auto proxy = fetch.proxy(release.url)) log.step(kStep, std::nullopt, "update.proxy", {{"proxy", *proxy}});
  const std::uint64_t size_max = registry.defaults().update.size_max.bytes;
  // The announced size becomes the transfer's limit and the sink's bound, so it is itself bounded
  // first: 2147483648 against a limit of 1073741824 ends here without a request.
  if (release.size > size_max) {
    log.error(kStep, std::nullopt, "update.size_mismatch", {{"got", release.size}, {"want", size_max}});
    return Failed(Fail::Verify);
  }
  const auto fetch_failed = [&](std::string_view raw) {
    log.error(kStep, std::nullopt, "update.fetch_failed", {{"url", release.url}}, raw);
    return Failed(Fail::Download);
  };

  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return fetch_failed(made.message());
  // O_TRUNC drops what an interrupted earlier run left, so count, hash and file all start from
  // nothing.
  sys::UniqueFd file(sys::retry_on_eintr(
      [&] { return ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
  if (!file) return fetch_failed(sys::last_error().message());
  auto hash = core_crypto::sodium::Sha256::create();
  if (!hash) return Failed(Fail::Verify);

  // The count guards the size: a server that sends no length is stopped as soon as it passes it.
  Received received;
  // The order inside the sink matters: the count is tested before the write, so the file never
  // grows past release.size, and hash and progress see only blocks that were written whole.
  const auto got = fetch.get(release.url, release.size, cancelled, [&](std::string_view block) {
    if (cancelled()) return false;
    received.bytes += block.size();
    if (received.bytes > release.size) {
      received.oversized = true;
      return false;
    }
    if (auto written = sys::write_all_to(file.get(), bytes_of(block)); !written) {
      received.write_error = written.error().message();
      return false;
    }
    hash->update(bytes_of(block));
    if (progress) progress(received.bytes, release.size);
    return true;
  });
  // Synced before the close and the rename, so the final name is not given to data that is still
  // only in memory. The result is kept and judged after the more telling causes below.
  const auto synced = sys::sync_file(file.get());
  file.reset();

  // Asked first because a cancel also makes the transfer fail; it catches a cancel after the last
  // block too. Beyond this point the test is not asked again.
  if (cancelled()) {
    remove_quietly(partial);
    log.step(kStep, std::nullopt, "update.cancelled", {{"bytes", received.bytes}, {"path", partial.string()}});
    return Failed(Fail::Cancelled);
  }
  // This and the oversize test come before the one of got: a sink that returned false ends the
  // transfer, and got's error would tell only that it stopped, not why.
  if (received.write_error) {
    remove_quietly(partial);
    return fetch_failed(*received.write_error);
  }
  if (received.oversized) {
    remove_quietly(partial);
    log.error(kStep, std::nullopt, "update.size_mismatch", {{"got", received.bytes}, {"want", release.size}});
    return Failed(Fail::Verify);
  }
  if (!got) {
    remove_quietly(partial);
    return fetch_failed(got.error());
  }
  if (!synced) {
    remove_quietly(partial);
    return fetch_failed(synced.error().message());
  }

  log.step(kStep, std::nullopt, "update.downloaded", {{"bytes", received.bytes}});
  const auto digest = hash->finalize();
  if (auto verified = verify(partial, received.bytes, digest, *release.sha256, *release.sig, *key, release, log);
      !verified) {
    remove_quietly(partial);
    return Failed(verified.error());
  }
  std::error_code moved;
  std::filesystem::rename(partial, final_path, moved);
  if (moved) {
    remove_quietly(partial);
    return fetch_failed(moved.message());
  }
  return final_path;
}

}  // namespace app::update
