/*
 * Checks which of three ends a Created list comes to: dropped unsettled, discarded, or committed.
 * The fixture writes two temporaries and lists them; each test then lets the last shared_ptr go at
 * the end of an inner block, so that the destructor has run before the folder and the log are
 * examined.
 */
#include "core-ops/files/created.hpp"

#include "core-log/test_support.hpp"
#include "core-ops/test_support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core_ops::files {
namespace {

namespace fs = std::filesystem;
using core_ops::testing::TempDir;
using core_ops::testing::write_file;

// A folder with a log and two temporary files listed as created.
class CreatedFiles : public ::testing::Test {
 protected:
  std::shared_ptr<core_log::OpLog> open_log() {
    return core_log::OpLog::open_at(process, config, dir / "logs", "create", "Kestrix 0.3.3",
                                    core_log::testing::at(2026, 3, 5, 7, 8, 1));
  }

  SharedCreated two_temporaries(const std::shared_ptr<core_log::OpLog>& log) {
    auto created = Created::make(*log);
    for (const char* name : {".a.id.0.kstx", ".a.id.1.kstx"}) {
      write_file(dir / name, "volume");
      // Both entries name the same final file, which is harmless because no test here moves them.
      created->add({dir / name, dir / "final.kstx"});
    }
    return created;
  }

  // The raw "discard" texts of the log file.
  std::vector<std::string> discard_records(const core_log::OpLog& log) const {
    std::vector<std::string> texts;
    for (const auto& line : core_log::testing::read_lines(*log.path())) {
      const auto record = nlohmann::json::parse(line);
      // value() gives the fallback when a key is missing, so records of other kinds are passed
      // over.
      if (record.value("msg", "") == "Details: discard") texts.push_back(record.value("raw", ""));
    }
    return texts;
  }

  TempDir dir;
  std::shared_ptr<core_log::testing::ManualClock> clock = std::make_shared<core_log::testing::ManualClock>();
  // Built from `clock`, which must therefore be declared before it.
  core_log::LogProcess process{clock, 812, core_log::testing::no_env()};
  core_log::LogConfig config = core_log::testing::config("en");
};

TEST_F(CreatedFiles, LastHolderRemovesTheTemporariesOfAnUnsettledList) {
  auto log = open_log();
  write_file(dir / "final.kstx", "kept");
  {
    auto created = two_temporaries(log);
    const auto writer_copy = created;  // the writer holds it too
    // The count goes from 2 to 1, so the destructor waits until `writer_copy` leaves the block.
    created.reset();
    EXPECT_TRUE(fs::exists(dir / ".a.id.0.kstx")) << "removed while still held";
    fs::remove(dir / ".a.id.1.kstx");  // already gone: no failure
  }
  EXPECT_FALSE(fs::exists(dir / ".a.id.0.kstx"));
  EXPECT_TRUE(fs::exists(dir / "final.kstx"));
  log->finish();
  EXPECT_TRUE(discard_records(*log).empty());
}

TEST_F(CreatedFiles, FailedRemovalsAreLoggedOnce) {
  auto log = open_log();
  std::string blocked;
  {
    auto created = two_temporaries(log);
    // A folder in place of a temporary cannot be removed as a file.
    fs::create_directories(dir / ".a.id.2.kstx/inner");
    // It is the inner folder that makes the removal fail; an empty folder would be removed without
    // an error.
    created->add({dir / ".a.id.2.kstx", dir / "final.kstx"});
    const auto texts = created->discard();
    ASSERT_EQ(texts.size(), 1u);
    blocked = texts[0];
    EXPECT_EQ(blocked.rfind((dir / ".a.id.2.kstx").string() + ": ", 0), 0u) << blocked;
    EXPECT_FALSE(fs::exists(dir / ".a.id.0.kstx"));
  }
  {
    // Writes the two temporaries anew and lists the blocked folder again, this time without
    // settling the list. The destructor then meets the same failure and logs it.
    auto created = two_temporaries(log);
    created->add({dir / ".a.id.2.kstx", dir / "final.kstx"});
  }
  log->finish();
  // One record, with the same text discard() returned: the first list, already settled, added none
  // of its own.
  EXPECT_EQ(discard_records(*log), std::vector<std::string>{blocked});  // the drop, not the discard
  EXPECT_FALSE(fs::exists(dir / ".a.id.1.kstx"));
}

TEST_F(CreatedFiles, CommittedListKeepsItsFiles) {
  auto log = open_log();
  {
    auto created = two_temporaries(log);
    EXPECT_EQ(created->paths().size(), 2u);
    created->committed();
  }
  EXPECT_TRUE(fs::exists(dir / ".a.id.0.kstx"));
  EXPECT_TRUE(fs::exists(dir / ".a.id.1.kstx"));
}

}  // namespace
}  // namespace core_ops::files
