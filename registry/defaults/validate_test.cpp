// The consistency rules of the settings record on the archive side: each row changes the
// shipped settings once and names every finding the validation must report, in order.

#include "registry/defaults/validate.hpp"

#include "registry/defaults/settings_fixture.hpp"
#include "registry/format/consts.hpp"

#include "embedded/format.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

using V = std::vector<std::string>;

// This is the baseline for the mutation rows at the end. With nothing changed, the settings must
// pass without a single finding. A row lists just the findings that its own edits cause, so a rule
// broken by the shipped settings themselves would also show up in the rows, including those that
// expect an empty list. When many rows fail at once, look at this test first.
TEST(Validate, ShippedTablesHaveNoFindings) {
  // Reading and validating are separate steps. A value that reads well, such as a core count of 0,
  // is refused only by validate, so a result that holds settings says nothing yet about their
  // consistency.
  auto settings = Defaults::deserialize(embedded_settings());
  // ASSERT leaves the test here, whereas EXPECT would run on and dereference a result without a
  // value. The streamed text is evaluated only on failure, so error() is not called while the
  // result holds settings.
  ASSERT_TRUE(settings.has_value()) << settings.error().display();
  // The settings cannot be judged alone: suites, hidden profiles, the block alignment and the
  // largest stripe come from the format table. A default hidden profile of "H3", for instance, is
  // a finding only because that table has no such entry.
  const auto format = format::FormatConsts::parse(embedded::format());
  ASSERT_TRUE(format.has_value()) << format.error().display();
  // validate reports through this vector instead of returning a result. It has to start empty
  // here, because the comparison below covers the whole content.
  std::vector<std::string> found;
  // The first star opens the parse result, the second reaches the constants through the handle it
  // holds. Both are valid only after the ASSERT above.
  settings->validate(**format, found);
  // Comparing with an empty list, rather than testing empty(), makes a failure print the texts of
  // the unexpected findings.
  EXPECT_EQ(found, V{});
}

// Hidden profiles stand in the format table, not in the settings, so a settings mutation cannot
// spoil one. This test therefore edits the table's text and leaves the settings as shipped. The
// limits still come from the settings: lowering limits.kdf_t_max to 3 in a mutation row brings a
// finding for H2 as well as for the ordinary profile "strong".
TEST(Validate, HiddenProfilesOfTheFormatTableObeyTheSameLimits) {
  auto settings = Defaults::deserialize(embedded_settings());
  ASSERT_TRUE(settings.has_value());
  // The copy gives replace() text it may change, and the embedded table stays as it is for the
  // other tests.
  std::string text(embedded::format());
  // This is matched as plain text, so spacing and key order must agree with the table exactly. It
  // does not name the profile: find() takes the first entry with these values, and only the "KDF
  // H1" in the expected findings confirms which one was hit. After a change to that entry or its
  // layout, this string has to follow.
  const std::string h1 = "m_kib = 262144, t = 3, p = 1 }";
  const std::size_t at = text.find(h1);
  // Without this stop, a string that is not found would hand npos to replace(), which throws
  // std::out_of_range and hides the real cause, namely that the table's text has changed.
  ASSERT_NE(at, std::string::npos);
  // Two values break a rule: t = 0 lies below the minimum of 1, and p = 0 is refused outright. The
  // memory does not, because its lower bound is eight times p, here 8·0 = 0, and 4 lies above
  // that. With p = 1 the bound would be 8, and the same 4 would bring a third finding.
  text.replace(at, h1.size(), "m_kib = 4, t = 0, p = 0 }");
  const auto format = format::FormatConsts::parse(text);
  // The parser has to accept the zeros, since the range of t and p is a matter for validate. If
  // parsing began to refuse them, the test would stop here and never reach the rule it is about.
  ASSERT_TRUE(format.has_value()) << format.error().display();
  std::vector<std::string> found;
  settings->validate(**format, found);
  // Findings for one profile come in the fixed order t, p, memory, as the mutation row with all
  // three wrong also shows. The parentheses around V{…} are needed because the preprocessor does
  // not treat braces as grouping: the comma between the strings would otherwise split the macro's
  // arguments.
  EXPECT_EQ(found, (V{"KDF H1: t поза 1…limits.kdf_t_max", "KDF H1: p = 0"}));
}

// The list check is called directly, without settings or a format table, so its rules can be tried
// on one small list. The mutation row on extension lists covers the other half: that validate
// applies the check to the precompressed, risky and decoy lists, in that order, whatever order the
// edits are written in.
TEST(Validate, ExtensionListReportsCaseDotsAndEveryRepeat) {
  std::vector<std::string> found;
  // Six entries give five findings. The first "jpg" passes; ".jpg" fails for its dot, "JPG" for
  // its capitals, and the empty entry fails under the same message. The two later "jpg" entries
  // are each reported as a repeat, so the check does not stop after the first one. "JPG" is not
  // folded to lower case and then called a repeat of "jpg"; it gets the spelling message alone.
  // The "k" is the label put before each finding, where validate has a settings key such as
  // types.risky.extensions.
  check_ext_list("k", {"jpg", ".jpg", "JPG", "jpg", "", "jpg"}, found);
  // The order is that of the entries, not grouped by kind of fault: the finding for the empty
  // entry stands between the two repeats.
  EXPECT_EQ(found, (V{"k: «.jpg» — малими літерами, без крапки", "k: «JPG» — малими літерами, без крапки",
                      "k: «jpg» повторюється", "k: «» — малими літерами, без крапки", "k: «jpg» повторюється"}));
}

// The three predicates overlap but none can replace another, and the rows are chosen where they
// differ. Swapping one for another in a rule changes which names are let through: "settings.toml"
// passes as plain and as a file name but not as dot-free, and the empty string passes only as a
// file name.
TEST(Validate, NameClasses) {
  // The rows below fill this by position. The three flags have the same type, so changing their
  // order here without changing the rows would still compile and test the wrong expectations.
  struct Case {
    // A view carries its own length, which lets a row hold a NUL inside the name.
    std::string_view text;
    // Expected from is_plain_name: the empty string, both slashes and a NUL are refused. "." and
    // ".." pass, so where a name must not point at the folder itself or its parent, that needs a
    // further check, like the separate finding for undo.dir_name set to "..".
    bool plain;
    // Expected from is_dot_free_name, the strictest of the three: it refuses what is_plain_name
    // refuses and also a dot in any position, so of these rows just "undo" passes.
    bool dot_free;
    // Expected from is_file_name: "/", "\", "." and ".." are refused, while the empty string and a
    // NUL pass. A caller that needs a name at all must test for empty separately, which is why an
    // empty keys.index_name has a finding of its own, different from the one for "..".
    bool file;
  };
  // The explicit length of 3 matters: built from the bare literal, the view would end at the NUL
  // and hold just "a", a valid plain name, and the row would fail. The "..." row marks the edge of
  // the dot rule: exactly one or two dots are special, and three make an ordinary file name.
  const Case cases[] = {
      {"undo", true, true, true},       {"settings.toml", true, false, true}, {"", false, false, true},
      {".", true, false, false},        {"..", true, false, false},           {"a/b", false, false, false},
      {"a\\b", false, false, false},    {std::string_view("a\0b", 3), false, false, true},
      {"...", true, false, true},
  };
  for (const Case& c : cases) {
    // All rows share the three checks below, so a failure's line number does not tell which name
    // was tested. The trace adds the name to the message and ends with the iteration, so it never
    // carries over to the next row.
    SCOPED_TRACE(std::string(c.text));
    // EXPECT instead of ASSERT lets the remaining predicates and rows run after a mismatch, so one
    // run shows the full pattern.
    EXPECT_EQ(is_plain_name(c.text), c.plain);
    EXPECT_EQ(is_dot_free_name(c.text), c.dot_free);
    EXPECT_EQ(is_file_name(c.text), c.file);
  }
}

// Each row holds a name, the edits as key path and TOML text, and the complete list of findings.
// The list follows the order of validate's steps, not of the edits: the last row changes
// testing.cores first, yet its finding comes last. An empty list marks an allowed edge, such as 16
// KiB for two lanes (8·2) where 15 is refused. One edit may break several rules: rename_max = 0
// also leaves extract.dir_rename_from without a valid range. Moving a step or rewording a message
// in validate means updating the rows here.
INSTANTIATE_TEST_SUITE_P(
    ArchiveSide, SettingsFindings,
    ::testing::Values(
        // Types offered to the system.
        Mutation{"open_with capital then lower twice", {{"open_with/types", R"([{ ext = ["Zip", "zip", "zip"] }])"}},
                 {"open_with.types: розширення «Zip»", "open_with.types: «zip» двічі"}},
        Mutation{"open_with own and empty extension",
                 {{"open_with/types", R"([{ ext = ["kstx"] }, { ext = ["", "kstx", "tar-gz"] }])"}},
                 {"open_with.types: розширення «kstx»", "open_with.types: розширення «»",
                  "open_with.types: розширення «kstx»", "open_with.types: «kstx» двічі",
                  "open_with.types: розширення «tar-gz»"}},
        Mutation{"media types malformed or named twice",
                 {{"open_with/own_mime", R"("application/zip")"},
                  {"open_with/types", R"([{ ext = ["zip"], mime = ["application/zip", "Application/Zip", "zip", "a/", "a/b c"] }])"}},
                 {"open_with: тип «application/zip» двічі",
                  "open_with.types.mime: «Application/Zip» — тип/підтип малими літерами",
                  "open_with.types.mime: «zip» — тип/підтип малими літерами",
                  "open_with.types.mime: «a/» — тип/підтип малими літерами",
                  "open_with.types.mime: «a/b c» — тип/підтип малими літерами"}},
        Mutation{"own media type empty, others with every allowed sign",
                 {{"open_with/own_mime", R"("")"},
                  {"open_with/types", R"([{ ext = ["zip"], mime = ["application/vnd.x+zip", "x-a/b!#$&^_.-0"] }])"}},
                 {"open_with.own_mime: «» — тип/підтип малими літерами"}},
        // Modes.
        Mutation{"mode order names fast twice", {{"mode/order", R"(["fast", "fast", "normal"])"}},
                 {"mode.order: повтори", "mode.order не збігається з переліком"}},
        Mutation{"mode order names an unknown mode", {{"mode/order", R"(["fast", "normal", "ultra"])"}},
                 {"mode.order не збігається з переліком"}},
        Mutation{"default mode switched off", {{"mode/default", R"("max")"}}, {"mode.default вимкнено"}},
        Mutation{"default mode unknown", {{"mode/default", R"("ultra")"}}, {"mode: типового «ultra» немає"}},
        Mutation{"chunk write above max", {{"limits/chunk_size_log2", "{ min = 16, max = 26, write = 27 }"}},
                 {"limits.chunk_size_log2.write поза межами"}},
        Mutation{"chunk max of 64", {{"limits/chunk_size_log2", "{ min = 16, max = 64, write = 20 }"}},
                 {"limits.chunk_size_log2.max ≥ 64"}},
        Mutation{"disabled mode chunk out of range", {{"modes/max/chunk_size_log2", "27"}, {"modes/fast/chunk_size_log2", "15"}},
                 {"modes.fast.chunk_size_log2 поза limits.chunk_size_log2",
                  "modes.max.chunk_size_log2 поза limits.chunk_size_log2"}},
        // Compression, key derivation, hidden mode, suites.
        Mutation{"keep ratio 0", {{"compress/keep_ratio", "0.0"}}, {"compress.keep_ratio поза (0, 1]"}},
        Mutation{"keep ratio above 1", {{"compress/keep_ratio", "1.01"}}, {"compress.keep_ratio поза (0, 1]"}},
        Mutation{"keep ratio nan", {{"compress/keep_ratio", "nan"}}, {"compress.keep_ratio поза (0, 1]"}},
        Mutation{"keep ratio exactly 1", {{"compress/keep_ratio", "1.0"}}, {}},
        Mutation{"unknown kdf default", {{"kdf/default_profile", R"("huge")"}}, {"kdf.default_profile «huge» не існує"}},
        Mutation{"kdf profile t p and m all wrong", {{"kdf/profiles/test", "{ m_kib = 4194305, t = 0, p = 0 }"}},
                 {"KDF test: t поза 1…limits.kdf_t_max", "KDF test: p = 0",
                  "KDF test: m поза 8·p…limits.kdf_mem_max_kib"}},
        Mutation{"kdf memory below eight per lane", {{"kdf/profiles/test", "{ m_kib = 15, t = 1, p = 2 }"}},
                 {"KDF test: m поза 8·p…limits.kdf_mem_max_kib"}},
        Mutation{"kdf memory exactly eight per lane", {{"kdf/profiles/test", "{ m_kib = 16, t = 1, p = 2 }"}}, {}},
        Mutation{"lower pass limit reaches the hidden profiles", {{"limits/kdf_t_max", "3"}},
                 {"KDF strong: t поза 1…limits.kdf_t_max", "KDF H2: t поза 1…limits.kdf_t_max"}},
        Mutation{"lower memory limit reaches the hidden profiles", {{"limits/kdf_mem_max_kib", "262144"}},
                 {"KDF strong: m поза 8·p…limits.kdf_mem_max_kib", "KDF H2: m поза 8·p…limits.kdf_mem_max_kib"}},
        Mutation{"unknown hidden profile", {{"hidden/default_profile", R"("H3")"}},
                 {"hidden.default_profile «H3» немає у format.toml"}},
        Mutation{"suite none is a suite", {{"crypto/write_suite", R"("none")"}}, {}},
        Mutation{"unknown suite", {{"crypto/write_suite", R"("aes")"}}, {"crypto.write_suite «aes» немає у format.toml"}},
        // Padding and recovery.
        Mutation{"no buckets", {{"padding/buckets", "[]"}}, {"padding.buckets: непорожній, за зростанням, без нулів"}},
        Mutation{"equal buckets", {{"padding/buckets", R"(["64 KiB", "64 KiB"])"}},
                 {"padding.buckets: непорожній, за зростанням, без нулів"}},
        Mutation{"zero bucket", {{"padding/buckets", "[0, 1]"}}, {"padding.buckets: непорожній, за зростанням, без нулів"}},
        Mutation{"default recovery above 100", {{"recovery/default_pct", "101"}}, {"recovery: відсоток понад 100"}},
        Mutation{"two presets above 100 once", {{"recovery/presets_pct", "[0, 5, 101, 102]"}}, {"recovery: відсоток понад 100"}},
        Mutation{"stripe of 0", {{"recovery/stripe_data", "0"}}, {"recovery.stripe_data поза 1…stripe_data_max формату"}},
        Mutation{"stripe above the format", {{"recovery/stripe_data", "32769"}},
                 {"recovery.stripe_data поза 1…stripe_data_max формату"}},
        Mutation{"recovery block written above max",
                 {{"limits/rec_block_size", R"({ min = "4 KiB", max = "16 MiB", write = "32 MiB" })"}},
                 {"limits.rec_block_size.write поза межами"}},
        Mutation{"recovery block not aligned", {{"limits/rec_block_size", R"({ min = 4100, max = "16 MiB", write = "64 KiB" })"}},
                 {"limits.rec_block_size: не кратне block_align формату"}},
        // Volumes and profiles.
        Mutation{"unknown volume default", {{"volumes/default_preset", R"("floppy")"}}, {"volumes: типового «floppy» немає"}},
        Mutation{"volume order misses one", {{"volumes/order", R"(["none", "email", "cd", "dvd"])"}},
                 {"volumes.order не збігається з переліком"}},
        Mutation{"profile order repeats but covers all",
                 {{"profile/order", R"(["normal", "fast", "mail", "backup", "secure", "fast"])"}}, {"profile.order: повтори"}},
        Mutation{"unknown profile default", {{"profile/default", R"("turbo")"}}, {"profile: типового «turbo» немає"}},
        Mutation{"profile of a switched off mode", {{"profiles/fast/mode", R"("max")"}},
                 {"profiles.fast.mode «max» немає або вимкнено"}},
        Mutation{"profile recovery not a preset", {{"profiles/fast/recovery_pct", "2"}},
                 {"profiles.fast.recovery_pct 2 не з recovery.presets_pct"}},
        Mutation{"profile of an unknown volume", {{"profiles/mail/volume", R"("floppy")"}},
                 {"profiles.mail.volume «floppy» немає у volumes.presets"}},
        Mutation{"hidden profile with password", {{"profiles/secure/hidden", "true"}}, {}},
        Mutation{"hidden profile without password", {{"profiles/normal/hidden", "true"}},
                 {"profiles.normal: прихований режим потребує password = true"}},
        Mutation{"hidden profile with password false", {{"profiles/normal", "{ hidden = true, password = false }"}},
                 {"profiles.normal: прихований режим потребує password = true"}},
        Mutation{"one profile breaks all four rules",
                 {{"profiles/normal", R"({ mode = "ultra", recovery_pct = 2, volume = "x", hidden = true })"}},
                 {"profiles.normal.mode «ultra» немає або вимкнено", "profiles.normal.recovery_pct 2 не з recovery.presets_pct",
                  "profiles.normal.volume «x» немає у volumes.presets",
                  "profiles.normal: прихований режим потребує password = true"}},
        // Foreign formats.
        Mutation{"planned empty own and repeated", {{"formats/planned", R"(["", "kstx", "rar", "rar"])"}},
                 {"formats.planned: «» порожній, повтор або власний формат",
                  "formats.planned: «kstx» порожній, повтор або власний формат",
                  "formats.planned: «rar» порожній, повтор або власний формат"}},
        Mutation{"written format also planned", {{"formats/planned", R"(["tar"])"}},
                 {"formats.write.tar: порожній, власний або запланований"}},
        Mutation{"format order misses one", {{"formats/order", R"(["zip", "7z", "tar", "tar.gz"])"}},
                 {"formats.order: не збігається з formats.write або має повтори"}},
        Mutation{"format order repeats", {{"formats/order", R"(["zip", "7z", "tar", "tar.gz", "tar.zst", "zip"])"}},
                 {"formats.order: не збігається з formats.write або має повтори"}},
        Mutation{"rules run per format entry",
                 {{"formats/write/tar/writer", R"("")"},
                  {"formats/write/7z/methods", R"(["deflate", "zstd", "deflate"])"},
                  {"formats/write/tar.gz/levels", R"({ gzip = "deflate_level", xz = "deflate_level" })"}},
                 {"formats.write.7z.methods: повтор", "formats.write.tar.writer порожній",
                  "formats.write.tar.gz.levels.xz: невідомий метод чи ключ «deflate_level»"}},
        Mutation{"few readers of a method the format lacks", {{"formats/write/zip/few_readers", R"(["zstd"])"}},
                 {"formats.write.zip.few_readers: методу «zstd» немає серед methods"}},
        Mutation{"level of an unknown mode field", {{"formats/write/7z/levels", R"({ deflate = "zstd_level", zstd = "brotli_level" })"}},
                 {"formats.write.7z.levels.zstd: невідомий метод чи ключ «brotli_level»"}},
        Mutation{"negative deflate level", {{"modes/fast/deflate_level", "-1"}}, {"modes.fast.deflate_level поза 0…9"}},
        Mutation{"deflate level 10", {{"modes/normal/deflate_level", "10"}}, {"modes.normal.deflate_level поза 0…9"}},
        Mutation{"deflate levels 0 and 9", {{"modes/fast/deflate_level", "0"}, {"modes/normal/deflate_level", "9"}}, {}},
        // Helper process, junk, suggestions, extraction, command line.
        Mutation{"write rate 0", {{"foreign/write_rate", "0"}}, {"foreign.write_rate = 0"}},
        Mutation{"folder mode beyond permission bits", {{"foreign/dir_mode", "0o10000"}},
                 {"foreign.file_mode, dir_mode: лише біти прав 0o7777"}},
        Mutation{"all permission bits", {{"foreign/file_mode", "0o7777"}}, {}},
        Mutation{"no junk masks while junk is off", {{"junk/enabled", "false"}, {"junk/masks", "[]"}},
                 {"junk.masks: порожній список або маска"}},
        Mutation{"empty junk mask", {{"junk/masks", R"(["a", ""])"}}, {"junk.masks: порожній список або маска"}},
        Mutation{"mail preset of size 0", {{"suggest/mail_preset", R"("none")"}},
                 {"suggest.mail_preset: немає такого пресета або він нульовий"}},
        Mutation{"file-system profile without limit", {{"suggest/fs_profile", R"("ntfs")"}},
                 {"suggest.fs_profile: немає такого профілю або він без межі"}},
        Mutation{"unknown file-system profile", {{"suggest/fs_profile", R"("zzz")"}},
                 {"suggest.fs_profile: немає такого профілю або він без межі"}},
        Mutation{"foreign format without signature", {{"foreign/formats", R"(["zip", "tar", "cpio", "iso"])"}},
                 {"foreign.formats: «cpio» немає в types.precompressed.magic і foreign.magic",
                  "foreign.formats: «iso» немає в types.precompressed.magic і foreign.magic"}},
        Mutation{"folder renaming from 0", {{"extract/dir_rename_from", "0"}}, {"extract.dir_rename_from поза 1…names.rename_max"}},
        Mutation{"folder renaming beyond the counter", {{"names/rename_max", "1"}},
                 {"extract.dir_rename_from поза 1…names.rename_max"}},
        Mutation{"equal exit codes", {{"cli/exit/failed", "0"}}, {"cli.exit: коди повторюються"}},
        Mutation{"progress every 0 ms", {{"cli/progress_ms", "0"}}, {"cli.progress_ms = 0"}},
        // File and folder names.
        Mutation{"undo folder with a slash", {{"undo/dir_name", R"("a/b")"}}, {"undo.dir_name «a/b»: порожнє або з роздільником"}},
        Mutation{"undo stash with a backslash", {{"undo/stash_name", R"("a\\b")"}},
                 {"undo.stash_name «a\\b»: порожнє або з роздільником"}},
        Mutation{"empty undo journal name", {{"undo/journal_name", R"("")"}},
                 {"undo.journal_name «»: порожнє або з роздільником"}},
        Mutation{"undo folder is the parent", {{"undo/dir_name", R"("..")"}}, {"undo.dir_name «..»: не може бути «.» чи «..»"}},
        Mutation{"undo journal is the undo folder itself", {{"undo/journal_name", R"(".")"}, {"undo/stash_name", R"("..")"}},
                 {"undo.journal_name «.»: не може бути «.» чи «..»", "undo.stash_name «..»: не може бути «.» чи «..»"}},
        Mutation{"undo folder is the log folder", {{"undo/dir_name", R"("logs")"}},
                 {"undo.dir_name «logs» збігається з log.dir_name"}},
        Mutation{"undo folder is the preview folder", {{"undo/dir_name", R"("preview")"}},
                 {"undo.dir_name «preview» збігається з app.preview_dir"}},
        Mutation{"undo folder is the update folder", {{"undo/dir_name", R"("update")"}},
                 {"undo.dir_name «update» збігається з update.dir"}},
        Mutation{"undo names differing from the other folders", {{"undo/dir_name", R"("undo.d")"}, {"undo/journal_name", R"("logs")"}}, {}},
        Mutation{"empty settings name", {{"cli/settings_name", R"("")"}}, {"cli.settings_name «»: порожнє або з роздільником"}},
        Mutation{"unknown kdf profile of the key store", {{"keys/kdf_profile", R"("huge")"}}, {"keys.kdf_profile «huge» не існує"}},
        Mutation{"windows target without id", {{"keys/windows_target", R"("{name}")"}}, {"keys.windows_target без {id}"}},
        Mutation{"key index of two dots", {{"keys/index_name", R"("..")"}}, {"keys.index_name: лише імʼя файлу без «/»"}},
        Mutation{"empty key index", {{"keys/index_name", R"("")"}}, {"keys.index_name порожній"}},
        Mutation{"empty service and associated data", {{"keys/ad", R"("")"}, {"keys/service", R"("")"}},
                 {"keys.service порожній", "keys.ad порожній"}},
        Mutation{"profile file in a folder", {{"profile/user_file", R"("a/b.toml")"}},
                 {"profile.user_file: лише імʼя файлу без «/»"}},
        Mutation{"empty profile file", {{"profile/user_file", R"("")"}}, {"profile.user_file порожній"}},
        Mutation{"no user profiles nor names", {{"profile/user_max", "0"}, {"profile/name_max", "0"}},
                 {"profile.user_max і profile.name_max мають бути > 0"}},
        Mutation{"history of nothing", {{"history/ops", "[]"}}, {"history: max > 0 і непорожній ops"}},
        Mutation{"history of 0 entries", {{"history/max", "0"}}, {"history: max > 0 і непорожній ops"}},
        // Volume names, parity, threads, types, names, log.
        Mutation{"volume number of no digits", {{"volumes/name_width", "0"}}, {"volumes.name_width = 0"}},
        Mutation{"parity presets not from 0", {{"volumes/parity_presets", "[1, 2]"}},
                 {"volumes.parity_presets: з 0, за зростанням, з parity_default, у межах RS"}},
        Mutation{"parity presets not increasing", {{"volumes/parity_presets", "[0, 2, 1]"}},
                 {"volumes.parity_presets: з 0, за зростанням, з parity_default, у межах RS"}},
        Mutation{"parity default not a preset", {{"volumes/parity_default", "4"}},
                 {"volumes.parity_presets: з 0, за зростанням, з parity_default, у межах RS"}},
        Mutation{"parity beyond the data stripe", {{"volumes/parity_presets", "[0, 32769]"}},
                 {"volumes.parity_presets: з 0, за зростанням, з parity_default, у межах RS"}},
        Mutation{"no parity presets", {{"volumes/parity_presets", "[]"}},
                 {"volumes.parity_presets: з 0, за зростанням, з parity_default, у межах RS"}},
        Mutation{"volumes below the least recovery block once",
                 {{"volumes/presets/email", R"("1 KiB")"}, {"volumes/presets/cd", "4095"}},
                 {"volumes.presets: том менший за мінімальний блок відновлення"}},
        Mutation{"memory budget 0", {{"threads/mem_budget_pct", "0"}}, {"threads.mem_budget_pct поза 1…100"}},
        Mutation{"memory budget 101", {{"threads/mem_budget_pct", "101"}}, {"threads.mem_budget_pct поза 1…100"}},
        Mutation{"memory budget 100", {{"threads/mem_budget_pct", "100"}}, {}},
        Mutation{"extension lists in their order",
                 {{"types/decoy/extensions", R"(["Ärger"])"},
                  {"types/precompressed/extensions", R"(["jpg", ".jpg", "JPG", "jpg"])"},
                  {"types/risky/extensions", R"([""])"}},
                 {"types.precompressed.extensions: «.jpg» — малими літерами, без крапки",
                  "types.precompressed.extensions: «JPG» — малими літерами, без крапки",
                  "types.precompressed.extensions: «jpg» повторюється",
                  "types.risky.extensions: «» — малими літерами, без крапки",
                  "types.decoy.extensions: «Ärger» — малими літерами, без крапки"}},
        Mutation{"rename pattern without counter", {{"names/rename_pattern", R"("{stem}{ext}")"}},
                 {"names.rename_pattern: потрібні {stem}, {n}, {ext}, без роздільників"}},
        Mutation{"rename pattern with a folder", {{"names/rename_pattern", R"("{stem}/({n}){ext}")"}},
                 {"names.rename_pattern: потрібні {stem}, {n}, {ext}, без роздільників"}},
        Mutation{"rename counter 0 is reported twice", {{"names/rename_max", "0"}},
                 {"extract.dir_rename_from поза 1…names.rename_max", "names.rename_max = 0"}},
        Mutation{"no hidden characters", {{"names/hidden_chars", "[]"}}, {"names.hidden_chars порожній"}},
        Mutation{"log names with dots", {{"log/file_ext", R"(".jsonl")"}, {"log/dir_name", R"("my.logs")"}},
                 {"log.dir_name «my.logs»: порожнє або з роздільником", "log.file_ext «.jsonl»: порожнє або з роздільником"}},
        // Closing checks.
        Mutation{"zone above 4", {{"motw/min_zone", "5"}}, {"motw.min_zone > 4"}},
        Mutation{"zone 4", {{"motw/min_zone", "4"}}, {}},
        Mutation{"salvage without prefix", {{"salvage/name_prefix", R"("")"}}, {"salvage: порожній префікс або ширина"}},
        Mutation{"salvage of width 0", {{"salvage/name_width", "0"}}, {"salvage: порожній префікс або ширина"}},
        Mutation{"no default file system", {{"fs/default", ""}}, {"fs.default відсутній"}},
        Mutation{"file-system name in capitals", {{"fs/apfs/names", R"(["APFS"])"}}, {"fs.apfs: «APFS» — малими літерами"}},
        Mutation{"file-system name in two profiles", {{"fs/exfat/names", R"(["exfat", "vfat"])"}},
                 {"fs.fat32: «vfat» уже є в іншому профілі"}},
        Mutation{"file-system name twice in one profile", {{"fs/unix/names", R"(["ext4", "ext4"])"}},
                 {"fs.unix: «ext4» уже є в іншому профілі"}},
        // The reader takes any count; the validation is what refuses none.
        Mutation{"test machine of 0 cores", {{"testing/cores", "0"}}, {"testing.cores = 0"}},
        Mutation{"helper without time", {{"foreign/time_max_secs", "0"}}, {"foreign.time_max_secs = 0"}},
        Mutation{"helper chunk equal to the frame", {{"foreign/chunk", R"("1 MiB")"}}, {"foreign.chunk: від 1 до frame_max"}},
        Mutation{"helper chunk one byte below the frame", {{"foreign/chunk", "1048575"}}, {}},
        Mutation{"helper chunk 0", {{"foreign/chunk", "0"}}, {"foreign.chunk: від 1 до frame_max"}},
        Mutation{"codec memory 0 percent", {{"foreign/codec_mem_percent", "0"}}, {"foreign.codec_mem_percent: від 1 до 100"}},
        Mutation{"codec memory 101 percent", {{"foreign/codec_mem_percent", "101"}},
                 {"foreign.codec_mem_percent: від 1 до 100"}},
        Mutation{"helper memory equal to the frame", {{"foreign/mem_max", R"("1 MiB")"}},
                 {"foreign.mem_max не більший за frame_max"}},
        // All findings together, in the order of the steps.
        Mutation{"findings of several steps in run order",
                 {{"testing/cores", "0"}, {"app/languages", "[]"}, {"undo/dir_name", R"("..")"},
                  {"open_with/types", R"([{ ext = ["ZIP"] }])"}, {"compress/keep_ratio", "2.0"}},
                 {"open_with.types: розширення «ZIP»", "compress.keep_ratio поза (0, 1]",
                  "undo.dir_name «..»: не може бути «.» чи «..»", "app.languages порожній", "testing.cores = 0"}}),
    mutation_name);

}  // namespace
}  // namespace registry::defaults::testing
