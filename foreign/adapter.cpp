#include "foreign/adapter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "core-fs/path.hpp"
#include "core-fs/settings.hpp"

namespace foreign {

namespace cf = core_ops::foreign;
using core_ops::FailKind;

namespace {

std::optional<std::span<const std::uint8_t>> bytes_of(const core_crypto::Password* password) {
  if (password == nullptr) return std::nullopt;
  return password->bytes();
}

cf::ForeignItem item_of(const ForeignEntry& entry) {
  cf::ForeignItem item;
  item.mtime = entry.time;
  item.path = entry.path ? entry.path->display() : entry.name;
  item.size = entry.size.value_or(0);
  if (!entry.path) {
    // A folder entry naming the target itself ("./" of `tar -C dir -cf x.tar .`) is the target:
    // extraction passes it over without a word. Anything else refused is unsafe.
    if (entry.kind != proto::EntryKind::Dir || !core_fs::path::names_root(entry.name)) item.skip = "warn.path_unsafe";
  } else {
    switch (entry.kind) {
      case proto::EntryKind::Symlink:
      case proto::EntryKind::Hardlink: item.skip = "warn.link_skipped"; break;
      case proto::EntryKind::Other: item.skip = "warn.path_unsafe"; break;
      case proto::EntryKind::File:
      case proto::EntryKind::Dir: break;
    }
  }
  item.is_dir = entry.kind == proto::EntryKind::Dir;
  item.encrypted = entry.encrypted && entry.kind == proto::EntryKind::File;
  return item;
}

// Reads the entry of a core consumer from the client's stream.
class StreamReader final : public cf::ReadStream {
 public:
  explicit StreamReader(EntryStream& stream) : stream_(stream) {}
  sys::IoResult<std::size_t> read(std::span<std::uint8_t> out) override { return stream_.read(out); }
  [[nodiscard]] std::optional<cf::StreamFault> fault() const override {
    const auto& problem = stream_.problem();
    if (!problem) return std::nullopt;
    std::string detail = problem->display();
    if (!stream_.detail().empty()) detail += ": " + stream_.detail();
    if (!problem->method().empty())
      return cf::StreamFault{"error.entry_method_unsupported", std::move(detail), problem->method()};
    return cf::StreamFault{create_failure_key(*problem), std::move(detail)};
  }

 private:
  EntryStream& stream_;
};

// Reads a source of the core operations as the pump wants it.
class SourceReader final : public sys::ByteReader {
 public:
  explicit SourceReader(std::unique_ptr<cf::ReadStream> stream) : stream_(std::move(stream)) {}
  sys::IoResult<std::size_t> read(std::span<std::uint8_t> out) override { return stream_->read(out); }

 private:
  std::unique_ptr<cf::ReadStream> stream_;
};

// The first password failure among an extraction's failures, as the error of the whole call.
std::optional<ForeignError> password_failure(const std::vector<EntryFailure>& failures) {
  for (const auto& failure : failures) {
    if (failure.problem.kind() == EntryProblem::Kind::NeedsPassword)
      return ForeignError::detailed(ForeignError::Kind::NeedsPassword, failure.detail);
    if (failure.problem.kind() == EntryProblem::Kind::WrongPassword)
      return ForeignError::detailed(ForeignError::Kind::WrongPassword, failure.detail);
  }
  return std::nullopt;
}

// Some layouts keep a hard-linked file's data with a later name of its link set (newc and crc
// cpio: with the last one, the earlier ones stored empty). That later name comes as a file that
// names the link it belongs to; an earlier empty file of that name is no empty file but a link
// whose data extraction writes under the later name, and is skipped as links are.
void mark_empty_link_names(const std::vector<ForeignEntry>& entries, std::vector<cf::ForeignItem>& items) {
  std::unordered_map<std::string_view, std::uint64_t> empty_files;  // raw name → index
  for (const auto& entry : entries) {
    if (entry.kind != proto::EntryKind::File) continue;
    if (entry.raw_link) {
      const std::string_view target(reinterpret_cast<const char*>(entry.raw_link->data()), entry.raw_link->size());
      if (const auto found = empty_files.find(target); found != empty_files.end()) {
        auto& item = items[found->second];
        if (!item.skip) item.skip = "warn.link_skipped";
      }
    }
    if (entry.size.value_or(0) == 0) {
      empty_files.insert_or_assign(
          std::string_view(reinterpret_cast<const char*>(entry.raw_path.data()), entry.raw_path.size()), entry.index);
    }
  }
}

ForeignError protocol(std::string text) { return ForeignError::detailed(ForeignError::Kind::Protocol, std::move(text)); }

}  // namespace

// ---- error mapping ----

namespace {

// `format` is the format the file's signature named, empty when none did. A file that carries
// the signature of a format the helper reads, yet is not found to be of any format (its stream
// failed to decode while it was being recognised, or its header was not one), is damaged, not
// of an unsupported format.
cf::ForeignError map_err_for(const ForeignError& error, std::string_view format) {
  struct Mapping {
    std::string_view key;
    FailKind kind;
  };
  Mapping m{"error.foreign_crashed", FailKind::Failed};
  switch (error.kind()) {
    case ForeignError::Kind::HelperMissing: m = {"error.foreign_helper_missing", FailKind::NotSupported}; break;
    case ForeignError::Kind::Start: m = {"error.foreign_start", FailKind::Failed}; break;
    case ForeignError::Kind::Open: m = {"error.foreign_read", FailKind::Failed}; break;
    case ForeignError::Kind::Unsupported:
      m = format.empty() ? Mapping{"error.foreign_unsupported", FailKind::NotSupported}
                         : Mapping{"error.damaged", FailKind::Damaged};
      break;
    case ForeignError::Kind::FeatureUnsupported:
      m = {"error.foreign_feature_unsupported", FailKind::NotSupported};
      break;
    case ForeignError::Kind::EncryptedUnsupported:
      m = {"error.foreign_encrypted_unsupported", FailKind::NotSupported};
      break;
    case ForeignError::Kind::NeedsPassword: m = {"error.foreign_needs_password", FailKind::WrongPassword}; break;
    case ForeignError::Kind::WrongPassword: m = {"error.wrong_password", FailKind::WrongPassword}; break;
    case ForeignError::Kind::Corrupt: m = {"error.damaged", FailKind::Damaged}; break;
    case ForeignError::Kind::ReadError: m = {"error.foreign_read", FailKind::Failed}; break;
    case ForeignError::Kind::Limit:
      m = {"error.foreign_limit",
           error.limit_kind().kind() == LimitKind::Kind::Total ? FailKind::NoSpace : FailKind::Failed};
      break;
    case ForeignError::Kind::Timeout: m = {"error.foreign_timeout", FailKind::Failed}; break;
    case ForeignError::Kind::Crashed: m = {"error.foreign_crashed", FailKind::Failed}; break;
    case ForeignError::Kind::Protocol: m = {"error.foreign_crashed", FailKind::Failed}; break;
    case ForeignError::Kind::Sandbox: m = {"error.foreign_start", FailKind::Failed}; break;
    case ForeignError::Kind::Internal: m = {"error.foreign_crashed", FailKind::Failed}; break;
    case ForeignError::Kind::Channel: m = {"error.foreign_read", FailKind::Failed}; break;
    case ForeignError::Kind::WriteFailed: m = {"error.foreign_write", FailKind::Failed}; break;
    case ForeignError::Kind::TargetWrite:
      m = {"error.target_write",
           error.io_error() == std::errc::no_space_on_device ? FailKind::NoSpace : FailKind::Failed};
      break;
    case ForeignError::Kind::Cancelled: m = {"summary.failed", FailKind::Failed}; break;
  }
  return cf::ForeignError::mapped(fmt::format("{}: {}", error.display(), error.raw()), m.key, m.kind);
}

}  // namespace

cf::ForeignError map_err(const ForeignError& error) { return map_err_for(error, {}); }

std::string_view create_failure_key(const EntryProblem& problem) {
  switch (problem.kind()) {
    case EntryProblem::Kind::NeedsPassword: return "error.foreign_needs_password";
    case EntryProblem::Kind::WrongPassword: return "error.wrong_password";
    case EntryProblem::Kind::EncryptedUnsupported: return "error.foreign_encrypted_unsupported";
    case EntryProblem::Kind::FeatureUnsupported: return "error.entry_feature_unsupported";
    case EntryProblem::Kind::Corrupt: return "error.entry_damaged";
    case EntryProblem::Kind::ReadError: return "error.foreign_read";
    case EntryProblem::Kind::OutOfMemory: return "error.foreign_limit";
    case EntryProblem::Kind::TooLarge: return "error.foreign_limit";
    case EntryProblem::Kind::LongerThanDeclared:
    case EntryProblem::Kind::ShorterThanDeclared: return "error.entry_damaged";
    case EntryProblem::Kind::Write: return "error.target_unavailable";
    case EntryProblem::Kind::Source: return "error.source_read";
    case EntryProblem::Kind::Rejected: return "error.foreign_write_entry";
    case EntryProblem::Kind::Helper: return "error.foreign_read";
  }
  return "error.foreign_read";
}

cf::ForeignError entry_error(const EntryFailure& failure) {
  FailKind kind = FailKind::Failed;
  switch (failure.problem.kind()) {
    case EntryProblem::Kind::NeedsPassword:
    case EntryProblem::Kind::WrongPassword: kind = FailKind::WrongPassword; break;
    case EntryProblem::Kind::EncryptedUnsupported:
    case EntryProblem::Kind::FeatureUnsupported: kind = FailKind::NotSupported; break;
    case EntryProblem::Kind::Corrupt:
    case EntryProblem::Kind::LongerThanDeclared:
    case EntryProblem::Kind::ShorterThanDeclared: kind = FailKind::Damaged; break;
    case EntryProblem::Kind::TooLarge: kind = FailKind::NoSpace; break;
    default: break;
  }
  return cf::ForeignError::mapped(fmt::format("{}: {}", failure.problem.display(), failure.detail),
                                  create_failure_key(failure.problem), kind);
}

// ---- listing ----

ForeignResult<std::vector<cf::ForeignItem>> items_of(const ListOutcome& listing) {
  const auto& entries = listing.entries;
  const auto misplaced = [](std::uint64_t index) {
    return tl::unexpected(protocol(fmt::format("номер запису {} не відповідає його місцю", index)));
  };
  // The helper numbers entries as it reads them: each listed one comes after the one before.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].index <= entries[i - 1].index) return misplaced(entries[i].index);
  }
  // Entry errors for a listed entry belong to it; the others are headers the helper could not
  // read, each of which still took its index.
  const auto listed = [&entries](std::uint64_t index) {
    const auto found = std::lower_bound(entries.begin(), entries.end(), index,
                                        [](const ForeignEntry& entry, std::uint64_t at) { return entry.index < at; });
    return found != entries.end() && found->index == index;
  };
  std::vector<std::uint64_t> unread;
  for (const auto& failure : listing.failures) {
    if (!listed(failure.index)) unread.push_back(failure.index);
  }
  const std::size_t count = entries.size() + unread.size();
  std::vector<cf::ForeignItem> items;
  items.reserve(count);
  if (unread.empty()) {
    // Numbers in order and below the count: entry i is number i.
    if (!entries.empty() && entries.back().index >= count) return misplaced(entries.back().index);
    for (const auto& entry : entries) items.push_back(item_of(entry));
  } else {
    std::vector<std::optional<cf::ForeignItem>> placed(count);
    for (std::uint64_t index : unread) {
      if (index >= count || placed[index])
        return tl::unexpected(protocol(fmt::format("запис без заголовка {} поза переліком", index)));
      cf::ForeignItem damaged;
      damaged.path = fmt::format("#{}", index);
      damaged.skip = "error.entry_damaged";
      placed[index] = std::move(damaged);
    }
    for (const auto& entry : entries) {
      if (entry.index >= count || placed[entry.index]) return misplaced(entry.index);
      placed[entry.index] = item_of(entry);
    }
    // Every place is taken: as many numbers as places, none twice.
    for (auto& item : placed) items.push_back(std::move(*item));
  }
  mark_empty_link_names(entries, items);
  // An entry the helper says it cannot decrypt is one extraction cannot write, whatever the
  // password. Any other failure of a listed entry is of its header, read only in part: the entry
  // is passed over by its name, for what failed (a link stays a skipped link).
  for (const auto& failure : listing.failures) {
    if (!listed(failure.index)) continue;
    auto& item = items[failure.index];
    if (failure.problem.kind() == EntryProblem::Kind::EncryptedUnsupported) {
      item.skip = "error.foreign_encrypted_unsupported";
    } else if (!item.skip) {
      item.skip = std::string(create_failure_key(failure.problem));
    }
  }
  return items;
}

// ---- sets split by other programs ----

namespace {

// A RAR 5 variable-length integer: seven bits a byte, low first.
std::optional<std::uint64_t> rar_vint(std::span<const std::uint8_t> bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (unsigned shift = 0; at < bytes.size() && shift < 64; shift += 7) {
    const std::uint8_t byte = bytes[at++];
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

bool rar_volume(std::span<const std::uint8_t> head) {
  constexpr std::uint8_t kRar4[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  constexpr std::uint8_t kRar5[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  // RAR 4: the marker, then the main header (CRC, type 0x73, flags) whose flag 1 marks a volume.
  if (head.size() >= 12 && std::equal(std::begin(kRar4), std::end(kRar4), head.begin()))
    return head[9] == 0x73 && (head[10] & 0x01) != 0;
  // RAR 5: the marker, then the main header (CRC, size, type 1, header flags, the optional
  // extra and data sizes, archive flags) whose archive flag 1 marks a volume.
  if (head.size() < sizeof(kRar5) || !std::equal(std::begin(kRar5), std::end(kRar5), head.begin())) return false;
  std::size_t at = sizeof(kRar5) + 4;
  const auto size = rar_vint(head, at);
  const auto type = rar_vint(head, at);
  const auto flags = rar_vint(head, at);
  if (!size || !type || !flags || *type != 1) return false;
  if ((*flags & 0x01) != 0 && !rar_vint(head, at)) return false;
  if ((*flags & 0x02) != 0 && !rar_vint(head, at)) return false;
  const auto archive_flags = rar_vint(head, at);
  return archive_flags && (*archive_flags & 0x01) != 0;
}

// "name.001" with "name.002" beside it, the numbers of one width.
bool first_of_numbered_parts(const std::filesystem::path& archive) {
  const std::string name = archive.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view number = std::string_view(name).substr(dot + 1);
  if (number.size() < 3 || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  if (number.find_first_not_of('0') != number.size() - 1 || number.back() != '1') return false;
  std::string next = name.substr(0, dot + 1) + std::string(number.size() - 1, '0') + "2";
  std::error_code ec;
  return std::filesystem::is_regular_file(archive.parent_path() / next, ec);
}

}  // namespace

bool split_by_other_program(const std::filesystem::path& archive) {
  if (first_of_numbered_parts(archive)) return true;
  std::ifstream file(archive, std::ios::binary);
  std::array<std::uint8_t, 64> head{};
  file.read(reinterpret_cast<char*>(head.data()), head.size());
  return rar_volume(std::span(head.data(), static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0))));
}

namespace {

cf::ForeignError split_set_error(const std::filesystem::path& archive) {
  return cf::ForeignError::mapped(fmt::format("набір частин іншої програми: {}", archive.string()),
                                  "error.foreign_split_set", FailKind::NotSupported);
}

}  // namespace

// ---- the adapter ----

ForeignAdapter::ForeignAdapter(ForeignClient client, registry::Registry registry)
    : client_(std::move(client)), registry_(std::move(registry)) {}

std::optional<ForeignAdapter> ForeignAdapter::beside_current_exe(const registry::Registry& registry,
                                                                 std::optional<std::string> time_zone) {
  auto client = ForeignClient::beside_current_exe(registry, core_fs::FsSettings::from_defaults(registry.defaults()),
                                                  std::move(time_zone));
  if (!client) return std::nullopt;
  return ForeignAdapter(std::move(*client), registry);
}

cf::Result<std::vector<cf::ForeignItem>> ForeignAdapter::list(const std::filesystem::path& archive,
                                                              std::string_view format,
                                                              const core_crypto::Password* password) const {
  return list_items(archive, format, password, false);
}

cf::Result<std::vector<cf::ForeignItem>> ForeignAdapter::list_for_extraction(const std::filesystem::path& archive,
                                                                             std::string_view format,
                                                                             const core_crypto::Password* password) const {
  return list_items(archive, format, password, true);
}

cf::Result<std::vector<cf::ForeignItem>> ForeignAdapter::list_items(const std::filesystem::path& archive,
                                                                    std::string_view format,
                                                                    const core_crypto::Password* password,
                                                                    bool for_extraction) const {
  if (split_by_other_program(archive)) return tl::unexpected(split_set_error(archive));
  // The items carry no link targets (links are never written from a foreign archive): a 7z
  // listing then reads its header alone, where the targets would cost decoding the data.
  auto listed = client_.list(archive, bytes_of(password), for_extraction, false);
  if (!listed) return tl::unexpected(map_err_for(listed.error(), format));
  auto items = items_of(*listed);
  if (!items) return tl::unexpected(map_err(items.error()));
  return std::move(*items);
}

ForeignResult<ExtractOutcome> ForeignAdapter::run_extract(const std::filesystem::path& archive,
                                                          const core_crypto::Password* password,
                                                          std::span<const std::size_t> wanted, std::uint64_t budget,
                                                          const cf::Consumer& consumer) const {
  ExtractOptions options;
  options.password = bytes_of(password);
  options.select = std::vector<std::uint64_t>(wanted.begin(), wanted.end());
  options.total_budget = budget;
  options.entry_budget = budget;
  options.entries_max = registry_.defaults().limits.entries_max;
  const std::unordered_set<std::uint64_t> set(wanted.begin(), wanted.end());
  return client_.extract(archive, options, [&](const ForeignEntry& entry, EntryStream& stream) -> sys::IoResult<void> {
    if (!set.contains(entry.index)) return {};
    StreamReader reader(stream);
    return consumer(static_cast<std::size_t>(entry.index), reader);
  });
}

cf::Result<void> ForeignAdapter::extract(const std::filesystem::path& archive, std::string_view format,
                                         const core_crypto::Password* password, std::span<const std::size_t> wanted,
                                         std::uint64_t free_space, const cf::Consumer& consumer) const {
  // No entry wanted: nothing to decode, and an empty selection would ask the helper for all.
  if (wanted.empty()) return {};
  if (split_by_other_program(archive)) return tl::unexpected(split_set_error(archive));
  auto extracted = run_extract(archive, password, wanted, free_space, consumer);
  if (!extracted) return tl::unexpected(map_err_for(extracted.error(), format));
  if (auto failure = password_failure(extracted->failures)) return tl::unexpected(map_err(*failure));
  return {};
}

cf::Result<std::uint64_t> ForeignAdapter::read(const std::filesystem::path& archive, std::string_view,
                                               const core_crypto::Password* password, std::size_t index,
                                               cf::ByteSink& out) const {
  const auto folder = archive.has_parent_path() ? archive.parent_path() : archive;
  const std::uint64_t budget = registry_.extract_total_max(folder).value_or(0);
  std::uint64_t copied = 0;
  bool delivered = false;
  const std::size_t wanted[] = {index};
  auto extracted = run_extract(archive, password, wanted, budget,
                               [&](std::size_t, cf::ReadStream& data) -> sys::IoResult<void> {
                                 delivered = true;
                                 std::vector<std::uint8_t> buffer(64 * 1024);
                                 for (;;) {
                                   auto n = data.read(buffer);
                                   if (!n) return tl::unexpected(n.error());
                                   if (*n == 0) return {};
                                   auto written = out.write(std::span(buffer.data(), *n));
                                   if (!written) return written;
                                   copied += *n;
                                 }
                               });
  if (!extracted) return tl::unexpected(map_err(extracted.error()));
  if (auto failure = password_failure(extracted->failures)) return tl::unexpected(map_err(*failure));
  // A failed entry or one that never came is an error, not a short read.
  for (const auto& failure : extracted->failures) {
    if (failure.index == index) return tl::unexpected(entry_error(failure));
  }
  if (!delivered) {
    return tl::unexpected(cf::ForeignError::mapped(fmt::format("запис {} не надійшов", index), "error.foreign_read",
                                                   FailKind::Failed));
  }
  return copied;
}

bool ForeignAdapter::can_create() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(client_.helper_path(), ec);
}

cf::Result<cf::CreateOutcome> ForeignAdapter::create(const cf::ForeignCreate& settings,
                                                     std::span<const cf::ForeignNewEntry> entries,
                                                     const cf::CreateSources& sources, cf::Output& output) const {
  std::vector<CreateItem> items;
  items.reserve(entries.size());
  for (const auto& entry : entries) {
    CreateItem item{.time = entry.mtime, .name = entry.path, .link = std::nullopt, .mode = entry.mode};
    if (std::holds_alternative<cf::ForeignNewEntry::Dir>(entry.kind)) {
      item.kind = proto::EntryKind::Dir;
    } else if (const auto* link = std::get_if<cf::ForeignNewEntry::Symlink>(&entry.kind)) {
      item.kind = proto::EntryKind::Symlink;
      item.link = link->target;
    }
    items.push_back(std::move(item));
  }
  CreateSpec spec;
  spec.level = settings.level;
  spec.writer = settings.settings.writer;
  spec.cancelled = settings.cancelled;
  spec.filter = settings.settings.filter;
  spec.method = settings.method;
  // The format's encryption applies only with a password: a zip without one is plain.
  if (settings.password) {
    spec.encryption = settings.settings.encryption;
    spec.password = settings.password->bytes();
  }
  spec.total_bytes = settings.total;
  spec.workers = registry_.worker_threads(zstd_worker_bytes(settings.level));

  const SourceOpener opener = [&](std::size_t position) -> sys::IoResult<OpenedSource> {
    auto opened = sources.open(position);
    if (!opened) return tl::unexpected(opened.error());
    return OpenedSource{std::make_unique<SourceReader>(std::move(opened->data)), opened->size};
  };
  OutRef out(output);
  auto created = client_.create(spec, items, opener, out);
  if (!created) return tl::unexpected(map_err(created.error()));

  cf::CreateOutcome outcome;
  for (const auto& failure : created->failures) {
    outcome.failures.push_back(cf::CreateFailure{
        .detail = fmt::format("{}: {}", failure.problem.display(), failure.detail),
        .msg_id = std::string(create_failure_key(failure.problem)),
        .index = static_cast<std::size_t>(failure.index)});
  }
  outcome.description = fmt::format("{} {} {}; {}", created->format, fmt::join(created->filters, ","),
                                    created->engine, created->stderr_tail);
  outcome.bytes = created->bytes;
  return outcome;
}

}  // namespace foreign
