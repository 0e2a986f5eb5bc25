// The values of the embedded defaults table, read through the settings records, against the
// values the program is specified with: the sections of compression, protection, volumes,
// limits, extraction, file types, metadata, names, logs, foreign formats, file systems, the
// command line, the platform tables, portability, the window and update installation.

#include "registry/defaults.hpp"
#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

using Strings = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

class EmbeddedSections : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto read = Defaults::deserialize(embedded_settings());
    ASSERT_TRUE(read.has_value()) << read.error().display();
    defaults_ = new Defaults(std::move(*read));
  }
  static void TearDownTestSuite() {
    delete defaults_;
    defaults_ = nullptr;
  }
  static const Defaults& d() { return *defaults_; }

 private:
  static inline Defaults* defaults_ = nullptr;
};

template <class Map>
Strings ids_of(const Map& map) {
  Strings ids;
  for (const auto& [id, value] : map) ids.push_back(id);
  return ids;
}

TEST_F(EmbeddedSections, UserEditableList) {
  EXPECT_EQ(d().user.editable,
            (Strings{"mode.default", "kdf.default_profile", "hidden.default_profile",
                     "recovery.default_pct", "volumes.default_preset", "threads", "meta", "links", "ads",
                     "motw", "quarantine", "names.restore_nfd", "extract.on_collision",
                     "log.retention_days", "log.copy_next_to_archive", "undo", "profile.default",
                     "junk.enabled", "extract.smart", "extract.open_folder", "extract.trash_archive",
                     "portable.saved_passwords", "update.auto"}));
}

TEST_F(EmbeddedSections, CompressionAndProtection) {
  EXPECT_EQ(d().compress.keep_ratio, 0.97);
  EXPECT_EQ(d().kdf.default_profile, "standard");
  EXPECT_EQ(ids_of(d().kdf.profiles), (Strings{"standard", "strong", "test"}));
  EXPECT_EQ(d().kdf.profiles.at("standard"), (KdfProfile{262144, 3, 1}));
  EXPECT_EQ(d().kdf.profiles.at("strong"), (KdfProfile{1048576, 4, 1}));
  EXPECT_EQ(d().kdf.profiles.at("test"), (KdfProfile{1024, 1, 1}));
  EXPECT_EQ(d().hidden.default_profile, "H1");
  EXPECT_EQ(d().crypto.write_suite, "aes256gcm_blake3_argon2id");
  const std::vector<units::ByteSize> buckets = {{65536},    {262144},    {1048576},   {4194304},
                                                {16777216}, {67108864}, {268435456}, {1073741824}};
  EXPECT_EQ(d().padding.buckets, buckets);
  EXPECT_EQ(d().recovery, (RecoveryDefaults{3, {0, 1, 3, 5, 10, 20}, 32768}));
}

TEST_F(EmbeddedSections, VolumesLimitsAndThreads) {
  const Volumes& v = d().volumes;
  EXPECT_EQ(v.name_width, 3);
  EXPECT_EQ(v.default_preset, "none");
  EXPECT_EQ(v.order, (Strings{"none", "email", "cd", "dvd", "bluray"}));
  EXPECT_EQ(ids_of(v.presets), (Strings{"bluray", "cd", "dvd", "email", "none"}));
  const std::map<std::string, units::ByteSize> presets = {
      {"none", {0}}, {"email", {18874368}}, {"cd", {734003200}}, {"dvd", {4700372992}}, {"bluray", {25025314816}}};
  EXPECT_EQ(v.presets, presets);
  EXPECT_EQ(v.parity_default, 0u);
  EXPECT_EQ(v.parity_presets, (std::vector<std::uint32_t>{0, 1, 2, 3, 5, 10}));

  const Limits& l = d().limits;
  EXPECT_EQ(l.header_max.bytes, kMiB);
  EXPECT_EQ(l.chunk_size_log2, (units::WriteRange<std::uint8_t>{16, 26, 20}));
  EXPECT_EQ(l.index_plain_max.bytes, kGiB);
  EXPECT_EQ(l.entries_max, 10000000u);
  EXPECT_EQ(l.name_max_bytes, 1024u);
  EXPECT_EQ(l.depth_max, 512u);
  EXPECT_EQ(l.xattr_max.bytes, kMiB);
  EXPECT_EQ(l.slots_max, 64u);
  EXPECT_EQ(l.kdf_mem_max_kib, 4194304u);
  EXPECT_EQ(l.kdf_t_max, 32u);
  EXPECT_EQ(l.volumes_max, 65535u);
  EXPECT_EQ(l.rec_block_size, (units::WriteRange<units::ByteSize>{{4096}, {16777216}, {65536}}));
  EXPECT_EQ(l.extract_ratio_warn, 1000u);

  EXPECT_EQ(d().threads, (Threads{0, 50}));
}

TEST_F(EmbeddedSections, ExtractionAndFileTypes) {
  EXPECT_EQ(d().extract, (Extract{{kGiB}, CollisionPolicy::ask, true, 2, false, false}));

  const Precompressed& p = d().types.precompressed;
  EXPECT_EQ(p.extensions,
            (Strings{"7z",   "zip",  "rar",  "gz",   "tgz",  "bz2",  "tbz2", "xz",   "txz",  "zst",
                     "lz4",  "lzma", "br",   "cab",  "jpg",  "jpeg", "png",  "gif",  "webp", "heic",
                     "heif", "avif", "jxl",  "mp3",  "aac",  "m4a",  "ogg",  "oga",  "opus", "flac",
                     "mp4",  "m4v",  "mov",  "mkv",  "webm", "avi",  "wmv",  "docx", "xlsx", "pptx",
                     "odt",  "ods",  "odp",  "epub", "jar",  "apk",  "ipa",  "dmg",  "woff", "woff2"}));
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
  EXPECT_EQ(p.sniff_len(), 12u);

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

TEST_F(EmbeddedSections, MetadataLinksAndOrigin) {
  EXPECT_EQ(d().meta, (Meta{false, false, true, true, true, false}));
  EXPECT_EQ(d().links, (Links{SymlinkPolicy::relative_inside, HardlinkPolicy::inside}));
  EXPECT_FALSE(d().ads.keep);
  EXPECT_EQ(d().motw, (Motw{MotwMode::all, 3}));
  EXPECT_TRUE(d().quarantine.propagate);
}

TEST_F(EmbeddedSections, NamesSalvageAndFileSystems) {
  const Names& n = d().names;
  EXPECT_FALSE(n.restore_nfd);
  EXPECT_EQ(n.rename_pattern, "{stem} ({n}){ext}");
  EXPECT_EQ(n.rename_max, 9999u);
  const std::vector<units::CharRange> hidden = {
      {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
      {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
      {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF9, 0xFFFB}};
  EXPECT_EQ(n.hidden_chars, hidden);
  EXPECT_EQ(d().salvage, (Salvage{"vidnovleno_", 6}));

  EXPECT_EQ(ids_of(d().fs), (Strings{"apfs", "default", "exfat", "fat32", "hfs", "ntfs", "refs", "unix"}));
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
  EXPECT_EQ(d().fs, fs);
}

TEST_F(EmbeddedSections, LogsHistoryKeysAndUndo) {
  EXPECT_EQ(d().log, (Log{90, false, "logs", "jsonl"}));
  EXPECT_EQ(d().history, (History{{"create", "extract", "repair", "undo"}, 200}));
  const KeysDefaults& k = d().keys;
  EXPECT_EQ(k.service, "{name}");
  EXPECT_EQ(k.windows_target, "{name}/{id}");
  EXPECT_EQ(k.index_name, "keys.toml");
  EXPECT_EQ(k.kdf_profile, "standard");
  EXPECT_EQ(k.version, 1u);
  // The context is ours to word, but must name the product and the version.
  EXPECT_NE(k.ad.find("{name}"), std::string::npos);
  EXPECT_NE(k.ad.find("{version}"), std::string::npos);
  EXPECT_EQ(k.fill(k.service, "Kestrix", ""), "Kestrix");
  EXPECT_EQ(d().undo, (Undo{"undo", "journal", "stash", 1, {10 * kGiB}, 7}));
}

TEST_F(EmbeddedSections, ForeignFormats) {
  const Foreign& f = d().foreign;
  EXPECT_EQ(f.formats, (Strings{"zip", "7z", "rar", "gzip", "xz", "zstd", "bzip2", "tar"}));
  EXPECT_EQ(f.magic, (std::vector<units::Magic>{{"tar", 257, {0x75, 0x73, 0x74, 0x61, 0x72}}}));
  EXPECT_EQ(f.sniff_len(), 262u);
  EXPECT_EQ(f.mem_max.bytes, kGiB);
  EXPECT_EQ(f.codec_mem_percent, 50);
  EXPECT_EQ(f.time_max_secs, 600u);
  EXPECT_EQ(f.frame_max.bytes, kMiB);
  EXPECT_EQ(f.chunk.bytes, 256 * kKiB);
  EXPECT_EQ(f.stderr_max.bytes, 64 * kKiB);
  EXPECT_EQ(f.write_rate.bytes, kMiB);
  EXPECT_EQ(f.file_mode, 0644u);
  EXPECT_EQ(f.dir_mode, 0755u);
  EXPECT_EQ(f.locales, (Strings{"C.UTF-8", "UTF-8", "en_US.UTF-8"}));
}

TEST_F(EmbeddedSections, SuggestionsAndCommandLine) {
  EXPECT_EQ(d().suggest, (Suggest{"email", "fat32"}));
  EXPECT_EQ(d().cli.settings_name, "settings.toml");
  EXPECT_EQ(d().cli.progress_ms, 250u);
  EXPECT_EQ(d().cli.exit, (ExitCodes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(EmbeddedSections, PlatformTables) {
  const Platforms& p = d().platform;
  using Bases = std::vector<DirBase>;
  EXPECT_EQ(p.macos, (MacosPlatform{"com.apple.quarantine", {}, {{"HOME", "Library/Logs"}},
                                    {{"HOME", "Library/Application Support"}},
                                    {{"HOME", "Library/Application Support"}}, {"open"}}));
  const Bases state = {{"XDG_STATE_HOME", ""}, {"HOME", ".local/state"}};
  EXPECT_EQ(p.linux, (LinuxPlatform{{"user."}, state, state, {{"XDG_CONFIG_HOME", ""}, {"HOME", ".config"}},
                                    {"xdg-open"}}));
  EXPECT_EQ(p.unix.mode_mask, 0777u);
}

TEST_F(EmbeddedSections, PortablePackageOpenWithAndTesting) {
  EXPECT_EQ(d().portable,
            (Portable{"portable", "data", "app", "Contents/MacOS", {"associations"}, false, "passwords"}));
  EXPECT_EQ(d().package.disabled, (Strings{"associations", "update"}));
  const OpenWith& o = d().open_with;
  EXPECT_EQ(o.prog_id, "{name}.Archive");
  EXPECT_EQ(o.own_prog_id, "{name}.{ext}");
  EXPECT_EQ(o.windows_classes, "Software\\Classes");
  EXPECT_EQ(o.windows_registered, "Software\\RegisteredApplications");
  EXPECT_EQ(o.windows_capabilities, "Software\\{name}\\Capabilities");
  EXPECT_EQ(o.windows_default_page, "ms-settings:defaultapps?registeredAppUser={name}");
  EXPECT_EQ(o.macos_wait_secs, 60u);
  const std::vector<OpenType> types = {
      {{"zip"}, "public.zip-archive"},       {{"7z"}, "org.7-zip.7-zip-archive"},
      {{"rar"}, "com.rarlab.rar-archive"},   {{"tar"}, "public.tar-archive"},
      {{"gz", "tgz"}, "org.gnu.gnu-zip-archive"}, {{"bz2", "tbz2"}, "public.bzip2-archive"},
      {{"xz", "txz"}, "org.tukaani.xz-archive"},  {{"zst"}, std::nullopt}};
  EXPECT_EQ(o.types, types);
  EXPECT_EQ(d().testing.cores, 2u);
  EXPECT_EQ(d().testing.ram_total.bytes, 8 * kGiB);
  EXPECT_EQ(d().testing.ram_free.bytes, 4 * kGiB);
}

TEST_F(EmbeddedSections, ApplicationWindow) {
  EXPECT_EQ(d().app.os_open, (AppOsOpen{true, true, 3000, true, 1500}));
  EXPECT_EQ(d().app.view, (AppView{"simple", {"simple", "advanced"}}));
  EXPECT_EQ(d().app.window, (AppWindow{1280, 800, 720, 520, 80}));
}

TEST_F(EmbeddedSections, UpdateInstallation) {
  const Apply& a = d().update.apply;
  EXPECT_EQ(a.wait_secs, 30u);
  EXPECT_EQ(a.poll_ms, 250u);
  EXPECT_EQ(a.notice_secs, 8u);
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
  EXPECT_EQ(a.attach, (Table{{"macos", {"/usr/bin/hdiutil", "attach", "-nobrowse", "-readonly", "-noautoopen",
                                        "-mountpoint", "{mount}", "{image}"}}}));
  EXPECT_EQ(a.detach, (Table{{"macos", {"/usr/bin/hdiutil", "detach", "-force", "{mount}"}}}));
  EXPECT_EQ(a.verify, (Table{{"macos", {"/usr/bin/codesign", "--verify", "--deep", "--strict", "{app}"}}}));
  EXPECT_EQ(a.copy, (Table{{"macos", {"/usr/bin/ditto", "{from}", "{to}"}}}));
  EXPECT_EQ(a.unzip, (Table{{"linux", {"unzip", "-q", "{zip}", "-d", "{dir}"}},
                            {"macos", {"/usr/bin/ditto", "-x", "-k", "{zip}", "{dir}"}},
                            {"windows", {"{env:SystemRoot}\\System32\\tar.exe", "-xf", "{zip}", "-C", "{dir}"}}}));
  EXPECT_EQ(ids_of(a.unzip), (Strings{"linux", "macos", "windows"}));
  EXPECT_EQ(a.relaunch, (Table{{"macos", {"/usr/bin/open", "{app}"}}}));
  EXPECT_EQ(ids_of(d().update.launch), (Strings{"linux", "macos"}));
}

}  // namespace
}  // namespace registry::defaults::testing
