// archive-demo: packs a folder into a kstx archive and reads archives back, straight through the
// container's writer and reader. It stands in for the command-line program until the operations
// (planning, safe extraction, undo) exist.
//
//   archive-demo pack FOLDER BASE [--password-file F] [--volume-size BYTES] [--hidden] [--index-copy]
//   archive-demo list [--password-file F] VOLUME...     entries with sizes, then every entry verified
//
// Volumes are written as BASE.kstx, or BASE.001.kstx, BASE.002.kstx … with a volume size. An
// existing file is never overwritten.

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core-crypto/suite_registry.hpp"
#include "core-format/demo/disk_volumes.hpp"
#include "core-format/reader.hpp"
#include "core-format/writer.hpp"
#include "registry/registry.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core_format;

// What follows the command word. `positional` keeps the command-line order: FOLDER and BASE for
// pack, the volumes for list.
struct Args {
  std::vector<std::string> positional;
  std::optional<fs::path> password_file;
  std::optional<std::uint64_t> volume_size;
  bool hidden = false;
  bool index_copy = false;
};

// Starts at index 2 because `argv[1]` is the command, which `main` reads itself. Options and
// positional arguments may be mixed in any order, and a repeated option keeps its last value.
std::optional<Args> parse_args(int argc, char** argv) {
  Args args;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option whose value is missing fails its own branch and ends in the one for unknown
    // options, which rejects the command line.
    const bool has_value = i + 1 < argc;
    if (arg == "--password-file" && has_value) {
      args.password_file = argv[++i];
    } else if (arg == "--volume-size" && has_value) {
      const std::string_view text = argv[++i];
      std::uint64_t size = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
      // The parse has to consume the whole text, so "10k" is refused, as are a minus sign, a
      // number too large for 64 bits, and 0.
      if (error != std::errc() || end != text.data() + text.size() || size == 0) return std::nullopt;
      args.volume_size = size;
    } else if (arg == "--hidden") {
      args.hidden = true;
    } else if (arg == "--index-copy") {
      args.index_copy = true;
    } else if (arg.starts_with("--")) {
      // Reached by unknown options and by a known one standing last without its value.
      return std::nullopt;
    } else {
      args.positional.emplace_back(arg);
    }
  }
  return args;
}

// The first line of the file, without its line end: a password is never taken from the command
// line, where other users could read it.
std::optional<core_crypto::Password> read_password(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  // An empty file has no first line and counts as a failure. A file that starts with a line end
  // gives an empty password, which `Password::create` then judges.
  if (!in || !std::getline(in, line)) return std::nullopt;
  // `getline` removes only the '\n', so a file with Windows line ends would otherwise add a '\r'
  // to the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  auto password = core_crypto::Password::create(line);
  std::fill(line.begin(), line.end(), '\0');
  if (!password) return std::nullopt;
  return std::move(*password);
}

// Feeds a file from disk to the writer in pieces, so it is never held in memory as a whole.
class FileContent final : public ByteSource {
 public:
  explicit FileContent(const fs::path& path) : in_(path, std::ios::binary) {}
  // Meant for right after construction: reading up to the end also puts the stream into a failed
  // state.
  [[nodiscard]] bool ok() const { return static_cast<bool>(in_); }
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // Only `bad()` is an error. A short read at the end of the file sets the fail and eof bits,
    // which is normal here.
    if (in_.bad()) return sys::fail(IoError::os(std::make_error_code(std::errc::io_error)));
    // A 10-byte file read through a 4-byte buffer returns 4, 4, 2 and then 0.
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::ifstream in_;
};

// Nanoseconds since the Unix epoch, or 0 when the time can't be read, so an unreadable time does
// not stop packing.
std::int64_t mtime_ns(const fs::directory_entry& item) {
  std::error_code error;
  const auto time = fs::last_write_time(item.path(), error);
  if (error) return 0;
  // The epoch of `file_clock` is up to the implementation, so the time is converted to the system
  // clock before counting.
  const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
}

// Returns the exit code, so that callers can print and leave in one statement.
int fail(const std::string& text) {
  std::cerr << text << '\n';
  return 1;
}

// Adds everything below `folder` in name order, folders before their contents.
sys::Result<void, std::string> add_tree(ArchiveWriter& writer, const fs::path& folder, index::EntryId parent) {
  // Directory iteration has no defined order; the map sorts by name, so the order of entries
  // doesn't depend on the file system.
  std::map<std::string, fs::directory_entry> items;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder, error)) items.emplace(item.path().filename().string(), item);
  // A folder that can't be opened gives an empty loop, so the error has to be checked after it.
  if (error) return sys::fail(fmt::format("{}: {}", folder.string(), error.message()));
  for (const auto& [name, item] : items) {
    EntryMeta meta;
    meta.name = name;
    meta.mtime = mtime_ns(item);
    // Does not follow links: a link to a folder is seen as a link, and the recursion can't run in
    // circles through it.
    const auto status = item.symlink_status();
    // Keeps the nine permission bits plus set-user-ID, set-group-ID and sticky.
    meta.unix_mode = static_cast<std::uint32_t>(status.permissions()) & 07777U;
    if (fs::is_symlink(status)) {
      // Stores the target text as the link holds it, without resolving it or checking that it
      // exists.
      const std::string target = fs::read_symlink(item.path(), error).string();
      if (error) return sys::fail(fmt::format("{}: {}", item.path().string(), error.message()));
      auto added = writer.add_symlink(parent, meta, {reinterpret_cast<const std::uint8_t*>(target.data()), target.size()});
      if (!added) return sys::fail(fmt::format("{}: {}", item.path().string(), added.error().display()));
    } else if (fs::is_directory(status)) {
      auto added = writer.add_dir(parent, meta);
      if (!added) return sys::fail(fmt::format("{}: {}", item.path().string(), added.error().display()));
      // The id returned for the folder becomes the parent of its contents, which is why the folder
      // is added first. The error from below already names its path and is passed up unchanged.
      if (auto below = add_tree(writer, item.path(), *added); !below) return below;
    } else if (fs::is_regular_file(status)) {
      // Opened only when its turn comes and closed at the end of this branch, so a large tree
      // doesn't hold many files open.
      FileContent content(item.path());
      if (!content.ok()) return sys::fail(fmt::format("{}: не вдалося відкрити", item.path().string()));
      auto added = writer.add_file(parent, meta, content);
      if (!added) return sys::fail(fmt::format("{}: {}", item.path().string(), added.error().display()));
    }
  }
  return {};
}

int pack(const Args& args, const registry::Registry& registry) {
  if (args.positional.size() != 2) return fail("pack: потрібні FOLDER і BASE");
  const fs::path folder = args.positional[0];
  const fs::path base = args.positional[1];
  WriterOptions options;
  options.index_copy = args.index_copy;
  options.hidden = args.hidden;
  if (args.password_file) {
    auto password = read_password(*args.password_file);
    if (!password) return fail("pack: не вдалося прочитати пароль");
    // Must happen before `options` is moved into the writer below.
    options.password = std::move(*password);
  } else if (args.hidden) {
    // Hiding without a password is refused here, before a writer exists.
    return fail("pack: прихований архів потребує пароля (--password-file)");
  }
  // Shared because the sink moves into the writer, while this function still needs the list of
  // paths after `finish()`.
  auto created = std::make_shared<std::vector<fs::path>>();
  const bool split = args.volume_size.has_value();
  // Holds the registry by reference, so the registry must outlive the sink; `base` and `split` are
  // copies.
  auto name_of = [&registry, base, split](std::uint32_t index) {
    // Only the last path component goes through volume naming; the folder is put back in front.
    // For out/a without splitting the result is out/a.kstx.
    const std::string name = base.filename().string();
    return base.parent_path() / (split ? volume::volume_file_name(name, index, registry)
                                       : name + "." + registry.format().product.extension);
  };
  volume::VolumeSink sink(std::make_unique<demo::DiskVolumes>(name_of, created), args.volume_size);
  auto writer = ArchiveWriter::create(std::move(sink), std::move(options), registry);
  if (!writer) return fail("pack: " + writer.error().display());
  // The contents of the folder go under parent id 0; the folder itself gets no entry.
  if (auto added = add_tree(*writer, folder, 0); !added) return fail("pack: " + added.error());
  // `finish()` is called on an rvalue, so the writer is not to be used afterwards. The paths are
  // printed only once it has succeeded.
  auto summary = std::move(*writer).finish();
  if (!summary) return fail("pack: " + summary.error().display());
  for (const auto& path : *created) std::cout << path.string() << '\n';
  std::cout << fmt::format("записів: {}, томів: {}, байтів: {}\n", summary->entries, summary->volumes, summary->bytes_out);
  return 0;
}

std::string path_of(const index::Index& index, index::EntryId id) {
  const auto names = index.path(id);
  // An id without a resolvable path still gets a printable label, so its line in the listing is
  // kept.
  if (!names) return fmt::format("<запис {}>", id);
  return fmt::format("{}", fmt::join(*names, "/"));
}

int list(const Args& args, const registry::Registry& registry) {
  if (args.positional.empty()) return fail("list: потрібен хоча б один том");
  std::vector<SharedReadAt> sources;
  for (const auto& name : args.positional) {
    // The descriptor is owned from the moment it is opened, so the early returns below close it.
    sys::UniqueFd file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return fail(fmt::format("{}: {}", name, std::strerror(errno)));
    auto source = FileAt::create(std::move(file));
    if (!source) return fail(fmt::format("{}: {}", name, source.error().display()));
    sources.push_back(std::make_shared<const FileAt>(std::move(*source)));
  }
  std::optional<core_crypto::Password> password;
  if (args.password_file) {
    // Left empty when no password file is named, so plain archives can be listed without one. A
    // named file that can't be read is an error.
    password = read_password(*args.password_file);
    if (!password) return fail("list: не вдалося прочитати пароль");
  }
  // The suite takes its table from the registry's format and its settings from the registry's
  // defaults.
  auto suite = core_crypto::Suite::create(
      core_crypto::suite::suite_table(registry.format(), core_crypto::suite::SuiteSettings::from_defaults(registry.defaults())));
  if (!suite) return fail("list: " + suite.error().display());
  const core_crypto::PasswordUnlocker unlocker(std::move(*suite), std::move(password));
  auto reader = ArchiveReader::open(std::move(sources), unlocker, registry);
  if (!reader) return fail("list: " + reader.error().display());
  std::cout << fmt::format("{}, томів: {}, {}\n", reader->hidden() ? "прихований" : "звичайний", reader->volumes(),
                           reader->encrypted() ? "зашифрований" : "не зашифрований");
  int damaged = 0;
  for (const auto& entry : reader->index().entries) {
    const bool is_file = entry.kind == index::EntryKind::File;
    std::string verdict = "ok";
    // A failed entry is counted and its error printed in place of "ok"; the loop goes on, so one
    // damaged entry doesn't hide the state of the rest.
    if (auto checked = reader->verify_entry(entry.entry_id); !checked) {
      verdict = checked.error().display();
      ++damaged;
    }
    // Only files show a size; other kinds leave the 12-character column blank so the paths line
    // up. Folders get a trailing slash.
    std::cout << fmt::format("{:>12}  {}{}  {}\n", is_file ? fmt::format("{}", entry.size) : "",
                             path_of(reader->index(), entry.entry_id),
                             entry.kind == index::EntryKind::Dir ? "/" : "", verdict);
  }
  // One damaged entry is enough for exit code 1, so a script can tell without reading the listing.
  return damaged == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage =
      "usage: archive-demo pack FOLDER BASE [--password-file F] [--volume-size BYTES] [--hidden] [--index-copy]\n"
      "       archive-demo list [--password-file F] VOLUME...\n";
  // The argument count is tested first, which also makes reading `argv[1]` below valid.
  const auto args = argc >= 2 ? parse_args(argc, argv) : std::nullopt;
  if (!args) return fail(usage);
  auto registry = registry::Registry::load(std::nullopt);
  if (!registry) return fail(registry.error().display());
  const std::string_view command = argv[1];
  if (command == "pack") return pack(*args, *registry);
  if (command == "list") return list(*args, *registry);
  // An unknown command gets here only after its options have parsed and the registry has loaded,
  // so errors in those are reported first.
  return fail(usage);
}
