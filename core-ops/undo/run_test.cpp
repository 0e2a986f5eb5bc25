/*
 * Checks undo from end to end, and the building of its entry list and the reading of its marker on
 * their own. A test sets up real files in a scratch `World`, journals them with helpers that mimic
 * an operation, may change the tree behind undo's back, then calls `World::undo` and compares
 * counts, status, log records and what is left on disk. The `Journal` has to go out of scope
 * before undo runs, hence the inner blocks: a journal that is still locked is not taken back.
 * `RunSeams` puts read errors, newcomers and cancels at exact points of a run. Checks that need
 * b3sum, bsdtar or strace are left out where the tool is missing.
 */
#include "core-ops/undo/run.hpp"

#include "core-crypto/hash.hpp"
#include "core-log/test_support.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/test_support.hpp"
#include "core-ops/util.hpp"
#include "sys/status.hpp"
#include "sys/unique_fd.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace core_ops::output {
// GoogleTest finds a printer through the namespace of the type's own declaration, so this one sits
// in `output`; in `undo`, where the type is known by the alias `Counts`, it would not be found.
void PrintTo(const Undone& counts, std::ostream* out) {
  *out << "{restored " << counts.restored << ", removed " << counts.removed << ", kept " << counts.kept << "}";
}
}  // namespace core_ops::output

namespace core_ops::undo {

// Shows an entry as the journal line it stands for, so a failed list comparison reads like the
// journal itself; an entry that cannot be encoded prints as "?".
void PrintTo(const Entry& entry, std::ostream* out) {
  auto text = encode_line(Line{entry.seq, entry.state, entry.action});
  *out << (text ? *text : "?");
}

namespace {

namespace fs = std::filesystem;
using core_log::LogStep;
using Json = nlohmann::json;
using sys::testing::shell_quote;
using testing::read_file;
using testing::write_file;

// Agrees with the world below: its clock starts at 2026-03-05 07:08:01 and its log process is
// given the number 812.
constexpr std::string_view kJournalName = "20260305T070801Z-812-1";

using core_ops::testing::set_mtime;

// Gives the hash as hex text, the form in which the journal keeps it, so a done line written here
// can match what undo computes from the file.
std::string hash_of(std::string_view bytes) {
  return util::hex(core_crypto::hash::hash(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

// Journals a new file the way extraction does: written in full first, the intent with its
// identity just before it takes its place, then the done line with its state and (optionally)
// its hash.
void journal_new_file(Journal& journal, const fs::path& path, std::string_view bytes, bool hashed = true) {
  // The file has to exist before the intent is written, because its device and inode numbers go
  // into that intent.
  write_file(path, bytes);
  const auto state = file_state(path);
  ASSERT_TRUE(state);
  // Size 0 with no time and no hash marks these as not known yet; the done line further down
  // supplies them under the same number.
  auto seq = journal.intent(CreatedFile{path, 0, {}, {}, state->dev, state->ino});
  ASSERT_TRUE(seq);
  // Size and time come from the state read after writing, so an untouched file matches exactly.
  // Without a hash, undo has just size, time and identity to judge by.
  const CreatedFile done{path,  state->size, state->mtime, hashed ? std::optional(hash_of(bytes)) : std::nullopt,
                         state->dev, state->ino};
  // A failed ASSERT returns from this helper alone, not from the test that called it; callers that
  // must stop have to ask for fatal failures themselves.
  ASSERT_TRUE(journal.write_line({*seq, LineState::Done, done}));
}

// The intent of a file whose creation never finished: with its identity (as extraction writes
// it), or without (as an older writer did before creating the file).
void journal_bare_file(Journal& journal, const fs::path& path, std::string_view bytes, bool identity) {
  write_file(path, bytes);
  const auto state = file_state(path);
  ASSERT_TRUE(state);
  // No done line follows, so the entry stays in the intent state. Undo then has nothing but the
  // identity to recognise the file by, and without one it must keep the file.
  auto seq = journal.intent(identity ? CreatedFile{path, 0, {}, {}, state->dev, state->ino}
                                     : CreatedFile{path, 0, {}, {}, {}, {}});
  ASSERT_TRUE(seq);
}

// The intent goes first and the folder second, so a run that dies in between leaves a record of
// what it was about to make. Both lines share one number.
void journal_dir(Journal& journal, const fs::path& path) {
  auto seq = journal.intent(CreatedDir{path});
  ASSERT_TRUE(seq);
  fs::create_directory(path);
  ASSERT_TRUE(journal.write_line({*seq, LineState::Done, CreatedDir{path}}));
}

// The target is stored as the text given and need not exist; undo can tell a retargeted link by
// comparing that text.
void journal_link(Journal& journal, const fs::path& path, const fs::path& target) {
  auto seq = journal.intent(CreatedLink{path, target});
  ASSERT_TRUE(seq);
  fs::create_symlink(target, path);
  ASSERT_TRUE(journal.write_line({*seq, LineState::Done, CreatedLink{path, target}}));
}

// Puts another file at `path` with a new inode (made beside it first, then moved over).
void replace_file(const fs::path& path, std::string_view bytes) {
  // Both files exist at once until the rename, so their inodes must differ. Removing the old file
  // first would let the file system hand the same inode number out again, and the identity check
  // would then see no change.
  const fs::path other = path.string() + ".other";
  write_file(other, bytes);
  fs::rename(other, path);
}

// Keeps every notice the run shows.
class RecordingSink final : public EventSink {
 public:
  // The event carries a mere reference to the notice, so a copy is stored; the lock covers events
  // that arrive from different threads.
  void event(const Event& event) override {
    if (const auto* notice = std::get_if<std::reference_wrapper<const Notice>>(&event)) {
      const std::lock_guard lock(mutex_);
      notices_.push_back(notice->get());
    }
  }

 private:
  std::mutex mutex_;
  std::vector<Notice> notices_;
};

// A scratch folder with a target folder, an undo folder and logs, and the runs of undo in it.
class World {
 public:
  // The folders may exist already: a second world on the same base takes up the files and journals
  // left there, which the traced test relies on. The journal folder is set here but not created.
  explicit World(fs::path base) : base_(std::move(base)) {
    env.log_root = base_ / "logs";
    env.undo_dir = base_ / "undo";
    fs::create_directories(target);
  }

  // Throws where a test would use ASSERT, since that macro needs a function returning void;
  // GoogleTest reports the exception as a failure of the test. The journal stays locked as long as
  // the returned object lives.
  Journal begin(std::string_view name = kJournalName) {
    auto journal = Journal::begin(env, name);
    if (!journal) throw std::runtime_error(journal.error().message());
    return std::move(*journal);
  }
  // A journal that leaves the older ones in place.
  Journal begin_keeping(std::string_view name) {
    auto settings = settings_of(env);
    // Room for five journals, more than the two that a test makes, so beginning the second does
    // not push out the first.
    settings.depth = 5;
    auto journal = Journal::begin(*env.undo_dir, settings, name, 0);
    if (!journal) throw std::runtime_error(journal.error().message());
    return std::move(*journal);
  }
  // Needs `env.undo_dir` to be set; a test that resets it must not call this or `stash`
  // afterwards.
  fs::path journal_file(std::string_view name = kJournalName) const {
    return *env.undo_dir / std::string(name) / "journal.jsonl";
  }
  fs::path stash(std::string_view name = kJournalName) const { return *env.undo_dir / std::string(name) / "stash"; }

  // Plans and runs undo; `run` stands in for the built-in run when given.
  Report undo(const RunSeams* seams = nullptr, CancelToken cancel = {}) {
    // Takes a complete spec from the create operation and switches just the operation to undo, so
    // the rest of the spec has valid settings.
    OpSpec spec = *OpSpec::from_profile(Op::Create, env.registry, std::nullopt);
    spec.op = Op::Undo;
    auto dispatch = plan::Dispatch::built_in();
    if (seams != nullptr) {
      // Holds the seams by pointer, so the caller's `RunSeams` must live until the run below
      // returns. The cancelled case is asked before the finish, because an outcome carries counts
      // in both cases and would otherwise be reported as a completed run.
      dispatch.runner = [seams](const OpSpec&, plan::PlanKind&, const Env& run_env, RunCtx& ctx) {
        auto undone = run(run_env, ctx, *seams);
        if (!undone) return ctx.fail(LogStep::Run, undone.error(), output::None{});
        if (undone->cancelled) return ctx.cancelled(undone->counts);
        return ctx.finish(undone->counts);
      };
    }
    auto planned = plan::plan(std::move(spec), env, std::move(dispatch));
    // A plan that fails is a broken setup, not a result to compare, so it throws instead of
    // returning a report.
    if (!planned) throw std::runtime_error("undo did not plan");
    clock->advance(std::chrono::seconds(1));  // each run its own log file
    return plan::run(std::move(*planned), sink, std::move(cancel));
  }

  // The log records of a run, one per line.
  static std::vector<Json> records(const Report& report) {
    // A report without a log gives an empty list, while a line that is not JSON throws and fails
    // the test. The order is that of the log, which lets callers compare the order in which
    // entries were taken back.
    std::vector<Json> records;
    if (!report.log_path()) return records;
    for (const auto& line : core_log::testing::read_lines(*report.log_path())) records.push_back(Json::parse(line));
    return records;
  }
  // "<msg_id> <entry relative to the target>" of the records with an entry; raw records as
  // "raw:<label> <text>".
  std::vector<std::string> record_keys(const Report& report) const {
    std::vector<std::string> keys;
    for (const auto& record : records(report)) {
      const std::string id = record.value("msg_id", "");
      // Keeps raw records that carry text and whose label ends in "journal", such as a damaged
      // line; other raw records, like the empty one a cancel leaves, do not disturb the expected
      // lists.
      if (id == "log.raw" && record.value("raw", "") != "" && record.value("msg", "").ends_with("journal")) {
        keys.push_back("raw:journal " + record.value("raw", ""));
      } else if (record.contains("entry") && record["entry"].is_string()) {
        // The relative path is worked out from the text alone, so it also works for entries that
        // undo has just removed: target "/s/t" and entry "/s/t/a.txt" give "a.txt".
        keys.push_back(id + " " + fs::path(record["entry"].get<std::string>()).lexically_relative(target).string());
      }
    }
    return keys;
  }

  fs::path base_;
  // Built from `base_`, and members are initialised in the order they are declared, so `base_` has
  // to stay above it.
  fs::path target = base_ / "t";
  // Shared with the log process inside `env`, so advancing it here moves the time that the next
  // run sees. It must be declared before `env`, whose initialiser uses it.
  std::shared_ptr<core_log::testing::ManualClock> clock =
      std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5, 7, 8, 1));
  Env env = Env::create(testing::registry_in("en"), "0.3.3",
                        std::make_shared<core_log::LogProcess>(clock, 812, core_log::testing::no_env()));
  RecordingSink sink;
};

// Null when the report holds another output, as after a failed run, so tests assert on it before
// reading. The pointer leads into the report and is good just as long as that report lives.
const Counts* counts_of(const Report& report) { return std::get_if<output::Undone>(&report.output); }

// Empty text when the run did not fail; tests stream it into their assertions so that an
// unexpected failure names its message id.
std::string failed_msg(const Report& report) {
  const auto* failed = std::get_if<status::Failed>(&report.status);
  return failed == nullptr ? "" : failed->notice.msg_id;
}

// The tree under `folder` as bsdtar's mtree lines: type, mode, size, digest and link target.
std::optional<std::string> mtree_of(const fs::path& folder) {
  // Modification times are not among the chosen fields, so two equal results mean the same names,
  // types, modes, sizes, contents and link targets, not the same times. Without a result, callers
  // take bsdtar as not installed.
  return sys::testing::command_output("bsdtar -cf - --format=mtree --options='!all,type,mode,size,sha256,link' -C " +
                                      shell_quote(folder.string()) + " .");
}

// ---------------------------------------------------------------------------------------------
// The entry list

TEST(UndoEntries, IntentsDoneLinesAmendmentsAndClosings) {
  // One file at three stages of knowledge: just its path, then with device 7 and inode 9, then
  // complete with size, time and a 64-digit hash.
  const CreatedFile bare{"/t/a", 0, {}, {}, {}, {}};
  const CreatedFile known{"/t/a", 0, {}, {}, 7, 9};
  const CreatedFile written{"/t/a", 5, 11, std::string(64, 'a'), 7, 9};
  struct Case {
    std::string name;
    std::vector<Line> lines;
    std::vector<Entry> entries;
  };
  // A done line without an action drops an entry that is still an intent, so in the third case
  // number 2 goes and the folder under number 1 stays. In the fourth, number 1 is already done and
  // the late closing must leave it alone. Lines whose number has no intent add nothing.
  const std::vector<Case> cases = {
      {"intent then done", {{1, LineState::Intent, bare}, {1, LineState::Done, written}}, {{written, 1, LineState::Done}}},
      {"amended intent replaces the action",
       {{1, LineState::Intent, bare}, {1, LineState::Intent, known}},
       {{known, 1, LineState::Intent}}},
      {"closed intent is dropped",
       {{1, LineState::Intent, CreatedDir{"/t/d"}}, {2, LineState::Intent, bare}, {2, LineState::Done, std::nullopt}},
       {{CreatedDir{"/t/d"}, 1, LineState::Intent}}},
      {"closing a finished change changes nothing",
       {{1, LineState::Intent, bare}, {1, LineState::Done, written}, {1, LineState::Done, std::nullopt}},
       {{written, 1, LineState::Done}}},
      {"done line without intent and marker ignored",
       {{4, LineState::Done, written}, {0, LineState::Undone, std::nullopt}, {3, LineState::Undone, bare}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts empty for each case, since what a line does depends on the entries that earlier lines
    // left in the list.
    std::vector<Entry> entries;
    for (const auto& line : c.lines) add_line(entries, line);
    EXPECT_EQ(entries, c.entries);
  }
}

// ---------------------------------------------------------------------------------------------
// Picking a journal

TEST(UndoPick, UndoneOrUnreadable) {
  sys::testing::TempDir dir;
  // Written by hand instead of through a `Journal`, so that the cases can put lines in an order,
  // or with damage, that a normal run does not produce.
  const std::string intent = R"({"seq":1,"state":"intent","action":{"action":"created_dir","path":"/t/d"}})";
  const std::string marker = R"({"seq":0,"state":"undone"})";
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    bool expected;
  };
  // The two damaged cases differ on purpose. "garbage" is readable text that is no journal line,
  // so reading goes on and finds the marker behind it; bytes that are not UTF-8 end the reading,
  // and the marker behind them does not count. The garbage case also ends without a newline, so a
  // marker on an unterminated last line counts, as does one followed by a carriage return.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, true},
      {"open journal", intent + "\n", false},
      {"marker, then more lines", intent + "\n" + marker + "\n" + intent + "\n", true},
      {"marker after a damaged line", "garbage\n" + marker, true},
      {"marker after a line that is not UTF-8", "\xff\xfe\n" + marker + "\n", false},
      {"marker with a carriage return", marker + "\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / testing::replaced(c.name, " ", "_");
    if (c.text) write_file(file, *c.text);
    EXPECT_EQ(undone_or_unreadable(file), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Taking back one journal

struct WalkCase {
  std::string name;
  // Runs while the journal is open and locked; its ASSERTs leave just this function, so the test
  // checks for fatal failures after it.
  std::function<void(World&, Journal&)> journal;
  // May be null, meaning that nobody touched the tree between the operation and its undo.
  std::function<void(World&)> change;  // what others did after the operation
  Counts counts;
  // In the order undo reports them, newest change first.
  std::vector<std::string> records;  // "<msg_id> <path in the target>" and raw "journal" records
  std::function<void(World&)> check;
};

// In the expected counts the three numbers are restored, removed and kept, in that order.
std::vector<WalkCase> walk_cases() {
  return {
      {"overwrite then create",
       [](World& w, Journal& j) {
         // Stashing moves the old file away, which frees the name for the new one. Undo walks back
         // in the opposite order: the new "a.txt" is removed first, and just then is the place
         // free for the old one, hence one restored and one removed.
         write_file(w.target / "a.txt", "old");
         ASSERT_EQ(j.stash(w.target / "a.txt").outcome, StashOutcome::Journalled);
         journal_new_file(j, w.target / "a.txt", "new");
       },
       nullptr,
       {1, 1, 0},
       {"ops.undo_removed a.txt", "ops.undo_restored a.txt"},
       [](World& w) {
         EXPECT_EQ(read_file(w.target / "a.txt"), "old");
         EXPECT_FALSE(fs::exists(w.stash())) << "the emptied stash goes";
       }},
      {"the new file edited",
       [](World& w, Journal& j) {
         write_file(w.target / "a.txt", "old");
         ASSERT_EQ(j.stash(w.target / "a.txt").outcome, StashOutcome::Journalled);
         journal_new_file(j, w.target / "a.txt", "new");
       },
       [](World& w) { std::ofstream(w.target / "a.txt", std::ios::app) << " and edited"; },
       {0, 0, 2},
       {"ops.undo_changed a.txt", "ops.undo_changed a.txt"},
       [](World& w) {
         // One path, kept twice: the edited file no longer matches its done line and stays, and
         // because it still takes up the place, the old file cannot come back. Its bytes must
         // survive in the stash, under the name "1".
         EXPECT_EQ(read_file(w.target / "a.txt"), "new and edited");
         EXPECT_EQ(read_file(w.stash() / "1"), "old");
       }},
      {"same bytes with a new time",
       [](World& w, Journal& j) { journal_new_file(j, w.target / "b.txt", "same"); },
       [](World& w) { set_mtime(w.target / "b.txt", 1'000'000'000); },
       {0, 0, 1},
       {"ops.undo_changed b.txt"},
       [](World& w) { EXPECT_TRUE(fs::exists(w.target / "b.txt")); }},
      {"same bytes and time, but another file",
       [](World& w, Journal& j) {
         journal_new_file(j, w.target / "b.txt", "same");
         set_mtime(w.target / "b.txt", 2'000'000'000);
         // The done line written again with this time, so only the identity differs.
         const auto state = file_state(w.target / "b.txt");
         // Number 1 is the one the helper's intent received, the first of this journal, and 4 is
         // the length of "same".
         ASSERT_TRUE(j.write_line({1, LineState::Done,
                                   CreatedFile{w.target / "b.txt", 4, state->mtime, hash_of("same"), state->dev,
                                               state->ino}}));
       },
       [](World& w) {
         // Length, time and hash all equal the journalled ones after these two steps; the inode
         // alone gives the newcomer away.
         replace_file(w.target / "b.txt", "same");
         set_mtime(w.target / "b.txt", 2'000'000'000);
       },
       {0, 0, 1},
       {"ops.undo_changed b.txt"},
       [](World& w) { EXPECT_TRUE(fs::exists(w.target / "b.txt")); }},
      {"null hash removed when length and time match",
       [](World& w, Journal& j) { journal_new_file(j, w.target / "c.txt", "unhashed", false); },
       nullptr,
       {0, 1, 0},
       {"ops.undo_removed c.txt"},
       [](World& w) { EXPECT_FALSE(fs::exists(w.target / "c.txt")); }},
      {"created folders: one got a new file, one stayed empty",
       [](World& w, Journal& j) {
         journal_dir(j, w.target / "full");
         journal_dir(j, w.target / "empty");
       },
       [](World& w) { write_file(w.target / "full" / "new.txt", "x"); },
       {0, 1, 1},
       {"ops.undo_changed full"},
       [](World& w) {
         // The folder with a foreign file in it stays and is the single kept item. The empty one
         // is counted as removed, but the expected records show no entry for it.
         EXPECT_TRUE(fs::exists(w.target / "full" / "new.txt"));
         EXPECT_FALSE(fs::exists(w.target / "empty"));
       }},
      {"links: one retargeted, one replaced by a file, one unchanged",
       [](World& w, Journal& j) {
         // The targets do not exist, so undo must look at the link itself and not through it. The
         // text "x/../a" would be shortened to "a" by a normalising comparison and then no longer
         // equal the journalled target.
         journal_link(j, w.target / "moved", "a");
         journal_link(j, w.target / "replaced", "a");
         journal_link(j, w.target / "same", "x/../a");
       },
       [](World& w) {
         fs::remove(w.target / "moved");
         fs::create_symlink("b", w.target / "moved");
         fs::remove(w.target / "replaced");
         write_file(w.target / "replaced", "a file now");
       },
       {0, 1, 1},
       {"ops.undo_removed same", "ops.undo_changed moved"},
       [](World& w) {
         // Three links but two counts: the retargeted one is kept with a warning and the unchanged
         // one removed, while the name that now holds a plain file is left alone without a count
         // or a record.
         EXPECT_EQ(fs::read_symlink(w.target / "moved"), "b");
         EXPECT_EQ(read_file(w.target / "replaced"), "a file now");
         EXPECT_FALSE(fs::is_symlink(w.target / "same"));
       }},
      {"a created file under a link is judged as the link",
       [](World& w, Journal& j) { journal_new_file(j, w.target / "f.txt", "mine", false); },
       [](World& w) {
         // Holds the same four bytes as the journalled file, so a check that followed the link
         // would find the right length and contents. Judged as a link, the place has changed and
         // is kept.
         write_file(w.target / "elsewhere", "mine");
         fs::remove(w.target / "f.txt");
         fs::create_symlink("elsewhere", w.target / "f.txt");
       },
       {0, 0, 1},
       {"ops.undo_changed f.txt"},
       [](World& w) { EXPECT_EQ(read_file(w.target / "elsewhere"), "mine"); }},
      // The faults: files this operation never made, and a stash entry without its done line.
      {"closed intent whose path holds another process's file",
       [](World& w, Journal& j) {
         write_file(w.target / "theirs.txt", "someone else's");
         // The intent has no identity and is closed at once, as happens when creating the file
         // fails on a taken name. Closing drops the entry, so the other file is neither removed
         // nor even counted as kept.
         auto seq = j.intent(CreatedFile{w.target / "theirs.txt", 0, {}, {}, {}, {}});
         ASSERT_TRUE(seq);
         ASSERT_TRUE(j.close(*seq));  // create-new failed: the name was taken
       },
       nullptr,
       {0, 0, 0},
       {},
       [](World& w) { EXPECT_EQ(read_file(w.target / "theirs.txt"), "someone else's"); }},
      {"bare intent without identity",
       [](World& w, Journal& j) { journal_bare_file(j, w.target / "partial", "half", false); },
       nullptr,
       {0, 0, 1},
       {"ops.undo_changed partial"},
       [](World& w) { EXPECT_TRUE(fs::exists(w.target / "partial")); }},
      {"bare intent whose file has another inode",
       [](World& w, Journal& j) { journal_bare_file(j, w.target / "partial", "half", true); },
       [](World& w) { replace_file(w.target / "partial", "put there later"); },
       {0, 0, 1},
       {"ops.undo_changed partial"},
       [](World& w) { EXPECT_EQ(read_file(w.target / "partial"), "put there later"); }},
      {"bare intent whose identity matches",
       [](World& w, Journal& j) { journal_bare_file(j, w.target / "partial", "half", true); },
       nullptr,
       {0, 1, 0},
       {"ops.undo_removed partial"},
       [](World& w) { EXPECT_FALSE(fs::exists(w.target / "partial")); }},
      {"garbage line in the middle",
       [](World& w, Journal& j) {
         journal_dir(j, w.target / "d1");
         // A second descriptor in append mode puts the bad line right behind the lines of "d1".
         // The journal's lock does not hinder it, since flock binds only those who ask for the
         // lock. The count 10 is nine characters plus the newline.
         const int fd = ::open(w.journal_file().c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "{not json\n", 10), 10);
         ::close(fd);
         journal_dir(j, w.target / "d2");
       },
       nullptr,
       {0, 2, 0},
       {"raw:journal {not json"},
       [](World& w) { EXPECT_FALSE(fs::exists(w.target / "d1")); }},
  };
}

TEST(UndoRun, TakesBackWhatNobodyChanged) {
  for (const auto& c : walk_cases()) {
    SCOPED_TRACE(c.name);
    sys::testing::TempDir dir;
    World world(dir.path());
    {
      // The block ends the journal's life, and with it the lock, before undo runs.
      auto journal = world.begin();
      c.journal(world, journal);
      // An ASSERT that failed inside the case's function has returned from there alone; without
      // this check undo would run on a half-made journal and report misleading failures.
      if (::testing::Test::HasFatalFailure()) return;
    }
    if (c.change) c.change(world);
    const auto report = world.undo();
    const auto* counts = counts_of(report);
    ASSERT_NE(counts, nullptr) << failed_msg(report);
    EXPECT_EQ(*counts, c.counts);
    // Kept items do not spoil the status: a changed file is a warning, and the run still ends
    // well.
    EXPECT_TRUE(std::holds_alternative<status::Ok>(report.status));
    EXPECT_EQ(world.record_keys(report), c.records);
    c.check(world);
    // The marker is the journal's last line.
    const auto lines = core_log::testing::read_lines(world.journal_file());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), R"({"seq":0,"state":"undone"})");
  }
}

TEST(UndoRun, StashedFileWithoutItsDoneLineComesBack) {
  sys::testing::TempDir dir;
  World world(dir.path());
  const fs::path file = world.target / "precious.bin";
  std::string bytes(200'000, '\0');
  // 131 and 251 have no common factor, so the pattern repeats after 251 bytes and runs through
  // zero bytes too; lost, cut or shifted pieces would show up in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
  write_file(file, bytes);
  // Taken before the file is moved away; empty when b3sum cannot be run, and then the bytes alone
  // are compared.
  const auto before = sys::testing::command_output("b3sum --no-names " + shell_quote(file.string()));
  {
    Seams seams;
    // Lets the intent through and fails the done line, which leaves the state of a run that died
    // between moving the file and recording it: the file is in the stash and the journal holds
    // just its intent. Undo has to restore from that intent, or the file would be lost to its
    // owner.
    seams.fail_line = [](const Line& line) {
      return line.state == LineState::Done ? std::make_error_code(std::errc::io_error) : std::error_code();
    };
    auto settings = settings_of(world.env);
    auto journal = Journal::begin(*world.env.undo_dir, settings, kJournalName, 0, std::move(seams));
    ASSERT_TRUE(journal);
    const auto stashed = journal->stash(file);
    ASSERT_EQ(stashed.outcome, StashOutcome::MovedNotJournalled);
    ASSERT_FALSE(fs::exists(file));
  }
  const auto report = world.undo();
  ASSERT_NE(counts_of(report), nullptr) << failed_msg(report);
  EXPECT_EQ(*counts_of(report), (Counts{1, 0, 0}));
  EXPECT_EQ(read_file(file), bytes);
  if (before) {
    EXPECT_EQ(sys::testing::command_output("b3sum --no-names " + shell_quote(file.string())), before);
  } else {
    std::cout << "b3sum is not installed: compared the bytes only\n";
  }
}

// A folder on another file system than the scratch folder, removed at the end; none when
// there is no such file system here.
class OtherFileSystem {
 public:
  // Leaves the path empty when either folder cannot be examined or both have the same device
  // number, as then a rename would still work between them. `mkdtemp` writes the real name into
  // `pattern`, which is why the path is taken from it afterwards.
  explicit OtherFileSystem(const fs::path& scratch) {
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(scratch.c_str(), &here) != 0 || shm.st_dev == here.st_dev) return;
    std::string pattern = "/dev/shm/kx-undo-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // A copy would remove the same folder a second time, or while the first owner still uses it.
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;
  // The overload with an error code does not throw for file system errors, as a destructor must
  // not let an exception out.
  ~OtherFileSystem() {
    std::error_code ignored;
    if (path_) fs::remove_all(*path_, ignored);
  }
  [[nodiscard]] const std::optional<fs::path>& path() const { return path_; }

 private:
  std::optional<fs::path> path_;
};

TEST(UndoRun, RestoreNeverReplacesAFileThatAppeared) {
  struct Case {
    std::string name;
    bool across_file_systems;  // the stash elsewhere: the file is copied back
    bool newcomer;             // a file appears at the place after it was found free
  };
  const std::vector<Case> cases = {
      {"moved back", false, false},
      {"move meets a newcomer", false, true},
      {"copied back", true, false},
      {"copy meets a newcomer", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sys::testing::TempDir dir;
    OtherFileSystem other(dir.path());
    if (c.across_file_systems && !other.path()) {
      std::cout << "no second file system (/dev/shm): " << c.name << " skipped\n";
      continue;
    }
    World world(dir.path());
    // Has to be set before the journal begins, because the stash is placed under this folder. With
    // the stash on another device a rename is refused, and restoring has to copy instead.
    if (c.across_file_systems) world.env.undo_dir = *other.path() / "undo";
    const fs::path file = world.target / "a.txt";
    write_file(file, "old contents");
    // Write access for the owner and read access for the group: a move keeps this mode by itself,
    // while a copy has to set it, so the check below covers both ways.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    {
      auto journal = world.begin();
      ASSERT_EQ(journal.stash(file).outcome, StashOutcome::Journalled);
    }
    RunSeams seams;
    // The seam fires after undo has found the place free, so the newcomer lands in the gap between
    // looking and moving. A plain rename would overwrite it silently; the restore has to refuse a
    // taken name at the moment it acts.
    if (c.newcomer) seams.before_restore = [](const fs::path& path) { write_file(path, "newcomer"); };
    const auto report = world.undo(&seams);
    ASSERT_NE(counts_of(report), nullptr) << failed_msg(report);
    if (c.newcomer) {
      EXPECT_EQ(*counts_of(report), (Counts{0, 0, 1}));
      EXPECT_EQ(read_file(file), "newcomer");
      // The stashed copy is then the last one of the old contents, so it must stay where it is.
      EXPECT_EQ(read_file(world.stash() / "1"), "old contents");
      continue;
    }
    EXPECT_EQ(*counts_of(report), (Counts{1, 0, 0}));
    EXPECT_EQ(read_file(file), "old contents");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(world.stash()));
  }
}

TEST(UndoRun, SecondRunFindsNothingAndMarkerStopsPicking) {
  sys::testing::TempDir dir;
  World world(dir.path());
  {
    auto journal = world.begin();
    journal_dir(journal, world.target / "d");
  }
  const auto first = world.undo();
  ASSERT_NE(counts_of(first), nullptr) << failed_msg(first);
  EXPECT_EQ(*counts_of(first), (Counts{0, 1, 0}));
  // Even lines after the marker do not make the journal eligible again.
  write_file(world.journal_file(), read_file(world.journal_file()) +
                                       R"({"seq":2,"state":"intent","action":{"action":"created_dir","path":"/x"}})" "\n");
  const auto second = world.undo();
  const auto* failed = std::get_if<status::Failed>(&second.status);
  ASSERT_NE(failed, nullptr);
  // The one journal is marked, so no candidate is left. That is reported as a usage failure
  // without any counts, not as a successful run that did nothing.
  EXPECT_EQ(failed->notice.msg_id, "ops.undo_nothing");
  EXPECT_EQ(failed->kind, FailKind::Usage);
  EXPECT_TRUE(std::holds_alternative<output::None>(second.output));
}

// A cancel stops the walk between two entries: what was taken back stays taken back, the
// journal stays unmarked with its stash, and the next run takes back the rest.
TEST(UndoRun, CancelStopsBetweenEntriesAndTheNextRunFinishes) {
  sys::testing::TempDir dir;
  World world(dir.path());
  const fs::path old_file = world.target / "old.txt";
  write_file(old_file, "before");
  {
    // Five entries: the folder "d", the file in it, the stashed old file, its replacement and "c".
    // Undo starts at the end, with "c" and then the replacement.
    auto journal = world.begin();
    journal_dir(journal, world.target / "d");
    journal_new_file(journal, world.target / "d" / "a", "a");
    ASSERT_EQ(journal.stash(old_file).outcome, StashOutcome::Journalled);
    journal_new_file(journal, old_file, "after");
    journal_new_file(journal, world.target / "c", "c");
  }
  CancelToken cancel;
  RunSeams seams;
  int taken = 0;
  seams.after_entry = [&] {
    // The flag is raised after the second entry and looked at before the third, so the stashed
    // file has not come back yet and "old.txt" is missing at that point.
    if (++taken == 2) cancel.cancel();
  };
  // The token goes in by value, yet cancelling the local one reaches the run, so the copies share
  // one flag.
  const auto first = world.undo(&seams, cancel);
  EXPECT_TRUE(std::holds_alternative<status::Cancelled>(first.status)) << failed_msg(first);
  ASSERT_NE(counts_of(first), nullptr);
  EXPECT_EQ(*counts_of(first), (Counts{0, 2, 0}));  // c and the new old.txt, newest first
  EXPECT_EQ(taken, 2);
  EXPECT_FALSE(fs::exists(world.target / "c"));
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_TRUE(fs::exists(world.target / "d" / "a"));
  ASSERT_TRUE(first.log_path());
  // One raw record labelled "cancel", with empty text, is what the log must hold.
  EXPECT_EQ(testing::raw_records(*first.log_path(), "cancel"), std::vector<std::string>{""});
  const auto lines = core_log::testing::read_lines(world.journal_file());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back(), R"({"seq":0,"state":"undone"})");
  EXPECT_TRUE(fs::exists(world.stash()));

  const auto second = world.undo();
  EXPECT_TRUE(std::holds_alternative<status::Ok>(second.status)) << failed_msg(second);
  ASSERT_NE(counts_of(second), nullptr);
  // The second run walks the same five entries. "c" and the replacement are gone already and count
  // nothing, the old file is restored, and "d/a" and then "d" are removed, giving one restored and
  // two removed.
  EXPECT_EQ(*counts_of(second), (Counts{1, 2, 0}));
  EXPECT_EQ(read_file(old_file), "before");
  EXPECT_EQ(testing::names_in(world.target), std::vector<std::string>{"old.txt"});
  EXPECT_EQ(core_log::testing::read_lines(world.journal_file()).back(), R"({"seq":0,"state":"undone"})");
}

// A folder `depth` levels of `width`-byte names below `base`, made one level at a time, and the
// open folder at its bottom: the whole path is longer than the kernel takes in one piece.
std::pair<fs::path, sys::UniqueFd> deep_folder(const fs::path& base, int depth, std::size_t width) {
  fs::path path = base;
  // Opened as a mere handle to the folder: the steps below go relative to it and so need short
  // names, not the growing path.
  sys::UniqueFd at(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < depth && at; ++i) {
    // Three digits, 100 upwards, fill the name to exactly `width` bytes, so `width` must be at
    // least 3 and `depth` at most 900.
    const std::string name = std::string(width - 3, 'd') + std::to_string(100 + i);
    EXPECT_EQ(::mkdirat(at.get(), name.c_str(), 0777), 0);
    // The new folder is opened relative to the old handle before the assignment lets go of that
    // handle.
    at = sys::UniqueFd(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    path /= name;
  }
  return {path, std::move(at)};
}

// Places whose paths exceed what the system takes in one piece are looked at and removed all
// the same, through their folders opened piece by piece.
TEST(UndoRun, TakesBackPlacesBelowPathsTooLongToNameWhole) {
  sys::testing::TempDir dir;
  World world(dir.path());
  // Twenty names of 250 bytes are 5000 bytes before the separators, more than the 4096 of Linux's
  // PATH_MAX; the check below keeps the test from passing on a path that would fit.
  auto [deep, deep_fd] = deep_folder(world.target, 20, 250);
  ASSERT_TRUE(deep_fd);
  ASSERT_GT(deep.native().size(), std::size_t{PATH_MAX});
  {
    auto journal = world.begin();
    const auto seq = journal.intent(CreatedDir{deep / "inner"});
    ASSERT_TRUE(seq);
    // Made by hand because the journalling helpers use whole paths, which the kernel would refuse
    // here as too long.
    ASSERT_EQ(::mkdirat(deep_fd.get(), "inner", 0777), 0);
    ASSERT_TRUE(journal.write_line({*seq, LineState::Done, CreatedDir{deep / "inner"}}));

    const std::string bytes = "deep down";
    const sys::UniqueFd file(::openat(deep_fd.get(), "inner/f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_TRUE(file);
    ASSERT_EQ(::write(file.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Read from the open descriptor for the same reason: the path is too long to ask about by
    // name.
    const auto st = sys::status_of_fd(file.get());
    ASSERT_TRUE(st && st->mtime);
    const CreatedFile made{deep / "inner" / "f", bytes.size(), nanoseconds_of(st->mtime->sec, st->mtime->nsec),
                           hash_of(bytes), st->dev, st->ino};
    const auto file_seq = journal.intent(made);
    ASSERT_TRUE(file_seq);
    ASSERT_TRUE(journal.write_line({*file_seq, LineState::Done, made}));

    const auto link_seq = journal.intent(CreatedLink{deep / "inner" / "l", "f"});
    ASSERT_TRUE(link_seq);
    ASSERT_EQ(::symlinkat("f", deep_fd.get(), "inner/l"), 0);
    ASSERT_TRUE(journal.write_line({*link_seq, LineState::Done, CreatedLink{deep / "inner" / "l", "f"}}));
  }
  const auto report = world.undo();
  EXPECT_TRUE(std::holds_alternative<status::Ok>(report.status)) << failed_msg(report);
  ASSERT_NE(counts_of(report), nullptr);
  // Newest first, the link goes, then the file, and by then "inner" is empty and can be removed as
  // the third item.
  EXPECT_EQ(*counts_of(report), (Counts{0, 3, 0}));
  struct stat gone {};
  EXPECT_NE(::fstatat(deep_fd.get(), "inner", &gone, AT_SYMLINK_NOFOLLOW), 0);
  // The scratch folder's own removal goes by whole paths; rm takes a tree of any depth.
  EXPECT_TRUE(sys::testing::command_output("rm -rf " + shell_quote(world.target.string())).has_value());
}

TEST(UndoRun, NoUndoFolderIsNothingToUndo) {
  sys::testing::TempDir dir;
  World world(dir.path());
  // Undo without a configured folder must end as nothing to undo, not as an error about a place
  // that cannot be reached.
  world.env.undo_dir.reset();
  const auto report = world.undo();
  EXPECT_EQ(failed_msg(report), "ops.undo_nothing");
}

TEST(UndoRun, MissingJournalFileFallsBackToTheNextOlderFolder) {
  sys::testing::TempDir dir;
  World world(dir.path());
  {
    auto older = world.begin_keeping("20260301T000000Z-1");
    journal_dir(older, world.target / "older");
  }
  {
    auto newer = world.begin_keeping("20260302T000000Z-1");
    journal_dir(newer, world.target / "newer");
  }
  // The newer folder stays and just its journal file goes, so picking has to pass over it to the
  // older one. What the newer run created stays too, since no record of it is left.
  fs::remove(world.journal_file("20260302T000000Z-1"));
  const auto report = world.undo();
  ASSERT_NE(counts_of(report), nullptr) << failed_msg(report);
  EXPECT_EQ(*counts_of(report), (Counts{0, 1, 0}));
  EXPECT_FALSE(fs::exists(world.target / "older"));
  EXPECT_TRUE(fs::exists(world.target / "newer"));
}

TEST(UndoRun, ReadErrorEndsTheReadingOnceAndUndoesWhatWasRead) {
  sys::testing::TempDir dir;
  World world(dir.path());
  {
    auto journal = world.begin();
    // Enough lines to fill more than one 8 KiB read.
    for (int i = 0; i < 60; ++i) journal_dir(journal, world.target / ("folder-" + std::to_string(i)));
  }
  ASSERT_GT(fs::file_size(world.journal_file()), 8U * 1024U);
  int reads = 0;
  RunSeams seams;
  // The first read is real and the second fails, so the journal is cut off in the middle of its
  // lines.
  seams.read = [&reads](int fd, void* buffer, std::size_t size) -> ssize_t {
    if (++reads == 1) return ::read(fd, buffer, size);
    errno = EIO;  // the same error at the same offset, however often asked
    return -1;
  };
  const auto report = world.undo(&seams);
  ASSERT_NE(counts_of(report), nullptr) << failed_msg(report);
  EXPECT_EQ(reads, 2) << "no second attempt at the failing offset";
  // Only complete lines of the first 8 KiB count; the folders they name are gone, the rest stay.
  const auto removed = counts_of(report)->removed;
  EXPECT_GT(removed, 0U);
  // The journal is longer than one read, as asserted above, so some folders must lie beyond the
  // failure and remain.
  EXPECT_LT(removed, 60U);
  std::uint64_t left = 0;
  for (const auto& entry : fs::directory_iterator(world.target)) left += entry.is_directory() ? 1U : 0U;
  // A folder is either counted as removed or still there, so the two numbers must add up to 60
  // whatever line the first read ended in.
  EXPECT_EQ(left, 60U - removed);
  int raw_records = 0;
  for (const auto& record : World::records(report)) {
    // The text the C library gives for EIO; the failure has to be logged once, not again for a
    // repeated attempt.
    if (record.value("msg_id", "") == "log.raw" && record.value("raw", "").find("Input/output error") != std::string::npos)
      ++raw_records;
  }
  EXPECT_EQ(raw_records, 1);
}

TEST(UndoRun, RemovalRefusedByPermissionsIsAnEntryError) {
  sys::testing::TempDir dir;
  const fs::path base = dir / "n";
  fs::create_directory(base);
  // Root is not held back by permission bits, so the refusal would not happen. The body runs
  // without those rights, and the base folder changes its owner first so that the body can still
  // create files in it.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
  }
  testing::as_unprivileged(dir.path(), [&base] {
    World world(base);
    {
      auto journal = world.begin();
      journal_new_file(journal, world.target / "locked.txt", "mine");
    }
    // Removing a name needs write permission on its folder, not on the file, so taking it from the
    // target is what makes the removal fail.
    fs::permissions(world.target, fs::perms::owner_read | fs::perms::owner_exec);
    const auto report = world.undo();
    // Given back before the first assertion, which could return early and leave a folder that the
    // clean-up cannot empty.
    fs::permissions(world.target, fs::perms::owner_all);
    ASSERT_NE(counts_of(report), nullptr) << failed_msg(report);
    EXPECT_EQ(*counts_of(report), (Counts{0, 0, 1}));
    // A refused removal counts as kept like a changed file does, but it is an error of that entry,
    // so the run ends as partial instead of ok.
    EXPECT_TRUE(std::holds_alternative<status::Partial>(report.status));
    ASSERT_EQ(report.notices.size(), 1U);
    EXPECT_EQ(report.notices[0].msg_id, "error.target_unavailable");
    EXPECT_EQ(report.notices[0].level, core_log::LogLevel::Error);
    EXPECT_TRUE(fs::exists(world.target / "locked.txt"));
  });
}

TEST(UndoRun, JournalLockedByAnotherProcessIsNotTouched) {
  sys::testing::TempDir dir;
  World world(dir.path());
  write_file(world.target / "a.txt", "old");
  {
    auto journal = world.begin();
    ASSERT_EQ(journal.stash(world.target / "a.txt").outcome, StashOutcome::Journalled);
    journal_new_file(journal, world.target / "a.txt", "new");
    journal_dir(journal, world.target / "d");
  }
  // One pipe tells the parent that the lock is held, the other tells the child to let go; without
  // them the outcome would depend on which process runs first.
  std::array<int, 2> ready{};
  std::array<int, 2> finish{};
  ASSERT_EQ(::pipe(ready.data()), 0);
  ASSERT_EQ(::pipe(finish.data()), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opened in the child itself: a flock lock belongs to the open file, and a descriptor of its
    // own makes the child a true rival of undo.
    const int fd = ::open(world.journal_file().c_str(), O_RDONLY);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    const char byte = locked ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    // The child sits in this read with the lock held until the parent writes a byte. It then
    // leaves through `_exit`, which skips the exit handlers and test clean-up inherited from the
    // parent.
    char ignored = 0;
    (void)!::read(finish[0], &ignored, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  const auto tree_before = mtree_of(world.target);
  // Compared after the refused run, to show that not even a marker was added to a journal that is
  // in use.
  const auto journal_before = read_file(world.journal_file());
  const auto report = world.undo();
  const auto* failed = std::get_if<status::Failed>(&report.status);
  // An EXPECT and not an ASSERT, since returning here would leave the child waiting and not
  // collected.
  EXPECT_NE(failed, nullptr);
  if (failed != nullptr) {
    EXPECT_EQ(failed->notice.msg_id, "error.target_unavailable");
    EXPECT_EQ(failed->kind, FailKind::Failed);
    EXPECT_NE(failed->notice.text.find(world.journal_file().string()), std::string::npos) << failed->notice.text;
  }
  EXPECT_EQ(read_file(world.journal_file()), journal_before) << "no marker";
  if (tree_before) {
    EXPECT_EQ(mtree_of(world.target), tree_before);
  } else {
    std::cout << "bsdtar is not installed: checked the files by hand only\n";
  }
  EXPECT_EQ(read_file(world.target / "a.txt"), "new");
  EXPECT_TRUE(fs::exists(world.target / "d"));

  ASSERT_EQ(::write(finish[1], "x", 1), 1);
  int status = 0;
  // Waiting for the child's end makes sure its descriptor is closed and the lock gone before undo
  // is tried again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
  // Once its holder is gone the journal is taken back.
  const auto after = world.undo();
  ASSERT_NE(counts_of(after), nullptr) << failed_msg(after);
  // Now "d" and the new "a.txt" are removed and the old "a.txt" is restored.
  EXPECT_EQ(*counts_of(after), (Counts{1, 2, 0}));
  EXPECT_EQ(read_file(world.target / "a.txt"), "old");
}

TEST(UndoRun, NullHashIsNotRead) {
  // The test plays two parts. With the variable set it is the traced process, which does nothing
  // but undo in the world that the outer process has prepared; the outer process makes the checks.
  if (const char* traced = std::getenv("KX_UNDO_TRACED")) {
    World world{fs::path(traced)};
    (void)world.undo();
    return;
  }
  sys::testing::TempDir dir;
  // One level below the scratch folder, so that the trace file lies outside the traced world.
  World world(dir / "w");
  const fs::path file = world.target / "unhashed.dat";
  {
    auto journal = world.begin();
    journal_new_file(journal, file, "never read", false);
  }
  // Runs this very test again by its name under the tracer. The file was written before that, so
  // its creation does not appear in the trace.
  const auto trace = testing::traced_opens("UndoRun.NullHashIsNotRead", "KX_UNDO_TRACED", (dir / "w").string(),
                                           dir / "trace");
  if (!trace) GTEST_SKIP() << "strace is not installed or cannot trace here";
  EXPECT_FALSE(fs::exists(file)) << "the traced run removed it";
  bool journal_opened = false;
  for (const auto& line : *trace) {
    // Without a journalled hash the contents are not needed for the decision, so the file must go
    // without having been opened.
    EXPECT_EQ(line.find("unhashed.dat"), std::string::npos) << line;
    // Proof that the trace caught undo at work; an empty trace would pass the check above without
    // showing a thing.
    journal_opened = journal_opened || line.find("journal.jsonl") != std::string::npos;
  }
  EXPECT_TRUE(journal_opened) << "the trace saw the run";
}

}  // namespace
}  // namespace core_ops::undo
