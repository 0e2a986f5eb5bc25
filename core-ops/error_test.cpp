/*
 * Checks the error values from their construction to the exit status of a report. Most tests walk
 * a table of rows and use SCOPED_TRACE or a row name, so a failure tells which row broke. The
 * cryptography rows serve two tests: one compares each key, the other holds the table against the
 * variant it mirrors. The exit code tests share the default table of the fixed registry.
 */
#include "core-ops/error.hpp"

#include "core-ops/report.hpp"
#include "core-ops/test_support.hpp"
#include "registry/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace core_ops {
namespace {

namespace fs = std::filesystem;
namespace ce = core_crypto::error;
using core_crypto::CryptoError;

// The registry is a local static because the returned reference points into it; it is built on the
// first call and lives until the program ends.
const registry::defaults::ExitCodes& default_exit_codes() {
  static const registry::Registry registry = registry::Registry::fixed();
  return registry.defaults().cli.exit;
}

// ---- builders

struct Built {
  // Shown by SCOPED_TRACE when the case fails.
  std::string name;
  OpError error;
  // The expected arguments as name and text, in the order the builders were called.
  std::vector<std::pair<std::string, std::string>> args;
};

// Covers the limits of the number builders, 255 and 18446744073709551615, and the order of a
// chain. The byte FF cannot occur in UTF-8, so the path cases expect EF BF BD, the encoding of
// U+FFFD, in its place. In the case that fills what is missing, the name "entry" must survive and
// only the path be added.
TEST(OpError, BuildersAppendArgumentsAsTextInOrder) {
  const std::vector<Built> cases = {
      {"u8", OpError::create(FailKind::Usage, "k", "").with_u8("count", 7), {{"count", "7"}}},
      {"u8 largest", OpError::create(FailKind::Usage, "k", "").with_u8("count", 255),
       {{"count", "255"}}},
      {"count without grouping", OpError::create(FailKind::Usage, "k", "").with_count("count", 1000000),
       {{"count", "1000000"}}},
      {"count largest",
       OpError::create(FailKind::Usage, "k", "").with_count("count", UINT64_MAX),
       {{"count", "18446744073709551615"}}},
      {"path with a byte that is not UTF-8",
       OpError::create(FailKind::Usage, "k", "").with_path("path", fs::path("/a/b\xFF.kstx")),
       {{"path", "/a/b\xEF\xBF\xBD.kstx"}}},
      {"three in order",
       OpError::create(FailKind::Usage, "k", "")
           .with_path("path", fs::path("x.rar"))
           .with_str("format", std::string_view("rar"))
           .with_string("name", std::string("n")),
       {{"path", "x.rar"}, {"format", "rar"}, {"name", "n"}}},
      {"naming fills what is missing",
       OpError::create(FailKind::Usage, "k", "").with_str("name", "entry").naming(fs::path("/a/b\xFF.kstx")),
       {{"name", "entry"}, {"path", "/a/b\xEF\xBF\xBD.kstx"}}},
      {"naming both", OpError::create(FailKind::Usage, "k", "").naming(fs::path("a.kstx")),
       {{"name", "a.kstx"}, {"path", "a.kstx"}}},
  };
  for (const Built& built : cases) {
    SCOPED_TRACE(built.name);
    // Copied into plain string pairs so that a single comparison covers the number of arguments,
    // their order, their names and their texts.
    std::vector<std::pair<std::string, std::string>> args;
    for (const MsgArg& arg : built.error.args) args.emplace_back(arg.name, arg.text);
    EXPECT_EQ(args, built.args);
    // Each case starts with an empty detail, and no builder may write to it.
    EXPECT_EQ(built.error.detail, "");
  }
}

// Every key the operations emit with arguments of their own, and the arguments each call gives
// it: rendered in every interface language, none leaves a placeholder. The conversions of
// lower-level errors (open, write, recovery, parity, foreign) are checked beside their tables.
TEST(OperationMessages, EveryEmittedKeyRendersWholeInEveryLanguage) {
  // A key stands here once for each set of arguments it is emitted with, so some keys appear
  // twice. When a call gains or loses an argument, its row has to change with it, or the test
  // checks a set that is no longer sent.
  const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> emitted = {
      {"app.update_required_features", {"features"}},
      {"confirm.overwrite", {"count", "files"}},
      {"error.entry_damaged", {"name"}},
      {"error.entry_damaged", {"name", "path"}},
      {"error.entry_unsupported", {"name"}},
      {"error.entry_feature_unsupported", {"name"}},
      {"error.entry_method_unsupported", {"name", "method"}},
      {"error.foreign_read", {"name"}},
      {"error.foreign_write_entry", {"name", "path"}},
      {"error.source_read", {"name", "path"}},
      {"error.no_space", {"need", "free"}},
      {"error.no_space_reserve", {"need", "reserve", "free"}},
      {"error.parity_too_many_lost", {"lost", "spare"}},
      {"error.recovery_percent", {"pct"}},
      {"error.target_unavailable", {"path"}},
      {"ops.archive_done", {"path", "volumes"}},
      {"ops.archive_started", {"path"}},
      {"ops.extract_done", {"path"}},
      {"ops.foreign_no_hidden", {"format"}},
      {"ops.foreign_no_password", {"format"}},
      {"ops.foreign_no_volumes", {"format"}},
      {"ops.foreign_no_recovery", {"format"}},
      {"ops.foreign_recovery_dropped", {"format"}},
      {"ops.foreign_unavailable", {"format"}},
      {"ops.foreign_unavailable", {"format", "name", "path"}},
      {"ops.format_unknown", {"format"}},
      {"ops.join_parity_old", {"count", "pct"}},
      {"ops.join_parity_old_bare", {"count"}},
      {"ops.kdf_unknown", {"profile"}},
      {"ops.method_unknown", {"method"}},
      {"ops.mode_unknown", {"mode"}},
      {"ops.not_yet", {"format"}},
      {"ops.parity_from_source", {"count"}},
      {"ops.parity_hidden", {"count"}},
      {"ops.parity_lost", {"list"}},
      {"ops.parity_needs_volumes", {"count"}},
      {"ops.parity_rebuilt", {"count"}},
      {"ops.parity_unknown", {"count"}},
      {"ops.parity_written", {"count"}},
      {"ops.resplit_replaces", {"count", "files"}},
      {"ops.resplit_started", {"path", "volumes"}},
      {"ops.split_parity_dropped", {"count"}},
      {"ops.undo_changed", {"name"}},
      {"ops.verify_full", {"count"}},
      {"ops.volume_too_small", {"size"}},
      {"ops.volume_unknown", {"volume"}},
      {"recovery.damaged", {"count"}},
      {"recovery.repaired", {"count"}},
      {"recovery.unrecoverable", {"bytes", "ranges"}},
      {"suggest.needs_app", {"product"}},
      {"suggest.volumes_fs", {"size", "volume"}},
      {"suggest.volumes_mail", {"size", "volume"}},
      {"warn.bomb_ratio", {"ratio"}},
      {"warn.exists_newer", {"name"}},
      {"warn.exists_skipped", {"name"}},
      {"warn.fs_file_too_big", {"size"}},
      {"warn.kdf_memory", {"need", "free"}},
      {"warn.link_skipped", {"name"}},
      {"warn.meta_partial", {"name"}},
      {"warn.name_confusable", {"name"}},
      {"warn.name_control_chars", {"name"}},
      {"warn.name_double_ext", {"name"}},
      {"warn.name_executable", {"name"}},
      {"warn.name_space_before_ext", {"name"}},
      {"warn.origin_not_marked", {"name"}},
      {"warn.path_unsafe", {"name"}},
      {"warn.renamed", {"from", "to"}},
  };
  for (const auto& [key, names] : emitted) {
    SCOPED_TRACE(key);
    std::vector<MsgArg> args;
    // The value does not matter here, only that each placeholder has an argument of its name; "x"
    // stands in for all of them.
    for (const auto name : names) args.emplace_back(name, "x");
    // Comparing with an empty list, not a bool, makes a failure print the languages concerned.
    EXPECT_EQ(testing::languages_left_unfilled(key, args), std::vector<std::string>{});
  }
}

// The detail is not ASCII and must come back byte for byte, while the argument list stays empty.
TEST(OpError, CreateKeepsKindKeyAndDetail) {
  const OpError error = OpError::create(FailKind::Damaged, "error.damaged", "дані обірвано");
  EXPECT_EQ(error.kind, FailKind::Damaged);
  EXPECT_EQ(error.msg_id, "error.damaged");
  EXPECT_TRUE(error.args.empty());
  EXPECT_EQ(error.detail, "дані обірвано");
}

// The path holds a byte that is not UTF-8, so the test also proves that the argument and the
// detail both use the display form and not the raw bytes.
TEST(OpError, TargetUnavailableNamesThePathInArgumentAndDetail) {
  const std::error_code missing(ENOENT, std::generic_category());
  const OpError error = OpError::target_unavailable(fs::path("/x/a\xFF.kstx"), missing);
  EXPECT_EQ(error.kind, FailKind::Failed);
  EXPECT_EQ(error.msg_id, "error.target_unavailable");
  // An ASSERT, because the lines below index the first element and must not run on an empty list.
  ASSERT_EQ(error.args.size(), 1u);
  EXPECT_EQ(error.args[0].name, "path");
  EXPECT_EQ(error.args[0].text, "/x/a\xEF\xBF\xBD.kstx");
  // The system's text is asked from the same error code, since its wording differs between
  // platforms and locales.
  EXPECT_EQ(error.detail, "/x/a\xEF\xBF\xBD.kstx: " + missing.message());
}

// ---- the message keys of cryptography errors

struct CryptoRow {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold only
  // letters, digits or underscores.
  std::string name;
  CryptoError error;
  // The catalogue key expected from crypto_msg_id.
  std::string_view key;
};

// Has no state of its own; it only carries the row to the test.
class OpErrorCrypto : public ::testing::TestWithParam<CryptoRow> {};

TEST_P(OpErrorCrypto, MapsToTheKeyOfItsRow) {
  EXPECT_EQ(crypto_msg_id(GetParam().error), GetParam().key);
}

// The rows stand in the order of the alternatives of the variant ce::Detail, which a test below
// checks, so a new row goes where its alternative is and not simply at the end. The values inside
// the errors are samples: crypto_msg_id looks at the kind alone. As a local static, the list is
// built on first use and shared by both tests.
const std::vector<CryptoRow>& crypto_rows() {
  static const std::vector<CryptoRow> rows = {
      {"SodiumInit", CryptoError(ce::SodiumInit{}), "error.crypto_unavailable"},
      {"SecureAlloc", CryptoError(ce::SecureAlloc{64}), "error.crypto_unavailable"},
      {"Registry", CryptoError(ce::Registry{"suite table"}), "error.settings_invalid"},
      {"Length", CryptoError(ce::Length{"salt", 3, 16}), "error.damaged"},
      {"WrongPassword", CryptoError(ce::WrongPassword{}), "error.wrong_password"},
      {"HiddenNotFound", CryptoError(ce::HiddenNotFound{}), "error.wrong_password_or_newer"},
      {"ReservedSlotType", CryptoError(ce::ReservedSlotType{0}), "app.update_required"},
      {"UnknownSlotType", CryptoError(ce::UnknownSlotType{9}), "app.update_required"},
      {"NoUsableSlot", CryptoError(ce::NoUsableSlot{{7, 8}}), "app.update_required"},
      {"Version", CryptoError(ce::Version{2, 1}), "app.update_required"},
      {"KdfBounds", CryptoError(ce::KdfBounds{1, 2, 3}), "error.damaged"},
      {"KdfParallelism", CryptoError(ce::KdfParallelism{8, 1}), "app.update_required"},
      {"KdfFailed", CryptoError(ce::KdfFailed{}), "error.kdf_failed"},
      {"SlotDamaged", CryptoError(ce::SlotDamaged{"tag"}), "error.damaged"},
      {"TooManySlots", CryptoError(ce::TooManySlots{65, 64}), "error.damaged"},
      {"NoSlots", CryptoError(ce::NoSlots{}), "error.damaged"},
      {"NoKeyCommit", CryptoError(ce::NoKeyCommit{}), "error.damaged"},
      {"AuthFailed", CryptoError(ce::AuthFailed{}), "error.damaged"},
      {"HiddenFull", CryptoError(ce::HiddenFull{16}), "error.damaged"},
      {"UnknownProfile", CryptoError(ce::UnknownProfile{"paranoid"}), "error.settings_invalid"},
      {"UnsupportedSuite", CryptoError(ce::UnsupportedSuite{7}), "app.update_required"},
      {"Cancelled", CryptoError(ce::Cancelled{}), "summary.failed"},
      {"KdfMemory", CryptoError(ce::KdfMemory{1 << 30, 1 << 20}), "error.kdf_failed"},
  };
  return rows;
}

// Without the name function the tests would be numbered; with it a failure reads, for example,
// EveryVariant/OpErrorCrypto.MapsToTheKeyOfItsRow/KdfBounds.
INSTANTIATE_TEST_SUITE_P(EveryVariant, OpErrorCrypto, ::testing::ValuesIn(crypto_rows()),
                         [](const ::testing::TestParamInfo<CryptoRow>& row) { return row.param.name; });

// Guards the table itself: an alternative added to the variant without a row here makes the sizes
// differ and stops the test.
TEST(OpError, CryptoTableHasOneRowPerVariantInOrder) {
  const auto& rows = crypto_rows();
  ASSERT_EQ(rows.size(), std::variant_size_v<ce::Detail>);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // WrongPassword is the fifth row, so its error must hold the alternative with index 4. A
    // swapped or doubled row shows up here even when the number of rows is right.
    EXPECT_EQ(rows[i].error.detail().index(), i) << rows[i].name;
  }
  const auto english = registry::Registry::fixed().catalog("en");
  // Both the result and the pointer it holds are tested, because the loop dereferences the one and
  // then the other.
  ASSERT_TRUE(english && *english);
  for (const CryptoRow& row : rows) {
    EXPECT_TRUE((*english)->contains(row.key)) << row.key << " is not in the catalogue";
  }
}

// ---- exit codes

TEST(OpError, FailKindNamesAreTheKeysOfTheExitTable) {
  // The keys come from the record description of ExitCodes, so renaming a field there without
  // fail_kind_name makes this fail.
  const auto keys = registry::record::table_of<registry::defaults::ExitCodes>().keys();
  // The bounds are the first and last values of FailKind, Usage 0 and Failed 7. A kind added after
  // them is checked only once the upper bound is raised.
  for (std::uint8_t value = 0; value <= 7; ++value) {
    const std::string_view name = fail_kind_name(static_cast<FailKind>(value));
    SCOPED_TRACE(name);
    // Looks in one direction only: a name must be among the keys, but the table may hold keys that
    // no kind has.
    EXPECT_NE(std::find(keys.begin(), keys.end(), name), keys.end());
  }
}

struct ExitRow {
  // For failed rows this must equal fail_kind_name of the kind, and only the row "ok" may count as
  // a success; the loop relies on both.
  std::string name;
  ReportStatus status;
  std::uint8_t code;
};

TEST(OpError, ExitCodeOfAReportWithTheDefaultTable) {
  // Shared by the failed rows; its contents play no part in what is compared.
  const Notice fatal{core_log::LogLevel::Fatal, "k", "t", std::nullopt};
  // The codes differ from the enumerators' own values: WrongPassword is 1 but exits with 4,
  // NeedsNewer is 3 but exits with 7. Returning the kind cast to a number would therefore fail
  // here.
  const std::vector<ExitRow> rows = {
      {"ok", status::Ok{}, 0},
      {"partial", status::Partial{}, 1},
      {"cancelled", status::Cancelled{}, 6},
      {"usage", status::Failed{fatal, FailKind::Usage}, 2},
      {"wrong_password", status::Failed{fatal, FailKind::WrongPassword}, 4},
      {"damaged", status::Failed{fatal, FailKind::Damaged}, 5},
      {"needs_newer", status::Failed{fatal, FailKind::NeedsNewer}, 7},
      {"no_space", status::Failed{fatal, FailKind::NoSpace}, 8},
      {"not_supported", status::Failed{fatal, FailKind::NotSupported}, 9},
      {"declined", status::Failed{fatal, FailKind::Declined}, 10},
      {"failed", status::Failed{fatal, FailKind::Failed}, 3},
  };
  for (const ExitRow& row : rows) {
    SCOPED_TRACE(row.name);
    Report report;
    report.status = row.status;
    EXPECT_EQ(report.exit_code(default_exit_codes()), row.code);
    // A partial run is not ok either, although it is no failure with a kind.
    EXPECT_EQ(report.ok(), row.name == "ok");
    // Null for the ok, partial and cancelled rows, which have no kind to name.
    if (const auto* failed = std::get_if<status::Failed>(&row.status)) {
      EXPECT_EQ(fail_kind_name(failed->kind), row.name);
    }
  }
}

TEST(OpError, ExitCodeFollowsAChangedTable) {
  // A copy, so the change does not reach the shared default table used by the other test.
  registry::defaults::ExitCodes codes = default_exit_codes();
  codes.no_space = 42;
  // 42 replaces the default 8, which proves the code is read from the table passed in; Failed
  // keeps its 3, so the other entries are untouched.
  EXPECT_EQ(exit_code(FailKind::NoSpace, codes), 42);
  EXPECT_EQ(exit_code(FailKind::Failed, codes), 3);
}

}  // namespace
}  // namespace core_ops
