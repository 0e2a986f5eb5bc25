#include "app/backend/backend.hpp"
#include "app/backend/commands.hpp"
#include "app/backend/scan.hpp"
#include "app/backend/sinks.hpp"
#include "app/backend/test_support.hpp"

#include "core-log/time.hpp"
#include "embedded/defaults.hpp"
#include "embedded/messages_uk.hpp"
#include "foreign/adapter.hpp"
#include "sys/xattr.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace app::backend {
namespace {

namespace fs = std::filesystem;
namespace ev = model::event;
using core_ops::Op;
using core_ops::OpSpec;
using core_ops::testing::read_file;
using core_ops::testing::write_file;
using testing::Gate;
using testing::mode_of;
using testing::password;
using testing::Recorder;
using testing::StandIns;

// The English tables with the system opener replaced by `opener`.
registry::Registry with_opener(const std::string& opener) {
  // The defaults are patched as text before they are parsed, so the searched line must match their
  // spelling exactly, spaces and quotes included. The path goes between the quotes unescaped and
  // must therefore hold no quote or backslash.
  auto registry = core_ops::testing::registry_with(
      core_ops::testing::replaced(std::string(registry::embedded::defaults()), "open_with = [\"xdg-open\"]",
                                  "open_with = [\"" + opener + "\"]"),
      std::string(registry::embedded::messages_uk()));
  // Tests compare against literal English messages such as "Internal error", so the language is
  // fixed here and not left to the machine's locale.
  registry.localize("en");
  return registry;
}

// Every child of this process, zombies included.
std::vector<std::string> children() {
  std::vector<std::string> pids;
  // Linux lists children under the thread that started them, and the backend spawns openers from
  // threads of its own. Reading the main thread's list alone would miss those, so every task's
  // list is joined.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    for (std::string pid; in >> pid;) pids.push_back(pid);
  }
  return pids;
}

// Shared fixture: a temporary folder, a recording opener, a hand-driven clock and at most one
// running backend. Tests that need archive content call pack() first, then make_kstx(), then
// start().
class BackendCommands : public ::testing::Test {
 protected:
  // The members are already initialised when this body runs, so the paths can be used. The patched
  // opener setting has one element, which makes the target the script's first argument: opening
  // /t/readme.txt appends the line "/t/readme.txt" to the record.
  BackendCommands() {
    write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    fs::permissions(opener, fs::perms(0755));
  }

  // The environment of the backend, with the recording opener and foreign formats through the
  // helper built beside the tests.
  core_ops::Env env_with(const std::string& opener_path) const {
    // The adapter is built from this environment's registry, so it has to be made before the
    // environment is moved into with_foreign. When the helper has not been built, the environment
    // comes back without an adapter, which is enough for the tests on own archives.
    auto env = testing::test_env(dir.path(), clock, with_opener(opener_path));
    const fs::path helper = fs::path(KX_BIN_DIR) / "kestrix-foreign";
    if (fs::is_regular_file(helper)) {
      auto adapter = std::make_shared<const foreign::ForeignAdapter>(
          foreign::ForeignClient(helper, {}, core_fs::FsSettings::from_registry(env.registry)), env.registry);
      env = core_ops::Env::with_foreign(std::move(env), std::move(adapter));
    }
    return env;
  }

  Backend& start(std::optional<fs::path> preview_folder) {
    // The fixed number 4711 makes folder names predictable: the first extraction goes to
    // preview/4711-0, the next to preview/4711-1. Calling this again replaces the running backend,
    // while the recorder keeps the events of the earlier one.
    backend.emplace(env_with(opener.string()), recorder.emit(), std::nullopt, std::move(preview_folder),
                    testing::seams_of(stand_ins.dispatch(), 4711));
    return *backend;
  }
  Backend& start() { return start(preview); }

  // An own archive of the named items of `pack/`, each at the top.
  fs::path make_kstx(const std::string& name, const std::vector<std::string>& items,
                     model::SharedPassword secret = nullptr) {
    const auto env = env_with(opener.string());
    auto spec = *OpSpec::from_profile(Op::Create, env.registry, std::nullopt);
    for (const auto& item : items) spec.what.sources.push_back(dir.path() / "pack" / item);
    const auto archive = dir.path() / name;
    spec.deliver.target = archive;
    // The mode bits must be in the archive, or the check that an opened entry arrives without its
    // execute bits would prove nothing.
    spec.how.meta.unix_mode = true;
    if (secret) {
      spec.protect.password = std::move(secret);
      spec.protect.kdf_profile = "test";
    }
    auto planned = core_ops::plan::plan(std::move(spec), env);
    EXPECT_TRUE(planned.has_value());
    // An ASSERT macro returns without a value and cannot be used in a function that returns a
    // path. The early return keeps a failed plan from being dereferenced.
    if (!planned) return archive;
    QuietSink sink;
    EXPECT_TRUE(core_ops::plan::run(std::move(*planned), sink, core_ops::CancelToken()).ok());
    return archive;
  }

  // The contents have 13, 18, 2, 2 and 10 bytes, 45 in five files, and the estimate test expects
  // exactly that. A changed text or an added file has to be carried over to its Scanned
  // expectation.
  void pack() {
    fs::create_directories(dir.path() / "pack" / "docs");
    write_file(dir.path() / "pack" / "docs" / "readme.txt", "hello readme\n");
    // Stored with its execute bits, which an opened entry must not get back.
    fs::permissions(dir.path() / "pack" / "docs" / "readme.txt", fs::perms(0755));
    write_file(dir.path() / "pack" / "docs" / "run.sh", "#!/bin/sh\necho hi\n");
    fs::permissions(dir.path() / "pack" / "docs" / "run.sh", fs::perms(0755));
    write_file(dir.path() / "pack" / "invoice.pdf.exe", "MZ");
    // U+202E turns the direction of the text after it, so "fdp.txt" is displayed as "txt.pdf" and
    // the whole name looks like a PDF although it ends in .txt.
    write_file(dir.path() / "pack" / "invoice\u202Efdp.txt", "MZ");
    write_file(dir.path() / "pack" / "tool", "#!/bin/sh\n");
    fs::permissions(dir.path() / "pack" / "tool", fs::perms(0755));
  }

  // The lines the opener recorded once it has recorded `count` of them.
  std::vector<std::string> opened(std::size_t count) const {
    // The opener is a separate process that nothing here can wait for, so its file is polled. At
    // the deadline whatever was read is returned, perhaps fewer lines than asked for, which is why
    // callers assert the size before indexing.
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      lines = core_ops::testing::lines_of(record);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

  // Has to stay the first member: the three paths below are computed from it while the fixture is
  // being constructed, and members are initialised in declaration order.
  sys::testing::TempDir dir;
  fs::path preview = dir.path() / "data" / "preview";
  fs::path opener = dir.path() / "opener.sh";
  fs::path record = dir.path() / "opened.txt";
  // Shared with the environment. It moves only when told to, so a time taken by the backend can be
  // compared for equality.
  std::shared_ptr<core_log::testing::ManualClock> clock = std::make_shared<core_log::testing::ManualClock>(
      core_log::testing::at(2026, 3, 5, 7, 8, 1));
  Recorder recorder;
  StandIns stand_ins;
  std::optional<Backend> backend;
};

TEST_F(BackendCommands, OwnArchiveListInfoTestChecksumEstimateAndHistoryAnswerOnceEach) {
  pack();
  const auto archive = make_kstx("plain.kstx", {"docs", "invoice.pdf.exe"});
  start();
  backend->handle(model::effect::List{archive, nullptr});
  backend->handle(model::effect::Info{archive, nullptr});
  backend->handle(model::effect::Test{archive, nullptr});
  backend->handle(model::effect::Checksum{archive});
  backend->handle(model::effect::Estimate{dir.path() / "pack"});
  backend->handle(model::effect::History{});
  // The commands answer from their own threads in no fixed order, so the wait looks at the sum of
  // the final answers. TestProgress and Scanned are left out because they come in addition. A sum
  // of six could also hide one answer given twice and another missing, which the checks per type
  // below would reveal.
  ASSERT_TRUE(recorder.wait([](const std::vector<model::BackendEvent>& events) {
    return Recorder::of<ev::Listed>(events).size() + Recorder::of<ev::Info>(events).size() +
               Recorder::of<ev::Tested>(events).size() + Recorder::of<ev::Checksum>(events).size() +
               Recorder::of<ev::Estimated>(events).size() + Recorder::of<ev::History>(events).size() ==
           6;
  }));
  const auto events = recorder.events();

  const auto listed = Recorder::of<ev::Listed>(events);
  ASSERT_EQ(listed.size(), 1U);
  ASSERT_TRUE(listed[0].result.has_value()) << listed[0].result.error().text;
  EXPECT_EQ(listed[0].result->format, std::nullopt);
  std::vector<std::string> paths;
  for (const auto& entry : listed[0].result->entries) paths.push_back(entry.path);
  // Sorted because the order within the archive is not what is tested. The folder "docs" is an
  // entry of its own, which makes four rows for three files.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"docs", "docs/readme.txt", "docs/run.sh", "invoice.pdf.exe"}));

  const auto info = Recorder::of<ev::Info>(events);
  ASSERT_TRUE(info.at(0).result.has_value());
  EXPECT_FALSE(info[0].result->encrypted);
  EXPECT_EQ(info[0].result->files, 3U);

  // Progress first, then the one result with the time of its end.
  const auto tested = Recorder::of<ev::Tested>(events);
  ASSERT_EQ(tested.size(), 1U);
  ASSERT_TRUE(tested[0].result.has_value()) << tested[0].result.error();
  EXPECT_EQ(tested[0].result->damaged, 0U);
  EXPECT_EQ(tested[0].result->first_error, std::nullopt);
  // The total covers the three files; the folder entry that the listing shows is not counted.
  EXPECT_EQ(tested[0].total, 3U);
  EXPECT_EQ(tested[0].ended, core_log::time::unix_nanos(clock->now()));
  bool progress_before = false;
  // Stops at the Tested event, so progress that arrived only after the result would not satisfy
  // the check.
  for (const auto& event : events) {
    if (std::holds_alternative<ev::TestProgress>(event)) progress_before = true;
    if (std::holds_alternative<ev::Tested>(event)) break;
  }
  EXPECT_TRUE(progress_before);

  const auto checksum = Recorder::of<ev::Checksum>(events);
  ASSERT_EQ(checksum.size(), 1U);
  EXPECT_EQ(checksum[0].hex, sha256_file(archive));

  // The scan comes before the estimates; the wizard counts the folders below the source.
  const auto scanned = Recorder::of<ev::Scanned>(events);
  ASSERT_EQ(scanned.size(), 1U);
  EXPECT_EQ(scanned[0].source, dir.path() / "pack");
  // All five packed files count here, because the source is the folder and not the archive. The
  // scan meets two folders, pack and docs; taking away the source itself leaves 1.
  EXPECT_EQ(scanned[0].scan, (wizard::Scan{5, 1, 13 + 18 + 2 + 2 + 10}));
  const auto estimated = Recorder::of<ev::Estimated>(events);
  EXPECT_FALSE(estimated.at(0).estimates.empty());

  const auto history = Recorder::of<ev::History>(events);
  ASSERT_EQ(history.size(), 1U);
  ASSERT_FALSE(history[0].entries.empty());
  EXPECT_EQ(history[0].entries.front().op, "create");
}

// A preview is no operation the user ran: History never lists it as an extraction.
TEST_F(BackendCommands, PreviewsStayOutOfTheHistory) {
  pack();
  const auto archive = make_kstx("seen.kstx", {"docs"});
  start();
  backend->handle(model::effect::Preview{archive, "docs/readme.txt", nullptr});
  // The preview has to be finished before History is asked for. Both run on threads of their own,
  // and a history read too early could miss an extraction record and pass for the wrong reason.
  // The remaining "create" shows that recording does work.
  recorder.wait_for<ev::Preview>(1);
  backend->handle(model::effect::History{});
  const auto history = recorder.wait_for<ev::History>(1);
  std::vector<std::string> ops;
  for (const auto& item : history[0].entries) ops.push_back(item.op);
  EXPECT_EQ(ops, std::vector<std::string>{"create"});
}

TEST_F(BackendCommands, PasswordsDecideTheListingOfAnEncryptedArchive) {
  pack();
  // The entry names are protected along with the contents: without the password the listing itself
  // fails, not just a later extraction.
  const auto archive = make_kstx("secret.kstx", {"docs"}, password("correct horse"));
  start();
  backend->handle(model::effect::List{archive, nullptr});
  const auto without = recorder.wait_for<ev::Listed>(1);
  ASSERT_FALSE(without[0].result.has_value());
  EXPECT_EQ(without[0].result.error().kind, core_ops::FailKind::WrongPassword);

  backend->handle(model::effect::List{archive, password("correct horse")});
  // Waits for two because the refused listing is still recorded, so the new answer is at index 1.
  // Its three entries are docs and the two files in it.
  const auto with = recorder.wait_for<ev::Listed>(2);
  ASSERT_TRUE(with[1].result.has_value()) << with[1].result.error().text;
  EXPECT_EQ(with[1].result->entries.size(), 3U);
}

TEST_F(BackendCommands, AZipIsListedThroughTheHelperWithItsFormatName) {
  if (!fs::is_regular_file(fs::path(KX_BIN_DIR) / "kestrix-foreign")) GTEST_SKIP() << "no helper program built";
  const auto archive = dir.path() / "docs.zip";
  // The archive path travels as an argument of the script and not inside its text, so it needs
  // quoting for the shell alone.
  ASSERT_TRUE(sys::testing::command_output(
      "/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], \"w\"); "
      "z.writestr(\"docs/readme.txt\", \"hello\"); z.close()' " +
      sys::testing::shell_quote(archive.string())));
  start();
  backend->handle(model::effect::List{archive, nullptr});
  const auto listed = recorder.wait_for<ev::Listed>(1);
  ASSERT_TRUE(listed[0].result.has_value()) << listed[0].result.error().text;
  EXPECT_EQ(listed[0].result->format, "zip");
  ASSERT_FALSE(listed[0].result->entries.empty());
  // Looking at the last row leaves room for a row for the docs folder ahead of it, although the
  // zip was written with the file alone.
  EXPECT_EQ(listed[0].result->entries.back().path, "docs/readme.txt");

  // The same entry previews through the helper.
  backend->handle(model::effect::Preview{archive, "docs/readme.txt", nullptr});
  EXPECT_EQ(recorder.wait_for<ev::Preview>(1)[0].preview, (preview::Preview{preview::Text{"docs/readme.txt", "hello"}}));
}

TEST_F(BackendCommands, AQuickRunDeclinesWhatNeedsConfirmationAndABreakdownStillAnswers) {
  // The planner raises a Confirm issue but still returns a plan, so planning succeeds and the run
  // has to decide. The runner would finish without a failure, which means that Declined can come
  // only from the confirmation run_quick does not give.
  stand_ins.add("confirm.kstx",
                [](const OpSpec&, const core_ops::Env&, core_ops::PlanCtx& ctx) -> std::optional<core_ops::plan::PlanKind> {
                  ctx.issue(core_ops::plan::IssueLevel::Confirm, core_ops::FailKind::Declined, "confirm.overwrite",
                            {{"path", "x"}}, std::nullopt, "");
                  return core_ops::plan::PlanKind(core_ops::plan::kind::Undo{});
                },
                [](const OpSpec&, core_ops::plan::PlanKind&, const core_ops::Env&, core_ops::RunCtx& ctx) {
                  return ctx.finish(core_ops::output::None{});
                });
  // The exception leaves during planning, so there is no runner to supply.
  stand_ins.add("throws.kstx",
                [](const OpSpec&, const core_ops::Env&, core_ops::PlanCtx&) -> std::optional<core_ops::plan::PlanKind> {
                  throw std::runtime_error("planner broke");
                },
                nullptr);
  start();
  backend->handle(model::effect::List{dir.path() / "confirm.kstx", nullptr});
  const auto declined = recorder.wait_for<ev::Listed>(1);
  ASSERT_FALSE(declined[0].result.has_value());
  EXPECT_EQ(declined[0].result.error().kind, core_ops::FailKind::Declined);

  // The index is the event's position in the BackendEvent variant; list expects 0, the slot of
  // Listed. Reordering the variant's alternatives means changing these numbers.
  struct Case {
    const char* what;
    model::Effect effect;
    std::size_t index;
  };
  const auto broken = dir.path() / "throws.kstx";
  const Case cases[] = {
      {"list", model::effect::List{broken, nullptr}, 0},
      {"info", model::effect::Info{broken, nullptr}, 1},
      {"test", model::effect::Test{broken, nullptr}, 4},
      {"preview", model::effect::Preview{broken, "a.txt", nullptr}, 5},
      {"open", model::effect::OpenEntry{broken, "a.txt", nullptr}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases run one at a time: the count taken before the effect is the position at which its
    // answer must appear. Sending them together would mix up the answers.
    const std::size_t before = recorder.events().size();
    backend->handle(c.effect);
    ASSERT_TRUE(recorder.wait([&](const std::vector<model::BackendEvent>& events) { return events.size() > before; }));
    const auto answer = recorder.events().at(before);
    EXPECT_EQ(answer.index(), c.index);
  }
  // The declined listing was recorded earlier, so the last Listed belongs to the planner that
  // threw.
  const auto listed = Recorder::of<ev::Listed>(recorder.events());
  EXPECT_EQ(listed.back().result.error().text, "Internal error");
}

TEST_F(BackendCommands, AListingRunningAcrossALanguageSwitchKeepsItsLanguage) {
  Gate gate;
  // The gate holds the planner until after the switch, so the message is issued when the backend
  // already speaks the other language. English text can then come only from the environment copied
  // when the listing began.
  stand_ins.add("slow.kstx",
                [gate](const OpSpec&, const core_ops::Env&, core_ops::PlanCtx& ctx) -> std::optional<core_ops::plan::PlanKind> {
                  gate.pass();
                  ctx.issue(core_ops::plan::IssueLevel::Block, core_ops::FailKind::Failed, "ops.internal", {},
                            std::nullopt, "");
                  return std::nullopt;
                },
                nullptr);
  start();
  const auto slow = dir.path() / "slow.kstx";
  backend->handle(model::effect::List{slow, nullptr});
  backend->handle(model::effect::Language{"uk"});
  gate.open();
  EXPECT_EQ(recorder.wait_for<ev::Listed>(1)[0].result.error().text, "Internal error");
  // The gate stays open after the first release, so this listing goes straight through, now with a
  // copy taken after the switch.
  backend->handle(model::effect::List{slow, nullptr});
  const auto after = recorder.wait_for<ev::Listed>(2)[1].result.error().text;
  EXPECT_EQ(after, core_ops::testing::registry_in("uk").messages().text("ops.internal"));
  // Guards the comparison above: if the Ukrainian table lacked this message and gave the English
  // one, both sides would be equal and the switch would go untested.
  EXPECT_NE(after, "Internal error");
}

TEST_F(BackendCommands, PreviewsReadTheEntryItselfAndLeaveNoFolderBehind) {
  pack();
  const auto archive = make_kstx("docs.kstx", {"docs", "tool"});
  // The part before the dash is a process number. 99999999 lies above the highest number Linux
  // assigns, so it belongs to no running process, while process 1 exists for as long as the system
  // runs. The start may clear the first folder and must leave the second.
  fs::create_directories(preview / "99999999-0");
  fs::create_directories(preview / "1-0");
  write_file(preview / "99999999-0" / "left.txt", "of a dead process");
  write_file(preview / "1-0" / "kept.txt", "of a running one");
  start();
  EXPECT_FALSE(fs::exists(preview / "99999999-0"));
  EXPECT_TRUE(fs::exists(preview / "1-0" / "kept.txt"));

  backend->handle(model::effect::Preview{archive, "docs/readme.txt", nullptr});
  const auto first = recorder.wait_for<ev::Preview>(1);
  EXPECT_EQ(first[0].archive, archive);
  EXPECT_EQ(first[0].preview, (preview::Preview{preview::Text{"docs/readme.txt", "hello readme\n"}}));
  // This can be checked without waiting: preview_entry removes its folder as it returns, before
  // its result can be sent as an event.
  EXPECT_FALSE(fs::exists(preview / "4711-0"));
  EXPECT_EQ(mode_of(preview), 0700U);

  backend->handle(model::effect::Preview{archive, "docs/missing.txt", nullptr});
  backend->handle(model::effect::Preview{archive, "tool", nullptr});
  // The two previews run side by side and may answer in either order, so the loop accepts either
  // kind of refusal for both. The missing entry fails in extraction, which also exercises the
  // removal of a folder after a failure.
  const auto more = recorder.wait_for<ev::Preview>(3);
  for (const auto& answer : {more[1], more[2]}) {
    const auto* failed = std::get_if<preview::Failed>(&answer.preview);
    const auto* unsupported = std::get_if<preview::Unsupported>(&answer.preview);
    EXPECT_TRUE(failed != nullptr || unsupported != nullptr) << answer.preview.index();
  }
  EXPECT_FALSE(fs::exists(preview / "4711-1"));
  EXPECT_FALSE(fs::exists(preview / "4711-2"));

  // Without a preview folder there is nowhere to extract to.
  backend.reset();
  start(std::nullopt);
  backend->handle(model::effect::Preview{archive, "docs/readme.txt", nullptr});
  EXPECT_EQ(recorder.wait_for<ev::Preview>(4)[3].preview,
            (preview::Preview{preview::Failed{"docs/readme.txt", "Internal error"}}));
}

TEST_F(BackendCommands, OpeningAnEntryHandsItsPrivatePathToTheOpenerButNeverAProgram) {
  pack();
  const auto archive = make_kstx("mixed.kstx", {"docs", "invoice.pdf.exe", "invoice\u202Efdp.txt"});
  const std::string origin = "https://example.org/mixed.kstx";
  // Some file systems refuse user attributes. The result decides whether the mark on the extracted
  // file is checked, so the rest of the test still runs there.
  const bool marked = ::setxattr(archive.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0) == 0;
  start();

  backend->handle(model::effect::OpenEntry{archive, "docs/readme.txt", nullptr});
  const auto lines = opened(1);
  ASSERT_EQ(lines.size(), 1U);
  const fs::path path = lines[0];
  // A selected entry is placed at the top of its target, so the path has no docs folder in
  // between.
  EXPECT_EQ(path, preview / "4711-0" / "readme.txt");
  EXPECT_EQ(read_file(path), "hello readme\n");
  // The file was packed with mode 0755, so 0400 shows two things: the execute bits were not
  // restored and the write bit was taken away.
  EXPECT_EQ(mode_of(path), 0400U) << "read-only: an editor warns before saving into the preview folder";
  EXPECT_EQ(mode_of(preview / "4711-0"), 0700U);
  EXPECT_EQ(mode_of(preview), 0700U);
  if (!marked) GTEST_LOG_(INFO) << "this file system keeps no user attributes; the origin mark is not checked";
  if (marked) {
    const auto mark = sys::get_xattr(path, "user.xdg.origin.url");
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(std::string(mark->begin(), mark->end()), origin);
  }

  // An executable, a script and a name with a direction override never reach the opener.
  const auto env = backend->env_copy();
  const auto& messages = env.registry.messages();
  struct Case {
    std::string entry;
    std::string key;
  };
  const Case risky[] = {{"invoice.pdf.exe", "warn.name_executable"},
                        {"docs/run.sh", "warn.name_executable"},
                        {"invoice\u202Efdp.txt", "warn.name_control_chars"}};
  // Raised before each wait because earlier refusals stay recorded: the second case waits for two
  // OpenFailed events and reads the last.
  std::size_t answers = 0;
  for (const auto& c : risky) {
    SCOPED_TRACE(c.entry);
    backend->handle(model::effect::OpenEntry{archive, c.entry, nullptr});
    const auto failed = recorder.wait_for<ev::OpenFailed>(++answers);
    EXPECT_EQ(failed.back().failure.text, messages.render(c.key, {{"name", c.entry}}));
  }
  // No polling is needed here: a refused name is answered before anything is extracted or spawned,
  // so the record still holds the line of readme.txt alone.
  EXPECT_EQ(core_ops::testing::lines_of(record).size(), 1U);

  // The folder of an opened entry stays until the backend is dropped.
  EXPECT_TRUE(fs::exists(preview / "4711-0"));
  backend.reset();
  EXPECT_FALSE(fs::exists(preview / "4711-0"));
}

// An entry opened, edited and saved in its editor survives the clearing of the preview folder
// (another archive opened, the archive closed) and the window is told where it is; an opened
// entry left as it was goes with the clearing.
TEST_F(BackendCommands, AnOpenedEntryTheUserChangedIsKeptWhenThePreviewFolderIsCleared) {
  pack();
  const auto archive = make_kstx("docs.kstx", {"docs"});
  start();
  backend->handle(model::effect::OpenEntry{archive, "docs/readme.txt", nullptr});
  backend->handle(model::effect::OpenEntry{archive, "docs/run.sh", nullptr});  // refused: a program
  (void)recorder.wait_for<ev::OpenFailed>(1);
  backend->handle(model::effect::OpenEntry{archive, "docs/readme.txt", nullptr});
  const auto lines = opened(2);
  ASSERT_EQ(lines.size(), 2U);
  // Both lines name copies of the same entry with equal content, so it does not matter which
  // opener wrote first. What counts is that each open got its own folder, since clearing decides
  // folder by folder.
  const fs::path edited = lines[0];
  const fs::path untouched = lines[1];
  ASSERT_NE(edited.parent_path(), untouched.parent_path());
  // The editor saves anyway (after its read-only warning).
  fs::permissions(edited, fs::perms::owner_write, fs::perm_options::add);
  write_file(edited, "hello readme, with my edits\n");

  backend->handle(model::effect::ClearPreview{});
  // The refusal of run.sh was the first OpenFailed, so the notice about the kept file is the
  // second.
  const auto told = recorder.wait_for<ev::OpenFailed>(2);
  const auto env = backend->env_copy();
  EXPECT_EQ(told.back().failure.text,
            env.registry.messages().render("ui.open_kept", {{"path", registry::display_path(edited)}}));
  EXPECT_EQ(read_file(edited), "hello readme, with my edits\n");
  EXPECT_FALSE(fs::exists(untouched.parent_path()));

  // Nor does the end of the backend remove it, and it is named only once.
  backend->handle(model::effect::ClearPreview{});
  backend.reset();
  EXPECT_EQ(read_file(edited), "hello readme, with my edits\n");
  // Still the refusal and one notice: neither the second clearing nor the end of the backend added
  // another.
  EXPECT_EQ(Recorder::of<ev::OpenFailed>(recorder.events()).size(), 2U);
}

TEST_F(BackendCommands, AnOpenerThatCannotStartAnswersAndFiftyOpensLeaveNoZombie) {
  backend.emplace(env_with((dir.path() / "no-such-opener").string()), recorder.emit(), std::nullopt, preview,
                  testing::seams_of(stand_ins.dispatch(), 4711));
  backend->handle(model::effect::OpenPath{"some file.txt"});
  const auto failed = recorder.wait_for<ev::OpenFailed>(1);
  // The message shows the path as it was given, although the opener would have been handed its
  // absolute form.
  EXPECT_EQ(failed[0].failure.text, "Couldn't open: some file.txt");
  EXPECT_EQ(failed[0].failure.kind, core_ops::FailKind::Failed);

  backend.reset();
  backend.emplace(env_with("/bin/true"), recorder.emit(), std::nullopt, preview,
                  testing::seams_of(stand_ins.dispatch(), 4711));
  for (int i = 0; i < 50; ++i) backend->handle(model::effect::OpenPath{dir.path()});
  // Every opener ends at once and its reaper collects it: no child is left, dead or alive.
  const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
  // Reaping happens on detached threads that cannot be joined from here, so the child list is
  // polled until it is empty or the deadline has passed.
  while (!children().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(children().empty());
  // The one failure is left from the first backend; none of the fifty opens added to it.
  EXPECT_EQ(Recorder::of<ev::OpenFailed>(recorder.events()).size(), 1U);
}

TEST_F(BackendCommands, SavingProfilesThatCannotBeWrittenSaysSo) {
  start();
  // A regular file in the place of the parent folder makes the write fail for every user.
  // Permission bits would not do, since a test run as root ignores them.
  write_file(dir.path() / "blocker", "a file where a folder should be");
  const auto path = dir.path() / "blocker" / "profiles.toml";
  backend->set_profiles_path(path);
  backend->handle(model::effect::SaveProfiles{core_ops::UserProfiles()});
  const auto failed = recorder.wait_for<ev::OpenFailed>(1);
  EXPECT_EQ(failed[0].failure.text, "Can't access: " + path.string());

  // A path that can be written answers nothing.
  backend->set_profiles_path(dir.path() / "config" / "profiles.toml");
  backend->handle(model::effect::SaveProfiles{core_ops::UserProfiles()});
  // Looked for as soon as handle returns, with no wait: saving has to be complete by then, and
  // moving it to a background thread would break this check.
  EXPECT_TRUE(fs::exists(dir.path() / "config" / "profiles.toml"));
  EXPECT_EQ(recorder.events().size(), 1U);
}

}  // namespace
}  // namespace app::backend
