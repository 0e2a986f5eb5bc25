/*
 * Pins the exact bytes of the --json lines. json_lines() builds named samples from the fixture's
 * report() and notice(); one test compares them with kGolden by name, another gives them to Python
 * and jq. The other tests check that the piecewise writer yields the same bytes, how optional
 * members appear, and which stream fail() writes to. A new sample needs an entry under the same
 * name in both json_lines() and kGolden.
 */
#include "cli/json_out.hpp"

#include "cli/report_fixture.hpp"
#include "cli/result.hpp"
#include "cli/test_support.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace cli {
namespace {

using core_log::LogLevel;
using core_ops::Op;
using namespace cli::testing;
namespace output = core_ops::output;

// Every kind of line the program writes under --json, by name.
std::vector<std::pair<std::string, std::string>> json_lines() {
  std::vector<std::pair<std::string, std::string>> out;
  // Samples go through line(), so each text already ends with its newline; the Python and jq test
  // joins them without adding one.
  auto add = [&](std::string name, const json_out::Json& object) { out.emplace_back(std::move(name), json_out::line(object)); };

  // The exit code is passed by hand and copied as it is; it is not worked out from the status.
  add("none", json_out::run_finished(0, report(Op::Undo, output::None{})));
  output::Created created{{"/data/a.001.kstx", "/data/a.002.kstx"}, 2, 4096,
                          {notice(LogLevel::Info, "suggest.mail", "Слишком велико для почты")}};
  add("created", json_out::run_finished(0, report(Op::Create, created)));
  // No trash archive here and one in the next sample, so both branches of that member are covered:
  // null and a path text.
  add("extracted", json_out::run_finished(0, report(Op::Extract, output::Extracted{"/out/a", true, std::nullopt})));
  add("extracted_trash",
      json_out::run_finished(0, report(Op::Extract, output::Extracted{"/out/a", false, "/in/a.kstx"})));
  const auto list = output::List::of({{"dir/ok.txt", "file", 10, 8, 1767225600000000000, true},
                                      {"bad\xff.bin", "file", 2000, 0, std::nullopt, false}});
  add("list", json_out::run_finished(1, report(Op::List, list, core_ops::status::Partial{})));
  // Fields not set here show their defaults in the golden line, such as "encrypted":false and
  // "physical_bytes":0. The optional hidden_profile and created stay empty and so have no member
  // at all, while creator is set and has one.
  core_ops::InfoOut info;
  info.mode = "normal";
  info.version = "1.0";
  info.volumes = 1;
  info.entries = 3;
  info.files = 2;
  info.dirs = 1;
  info.plain_bytes = 100;
  info.parity_total = 2;
  info.redundant_volumes = true;
  info.parity_files = {"/data/a.001.kstr"};
  info.creator = "kestrix 0.3.3";
  add("info", json_out::run_finished(0, report(Op::Info, output::Info{info})));
  // Eight positional values, while the JSON object has seven members: one of the fields is not
  // written out. This state has volume 0, which must come out as the number 0 and not be taken for
  // an absent volume.
  core_ops::RecoveryState state{0, true, 3, 3, 0, false, 0, false};
  // The counterpart without a volume: "volume" is null and "voltail_rebuilt" is true in the golden
  // line.
  core_ops::RecoveryState hidden{std::nullopt, false, 0, 0, 0, true, 0, false};
  add("tested", json_out::run_finished(0, report(Op::Test, output::Tested{5, 0, {state, hidden}})));
  add("repaired", json_out::run_finished(0, report(Op::Repair, output::Repaired{{state}, 1})));
  add("undone", json_out::run_finished(0, report(Op::Undo, output::Undone{3, 1, 0})));
  // The summary comes from the fixture and does not follow the status, so the golden line has
  // "state":"cancelled" beside "cancelled":false.
  add("cancelled", json_out::run_finished(6, report(Op::Test, output::None{}, core_ops::status::Cancelled{})));
  // Failed is the one status with more than a state: its kind and its own notice go inside
  // "status", apart from the report's list of notices.
  core_ops::Report failed = report(Op::Extract, output::None{},
                                   core_ops::status::Failed{notice(LogLevel::Fatal, "error.damaged", "Archive is damaged"),
                                                            core_ops::FailKind::Damaged});
  // The fixture's report() leaves the notices empty, so this is the only golden report with an
  // element in "notices". It names an entry, while the notice of the status does not, which covers
  // both forms in one line.
  failed.notices.push_back(notice(LogLevel::Error, "error.entry", "Bad entry", "x/y.txt"));
  add("failed", json_out::run_finished(5, failed));
  // Values are in the order level, kind, notice, yet the line shows kind before level, since
  // members are sorted by name. The two issues keep the order of the vector.
  const std::vector<core_ops::plan::SpecIssue> issues = {
      {core_ops::plan::IssueLevel::Warn, core_ops::FailKind::Failed, notice(LogLevel::Warn, "warn.space", "Tight")},
      {core_ops::plan::IssueLevel::Block, core_ops::FailKind::WrongPassword,
       notice(LogLevel::Fatal, "error.password", "Wrong password", "a.kstx")}};
  add("plan_failed", json_out::plan_failed(4, issues));
  // An error before planning has no report: just the text and the code.
  add("fail", json_out::failure("Invalid value: dvdx", 2));
  return out;
}

// Looked up by name, so the order of the pairs does not matter. The raw strings end only at )j",
// which lets the JSON quotes stand without escapes. The line end is left out here and added in the
// comparison. The summary is the same in each report except for "op", so a change to summary() in
// the fixture or to the summary object touches each golden text that holds a report.
const std::pair<std::string_view, std::string_view> kGolden[] = {
    {"none",
     R"j({"exit":0,"report":{"notices":[],"op":"undo","output":{"kind":"none"},"status":{"state":"ok"},"summary":{"archive":"/data/a.kstx","bytes":2048,"cancelled":false,"duration_ms":15,"ended":1767268800000000000,"errors":0,"fatal":false,"folder":null,"interrupted":false,"log_error":null,"log_failures":0,"log_path":"/logs/2026-01-01/a�.jsonl","op":"undo","op_id":"20260101-120000-0001","processed":2,"quiet":false,"skipped":0,"warnings":0}}})j"},
    {"created",
     R"j({"exit":0,"report":{"notices":[],"op":"create","output":{"bytes":4096,"kind":"created","paths":["/data/a.001.kstx","/data/a.002.kstx"],"suggestions":[{"level":"info","msg_id":"suggest.mail","text":"Слишком велико для почты"}],"volumes":2},"status":{"state":"ok"},"summary":{"archive":"/data/a.kstx","bytes":2048,"cancelled":false,"duration_ms":15,"ended":1767268800000000000,"errors":0,"fatal":false,"folder":null,"interrupted":false,"log_error":null,"log_failures":0,"log_path":"/logs/2026-01-01/a�.jsonl","op":"create","op_id":"20260101-120000-0001","processed":2,"quiet":false,"skipped":0,"warnings":0}}})j"},
    {"extracted",
     R"j({"exit":0,"report":{"notices":[],"op":"extract","output":{"kind":"extracted","open_folder":true,"root":"/out/a","trash_archive":null},"status":{"state":"ok"},"summary":{"archive":"/data/a.kstx","bytes":2048,"cancelled":false,"duration_ms":15,"ended":1767268800000000000,"errors":0,"fatal":false,"folder":null,"interrupted":false,"log_error":null,"log_failures":0,"log_path":"/logs/2026-01-01/a�.jsonl","op":"extract","op_id":"20260101-120000-0001","processed":2,"quiet":false,"skipped":0,"warnings":0}}})j"},
    {"extracted_trash",
     R"j({"exit":0,"report":{"notices":[],"op":"extract","output":{"kind":"extracted","open_folder":false,"root":"/out/a","trash_archive":"/in/a.kstx"},"status":{"state":"ok"},"summary":{"archive":"/data/a.kstx","bytes":2048,"cancelled":false,"duration_ms":15,"ended":1767268800000000000,"errors":0,"fatal":false,"folder":null,"interrupted":false,"log_error":null,"log_failures":0,"log_path":"/logs/2026-01-01/a�.jsonl","op":"extract","op_id":"20260101-120000-0001","processed":2,"quiet":false,"skipped":0,"warnings":0}}})j"},
    {"list",
     R"j({"exit":1,"report":{"notices":[],"op":"list","output":{"entries":[{"kind":"file","mtime":1767225600000000000,"ok":true,"path":"dir/ok.txt","size":10,"stored":8},{"kind":"file","ok":false,"path":"bad�.bin","size":2000,"stored":0}],"kind":"list"},"status":{"state":"partial"},"summary":{"archive":"/data/a.kstx","bytes":2048,"cancelled":false,"duration_ms":15,"ended":1767268800000000000,"errors":0,"fatal":false,"folder":null,"interrupted":false,"log_error":null,"log_failures":0,"log_path":"/logs/2026-01-01/a�.jsonl","op":"list","op_id":"20260101-120000-0001","processed":2,"quiet":false,"skipped":0,"warnings":0}}})j"},
    {"info",
     R"j({"exit":0,"report":{"notices":[],"op":"info","output":{"creator":"kestrix 0.3.3","dirs":1,"encrypted":false,"entries":3,"files":2,"kind":"info","mode":"normal","parity_files":["/data/a.001.kstr"],"parity_total":2,"physical_bytes":0,"plain_bytes":100,"recovery_areas":0,"recovery_bytes":0,"redundant_volumes":true,"stored_bytes":0,"version":"1.0","volumes":1},"status":{"state":"ok"},"summary":{"archive":"/data/a.kstx","bytes":2048,"cancelled":false,"duration_ms":15,"ended":1767268800000000000,"errors":0,"fatal":false,"folder":null,"interrupted":false,"log_error":null,"log_failures":0,"log_path":"/logs/2026-01-01/a�.jsonl","op":"info","op_id":"20260101-120000-0001","processed":2,"quiet":false,"skipped":0,"warnings":0}}})j"},
    {"tested",
     R"j({"exit":0,"report":{"notices":[],"op":"test","output":{"bad":0,"entries":5,"kind":"tested","recovery":[{"damaged_blocks":3,"has_record":true,"rebuilt":false,"repaired_blocks":3,"unrecoverable_bytes":0,"voltail_rebuilt":false,"volume":0},{"damaged_blocks":0,"has_record":false,"rebuilt":false,"repaired_blocks":0,"unrecoverable_bytes":0,"voltail_rebuilt":true,"volume":null}]},"status":{"state":"ok"},"summary":{"archive":"/data/a.kstx","bytes":2048,"cancelled":false,"duration_ms":15,"ended":1767268800000000000,"errors":0,"fatal":false,"folder":null,"interrupted":false,"log_error":null,"log_failures":0,"log_path":"/logs/2026-01-01/a�.jsonl","op":"test","op_id":"20260101-120000-0001","processed":2,"quiet":false,"skipped":0,"warnings":0}}})j"},
    {"repaired",
     R"j({"exit":0,"report":{"notices":[],"op":"repair","output":{"kind":"repaired","recovery":[{"damaged_blocks":3,"has_record":true,"rebuilt":false,"repaired_blocks":3,"unrecoverable_bytes":0,"voltail_rebuilt":false,"volume":0}],"volumes_rebuilt":1},"status":{"state":"ok"},"summary":{"archive":"/data/a.kstx","bytes":2048,"cancelled":false,"duration_ms":15,"ended":1767268800000000000,"errors":0,"fatal":false,"folder":null,"interrupted":false,"log_error":null,"log_failures":0,"log_path":"/logs/2026-01-01/a�.jsonl","op":"repair","op_id":"20260101-120000-0001","processed":2,"quiet":false,"skipped":0,"warnings":0}}})j"},
    {"undone",
     R"j({"exit":0,"report":{"notices":[],"op":"undo","output":{"kept":0,"kind":"undone","removed":1,"restored":3},"status":{"state":"ok"},"summary":{"archive":"/data/a.kstx","bytes":2048,"cancelled":false,"duration_ms":15,"ended":1767268800000000000,"errors":0,"fatal":false,"folder":null,"interrupted":false,"log_error":null,"log_failures":0,"log_path":"/logs/2026-01-01/a�.jsonl","op":"undo","op_id":"20260101-120000-0001","processed":2,"quiet":false,"skipped":0,"warnings":0}}})j"},
    {"cancelled",
     R"j({"exit":6,"report":{"notices":[],"op":"test","output":{"kind":"none"},"status":{"state":"cancelled"},"summary":{"archive":"/data/a.kstx","bytes":2048,"cancelled":false,"duration_ms":15,"ended":1767268800000000000,"errors":0,"fatal":false,"folder":null,"interrupted":false,"log_error":null,"log_failures":0,"log_path":"/logs/2026-01-01/a�.jsonl","op":"test","op_id":"20260101-120000-0001","processed":2,"quiet":false,"skipped":0,"warnings":0}}})j"},
    {"failed",
     R"j({"exit":5,"report":{"notices":[{"entry":"x/y.txt","level":"error","msg_id":"error.entry","text":"Bad entry"}],"op":"extract","output":{"kind":"none"},"status":{"kind":"damaged","notice":{"level":"fatal","msg_id":"error.damaged","text":"Archive is damaged"},"state":"failed"},"summary":{"archive":"/data/a.kstx","bytes":2048,"cancelled":false,"duration_ms":15,"ended":1767268800000000000,"errors":0,"fatal":false,"folder":null,"interrupted":false,"log_error":null,"log_failures":0,"log_path":"/logs/2026-01-01/a�.jsonl","op":"extract","op_id":"20260101-120000-0001","processed":2,"quiet":false,"skipped":0,"warnings":0}}})j"},
    {"plan_failed",
     R"j({"exit":4,"issues":[{"kind":"failed","level":"warn","notice":{"level":"warn","msg_id":"warn.space","text":"Tight"}},{"kind":"wrong_password","level":"block","notice":{"entry":"a.kstx","level":"fatal","msg_id":"error.password","text":"Wrong password"}}]})j"},
    {"fail",
     R"j({"error":"Invalid value: dvdx","exit":2})j"},
};

TEST(JsonOut, LinesMatchTheirGoldenTexts) {
  const auto lines = json_lines();
  for (const auto& [name, line] : lines) {
    // Puts the sample's name into a failure message; the check below is one source line shared by
    // all samples.
    SCOPED_TRACE(name);
    // Stays empty when no pair has this name. The line is then compared with a bare line end and
    // fails, so a sample without a golden text is noticed.
    std::string_view golden;
    for (const auto& [key, text] : kGolden) {
      if (key == name) golden = text;
    }
    EXPECT_EQ(line, std::string(golden) + "\n");
  }
}

// A finished run written piece by piece is the same line, byte for byte: a listing (with notices,
// an empty listing, a name that is not UTF-8) and every other kind of output.
TEST(JsonOut, RunFinishedWrittenInPiecesIsTheSameLine) {
  // The third entry's name imitates the end of the pattern that write_run_finished() searches for.
  // Entries are written after that search, and the quote is escaped, so the name must pass through
  // unchanged in meaning.
  const auto list = output::List::of({{"dir/ok.txt", "file", 10, 8, 1767225600000000000, true},
                                      {"bad\xff.bin", "file", 2000, 0, std::nullopt, false},
                                      {"entries\":[]", "dir", 0, 0, std::nullopt, true}});
  core_ops::Report listed = report(Op::List, list, core_ops::status::Partial{});
  // The notice text is exactly the search pattern, and "notices" comes before "output" in the
  // line. Written as JSON it reads \"output\":{\"entries\":[], so the search must skip it; a match
  // here would put the entries into the notice.
  listed.notices.push_back(notice(LogLevel::Warn, "recovery.damaged", "\"output\":{\"entries\":[]", "0"));
  // The first two reports take the streaming path, with three entries and with none; the other two
  // hold no listing and are written whole in one go.
  const std::vector<core_ops::Report> reports = {
      listed, report(Op::List, output::List{}), report(Op::Undo, output::Undone{3, 1, 0}),
      report(Op::Test, output::None{}, core_ops::status::Cancelled{})};
  for (const auto& r : reports) {
    // A new stream for each report, as the comparison takes its entire text.
    StringStream out;
    ASSERT_TRUE(json_out::write_run_finished(out, 1, r));
    // The expected side builds the full tree in memory, so the test ties the streaming path to the
    // plain one and not to a fixed text.
    EXPECT_EQ(out.text(), json_out::line(json_out::run_finished(1, r)));
  }
}

// Python reads every line as JSON, and jq's sorted compact form of each is the line itself.
// (jq 1.6 holds numbers as doubles: the times above are whole seconds, which survive that.)
TEST(JsonOut, LinesAreSortedCompactJsonForPythonAndJq) {
  // The test depends on outside programs, so it is skipped, not failed, where one is missing. The
  // shell's "command -v" gives a nonzero status when jq is not on the path.
  if (!std::filesystem::exists("/usr/bin/python3") || std::system("command -v jq >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs /usr/bin/python3 and jq (tools/setup installs both)";
  }
  const sys::testing::TempDir dir;
  std::string all;
  for (const auto& [name, line] : json_lines()) all += line;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the programs below open it.
  std::ofstream(dir / "lines.jsonl", std::ios::binary) << all;
  const std::string file = (dir / "lines.jsonl").string();
  // The \n is a real line break by the time Python sees it: a for statement cannot follow "import"
  // after a semicolon on one line. A line that does not parse raises an exception and makes the
  // exit status nonzero. The encoding is named so that the result does not depend on the locale.
  EXPECT_EQ(std::system(("/usr/bin/python3 -c 'import json,sys\nfor l in open(sys.argv[1], encoding=\"utf-8\"): json.loads(l)' " + file).c_str()), 0);
  // -S sorts the members and -c drops the spaces, which is the form the lines must already have.
  // The times survive as doubles: near 1.77e18 neighbouring doubles are 256 apart, and 10^9, one
  // second in nanoseconds, is a multiple of 512. ASSERT stops here, because the next step reads
  // the output file.
  ASSERT_EQ(std::system(("jq -S -c . " + file + " > " + (dir / "sorted.jsonl").string()).c_str()), 0);
  std::ifstream in(dir / "sorted.jsonl", std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration. These iterators copy raw bytes and keep the line ends.
  const std::string sorted((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(sorted, all);
}

TEST(JsonOut, NoticeMembersAndOptionalValues) {
  // The inner notice() is the fixture's, which builds the struct; the outer one turns it into
  // JSON.
  const auto with_entry = json_out::line(json_out::notice(notice(LogLevel::Error, "k", "t", "e")));
  EXPECT_EQ(with_entry, "{\"entry\":\"e\",\"level\":\"error\",\"msg_id\":\"k\",\"text\":\"t\"}\n");
  const auto without = json_out::line(json_out::notice(notice(LogLevel::Info, "k", "t")));
  // A missing entry leaves the member out altogether, not "entry":null.
  EXPECT_EQ(without.find("entry"), std::string::npos);
  const auto issue = json_out::line(json_out::issue(
      {core_ops::plan::IssueLevel::Confirm, core_ops::FailKind::Declined, notice(LogLevel::Warn, "k", "t")}));
  EXPECT_EQ(issue, "{\"kind\":\"declined\",\"level\":\"confirm\",\"notice\":{\"level\":\"warn\",\"msg_id\":\"k\",\"text\":\"t\"}}\n");
  const auto extracted = json_out::line(json_out::output(output::Extracted{"/x", false, std::nullopt}));
  // Here absence is written as null, unlike the entry of a notice; readers may depend on either
  // form.
  EXPECT_NE(extracted.find("\"trash_archive\":null"), std::string::npos);
}

// fail() gives 2 in both modes; the flag decides where the text goes. With JSON the object goes to
// standard output and standard error stays empty; without it the bare text goes to standard error
// and standard output stays empty.
TEST(JsonOut, FailPrintsTheErrorObjectOnStandardOutput) {
  CapturedUi json("en", true);
  EXPECT_EQ(fail(true, json.ui, "Empty password"), 2);
  EXPECT_EQ(json.out.text(), "{\"error\":\"Empty password\",\"exit\":2}\n");
  EXPECT_EQ(json.err.text(), "");
  // A second captured interface, so that neither half sees the other's output.
  CapturedUi text;
  EXPECT_EQ(fail(false, text.ui, "Empty password"), 2);
  EXPECT_EQ(text.err.text(), "Empty password\n");
  EXPECT_EQ(text.out.text(), "");
}

}  // namespace
}  // namespace cli
