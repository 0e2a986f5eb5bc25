// The values of the embedded defaults table, read through the settings records, against the
// values the program is specified with: modes, profiles, formats, the sections of compression,
// protection, volumes, limits, extraction, file types, metadata, names, logs, foreign formats,
// file systems, the command line, the platform tables, portability, the application with its
// brand, theme, layout, demonstration screens and menu, the window, update and its installation.

#include "registry/defaults.hpp"
#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace registry::defaults::testing {
namespace {

using Strings = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// The units are 64-bit so that products such as `10 * kGiB`, 10737418240 bytes, do not overflow a
// 32-bit type.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// Reads the embedded settings once for the whole suite and lends them to the tests as a const
// reference, so no test can change what another one sees. GoogleTest calls the two static
// functions before the first and after the last test of the suite.
class Embedded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto read = Defaults::deserialize(embedded_settings());
    // Must come before the move below, as a failed result holds no value to take. The reader's
    // message is printed to show which setting is at fault.
    ASSERT_TRUE(read.has_value()) << read.error().display();
    // The record is held by a plain pointer, so its lifetime is tied to the suite: it is freed in
    // TearDownTestSuite and not during static destruction.
    defaults_ = new Defaults(std::move(*read));
  }
  static void TearDownTestSuite() {
    delete defaults_;
    // Cleared so that no stale pointer remains when the suite is set up again, as happens with
    // repeated runs.
    defaults_ = nullptr;
  }
  // Valid between the set-up and the tear-down of the suite; it must not be called from a static
  // initializer.
  static const Defaults& d() { return *defaults_; }

 private:
  static inline Defaults* defaults_ = nullptr;
};

// Lists the keys in the order the container iterates them. For a std::map with string keys that is
// byte order, so expected lists have to be sorted that way and not as the settings write them.
template <class Map>
Strings ids_of(const Map& map) {
  Strings ids;
  for (const auto& [id, value] : map) ids.push_back(id);
  return ids;
}

TEST_F(Embedded, UserEditableList) {
  // Vectors compare element by element, so an added, dropped or moved entry fails. An entry may be
  // the dotted path of one setting, such as `mode.default`, or the name of a whole section, such
  // as `meta` or `threads`.
  EXPECT_EQ(d().user.editable,
            (Strings{"mode.default", "kdf.default_profile", "hidden.default_profile",
                     "recovery.default_pct", "volumes.default_preset", "threads", "meta", "links", "ads",
                     "motw", "quarantine", "names.restore_nfd", "extract.on_collision",
                     "log.retention_days", "log.copy_next_to_archive", "undo", "profile.default",
                     "junk.enabled", "extract.smart", "extract.open_folder", "extract.trash_archive",
                     "portable.saved_passwords", "update.auto"}));
}

TEST_F(Embedded, CompressionAndProtection) {
  // Exact comparison works here because the literal and the setting are the same decimal, rounded
  // to the same double.
  EXPECT_EQ(d().compress.keep_ratio, 0.97);
  EXPECT_EQ(d().kdf.default_profile, "standard");
  EXPECT_EQ(ids_of(d().kdf.profiles), (Strings{"standard", "strong", "test"}));
  EXPECT_EQ(d().kdf.profiles.at("standard"), (KdfProfile{262144, 3, 1}));
  EXPECT_EQ(d().kdf.profiles.at("strong"), (KdfProfile{1048576, 4, 1}));
  EXPECT_EQ(d().kdf.profiles.at("test"), (KdfProfile{1024, 1, 1}));
  EXPECT_EQ(d().hidden.default_profile, "H1");
  EXPECT_EQ(d().crypto.write_suite, "aes256gcm_blake3_argon2id");
  // Sizes in bytes, each four times the one before: 65536 is 64 KiB, and seven steps later
  // 1073741824 is 1 GiB.
  const std::vector<units::ByteSize> buckets = {{65536},    {262144},    {1048576},   {4194304},
                                                {16777216}, {67108864}, {268435456}, {1073741824}};
  EXPECT_EQ(d().padding.buckets, buckets);
  EXPECT_EQ(d().recovery, (RecoveryDefaults{3, {0, 1, 3, 5, 10, 20}, 32768}));
}

TEST_F(Embedded, VolumesLimitsAndThreads) {
  const Volumes& v = d().volumes;
  EXPECT_EQ(v.name_width, 3);
  EXPECT_EQ(v.default_preset, "none");
  // The order of offering is a list of its own and differs from the key order of the presets on
  // the next line: `none` comes first here but last among the sorted keys.
  EXPECT_EQ(v.order, (Strings{"none", "email", "cd", "dvd", "bluray"}));
  EXPECT_EQ(ids_of(v.presets), (Strings{"bluray", "cd", "dvd", "email", "none"}));
  // Sizes in bytes: `email` is 18 MiB and `cd` 700 MiB, while `dvd` and `bluray` are both
  // multiples of 2048. The last two exceed 4294967295, so they would not fit a 32-bit size.
  const std::map<std::string, units::ByteSize> presets = {
      {"none", {0}}, {"email", {18874368}}, {"cd", {734003200}}, {"dvd", {4700372992}}, {"bluray", {25025314816}}};
  EXPECT_EQ(v.presets, presets);
  EXPECT_EQ(v.parity_default, 0u);
  EXPECT_EQ(v.parity_presets, (std::vector<std::uint32_t>{0, 1, 2, 3, 5, 10}));

  const Limits& l = d().limits;
  EXPECT_EQ(l.header_max.bytes, kMiB);
  // These are exponents of two: 16 is 64 KiB, 26 is 64 MiB and 20 is 1 MiB. The shipped modes use
  // 20 and 22, both between the first two numbers.
  EXPECT_EQ(l.chunk_size_log2, (units::WriteRange<std::uint8_t>{16, 26, 20}));
  EXPECT_EQ(l.index_plain_max.bytes, kGiB);
  EXPECT_EQ(l.entries_max, 10000000u);
  EXPECT_EQ(l.name_max_bytes, 1024u);
  EXPECT_EQ(l.depth_max, 512u);
  EXPECT_EQ(l.xattr_max.bytes, kMiB);
  EXPECT_EQ(l.slots_max, 64u);
  // Counted in KiB, so 4194304 is 4 GiB.
  EXPECT_EQ(l.kdf_mem_max_kib, 4194304u);
  EXPECT_EQ(l.kdf_t_max, 32u);
  EXPECT_EQ(l.volumes_max, 65535u);
  // The same kind of triple as the chunk size, but in bytes rather than exponents: 4 KiB, 16 MiB
  // and 64 KiB.
  EXPECT_EQ(l.rec_block_size, (units::WriteRange<units::ByteSize>{{4096}, {16777216}, {65536}}));
  EXPECT_EQ(l.extract_ratio_warn, 1000u);

  EXPECT_EQ(d().threads, (Threads{0, 50}));
}

TEST_F(Embedded, ExtractionAndFileTypes) {
  // The braces fill the record by position, so reordering its fields changes what this line
  // compares. The same holds for the other records written in braces in these tests.
  EXPECT_EQ(d().extract, (Extract{{kGiB}, CollisionPolicy::ask, true, 2, false, false}));

  const Precompressed& p = d().types.precompressed;
  EXPECT_EQ(p.extensions,
            (Strings{"7z",   "zip",  "rar",  "gz",   "tgz",  "bz2",  "tbz2", "xz",   "txz",  "zst",
                     "lz4",  "lzma", "br",   "cab",  "jpg",  "jpeg", "png",  "gif",  "webp", "heic",
                     "heif", "avif", "jxl",  "mp3",  "aac",  "m4a",  "ogg",  "oga",  "opus", "flac",
                     "mp4",  "m4v",  "mov",  "mkv",  "webm", "avi",  "wmv",  "docx", "xlsx", "pptx",
                     "odt",  "ods",  "odp",  "epub", "jar",  "apk",  "ipa",  "dmg",  "woff", "woff2"}));
  // Each entry is a name, an offset and the bytes expected there. The offset is not zero for
  // `webp` and `isobmff`, so the start of a file alone is not enough to recognise them.
  const std::vector<units::Magic> magic = {
      {"gzip", 0, {0x1F, 0x8B}},
      {"zip", 0, {0x50, 0x4B, 0x03, 0x04}},
      {"7z", 0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}},
      {"rar", 0, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07}},
      {"xz", 0, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}},
      {"zstd", 0, {0x28, 0xB5, 0x2F, 0xFD}},
      {"bzip2", 0, {0x42, 0x5A, 0x68}},
      {"lz4", 0, {0x04, 0x22, 0x4D, 0x18}},
      {"jpeg", 0, {0xFF, 0xD8, 0xFF}},
      {"png", 0, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}},
      {"gif", 0, {0x47, 0x49, 0x46, 0x38}},
      {"webp", 8, {0x57, 0x45, 0x42, 0x50}},
      {"isobmff", 4, {0x66, 0x74, 0x79, 0x70}},
      {"matroska", 0, {0x1A, 0x45, 0xDF, 0xA3}},
      {"flac", 0, {0x66, 0x4C, 0x61, 0x43}},
      {"ogg", 0, {0x4F, 0x67, 0x67, 0x53}},
      {"mp3_id3", 0, {0x49, 0x44, 0x33}},
  };
  EXPECT_EQ(p.magic, magic);
  // The length to read is the furthest end of a signature: `webp` starts at 8 and has 4 bytes,
  // which gives 12. `png` ends at 8 and `isobmff` at 4 + 4 = 8, so neither extends it.
  EXPECT_EQ(p.sniff_len(), 12u);

  // The lists of file types are independent and may overlap: `jar` is here and among the
  // precompressed ones, and `docx` is both precompressed and a decoy.
  EXPECT_EQ(d().types.risky.extensions,
            (Strings{"exe", "com", "scr",  "pif", "bat", "cmd", "msi", "msp",  "msix", "appx",
                     "cpl", "dll", "sys",  "lnk", "url", "scf", "inf", "reg",  "hta",  "chm",
                     "js",  "jse", "vbs",  "vbe", "wsf", "wsh", "ps1", "psm1", "jar",  "app",
                     "command", "sh", "pkg", "iso", "img", "vhd", "vhdx"}));
  EXPECT_EQ(d().types.decoy.extensions,
            (Strings{"pdf", "doc", "docx", "xls", "xlsx", "ppt",  "pptx", "odt", "ods", "odp", "rtf", "txt",
                     "csv", "htm", "html", "xml", "jpg",  "jpeg", "png",  "gif", "bmp", "tif", "tiff", "webp",
                     "heic", "mp3", "wav", "mp4", "avi", "mov", "mkv", "zip", "rar", "7z"}));
}

TEST_F(Embedded, MetadataLinksAndOrigin) {
  EXPECT_EQ(d().meta, (Meta{false, false, true, true, true, false}));
  // The settings hold text, while the record holds enumerators, so this also checks that the words
  // were translated to the intended policies.
  EXPECT_EQ(d().links, (Links{SymlinkPolicy::relative_inside, HardlinkPolicy::inside}));
  EXPECT_FALSE(d().ads.keep);
  EXPECT_EQ(d().motw, (Motw{MotwMode::all, 3}));
  EXPECT_TRUE(d().quarantine.propagate);
}

TEST_F(Embedded, NamesSalvageAndFileSystems) {
  const Names& n = d().names;
  EXPECT_FALSE(n.restore_nfd);
  // The pattern has no dot before `{ext}`, so whatever replaces it has to bring its own.
  EXPECT_EQ(n.rename_pattern, "{stem} ({n}){ext}");
  EXPECT_EQ(n.rename_max, 9999u);
  // Both ends of a range are included, which is why a single character is written twice. The
  // ranges ascend and do not overlap; the comparison is sensitive to that order.
  const std::vector<units::CharRange> hidden = {
      {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
      {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
      {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF9, 0xFFFB}};
  EXPECT_EQ(n.hidden_chars, hidden);
  EXPECT_EQ(d().salvage, (Salvage{"vidnovleno_", 6}));

  EXPECT_EQ(ids_of(d().fs), (Strings{"apfs", "default", "exfat", "fat32", "hfs", "ntfs", "refs", "unix"}));
  // The order of this literal does not matter, because the map sorts it. The optional flag has
  // three distinct states: unset for `default`, `apfs` and `hfs`, false for the Windows file
  // systems, and true for `unix`. The closing size is 4294967295 for `fat32`, one byte less than 4
  // GiB, and 0 in the other profiles.
  const std::map<std::string, FsProfile> fs = {
      {"default", {{}, false, false, false, false, std::nullopt, {0}}},
      {"ntfs", {{"ntfs", "ntfs3", "fuseblk"}, false, true, true, true, false, {0}}},
      {"refs", {{"refs"}, false, true, false, true, false, {0}}},
      {"fat32", {{"fat32", "vfat", "msdos", "fat"}, false, false, false, false, false, {4294967295}}},
      {"exfat", {{"exfat"}, false, false, false, false, false, {0}}},
      {"apfs", {{"apfs"}, true, false, true, true, std::nullopt, {0}}},
      {"hfs", {{"hfs"}, true, false, true, true, std::nullopt, {0}}},
      {"unix",
       {{"ext2", "ext3", "ext4", "btrfs", "xfs", "zfs", "f2fs", "tmpfs", "overlay"}, true, false, true, true, true, {0}}},
  };
  // Comparing whole maps also catches a profile that was added or removed, not just a changed
  // value.
  EXPECT_EQ(d().fs, fs);
}

TEST_F(Embedded, LogsHistoryKeysAndUndo) {
  EXPECT_EQ(d().log, (Log{90, false, "logs", "jsonl"}));
  EXPECT_EQ(d().history, (History{{"create", "extract", "repair", "undo"}, 200}));
  const KeysDefaults& k = d().keys;
  EXPECT_EQ(k.service, "{name}");
  // The patterns are compared unfilled, with their placeholders still in braces.
  EXPECT_EQ(k.windows_target, "{name}/{id}");
  EXPECT_EQ(k.index_name, "keys.toml");
  EXPECT_EQ(k.kdf_profile, "standard");
  EXPECT_EQ(k.version, 1u);
  // The context is ours to word, but must name the product and the version.
  EXPECT_NE(k.ad.find("{name}"), std::string::npos);
  EXPECT_NE(k.ad.find("{version}"), std::string::npos);
  // The service pattern holds nothing but `{name}`, so filling it yields the product name alone
  // and the empty last argument leaves no trace.
  EXPECT_EQ(k.fill(k.service, "Kestrix", ""), "Kestrix");
  // Fields are again given by position; the size in the middle is 10 GiB, written with the 64-bit
  // unit.
  EXPECT_EQ(d().undo, (Undo{"undo", "journal", "stash", 1, {10 * kGiB}, 7}));
}

TEST_F(Embedded, ForeignFormats) {
  const Foreign& f = d().foreign;
  EXPECT_EQ(f.formats, (Strings{"zip", "7z", "rar", "gzip", "xz", "zstd", "bzip2", "tar"}));
  // `tar` has its signature far into the file, at offset 257, unlike the entries of the
  // precompressed table.
  EXPECT_EQ(f.magic, (std::vector<units::Magic>{{"tar", 257, {0x75, 0x73, 0x74, 0x61, 0x72}}}));
  // 257 plus the 5 bytes of the signature. A shorter read from the start of a file could not
  // recognise `tar`.
  EXPECT_EQ(f.sniff_len(), 262u);
  EXPECT_EQ(f.mem_max.bytes, kGiB);
  EXPECT_EQ(f.codec_mem_percent, 50);
  EXPECT_EQ(f.time_max_secs, 600u);
  EXPECT_EQ(f.frame_max.bytes, kMiB);
  EXPECT_EQ(f.chunk.bytes, 256 * kKiB);
  EXPECT_EQ(f.stderr_max.bytes, 64 * kKiB);
  EXPECT_EQ(f.write_rate.bytes, kMiB);
  // The leading zero makes the literal octal: 0644 is 420 in decimal and 0755 is 493. A setting
  // holding the decimal number 644 would fail here.
  EXPECT_EQ(f.file_mode, 0644u);
  EXPECT_EQ(f.dir_mode, 0755u);
  EXPECT_EQ(f.locales, (Strings{"C.UTF-8", "UTF-8", "en_US.UTF-8"}));
}

TEST_F(Embedded, SuggestionsAndCommandLine) {
  // Both values are ids from other tables: `email` is a volume preset and `fat32` a file system
  // profile. Renaming either one there has to be followed here.
  EXPECT_EQ(d().suggest, (Suggest{"email", "fat32"}));
  EXPECT_EQ(d().cli.settings_name, "settings.toml");
  EXPECT_EQ(d().cli.progress_ms, 250u);
  // The codes follow the declaration order of ExitCodes, from `ok` = 0 to `declined` = 10. Calling
  // scripts see these numbers, so inserting an outcome in the middle would change the meaning of
  // the later ones.
  EXPECT_EQ(d().cli.exit, (ExitCodes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(Embedded, PlatformTables) {
  const Platforms& p = d().platform;
  using DirBases = std::vector<DirBase>;
  // Each directory base pairs an environment variable with a path below it; on macOS they all
  // start from `HOME`.
  EXPECT_EQ(p.macos, (MacosPlatform{"com.apple.quarantine", {}, {{"HOME", "Library/Logs"}},
                                    {{"HOME", "Library/Application Support"}},
                                    {{"HOME", "Library/Application Support"}}, {"open"}}));
  // The order of the pairs carries meaning: the XDG variable is listed first with nothing
  // appended, then `HOME` with the path that the XDG convention gives as the fallback.
  const DirBases state = {{"XDG_STATE_HOME", ""}, {"HOME", ".local/state"}};
  // GNU dialect modes predefine `linux` and `unix` as macros on Linux, so member names like these
  // need a strict standard mode or the macros undefined.
  EXPECT_EQ(p.linux, (LinuxPlatform{{"user."}, state, state, {{"XDG_CONFIG_HOME", ""}, {"HOME", ".config"}},
                                    {"xdg-open"}, {{"XDG_DATA_HOME", ""}, {"HOME", ".local/share"}},
                                    {{"XDG_RUNTIME_DIR", ""}}}));
  // Octal again: nine permission bits for owner, group and others, leaving out setuid, setgid and
  // the sticky bit.
  EXPECT_EQ(p.unix.mode_mask, 0777u);
}

TEST_F(Embedded, PortablePackageOpenWithAndTesting) {
  // `associations` appears here and in the package's disabled list below; these are separate
  // settings and both are checked.
  EXPECT_EQ(d().portable,
            (Portable{"portable", "data", "app", "Contents/MacOS", {"associations"}, false, "passwords"}));
  EXPECT_EQ(d().package.disabled, (Strings{"associations", "update"}));
  const OpenWith& o = d().open_with;
  EXPECT_EQ(o.prog_id, "{name}.Archive");
  EXPECT_EQ(o.own_prog_id, "{name}.{ext}");
  // Backslashes are doubled for C++; the setting itself has a single one between the parts.
  EXPECT_EQ(o.windows_classes, "Software\\Classes");
  EXPECT_EQ(o.windows_registered, "Software\\RegisteredApplications");
  EXPECT_EQ(o.windows_capabilities, "Software\\{name}\\Capabilities");
  EXPECT_EQ(o.windows_default_page, "ms-settings:defaultapps?registeredAppUser={name}");
  EXPECT_EQ(o.macos_wait_secs, 60u);
  // Extensions that share an identifier stand in one entry, such as `gz` with `tgz`. `zst` has no
  // identifier, and it must read as unset rather than as an empty text. The order of the MIME
  // types inside an entry is compared too.
  const std::vector<OpenType> types = {
      {{"zip"}, "public.zip-archive", {"application/zip"}},
      {{"7z"}, "org.7-zip.7-zip-archive", {"application/x-7z-compressed"}},
      {{"rar"}, "com.rarlab.rar-archive", {"application/vnd.rar", "application/x-rar"}},
      {{"tar"}, "public.tar-archive", {"application/x-tar"}},
      {{"gz", "tgz"}, "org.gnu.gnu-zip-archive",
       {"application/gzip", "application/x-gzip", "application/x-compressed-tar"}},
      {{"bz2", "tbz2"}, "public.bzip2-archive",
       {"application/x-bzip", "application/x-bzip2", "application/x-bzip-compressed-tar"}},
      {{"xz", "txz"}, "org.tukaani.xz-archive", {"application/x-xz", "application/x-xz-compressed-tar"}},
      {{"zst"}, std::nullopt, {"application/zstd"}}};
  EXPECT_EQ(o.types, types);
  EXPECT_EQ(o.own_mime, "application/x-kstx");
  EXPECT_EQ(d().testing.cores, 2u);
  EXPECT_EQ(d().testing.ram_total.bytes, 8 * kGiB);
  EXPECT_EQ(d().testing.ram_free.bytes, 4 * kGiB);
}

TEST_F(Embedded, ApplicationWindow) {
  EXPECT_EQ(d().app.os_open, (AppOsOpen{true, true, 3000, true, 1500}));
  // The view used by default has to be one of the offered ones; here `simple` is also the first of
  // them.
  EXPECT_EQ(d().app.view, (AppView{"simple", {"simple", "advanced"}}));
  EXPECT_EQ(d().app.window, (AppWindow{1280, 800, 720, 520, 80}));
}

TEST_F(Embedded, UpdateInstallation) {
  const Apply& a = d().update.apply;
  EXPECT_EQ(a.wait_secs, 30u);
  EXPECT_EQ(a.poll_ms, 250u);
  EXPECT_EQ(a.notice_secs, 8u);
  // Placeholders such as `{relaunch}` are part of the stored value, and the checks below compare
  // the templates as they are, before anything is filled in.
  EXPECT_EQ(a.installer_args, (Strings{"/S", "{relaunch}"}));
  EXPECT_EQ(a.relaunch_switch, "/RELAUNCH");
  EXPECT_EQ(a.apply_arg, "--apply-update");
  EXPECT_EQ(a.expect_arg, "--expect");
  EXPECT_EQ(a.helper_arg, "--update-helper");
  EXPECT_EQ(a.staged_name, ".{name}.update");
  EXPECT_EQ(a.backup_name, ".{name}.backup");
  EXPECT_EQ(a.plan_name, "plan-{pid}.json");
  EXPECT_EQ(a.mount_dir, "mount-{pid}");
  EXPECT_EQ(a.stage_dir, "stage-{pid}");
  EXPECT_EQ(a.helper_dir, "helper-{pid}");
  EXPECT_EQ(a.plist, "Info.plist");
  EXPECT_EQ(a.plist_id, "CFBundleIdentifier");
  EXPECT_EQ(a.plist_version, "CFBundleShortVersionString");
  EXPECT_EQ(a.version_args, Strings{"--version"});
  using Table = SystemCommands;
  // Commands are keyed by system, and each is a list of separate arguments rather than one shell
  // line. A system without an entry has no such step: mounting an image, for example, is listed
  // for macOS alone.
  EXPECT_EQ(a.attach, (Table{{"macos", {"/usr/bin/hdiutil", "attach", "-nobrowse", "-readonly", "-noautoopen",
                                        "-mountpoint", "{mount}", "{image}"}}}));
  EXPECT_EQ(a.detach, (Table{{"macos", {"/usr/bin/hdiutil", "detach", "-force", "{mount}"}}}));
  EXPECT_EQ(a.verify, (Table{{"macos", {"/usr/bin/codesign", "--verify", "--deep", "--strict", "{app}"}}}));
  EXPECT_EQ(a.copy, (Table{{"macos", {"/usr/bin/ditto", "{from}", "{to}"}}}));
  // The steps that unpack and list a package exist for all three systems, each with its own tool.
  // The Windows path begins with a placeholder for an environment variable instead of a fixed
  // drive.
  EXPECT_EQ(a.unzip, (Table{{"linux", {"/usr/bin/unzip", "-q", "{zip}", "-d", "{dir}"}},
                            {"macos", {"/usr/bin/ditto", "-x", "-k", "{zip}", "{dir}"}},
                            {"windows", {"{env:SystemRoot}\\System32\\tar.exe", "-xf", "{zip}", "-C", "{dir}"}}}));
  EXPECT_EQ(ids_of(a.unzip), (Strings{"linux", "macos", "windows"}));
  EXPECT_EQ(a.list, (Table{{"linux", {"/usr/bin/unzip", "-Z1", "{zip}"}},
                           {"macos", {"/usr/bin/zipinfo", "-1", "{zip}"}},
                           {"windows", {"{env:SystemRoot}\\System32\\tar.exe", "-tf", "{zip}"}}}));
  EXPECT_EQ(a.relaunch, (Table{{"macos", {"/usr/bin/open", "{app}"}}}));
  // `windows` has no launch command, so code that looks one up must expect the key to be absent.
  EXPECT_EQ(ids_of(d().update.launch), (Strings{"linux", "macos"}));
}

TEST_F(Embedded, Modes) {
  EXPECT_EQ(d().mode, (ModeSection{"normal", {"fast", "normal", "max"}}));
  // The fields are `zstd_level`, `deflate_level`, `chunk_size_log2` and `enabled`. `max` uses
  // chunks of 2^22 bytes, 4 MiB, against 1 MiB for the others. It is switched off although `order`
  // lists it, so whoever offers modes has to check the flag as well.
  const std::map<std::string, ModeProfile> modes = {
      {"fast", {1, 1, 20, true}}, {"normal", {6, 6, 20, true}}, {"max", {19, 9, 22, false}}};
  EXPECT_EQ(d().modes, modes);
}

TEST_F(Embedded, Profiles) {
  EXPECT_EQ(d().profile,
            (ProfileSection{"normal", {"normal", "fast", "mail", "backup", "secure"}, "profiles.toml", 50, 64}));
  // Assigning just the given fields leaves the others unset, which is how a built-in profile shows
  // that it does not change them. `normal` therefore equals an empty Profile.
  Profile fast, mail, backup, secure;
  fast.mode = "fast";
  // Set to zero on purpose: an unset percentage would compare as different from 0.
  fast.recovery_pct = 0;
  // The value is the id of a volume preset, not a size.
  mail.volume = "email";
  backup.recovery_pct = 5;
  backup.index_copy = true;
  secure.password = true;
  const std::map<std::string, Profile> profiles = {
      {"normal", Profile{}}, {"fast", fast}, {"mail", mail}, {"backup", backup}, {"secure", secure}};
  EXPECT_EQ(d().profiles, profiles);
}

TEST_F(Embedded, Formats) {
  EXPECT_TRUE(d().formats.planned.empty());
  EXPECT_EQ(d().formats.order, (Strings{"zip", "7z", "tar", "tar.gz", "tar.zst"}));
  // For `7z` the first method, `deflate`, is the default, and `zstd` is also marked as readable by
  // few programs. The plain `tar` entry has neither filter nor methods. `tar.gz` and `tar.zst`
  // compress the whole stream through a filter, so their level tables are keyed by the filter
  // name. `zip` is the one format here with encryption; elsewhere the optional stays unset.
  const std::map<std::string, WriteFormat> write = {
      {"zip", {"zip", {}, {"deflate", "store"}, {{"deflate", "deflate_level"}}, "aes256", {}}},
      {"7z", {"7zip", {}, {"deflate", "zstd", "store"}, {{"deflate", "deflate_level"}, {"zstd", "zstd_level"}}, {}, {"zstd"}}},
      {"tar", {"paxr", {}, {}, {}, {}, {}}},
      {"tar.gz", {"paxr", "gzip", {}, {{"gzip", "deflate_level"}}, {}, {}}},
      {"tar.zst", {"paxr", "zstd", {}, {{"zstd", "zstd_level"}}, {}, {}}}};
  EXPECT_EQ(d().formats.write, write);
}

TEST_F(Embedded, JunkAndEstimate) {
  EXPECT_TRUE(d().junk.enabled);
  // Masks mix exact names with wildcard patterns such as `._*`. They are compared as text in
  // order; no matching is tried here.
  EXPECT_EQ(d().junk.masks, (Strings{".DS_Store", "._*", ".Spotlight-V100", ".Trashes", ".fseventsd",
                                     ".TemporaryItems", ".AppleDouble", "Thumbs.db", "ehthumbs.db",
                                     "desktop.ini", "$RECYCLE.BIN", "System Volume Information", "~$*"}));
  // 8 MiB in all, of which one file can supply at most the 512 KiB on the next line, so at least
  // sixteen files are needed to fill the sample.
  EXPECT_EQ(d().estimate.sample.bytes, 8388608u);
  EXPECT_EQ(d().estimate.per_file.bytes, 524288u);
}

TEST_F(Embedded, Application) {
  const App& app = d().app;
  EXPECT_EQ(app.state_name, "app.toml");
  EXPECT_EQ(app.preview_dir, "preview");
  EXPECT_EQ(app.recent_max, 8u);
  EXPECT_EQ(app.progress_ms, 100u);
  EXPECT_EQ(app.preview_max.bytes, 8388608u);
  EXPECT_EQ(app.preview_text_chars, 4000u);
  // 512 MiB, that is 512 × 1048576 bytes.
  EXPECT_EQ(app.auto_check_max.bytes, 536870912u);
  EXPECT_EQ(app.languages, (Strings{"en", "uk", "es", "pt", "fr", "de", "it", "pl", "tr", "ar", "hi",
                                    "zh", "ja", "ko", "id"}));
  EXPECT_EQ(app.choice_columns, 3u);
  EXPECT_TRUE(app.later.empty());
  // The image and text lists have no extension in common, so an extension leads to one kind of
  // preview.
  EXPECT_EQ(app.preview.image, (Strings{"png", "jpg", "jpeg", "gif", "webp", "bmp"}));
  EXPECT_EQ(app.preview.text,
            (Strings{"txt", "md", "csv", "tsv", "log", "json", "toml", "yaml", "yml", "xml",
                     "html", "htm", "css", "ini", "cfg", "conf", "rs", "py", "js", "ts",
                     "c", "h", "cpp", "hpp", "java", "go", "sh", "ps1", "bat", "sql"}));
  EXPECT_EQ(app.keys, (AppKeys{"k", "o", "n", "f", ","}));
}

TEST_F(Embedded, BrandAndFont) {
  const AppBrand& brand = d().app.brand;
  EXPECT_EQ(brand.logo, "app/assets/brand/logo.svg");
  EXPECT_EQ(brand.dir, "app/assets/brand");
  EXPECT_EQ(brand.png, "icon-{size}.png");
  EXPECT_EQ(brand.sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 128, 256, 512, 1024}));
  EXPECT_EQ(brand.ico, "app.ico");
  // The first seven of the sizes above. They stop at 256, the largest image an ICO file describes.
  EXPECT_EQ(brand.ico_sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 128, 256}));
  EXPECT_EQ(brand.icns, "app.icns");
  // Held in byte order of the types, whatever order the table writes them in.
  const std::vector<std::pair<std::string, std::uint32_t>> icns(brand.icns_types.begin(), brand.icns_types.end());
  // `ic07` sorts before `icp4` because the digit `0` precedes the letter `p`, so the smallest
  // images come last. The sizes 24 and 48 have no type here, although the list of PNG sizes
  // includes them.
  EXPECT_EQ(icns, (std::vector<std::pair<std::string, std::uint32_t>>{
                      {"ic07", 128}, {"ic08", 256}, {"ic09", 512}, {"ic10", 1024},
                      {"icp4", 16}, {"icp5", 32}, {"icp6", 64}}));
  EXPECT_EQ(brand.window, 256u);
  // The `f` suffix matters: 0.72 has no exact binary form, so a float compared with the double
  // literal would differ.
  EXPECT_EQ(brand.mark, 0.72f);
  EXPECT_EQ(brand.corner, 0.22f);

  EXPECT_EQ(d().app.font, (AppFont{"IBM Plex Sans", "IBM Plex Mono", "app/assets/fonts",
                                   {"IBMPlexSans-Regular.ttf", "IBMPlexSans-Medium.ttf",
                                    "IBMPlexSans-SemiBold.ttf", "IBMPlexMono-Regular.ttf"},
                                   "OFL.txt"}));
}

TEST_F(Embedded, ThemeColours) {
  // Ties each key to its member and its expected colour, so one loop can check the theme. The key
  // is used in failure messages; the pointer to member selects the value.
  const struct {
    const char* key;
    std::string AppTheme::*member;
    const char* colour;
  } colours[] = {
      {"ground", &AppTheme::ground, "#F2F0EB"}, {"surface", &AppTheme::surface, "#FFFFFF"},
      {"ink", &AppTheme::ink, "#1B1E21"}, {"muted", &AppTheme::muted, "#5A5D63"},
      {"faint", &AppTheme::faint, "#A3A59E"}, {"line", &AppTheme::line, "#DEDAD2"},
      {"line_soft", &AppTheme::line_soft, "#ECE9E2"}, {"border", &AppTheme::border, "#C9CAC2"},
      {"field", &AppTheme::field, "#F8F8F6"}, {"field_border", &AppTheme::field_border, "#DCDCD5"},
      {"accent", &AppTheme::accent, "#A34A25"}, {"accent_hover", &AppTheme::accent_hover, "#7E3518"},
      {"accent_soft", &AppTheme::accent_soft, "#FBF1EB"}, {"on_accent", &AppTheme::on_accent, "#FFFFFF"},
      {"selection", &AppTheme::selection, "#F6E7DF"}, {"success", &AppTheme::success, "#1E6B3A"},
      {"success_soft", &AppTheme::success_soft, "#E5F2EA"}, {"warn_soft", &AppTheme::warn_soft, "#FDF3E6"},
      {"warn_border", &AppTheme::warn_border, "#F0D3AE"}, {"warn_ink", &AppTheme::warn_ink, "#7A3A00"},
      {"warn_text", &AppTheme::warn_text, "#4A3420"}, {"warn_icon", &AppTheme::warn_icon, "#9A4A00"},
      {"danger", &AppTheme::danger, "#A3262A"}, {"skeleton", &AppTheme::skeleton, "#E6E6E0"},
      {"skeleton_strong", &AppTheme::skeleton_strong, "#D9DAD3"}, {"scrim", &AppTheme::scrim, "#8E8F89"},
  };
  // Compares the number of rows with the number of keys in the record, so a colour added to the
  // theme without a row here fails. It counts rows and does not notice one that is listed twice.
  ASSERT_EQ(std::size(colours), keys_of<AppTheme>().size());
  for (const auto& c : colours) {
    SCOPED_TRACE(c.key);
    // The dot binds tighter than `.*`, so `c.member` is evaluated first and then applied to the
    // theme.
    EXPECT_EQ(d().app.theme.*c.member, c.colour);
  }
}

TEST_F(Embedded, LayoutMetrics) {
  const AppLayout& layout = d().app.layout;
  // The same scheme as for the colours, with float members. The members that are not single floats
  // cannot stand in this table and are checked after the loop.
  const struct {
    const char* key;
    float AppLayout::*member;
    float value;
  } metrics[] = {
    {"target", &AppLayout::target, 44.0f}, {"control", &AppLayout::control, 40.0f},
    {"row", &AppLayout::row, 44.0f}, {"palette_row", &AppLayout::palette_row, 52.0f},
    {"radius", &AppLayout::radius, 8.0f}, {"radius_soft", &AppLayout::radius_soft, 10.0f},
    {"radius_card", &AppLayout::radius_card, 12.0f},
    {"radius_palette", &AppLayout::radius_palette, 14.0f},
    {"radius_dialog", &AppLayout::radius_dialog, 16.0f},
    {"radius_small", &AppLayout::radius_small, 6.0f},
    {"radius_pill", &AppLayout::radius_pill, 16.0f},
    {"radius_sketch", &AppLayout::radius_sketch, 3.0f},
    {"radius_sketch_block", &AppLayout::radius_sketch_block, 4.0f},
    {"hairline", &AppLayout::hairline, 1.0f}, {"drop_border", &AppLayout::drop_border, 2.0f},
    {"dash", &AppLayout::dash, 6.0f}, {"xs", &AppLayout::xs, 2.0f},
    {"gap_tiny", &AppLayout::gap_tiny, 4.0f}, {"gap_small", &AppLayout::gap_small, 6.0f},
    {"gap_compact", &AppLayout::gap_compact, 8.0f}, {"gap_row", &AppLayout::gap_row, 10.0f},
    {"gap", &AppLayout::gap, 12.0f}, {"gap_mid", &AppLayout::gap_mid, 16.0f},
    {"pad", &AppLayout::pad, 20.0f}, {"pad_dialog", &AppLayout::pad_dialog, 24.0f},
    {"pad_large", &AppLayout::pad_large, 32.0f}, {"gap_section", &AppLayout::gap_section, 40.0f},
    {"pad_page", &AppLayout::pad_page, 48.0f}, {"pad_huge", &AppLayout::pad_huge, 56.0f},
    {"pad_nav", &AppLayout::pad_nav, 14.0f}, {"pad_button", &AppLayout::pad_button, 18.0f},
    {"pad_cta", &AppLayout::pad_cta, 22.0f}, {"pill_x", &AppLayout::pill_x, 12.0f},
    {"pill_y", &AppLayout::pill_y, 6.0f}, {"kbd_x", &AppLayout::kbd_x, 8.0f},
    {"kbd_y", &AppLayout::kbd_y, 2.0f}, {"text", &AppLayout::text, 14.0f},
    {"text_small", &AppLayout::text_small, 13.0f}, {"text_tiny", &AppLayout::text_tiny, 12.0f},
    {"text_large", &AppLayout::text_large, 15.0f}, {"text_lead", &AppLayout::text_lead, 16.0f},
    {"text_input", &AppLayout::text_input, 17.0f}, {"heading", &AppLayout::heading, 20.0f},
    {"title", &AppLayout::title, 24.0f}, {"icon_small", &AppLayout::icon_small, 16.0f},
    {"icon", &AppLayout::icon, 18.0f}, {"icon_large", &AppLayout::icon_large, 20.0f},
    {"radio", &AppLayout::radio, 13.0f}, {"count", &AppLayout::count, 22.0f},
    {"badge", &AppLayout::badge, 36.0f}, {"logo", &AppLayout::logo, 22.0f},
    {"drop_icon", &AppLayout::drop_icon, 48.0f}, {"sidebar", &AppLayout::sidebar, 200.0f},
    {"inspector", &AppLayout::inspector, 300.0f}, {"preview", &AppLayout::preview, 280.0f},
    {"content", &AppLayout::content, 640.0f}, {"narrow", &AppLayout::narrow, 420.0f},
    {"progress", &AppLayout::progress, 240.0f}, {"history_date", &AppLayout::history_date, 150.0f},
    {"history_op", &AppLayout::history_op, 180.0f}, {"dialog", &AppLayout::dialog, 720.0f},
    {"palette", &AppLayout::palette, 640.0f}, {"palette_top", &AppLayout::palette_top, 96.0f},
    {"list_rows", &AppLayout::list_rows, 8.0f}, {"notice_rows", &AppLayout::notice_rows, 4.0f},
    {"search", &AppLayout::search, 220.0f}, {"archive_search", &AppLayout::archive_search, 240.0f},
    {"focus_width", &AppLayout::focus_width, 2.0f}, {"scrim_alpha", &AppLayout::scrim_alpha, 0.6f},
    {"sketch_title", &AppLayout::sketch_title, 0.6f},
    {"sketch_block", &AppLayout::sketch_block, 80.0f},
    {"sketch_ratio", &AppLayout::sketch_ratio, 0.75f},
  };
  // Every metric: the floats above, then the count and the three lists.
  ASSERT_EQ(std::size(metrics) + 4, keys_of<AppLayout>().size());
  for (const auto& m : metrics) {
    SCOPED_TRACE(m.key);
    // Exact equality is meant: the expected values are float literals, so fractions such as 0.6f
    // are rounded to the member's own type.
    EXPECT_EQ(layout.*m.member, m.value);
  }
  EXPECT_EQ(layout.hash_chars, 4u);
  // The lists are fixed arrays, so their length belongs to the type: three line widths, four
  // columns, and three columns in the advanced view.
  EXPECT_EQ(layout.sketch_lines, (std::array<float, 3>{0.9f, 0.85f, 0.7f}));
  EXPECT_EQ(layout.columns, (std::array<std::uint16_t, 4>{353, 183, 187, 219}));
  EXPECT_EQ(layout.columns_advanced, (std::array<std::uint16_t, 3>{327, 203, 207}));
}

TEST_F(Embedded, DemonstrationScreens) {
  const AppDemo& demo = d().app.demo;
  EXPECT_EQ(demo.flag, "--demo-screen");
  EXPECT_EQ(demo.lang_flag, "--demo-lang");
  EXPECT_EQ(demo.screens, (Strings{"Main", "Archive", "Advanced", "Wizard", "FirstRun", "Palette"}));
  // The demonstration values refer to each other: this folder and the selected `q1.pdf` both exist
  // in the first archive below. A rename in one place needs the same change in the other.
  EXPECT_EQ(demo.dir, "Звіти");
  EXPECT_EQ(demo.select, "q1.pdf");
  EXPECT_EQ(demo.palette_query, "том");
  EXPECT_EQ(demo.first_step, 1u);
  EXPECT_EQ(demo.wizard_step, 1u);
  EXPECT_EQ(demo.ready, "ready");
  EXPECT_EQ(demo.shots, "tools/screens/shots");
  // The three picture names differ in their placeholders and suffix, which keeps the plain, the
  // per-language and the mockup pictures of one screen apart.
  EXPECT_EQ(demo.shot, "{screen}.png");
  EXPECT_EQ(demo.shot_lang, "{screen}.{lang}.png");
  EXPECT_EQ(demo.shot_mockup, "{screen}.mockup.png");
  EXPECT_EQ(demo.mockups, "tools/screens/mockups");
  EXPECT_EQ(demo.mockup_suffix, ".dc.html");
  EXPECT_EQ(demo.mockup_script, "tools/screens/render_mockups.py");
  EXPECT_EQ(demo.settle_ms, 1500u);
  EXPECT_EQ(demo.wait_s, 300u);

  constexpr std::uint64_t KiB = 1024;
  // Sizes are written in KiB and stored in bytes. The first archive has a name that ends in
  // `.pdf.exe`: `exe` is in the risky list and `pdf` in the decoy list, so it is an example of a
  // misleading double extension. The escaped character in the photo's name keeps an apostrophe
  // lookalike visible in the source.
  const std::vector<DemoArchive> archives = {
      {"Проєкт осінь",
       {{"Звіти/Чернетки/вступ.docx", {96 * KiB}, 70, 7},
        {"Звіти/Чернетки/план.docx", {64 * KiB}, 70, 7},
        {"Звіти/Чернетки/кошторис.xlsx", {120 * KiB}, 75, 7},
        {"Звіти/Чернетки/нотатки.txt", {12 * KiB}, 80, 7},
        {"Звіти/Чернетки/схема.png", {180 * KiB}, 5, 7},
        {"Звіти/Чернетки/лист.docx", {48 * KiB}, 70, 7},
        {"Звіти/q1.pdf", {4300 * KiB}, 38, 3},
        {"Звіти/q2.xlsx", {1126 * KiB}, 71, 3},
        {"Звіти/презентація.pptx", {18842 * KiB}, 12, 5},
        {"Звіти/фото об\u02BCєкта.jpg", {6963 * KiB}, 22, 6},  // modifier letter apostrophe
        {"Звіти/старі звіти.zip", {3072 * KiB}, 0, 570},
        {"Звіти/звіт.pdf.exe", {922 * KiB}, 4, 1}}},
      {"Фото 2026",
       {{"Фото 2026/січень.jpg", {1400 * KiB}, 3, 40}, {"Фото 2026/лютий.jpg", {1100 * KiB}, 3, 12}}},
      {"Документи",
       {{"Документи/договір.pdf", {2400 * KiB}, 30, 20},
        {"Документи/рахунок.pdf", {900 * KiB}, 30, 18},
        {"Документи/опис.txt", {60 * KiB}, 75, 18}}}};
  EXPECT_EQ(demo.archives, archives);

  // Sums the files of each archive as a check on the long table above. The start value is a 64-bit
  // zero because `accumulate` adds in the type of that value, and a plain 0 would add in int.
  std::vector<std::uint64_t> totals;
  for (const auto& archive : demo.archives)
    totals.push_back(std::accumulate(archive.files.begin(), archive.files.end(), std::uint64_t{0},
                                     [](std::uint64_t sum, const DemoFile& f) { return sum + f.size.bytes; }));
  // The second archive is 1400 + 1100 = 2500 KiB, or 2560000 bytes; the third is 3360 KiB, or
  // 3440640 bytes.
  EXPECT_EQ(totals, (std::vector<std::uint64_t>{36'602'880, 2'560'000, 3'440'640}));
}

TEST_F(Embedded, Update) {
  const Update& u = d().update;
  EXPECT_TRUE(u.auto_);
  EXPECT_EQ(u.interval_hours, 24u);
  EXPECT_EQ(u.manifest, "release.json");
  EXPECT_EQ(u.page, "/");
  EXPECT_EQ(u.os, (std::map<std::string, std::string>{
                      {"linux", "linux-x86_64"}, {"macos", "mac"}, {"windows", "win"}}));
  EXPECT_EQ(u.dir, "update");
  // 64 KiB for the manifest; the limits below are 256 KiB for the changelog and 1 GiB for the
  // download.
  EXPECT_EQ(u.manifest_max.bytes, 65536u);
  EXPECT_EQ(u.changelog, "changelog.json");
  EXPECT_EQ(u.changelog_max.bytes, 262144u);
  EXPECT_EQ(u.changelog_cache, "changelog.json");
  EXPECT_EQ(u.size_max.bytes, 1073741824u);
  EXPECT_EQ(u.connect_secs, 15u);
  EXPECT_EQ(u.stall_secs, 30u);
  EXPECT_EQ(u.public_key, "ar8vXVOa4rMIJqdIl0Nc5YPcfE89aXGXcMh5v5/+zfM=");
  EXPECT_EQ(u.key_env, "KESTRIX_SIGN_KEY");
  EXPECT_EQ(u.sig_ext, "sig");
  // Held in byte order of the system names: linux before macos.
  const std::vector<std::pair<std::string, Strings>> launch(u.launch.begin(), u.launch.end());
  // Compared as a list of pairs, so the order of iteration is checked along with the contents.
  EXPECT_EQ(launch, (std::vector<std::pair<std::string, Strings>>{{"linux", {"xdg-open"}}, {"macos", {"open"}}}));
  // The order of arguments matters to curl: `--disable` skips the user's configuration file only
  // when it comes first. `=https` restricts both the first request and any redirect to that
  // protocol. A speed limit of 1 with `{stall}` ends a transfer that stays below one byte per
  // second for that many seconds. `Accept:` with nothing after the colon removes the header curl
  // would send.
  const Strings fetch = {"/usr/bin/curl", "--disable", "--fail", "--silent", "--show-error",
                         "--location", "--proto", "=https", "--proto-redir", "=https",
                         "--connect-timeout", "{connect}", "--speed-limit", "1", "--speed-time",
                         "{stall}", "--max-filesize", "{max}", "--user-agent", "{agent}",
                         "--header", "Accept:", "--url", "{url}"};
  // Must be fatal, as the loop indexes both lists by the same counter. Going element by element
  // then names the position that differs, instead of printing two long lists.
  ASSERT_EQ(u.fetch.size(), fetch.size());
  for (std::size_t i = 0; i < fetch.size(); ++i) EXPECT_EQ(u.fetch[i], fetch[i]) << "element " << i;
  EXPECT_EQ(u.cancel_poll_ms, 200u);
  EXPECT_EQ(u.proxy, (SystemCommands{{"macos", {"/usr/sbin/scutil", "--proxy"}}}));
  // The scheme is part of the template, so the value put in place of `{proxy}` must not bring one
  // of its own.
  EXPECT_EQ(u.proxy_args, (Strings{"--proxy", "http://{proxy}"}));
}

TEST_F(Embedded, WindowsPlatform) {
  const WindowsPlatform& w = d().platform.windows;
  // Windows reserves the device names with superscript digits as well, so the COM and LPT families
  // each have ten plain digits and three superscripts.
  EXPECT_EQ(w.reserved_names,
            (Strings{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "COM0", "COM1", "COM2", "COM3",
                     "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM\u00B9", "COM\u00B2",
                     "COM\u00B3", "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",
                     "LPT8", "LPT9", "LPT\u00B9", "LPT\u00B2", "LPT\u00B3"}));
  // 6 names without a number, then 13 for COM and 13 for LPT, make 32. The explicit count guards
  // against dropping the same name from the settings and from the list above.
  EXPECT_EQ(w.reserved_names.size(), 32u);
  EXPECT_EQ(w.reserved_suffix, "_");
  // Byte order of the forbidden characters: " * : < > ? \ |
  const std::vector<std::pair<std::string, std::string>> forbidden(w.forbidden_replace.begin(),
                                                                   w.forbidden_replace.end());
  // Each character is replaced by its fullwidth form, whose code is the ASCII code plus 0xFEE0:
  // the colon, 0x3A, becomes U+FF1A. The replacements look alike and are allowed in Windows file
  // names.
  EXPECT_EQ(forbidden, (std::vector<std::pair<std::string, std::string>>{
                           {"\"", "\uFF02"}, {"*", "\uFF0A"}, {":", "\uFF1A"}, {"<", "\uFF1C"},
                           {">", "\uFF1E"}, {"?", "\uFF1F"}, {"\\", "\uFF3C"}, {"|", "\uFF5C"}}));
  EXPECT_EQ(w.control_replace, "_");
  // Windows drops a space or a dot at the end of a name, so these two are replaced by visible
  // characters that survive.
  EXPECT_EQ(w.trailing_replace, (std::map<std::string, std::string>{{" ", "\u2423"}, {".", "\uFF0E"}}));
  // Without the C++ escapes this is `\\?\`, four characters. The network form below adds `UNC\`
  // and takes the place of the plain `\\` prefix.
  EXPECT_EQ(w.verbatim_prefix, "\\\\?\\");
  EXPECT_EQ(w.verbatim_unc_prefix, "\\\\?\\UNC\\");
  EXPECT_EQ(w.unc_prefix, "\\\\");
  // 39 is 0x27, the sum of the bits 1, 2, 4 and 32.
  EXPECT_EQ(w.attrs_mask, 39u);
  EXPECT_EQ(w.zone_stream, "Zone.Identifier");
  EXPECT_EQ(w.zone_section, "ZoneTransfer");
  EXPECT_EQ(w.zone_key, "ZoneId");
  EXPECT_EQ(w.referrer_key, "ReferrerUrl");
  EXPECT_EQ(w.host_key, "HostUrl");
  // For the three directory bases just the number of entries is checked, not the variable or the
  // path in them.
  EXPECT_EQ(w.log_base.size(), 1u);
  EXPECT_EQ(w.data_base.size(), 1u);
  EXPECT_EQ(w.config_base.size(), 1u);
  EXPECT_EQ(w.open_with, (Strings{"explorer"}));
  EXPECT_EQ(w.version_lang, 1058);
}

TEST_F(Embedded, Menu) {
  const Menu& m = d().menu;
  EXPECT_TRUE(m.enabled);
  EXPECT_EQ(m.compress_arg, "--compress");
  EXPECT_EQ(m.extract_arg, "--extract");
  EXPECT_EQ(m.gather_ms, 400u);
  EXPECT_EQ(m.gather_poll_ms, 50u);
  EXPECT_EQ(m.gather_stale_s, 60u);
  EXPECT_EQ(m.gather_dir, "menu");
  // Holds two placeholders, so the name of the lock differs by product and by the kind of request.
  EXPECT_EQ(m.gather_lock, "Local\\{name}.Menu.{ask}");
  EXPECT_EQ(m.windows_compress, "AllFilesystemObjects\\shell\\{name}.Compress");
  // The dot stands in the pattern itself, so `{ext}` has to be filled with an extension that has
  // none.
  EXPECT_EQ(m.windows_extract, "SystemFileAssociations\\.{ext}\\shell\\{name}.Extract");
  EXPECT_EQ(m.windows_multi, "Player");
  EXPECT_EQ(m.windows_choice_key, "Software\\{name}");
  EXPECT_EQ(m.windows_choice_name, "ContextMenu");
  // Both states of the choice are texts, not numbers, and a comparison with a stored value has to
  // be made as text.
  EXPECT_EQ(m.windows_choice_on, "1");
  EXPECT_EQ(m.windows_choice_off, "0");
  EXPECT_EQ(m.macos_compress, "compressFiles");
  EXPECT_EQ(m.macos_extract, "extractFiles");
  EXPECT_EQ(m.macos_compress_types, (Strings{"public.item"}));
  EXPECT_EQ(m.macos_settings, "x-apple.systempreferences:com.apple.Keyboard-Settings.extension");
  // A relative path without a leading slash, like the scripts folder below, so it must be joined
  // to a base directory before use.
  EXPECT_EQ(m.linux_service_menu, "kio/servicemenus/kestrix-app.desktop");
  EXPECT_EQ(m.linux_scripts, "nautilus/scripts");
}

}  // namespace
}  // namespace registry::defaults::testing
