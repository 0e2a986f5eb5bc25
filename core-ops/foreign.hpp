#pragma once

// How the operations see foreign archive formats: one reader and writer behind an interface,
// held by the environment and shared by every operation. The front ends install the client of
// the helper process; until then NoForeign answers that no reader is available.

#include "core-crypto/secret.hpp"
#include "core-ops/error.hpp"
#include "registry/defaults/creation.hpp"
#include "sys/io.hpp"
#include "sys/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace core_ops::foreign {

// One entry of a foreign archive; its position in the listing is its index.
struct ForeignItem {
  std::optional<std::int64_t> mtime;  // nanoseconds since the Unix epoch
  std::string path;                   // names joined with "/"; the raw name when it is unsafe
  std::uint64_t size = 0;
  // Set for items extraction must not write: "warn.link_skipped", "warn.path_unsafe".
  std::optional<std::string> skip;
  bool is_dir = false;
  bool encrypted = false;

  friend bool operator==(const ForeignItem&, const ForeignItem&) = default;
};

// One entry handed to `create`, in archive order.
struct ForeignNewEntry {
  struct Dir {
    friend bool operator==(const Dir&, const Dir&) = default;
  };
  struct File {
    friend bool operator==(const File&, const File&) = default;
  };
  struct Symlink {
    std::string target;
    friend bool operator==(const Symlink&, const Symlink&) = default;
  };

  std::optional<std::int64_t> mtime;
  std::string path;  // names joined with "/"
  std::variant<Dir, File, Symlink> kind;
  std::uint32_t mode = 0;  // permission bits

  friend bool operator==(const ForeignNewEntry&, const ForeignNewEntry&) = default;
};

// The settings of one `create` call.
struct ForeignCreate {
  std::optional<std::int64_t> level;      // none: the mode has no level for the format
  registry::defaults::WriteFormat settings;
  std::function<bool()> cancelled;        // may be called from the writer's own threads
  std::optional<std::string> method;
  // Present: the settings' encryption applies. Stays in guarded memory.
  std::shared_ptr<const core_crypto::Password> password;
  std::uint64_t total = 0;                // bytes of all sources
};

// What was wrong with an entry whose read failed, as the user is told it.
struct StreamFault {
  std::string_view msg_id;  // a fixed text of the program, as every key an OpError carries
  std::string detail;
  // The compression method an entry needs and the reader lacks, for a key that names it
  // ({method}); empty otherwise.
  std::string method = {};
};

// The data of one entry, read in order.
class ReadStream {
 public:
  virtual ~ReadStream() = default;
  // Fills the front of `out`; gives the bytes read, 0 at the end.
  virtual sys::IoResult<std::size_t> read(std::span<std::uint8_t> out) = 0;
  // After a failed read: what was wrong with the entry (damaged, cut short, over a limit), when
  // the reader knows more than the error code says.
  [[nodiscard]] virtual std::optional<StreamFault> fault() const { return std::nullopt; }
};

// Where `read` puts the data of one entry.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual sys::IoResult<void> write(std::span<const std::uint8_t> bytes) = 0;
};

// The file a foreign writer fills; it may go back to patch bytes written earlier.
class Output {
 public:
  virtual ~Output() = default;
  virtual sys::IoResult<void> write(std::span<const std::uint8_t> bytes) = 0;
  // Moves to `position` from the start; the next write continues there.
  virtual sys::IoResult<void> seek(std::uint64_t position) = 0;
  // Passes on what the output holds back; one that holds nothing back has nothing to do.
  virtual sys::IoResult<void> flush() { return {}; }
};

// The data of one `File` entry and its length when it was opened: a foreign writer announces
// the length before the data.
struct SourceData {
  std::unique_ptr<ReadStream> data;
  std::uint64_t size = 0;
};

// Opens the data of the `File` entry at an index of the list handed to `create`. Callable from
// the writer's own threads.
class CreateSources {
 public:
  virtual ~CreateSources() = default;
  virtual sys::IoResult<SourceData> open(std::size_t index) const = 0;
};

struct CreateFailure {
  std::string detail;
  std::string msg_id;
  std::size_t index = 0;  // in the list handed to `create`

  friend bool operator==(const CreateFailure&, const CreateFailure&) = default;
};

// A written archive; entries the writer refused are listed, the archive was written anyway.
struct CreateOutcome {
  std::vector<CreateFailure> failures;
  std::string description;  // format and filters, for the log
  std::uint64_t bytes = 0;

  friend bool operator==(const CreateOutcome&, const CreateOutcome&) = default;
};

// The failure of a foreign-format call.
class ForeignError {
 public:
  enum class Kind : std::uint8_t { Unavailable, Damaged, Read, Mapped };

  static ForeignError unavailable() { return ForeignError(Kind::Unavailable, {}, {}, FailKind::NotSupported); }
  static ForeignError damaged(std::string detail) {
    return ForeignError(Kind::Damaged, std::move(detail), {}, FailKind::Damaged);
  }
  static ForeignError read(std::string detail) {
    return ForeignError(Kind::Read, std::move(detail), {}, FailKind::Failed);
  }
  // A failure with a message key and failure kind of the reader's own choice; the key is a
  // fixed text of the program, as every key an OpError carries.
  static ForeignError mapped(std::string detail, std::string_view msg_id, FailKind kind) {
    return ForeignError(Kind::Mapped, std::move(detail), msg_id, kind);
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& detail() const { return detail_; }
  // The message key the user sees: the variant's, or the reader's own for Mapped.
  [[nodiscard]] std::string_view msg_id() const;
  [[nodiscard]] FailKind fail_kind() const { return fail_kind_; }

  [[nodiscard]] std::string display() const;

  friend bool operator==(const ForeignError&, const ForeignError&) = default;

 private:
  ForeignError(Kind kind, std::string detail, std::string_view msg_id, FailKind fail_kind)
      : kind_(kind), detail_(std::move(detail)), msg_id_(msg_id), fail_kind_(fail_kind) {}

  Kind kind_;
  std::string detail_;
  std::string_view msg_id_;  // Mapped only
  FailKind fail_kind_;
};

template <class T>
using Result = sys::Result<T, ForeignError>;

// Called once per delivered entry, on the thread that called `extract`.
using Consumer = std::function<sys::IoResult<void>(std::size_t index, ReadStream& data)>;

// The operations, in slot order. Every call is independent of the others and may come from any
// operation thread; `password` is null when none is given.
class ForeignReader {
 public:
  virtual ~ForeignReader() = default;

  virtual Result<std::vector<ForeignItem>> list(const std::filesystem::path& archive, std::string_view format,
                                                const core_crypto::Password* password) const = 0;
  // The same listing, made for an extraction of the archive that follows: a reader may keep
  // what it decoded for it.
  virtual Result<std::vector<ForeignItem>> list_for_extraction(const std::filesystem::path& archive,
                                                               std::string_view format,
                                                               const core_crypto::Password* password) const {
    return list(archive, format, password);
  }
  // Writes the data of one entry; gives the bytes written.
  virtual Result<std::uint64_t> read(const std::filesystem::path& archive, std::string_view format,
                                     const core_crypto::Password* password, std::size_t index,
                                     ByteSink& out) const = 0;
  // Delivers the wanted entries in archive order; an entry the reader cannot deliver for a
  // reason of its own is left out. `free_space` is 0 when unknown. A consumer error ends it.
  virtual Result<void> extract(const std::filesystem::path& archive, std::string_view format,
                               const core_crypto::Password* password, std::span<const std::size_t> wanted,
                               std::uint64_t free_space, const Consumer& consumer) const = 0;
  [[nodiscard]] virtual bool can_create() const = 0;
  virtual Result<CreateOutcome> create(const ForeignCreate& settings, std::span<const ForeignNewEntry> entries,
                                       const CreateSources& sources, Output& output) const = 0;
};

using SharedReader = std::shared_ptr<const ForeignReader>;

// The reader of an environment without a foreign-format client: nothing is available, and an
// extraction of no entries succeeds without doing anything.
class NoForeign final : public ForeignReader {
 public:
  Result<std::vector<ForeignItem>> list(const std::filesystem::path& archive, std::string_view format,
                                        const core_crypto::Password* password) const override;
  Result<std::uint64_t> read(const std::filesystem::path& archive, std::string_view format,
                             const core_crypto::Password* password, std::size_t index,
                             ByteSink& out) const override;
  Result<void> extract(const std::filesystem::path& archive, std::string_view format,
                       const core_crypto::Password* password, std::span<const std::size_t> wanted,
                       std::uint64_t free_space, const Consumer& consumer) const override;
  [[nodiscard]] bool can_create() const override { return false; }
  Result<CreateOutcome> create(const ForeignCreate& settings, std::span<const ForeignNewEntry> entries,
                               const CreateSources& sources, Output& output) const override;
};

}  // namespace core_ops::foreign
