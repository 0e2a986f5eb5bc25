/*
 * Exercises finding, building and rebuilding parity sets on real files in a temporary folder.
 * ParityTest supplies the environment, a manual clock and make_set, which writes seeded volumes
 * and calls build, so the tests of find and rebuild work on parity files that build itself wrote.
 * ParityRebuild starts from three volumes and one parity file, remembers their bytes and compares
 * the folder with them after a run. Failures are provoked through TestProgress, RebuildSeams or
 * files planted beforehand. The final test needs no disk: it checks how errors of the coding turn
 * into reported ones.
 */
#include "core-ops/parity/parity.hpp"

#include "core-crypto/hash.hpp"
#include "core-format/fixed.hpp"
#include "core-format/parity.hpp"
#include "core-format/volume.hpp"
#include "core-log/test_support.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <atomic>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace core_ops::parity {
namespace {

namespace fs = std::filesystem;
using core_ops::testing::read_file;
using core_ops::testing::TempDir;
using core_ops::testing::contents_of;
using core_ops::testing::names_in;
using core_ops::testing::write_file;
using sys::testing::shell_quote;

// Passed to rebuild as its tag. temp_of builds the expected temporary names from it, and the stash
// is looked for under undo in a folder of this name, so all of them must use this one constant.
constexpr const char* kOpId = "20260305T070801000Z-812-0";

// The cancel flag, set from the `after`-th question on (never when `after` is 0).
class TestProgress final : public core_recovery::Progress {
 public:
  // With 3, the first two questions are answered no and the third and later ones yes.
  explicit TestProgress(std::uint64_t after = 0) : after_(after) {}
  void advance(core_recovery::ProgressPhase, std::uint64_t) const override {}
  [[nodiscard]] bool cancelled() const override {
    // fetch_add returns the count before this question, so one is added to number questions from
    // 1. The counter is atomic because coding workers may ask from several threads, and mutable
    // because the interface is const.
    const auto asked = asked_.fetch_add(1) + 1;
    return after_ != 0 && asked >= after_;
  }

 private:
  std::uint64_t after_;
  mutable std::atomic<std::uint64_t> asked_{0};
};

std::string arg_of(const OpError& error, std::string_view name) {
  for (const auto& arg : error.args) {
    if (arg.name == name) return std::string(arg.text);
  }
  return "<none>";
}

// Volume bytes as the writer leaves them: content, then the volume tail with the archive id.
std::string volume_bytes(std::size_t size, std::uint32_t seed, std::uint8_t archive, std::uint32_t index) {
  // mt19937 gives the same sequence for a seed on every platform, so a failing test can be
  // repeated with identical bytes.
  std::mt19937 random(seed);
  // `size` counts the tail as well and must be at least kVolTailLen, or the unsigned subtraction
  // wraps to a huge length.
  std::string bytes(size - core_format::fixed::kVolTailLen, '\0');
  for (auto& c : bytes) c = static_cast<char>(random() & 0xFF);
  core_format::fixed::VolTail tail;
  // The id is one byte repeated, so a test can tell two sets apart by looking at archive_id[0]
  // alone.
  tail.archive_id.fill(archive);
  tail.volume_index = index;
  const auto encoded = tail.encode();
  bytes.append(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  return bytes;
}

// Members are initialised in the order they are declared. `env` comes last because make_env reads
// `dir` and `process`, and `process` in turn needs `clock`.
class ParityTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(out); }

  Env make_env(bool with_undo = true) {
    auto made = Env::create(core_ops::testing::registry_in("en"), "0.3.3", process);
    made.log_root = dir / "logs";
    // Whatever undo folder Env::create chose is dropped first, so journals can go only under the
    // temporary folder, or nowhere when `with_undo` is false.
    made.undo_dir.reset();
    if (with_undo) made.undo_dir = dir / "undo";
    return made;
  }

  std::shared_ptr<core_log::OpLog> open_log() {
    // The manual clock moves only when told to, so a second is added to give each log its own
    // opening time.
    clock->advance(std::chrono::seconds(1));
    return core_log::OpLog::open_at(*process, config, dir / "logs", "repair", "Kestrix 0.3.3", clock->now());
  }

  // `count` data volumes of `stem` in `folder` with `parity` parity volumes built beside them.
  std::vector<fs::path> make_set(const fs::path& folder, const std::string& stem, std::uint32_t count,
                                 std::uint32_t parity, std::uint8_t archive = 7) {
    fs::create_directories(folder);
    std::vector<fs::path> volumes;
    std::vector<fs::path> parity_paths;
    // The lengths differ on purpose: shorter volumes have to be filled up to the shard length, and
    // a rebuilt one must still come back at its own length. A fifth volume would start again at
    // the first size.
    const std::size_t sizes[] = {150'000, 150'000, 90'001, 70'000};
    for (std::uint32_t i = 0; i < count; ++i) {
      volumes.push_back(folder / core_format::volume::volume_file_name(stem, i, env.registry));
      // The seed joins archive and index, so volumes differ within a set and between sets: archive
      // 7, index 2 gives 702, while archive 9, index 0 gives 900.
      write_file(volumes.back(), volume_bytes(sizes[i % 4], archive * 100U + i, archive, i));
    }
    const auto spec = core_format::Spec::create(env.registry);
    for (std::uint32_t j = 0; j < parity; ++j) {
      parity_paths.push_back(folder / core_format::parity::parity_file_name(stem, j, *spec));
    }
    auto built = build(volumes, parity_paths, env, TestProgress());
    // This throws instead of using ASSERT_TRUE because gtest's fatal assertions work only in
    // functions that return void.
    if (!built) throw std::runtime_error(built.error().detail);
    return volumes;
  }


  TempDir dir;
  fs::path out = dir / "out";
  std::shared_ptr<core_log::testing::ManualClock> clock =
      std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5, 7, 8, 1));
  std::shared_ptr<core_log::LogProcess> process =
      std::make_shared<core_log::LogProcess>(clock, 812, core_log::testing::no_env());
  core_log::LogConfig config = core_log::testing::config("en");
  Env env = make_env();
};

// ---------------------------------------------------------------------------------------------
// Names and the positional view

TEST_F(ParityTest, ListsOnlyParityFilesOfTheStem) {
  // Two names qualify. The others fail on an unpadded or two-digit number, number 000 (numbering
  // starts at 001), the data volume extension, another stem, or a letter among the digits.
  for (const char* name : {"photos.001.kstr", "photos.002.kstr", "photos.1.kstr", "photos.000.kstr",
                           "photos.001.kstx", "other.001.kstr", "photos.x01.kstr", "photos.01.kstr"}) {
    write_file(out / name, "x");
  }
  EXPECT_EQ(list_parity_files(out, "photos", env.registry),
            (std::vector<fs::path>{out / "photos.001.kstr", out / "photos.002.kstr"}));
  // A folder that cannot be listed gives an empty list, not an error or an exception.
  EXPECT_TRUE(list_parity_files(out / "missing", "photos", env.registry).empty());
}

TEST_F(ParityTest, HashRangeReadsPiecesAndStopsWhenCancelled) {
  std::string bytes(10'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_file(out / "f", bytes);
  sys::UniqueFd file(::open((out / "f").c_str(), O_RDONLY | O_CLOEXEC));
  const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // The digest must not depend on the piece size. With 333 the 9,000 bytes take 27 full pieces and
  // a last one of 9; with 1 MiB the single read must be cut to the range, not run on to the end of
  // the file.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{333}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    std::vector<std::uint8_t> buffer(piece);
    auto digest = hash_range(file.get(), 100, 9'000, buffer, TestProgress());
    ASSERT_TRUE(digest) << digest.error().display();
    EXPECT_EQ(*digest, core_crypto::hash::hash(std::span(raw + 100, 9'000)));
  }
  std::vector<std::uint8_t> buffer(1000);
  // 9,500 + 1,000 reaches 10,500 in a file of 10,000 bytes. The missing 500 must be an error,
  // never a digest of the bytes that were there.
  EXPECT_FALSE(hash_range(file.get(), 9'500, 1'000, buffer, TestProgress())) << "past the end";
  // The flag is asked before each piece of 1,000, so two pieces are read and the third question
  // stops the hash well before the end.
  auto stopped = hash_range(file.get(), 0, 10'000, buffer, TestProgress(3));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "скасовано");
  EXPECT_EQ(stopped.error().errno_value, EINTR);
}

TEST_F(ParityTest, AtShiftsByItsBaseWithoutWrapping) {
  write_file(out / "f", "0123456789");
  sys::UniqueFd file(::open((out / "f").c_str(), O_RDWR | O_CLOEXEC));
  const At at(file.get(), 4);
  std::array<std::uint8_t, 3> got{};
  // Base 4 plus offset 2 is position 6, hence "678". The write below at offset 0 lands on position
  // 4 and replaces "456".
  ASSERT_TRUE(at.read_at(2, got));
  EXPECT_EQ(std::string(got.begin(), got.end()), "678");
  ASSERT_TRUE(at.write_at(0, std::span<const std::uint8_t>(got)));
  EXPECT_EQ(read_file(out / "f"), "0123678789");
  // Position 4 + 5 = 9 leaves one byte where three are wanted.
  EXPECT_FALSE(at.read_at(5, got)) << "a short file is an error";
  // With wrapping arithmetic UINT64_MAX - 1 + 5 would become 3, and the read would succeed with
  // "345" from the wrong place.
  EXPECT_FALSE(At(file.get(), UINT64_MAX - 1).read_at(5, got)) << "the position saturates";
}

// ---------------------------------------------------------------------------------------------
// Finding a set

TEST_F(ParityTest, FindsTheSetBesideAVolume) {
  const auto volumes = make_set(out, "photos", 3, 2);
  auto set = find(volumes[1], env);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->volumes, volumes);
  ASSERT_EQ(set->files.size(), 2U);
  EXPECT_EQ(set->files[0].path, out / "photos.001.kstr");
  // Parity indices count from 0 while file names count from 001, so the second file has index 1.
  EXPECT_EQ(set->files[1].index, 1U);
  EXPECT_EQ(set->header.data_volumes, 3U);
  EXPECT_EQ(set->header.volumes[2].len, 90'001U);
  EXPECT_TRUE(set->contains(volumes[0]));
  EXPECT_FALSE(set->contains(out / "photos.001.kstr"));
  // No parity file of the stem "elsewhere" exists, and the set of another stem in the same folder
  // must not be offered in its place.
  EXPECT_FALSE(find(out / "elsewhere.001.kstx", env));
}

TEST_F(ParityTest, FindsTheSetFromAnyOfItsFiles) {
  const auto volumes = make_set(out, "photos", 3, 2);
  // The name photos.001.kstx can be read as the first volume of "photos" or as the plain file of
  // the stem "photos.001". Both stems have parity files here, so the name alone does not settle
  // which set is meant.
  make_set(out, "photos.001", 2, 1, 9);  // a set whose stem looks like a numbered name
  for (const auto& start : {volumes[0], volumes[2], out / "photos.001.kstr", out / "photos.002.kstr"}) {
    SCOPED_TRACE(start.filename().string());
    auto set = find(start, env);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->volumes, volumes);
    ASSERT_EQ(set->files.size(), 2U);
    EXPECT_EQ(set->files[1].path, out / "photos.002.kstr");
    // Data volumes are not parity files, so the expected answer follows from the extension of the
    // starting path.
    EXPECT_EQ(set->has_parity_file(start), start.extension() == ".kstr");
  }
  auto other = find(out / "photos.001.001.kstr", env);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->header.data_volumes, 2U);
  EXPECT_EQ(other->volumes.front(), out / "photos.001.001.kstx");
}

TEST_F(ParityTest, FindPassesOverFilesThatAreNotPartOfTheSet) {
  // `spoil` damages or adds one file in a fresh folder, and `kept` names the parity files find
  // should still return. One bad file must cost only itself, not the whole set.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> spoil;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases{
      {"renamed to another index", [](const fs::path& f) { fs::rename(f / "photos.002.kstr", f / "photos.003.kstr"); },
       {"photos.001.kstr"}},
      {"truncated by one byte",
       [](const fs::path& f) { fs::resize_file(f / "photos.002.kstr", fs::file_size(f / "photos.002.kstr") - 1); },
       {"photos.001.kstr"}},
      {"foreign bytes", [](const fs::path& f) { write_file(f / "photos.003.kstr", "not a parity file"); },
       {"photos.001.kstr", "photos.002.kstr"}},
      {"a FIFO under a parity name",
       [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "photos.003.kstr").c_str(), 0600), 0); },
       {"photos.001.kstr", "photos.002.kstr"}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(c.name);
    const auto folder = out / std::to_string(k);
    // Three parity files are built and the third removed at once, so the name photos.003.kstr is
    // free for a case to rename onto or to plant something under.
    const auto volumes = make_set(folder, "photos", 3, 3);
    fs::remove(folder / "photos.003.kstr");
    c.spoil(folder);
    auto set = find(volumes[0], env);
    ASSERT_TRUE(set);
    std::vector<std::string> kept;
    for (const auto& file : set->files) kept.push_back(file.path.filename());
    EXPECT_EQ(kept, c.kept);
  }
}

TEST_F(ParityTest, FindChoosesBetweenSetsOfOneStem) {
  // Set A (archive 1) is built in place; set B (archive 2) elsewhere and some of its parity
  // files moved in beside A's.
  struct Case {
    std::string name;
    std::vector<std::string> a_parity;  // A's parity files left in the folder
    std::vector<std::string> b_parity;  // B's parity files moved in
    std::uint8_t winner;
  };
  const std::vector<Case> cases{
      {"more files win", {"photos.001.kstr", "photos.002.kstr"}, {"photos.003.kstr"}, 1},
      {"more files win, the other way", {"photos.001.kstr"}, {"photos.002.kstr", "photos.003.kstr"}, 2},
      {"a tie goes to the later path", {"photos.001.kstr"}, {"photos.003.kstr"}, 2},
      {"a tie goes to the later path, the other way", {"photos.003.kstr"}, {"photos.002.kstr"}, 1},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(c.name);
    const auto folder = out / std::to_string(k);
    // A has two data volumes and B three, with different archive ids, so their parity files cannot
    // pass for members of one set although the stem is the same.
    const auto volumes = make_set(folder, "photos", 2, 3, 1);
    make_set(folder / "b", "photos", 3, 3, 2);
    for (const auto& name : {"photos.001.kstr", "photos.002.kstr", "photos.003.kstr"}) {
      // A parity file of A left over by mistake would raise A's count and could turn a case meant
      // as a tie into a win.
      if (std::find(c.a_parity.begin(), c.a_parity.end(), name) == c.a_parity.end()) fs::remove(folder / name);
    }
    for (const auto& name : c.b_parity) fs::rename(folder / "b" / name, folder / name);
    auto set = find(volumes[0], env);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->header.archive_id[0], c.winner);
    const auto& expected = c.winner == 1 ? c.a_parity : c.b_parity;
    ASSERT_EQ(set->files.size(), expected.size());
    // The result must hold the winner's files alone; those of the losing set are not mixed in.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(set->files[i].path, folder / expected[i]);
  }
}

TEST_F(ParityTest, OfTwoFilesWithOneIndexTheEarlierPathStays) {
  // Two names that read alike once their bytes that are not UTF-8 are replaced.
  const auto volumes = make_set(out, "photos\xef\xbf\xbd", 2, 1);
  // The bytes EF BF BD are U+FFFD, the character a lossy reading puts in place of invalid bytes.
  // FE and FF never occur in UTF-8, so both copies below read as this very stem.
  const auto original = out / "photos\xef\xbf\xbd.001.kstr";
  fs::copy_file(original, out / "photos\xfe.001.kstr");
  fs::copy_file(original, out / "photos\xff.001.kstr");
  fs::remove(original);
  // No data volume has this name on disk. The set is still found, because the path supplies only
  // folder and stem and the parity files beside it supply the rest.
  auto set = find(out / "photos\xff.001.kstx", env);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->files.size(), 1U);
  // Both copies carry the same header and therefore the same index, of which a set keeps one file.
  // FE sorts before FF, so that copy stays even though the search started from the FF name.
  EXPECT_EQ(set->files[0].path, out / "photos\xfe.001.kstr");
}

TEST_F(ParityTest, OneVolumeSetMayBeThePlainFile) {
  make_set(out, "photos", 1, 1);
  // Only the unnumbered name exists now, so the set's expected path has to be that one.
  fs::rename(out / "photos.001.kstx", out / "photos.kstx");
  auto set = find(out / "photos.kstx", env);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->volumes, std::vector<fs::path>{out / "photos.kstx"});
  // Once both names exist the numbered one is taken, even though the search starts from the plain
  // one.
  fs::copy_file(out / "photos.kstx", out / "photos.001.kstx");
  set = find(out / "photos.kstx", env);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->volumes, std::vector<fs::path>{out / "photos.001.kstx"});
}

// ---------------------------------------------------------------------------------------------
// Writing parity volumes

TEST_F(ParityTest, BuildRefusals) {
  // Each case runs build once on the listed volumes. A non-zero `cancel_after` sets the flag from
  // that question on, and `detail_ending` is compared with the end of the error's detail.
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> volumes;
    std::uint64_t cancel_after;
    std::string_view msg_id;
    FailKind kind;
    std::string path;           // the argument `path`, when there is one
    std::string detail_ending;  // empty: any
  };
  const std::vector<Case> cases{
      {"no volumes", [] {}, {}, 0, "ops.nothing_to_do", FailKind::Usage, "<none>", "томів немає"},
      {"hidden archive",
       [&] { write_file(out / "hidden.kstx", std::string(5000, 'h')); },
       {"hidden.kstx"}, 0, "ops.parity_hidden", FailKind::Usage, "<none>", "немає VolTail"},
      {"shorter than a tail",
       [&] { write_file(out / "tiny.kstx", "tiny"); },
       {"tiny.kstx"}, 0, "ops.parity_hidden", FailKind::Usage, "<none>", "немає VolTail"},
      {"missing volume", [] {}, {"photos.001.kstx", "gone.kstx"}, 0, "error.target_unavailable", FailKind::Failed,
       (out / "gone.kstx").string(), ""},
      {"existing parity path",
       [&] { write_file(out / "photos.002.kstr", "stands here"); },
       {"photos.001.kstx", "photos.002.kstx"}, 0, "error.target_unavailable", FailKind::Failed,
       (out / "photos.002.kstr").string(), "File exists"},
      {"cancelled while hashing", [] {}, {"photos.001.kstx", "photos.002.kstx"}, 2, "error.target_unavailable",
       FailKind::Failed, "<path>", "скасовано"},
  };
  // These two volumes serve every case and stay between them; files written by `prepare` come in
  // addition.
  write_file(out / "photos.001.kstx", volume_bytes(3 << 20, 1, 9, 0));
  write_file(out / "photos.002.kstx", volume_bytes(1000, 2, 9, 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    std::vector<fs::path> volumes;
    for (const auto& name : c.volumes) volumes.push_back(out / name);
    const std::vector<fs::path> parity{out / "photos.001.kstr", out / "photos.002.kstr"};
    auto built = build(volumes, parity, env, TestProgress(c.cancel_after));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().msg_id, c.msg_id);
    EXPECT_EQ(built.error().kind, c.kind);
    if (c.path != "<path>") {
      EXPECT_EQ(arg_of(built.error(), "path"), c.path);
    }
    EXPECT_TRUE(built.error().detail.ends_with(c.detail_ending)) << built.error().detail;
    // build leaves what it created before failing, and one case plants a parity file itself.
    // Either would make the next case fail with "File exists" instead of its own error.
    for (const auto& name : {"photos.001.kstr", "photos.002.kstr"}) fs::remove(out / name);
  }
}

TEST_F(ParityTest, BuiltParityFilesAreWhatFindReads) {
  const auto volumes = make_set(out, "photos", 3, 2);
  auto set = find(volumes[0], env);
  ASSERT_TRUE(set);
  const auto spec = core_format::Spec::create(env.registry);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto bytes = read_file(volumes[i]);
    EXPECT_EQ(set->header.volumes[i].len, bytes.size());
    // The recorded digest covers the whole volume file, its tail included.
    EXPECT_EQ(set->header.volumes[i].hash,
              core_crypto::hash::hash(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  }
  // 150,000 / 64 is 2,343.75, so 2,344 blocks of 64 are needed, which is 150,016 bytes.
  EXPECT_EQ(set->header.shard_len, 150'016U);  // the longest volume rounded up to 64
  for (const auto& file : set->files) {
    // The shard runs to the very end of the file, so a file even one byte shorter cannot hold it
    // whole.
    EXPECT_EQ(fs::file_size(file.path), file.offset + set->header.shard_len);
  }
}

// ---------------------------------------------------------------------------------------------
// Rebuilding

class ParityRebuild : public ParityTest {
 public:
  // One parity file means one lost volume is the most this set can bear. The snapshot is taken
  // while everything is intact, and logs and undo data go to sibling folders, so `before` can be
  // compared with the whole of `out`.
  void SetUp() override {
    ParityTest::SetUp();
    volumes = make_set(out, "photos", 3, 1);
    for (const auto& volume : volumes) originals.push_back(read_file(volume));
    before = contents_of(out);
    log = open_log();
  }

  // Searches anew on each call, from the name of the first volume. That file may be deleted or
  // damaged by then, but at least one usable parity file must remain.
  ParSet set_of() {
    auto set = find(volumes[0], env);
    if (!set) throw std::runtime_error("no parity set");
    return *set;
  }

  sys::Result<RebuildOutcome, OpError> run(const RebuildSeams& seams = {}) {
    return rebuild(set_of(), env, TestProgress(), kOpId, *log, seams);
  }

  // For index 1 this gives ".photos.002.kstx.", the operation id and ".tmp", in the volume's own
  // folder. Tests plant a file here or check that none is left.
  fs::path temp_of(std::size_t i) const {
    return out / ("." + volumes[i].filename().string() + "." + std::string(kOpId) + ".tmp");
  }

  // Plans and runs the undo operation.
  Report undo() {
    // The Create profile serves only to fill the settings; the operation is switched to Undo
    // before planning. The same `env` is used, so the journal is looked for where rebuild wrote
    // it.
    OpSpec spec = *OpSpec::from_profile(Op::Create, env.registry, std::nullopt);
    spec.op = Op::Undo;
    auto planned = plan::plan(std::move(spec), env, plan::Dispatch::built_in());
    if (!planned) throw std::runtime_error("undo did not plan");
    clock->advance(std::chrono::seconds(1));
    NullSink sink;
    return plan::run(std::move(*planned), sink, CancelToken());
  }

  // undo may use this class above its declaration because bodies of member functions are compiled
  // as if the whole class were already known.
  class NullSink final : public EventSink {
   public:
    void event(const Event&) override {}
  };

  std::vector<fs::path> volumes;
  std::vector<std::string> originals;
  std::map<std::string, std::string> before;
  std::shared_ptr<core_log::OpLog> log;
};

TEST_F(ParityRebuild, IntactSetIsLeftAlone) {
  const auto set = set_of();
  fs::remove(out / "photos.001.kstr");  // found, then gone
  // run() would not do here: it searches for the set again, and with the only parity file gone
  // set_of would throw.
  auto outcome = rebuild(set, env, TestProgress(), kOpId, *log);
  ASSERT_TRUE(outcome) << outcome.error().detail;
  // The missing parity file is counted in parity_bad but is no failure, since no volume needs it.
  EXPECT_EQ(*outcome, (RebuildOutcome{{}, {}, std::nullopt, 1, {}}));
  before.erase("photos.001.kstr");
  EXPECT_EQ(contents_of(out), before);
  EXPECT_FALSE(fs::exists(dir / "undo")) << "no journal for nothing";
}

TEST_F(ParityRebuild, DeletedVolumeIsRebuiltByteForByte) {
  std::optional<std::string> expected;
  // Comparing with the bytes kept in memory needs no tool. Where b3sum is installed, its digest
  // from before the deletion is compared as well, as a check that does not rely on this project's
  // hashing.
  if (sys::testing::have_tool("b3sum")) {
    expected = sys::testing::command_output("cd " + shell_quote(out.string()) + " && b3sum photos.002.kstx");
  }
  fs::remove(volumes[1]);
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().detail;
  EXPECT_EQ(outcome->lost, std::vector<std::uint32_t>{1});
  EXPECT_EQ(outcome->missing, std::vector<std::uint32_t>{1});
  EXPECT_EQ(outcome->rebuilt, std::vector<std::uint32_t>{1});
  EXPECT_EQ(outcome->parity_bad, 0U);
  EXPECT_FALSE(outcome->journal_error);
  EXPECT_EQ(contents_of(out), before);
  // The skip comes after the byte comparison and ends the test here, so a machine without the tool
  // loses only the last check.
  if (!expected) GTEST_SKIP() << "b3sum is not installed (package b3sum): the independent digest was not checked";
  EXPECT_EQ(sys::testing::command_output("cd " + shell_quote(out.string()) + " && b3sum photos.002.kstx"), expected);
}

TEST_F(ParityRebuild, DamagedVolumeGoesToTheStashAndUndoBringsItBack) {
  auto damaged = originals[2];
  // One flipped bit leaves the length unchanged, so the damage shows in the digest alone.
  damaged[1234] = static_cast<char>(damaged[1234] ^ 0x20);
  write_file(volumes[2], damaged);
  // An unusual mode makes it visible that the new file takes over the bits of the one it replaces,
  // not those of a freshly created file.
  ASSERT_EQ(::chmod(volumes[2].c_str(), 0640), 0);
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().detail;
  EXPECT_EQ(outcome->rebuilt, std::vector<std::uint32_t>{2});
  EXPECT_TRUE(outcome->missing.empty()) << "damaged is not missing";
  EXPECT_EQ(contents_of(out), before);
  EXPECT_EQ(fs::status(volumes[2]).permissions(), fs::perms(0640)) << "the replaced file's permission bits";
  const auto stash = dir / "undo" / kOpId / "stash";
  std::vector<std::string> stashed;
  for (const auto& name : names_in(stash)) stashed.push_back(read_file(stash / name));
  // The stash holds exactly one file with the damaged bytes. Its name is left open; only the
  // contents matter here.
  EXPECT_EQ(stashed, std::vector<std::string>{damaged});

  // Undo restores the state before the rebuild, so the volume is damaged again afterwards.
  auto undone = undo();
  ASSERT_TRUE(undone.ok());
  EXPECT_EQ(read_file(volumes[2]), damaged);
}

TEST_F(ParityRebuild, WithoutAJournalTheDamagedFileIsRemoved) {
  env = make_env(false);
  write_file(volumes[0], "short");
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().detail;
  EXPECT_EQ(outcome->rebuilt, std::vector<std::uint32_t>{0});
  // Having no journal does not stop the rebuild. The outcome says why none was kept, and the
  // damaged bytes are then gone for good.
  EXPECT_TRUE(outcome->journal_error);
  EXPECT_EQ(contents_of(out), before);
  EXPECT_EQ(names_in(out).size(), before.size()) << "nothing set aside stays";
}

TEST_F(ParityRebuild, FifoUnderAVolumeNameCountsAsLost) {
  fs::remove(volumes[0]);
  // The name is taken, but not by a regular file. An ordinary blocking open for reading would wait
  // for a writer and hang the test.
  ASSERT_EQ(::mkfifo(volumes[0].c_str(), 0600), 0);
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().detail;
  EXPECT_EQ(outcome->rebuilt, std::vector<std::uint32_t>{0});
  EXPECT_EQ(contents_of(out), before);
}

// Three points of failure in the order rebuild reaches them: creating the temporary file, flushing
// it, and moving it into place. None of them may change the folder.
TEST_F(ParityRebuild, Failures) {
  struct Case {
    std::string name;
    std::function<void(ParityRebuild&)> prepare;
    RebuildSeams seams;
    std::string_view msg_id;
    FailKind kind;
    std::vector<std::pair<std::string, std::string>> args;
    std::string detail_start;
  };
  const auto stale = temp_of(1).string();
  const std::vector<Case> cases{
      {"a stale temporary file",
       [](ParityRebuild& t) {
         fs::remove(t.volumes[1]);
         write_file(t.temp_of(1), "stale");
       },
       {}, "error.target_unavailable", FailKind::Failed, {{"path", stale}}, stale + ": File exists"},
      {"a failed flush",
       [](ParityRebuild& t) { fs::remove(t.volumes[1]); },
       RebuildSeams{{}, [](const fs::path&) { return std::make_error_code(std::errc::io_error); }, {}},
       "ops.verify_failed", FailKind::Damaged, {}, stale + ": "},
      {"a failed move-in",
       [](ParityRebuild& t) {
         auto damaged = t.originals[1];
         damaged[10] = 'X';
         write_file(t.volumes[1], damaged);
       },
       RebuildSeams{{}, {}, {[](std::size_t, const files::Move&) { return std::make_error_code(std::errc::io_error); }}},
       "error.target_unavailable", FailKind::Failed, {{"path", (out / "photos.002.kstx").string()}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(*this);
    // Taken after `prepare`, so it includes a planted stale file: rebuild must leave alone a
    // temporary file it did not create, as well as remove its own.
    const auto spoiled = contents_of(out);
    auto outcome = run(c.seams);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().msg_id, c.msg_id);
    EXPECT_EQ(outcome.error().kind, c.kind);
    for (const auto& [name, value] : c.args) EXPECT_EQ(arg_of(outcome.error(), name), value);
    EXPECT_TRUE(outcome.error().detail.starts_with(c.detail_start)) << outcome.error().detail;
    EXPECT_EQ(contents_of(out), spoiled) << "the folder as it was, byte for byte";
    // Clears the planted file, if any, and makes the volume whole again so the next case starts
    // from an intact set.
    fs::remove(temp_of(1));
    write_file(volumes[1], originals[1]);
  }
}

TEST_F(ParityRebuild, MoreLostThanParityLeavesNoTemporaryFile) {
  // run() and set_of() follow `volumes`, so from here on they work on this wider set and not on
  // the one from SetUp.
  volumes = make_set(out / "wide", "photos", 3, 2);
  for (const auto& volume : volumes) fs::remove(volume);
  const auto left = names_in(out / "wide");
  auto outcome = rebuild(set_of(), env, TestProgress(), kOpId, *log);
  ASSERT_FALSE(outcome);
  // Three volumes are lost and two parity files are there to replace them. The error carries both
  // numbers, and even the volumes that might have been started leave nothing behind.
  EXPECT_EQ(outcome.error().msg_id, "error.parity_too_many_lost");
  EXPECT_EQ(outcome.error().kind, FailKind::Damaged);
  EXPECT_EQ(arg_of(outcome.error(), "lost"), "3");
  EXPECT_EQ(arg_of(outcome.error(), "spare"), "2");
  EXPECT_EQ(names_in(out / "wide"), left);
}

TEST_F(ParityRebuild, CancelledWhileChecking) {
  fs::remove(volumes[1]);
  // The very first question is answered yes, so the run stops before anything is rebuilt.
  // Cancelling is reported as Failed, not Damaged, although a volume really is missing.
  auto outcome = rebuild(set_of(), env, TestProgress(1), kOpId, *log);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().msg_id, "summary.failed");
  EXPECT_EQ(outcome.error().kind, FailKind::Failed);
  EXPECT_EQ(outcome.error().detail, "операцію скасовано");
  EXPECT_FALSE(fs::exists(temp_of(1)));
}

// ---------------------------------------------------------------------------------------------
// Errors of the coding

TEST(ParityErrors, RecoveryErrorsBecomeDamagedExceptCancellation) {
  using core_recovery::RecError;
  struct Case {
    RecError error;
    std::string_view msg_id;
    FailKind kind;
  };
  // Cancellation alone maps to Failed. A worker panic shares its message id, so callers that must
  // tell the two apart need the kind.
  const std::vector<Case> cases{
      {RecError::registry_mismatch("x"), "error.settings_invalid", FailKind::Damaged},
      {RecError::not_preset(7, {1, 5}), "error.recovery_percent", FailKind::Damaged},
      {RecError::io_failure("том", 4, core_recovery::IoError::from_errno(EIO)), "error.recovery_io",
       FailKind::Damaged},
      {RecError::header("x"), "error.recovery_area_damaged", FailKind::Damaged},
      {RecError::unknown_critical(9), "app.update_required", FailKind::Damaged},
      {RecError::variant(9), "app.update_required", FailKind::Damaged},
      {RecError::bad_geometry("x"), "error.recovery_area_damaged", FailKind::Damaged},
      {RecError::both_copies(), "error.recovery_area_damaged", FailKind::Damaged},
      {RecError::hidden_needs_keys(), "error.wrong_password", FailKind::Damaged},
      {RecError::parity_short(3, 2), "error.parity_too_many_lost", FailKind::Damaged},
      {RecError::cancelled(), "summary.failed", FailKind::Failed},
      {RecError::worker_panic(), "summary.failed", FailKind::Damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.display());
    const auto error = from_rec_error(c.error);
    EXPECT_EQ(error.msg_id, c.msg_id);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.detail, c.error.display());
    EXPECT_EQ(core_ops::testing::languages_left_unfilled(error.msg_id, error.args), std::vector<std::string>{});
  }
  // The first number is the count of lost volumes and the second the parity available; swapped,
  // the message would claim the opposite.
  const auto short_of = from_rec_error(RecError::parity_short(3, 2));
  EXPECT_EQ(arg_of(short_of, "lost"), "3");
  EXPECT_EQ(arg_of(short_of, "spare"), "2");
}

}  // namespace
}  // namespace core_ops::parity
