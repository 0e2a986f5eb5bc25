/*
 * Runs check_ipc on parsed format tables: the embedded one must agree with the built-in constants,
 * and edited variants must give exactly the expected messages. Every table goes through
 * FormatConsts::parse first, so the comparison sees what the program would see.
 */
#include "foreign/proto/check.hpp"

#include <gtest/gtest.h>

#include "embedded/format.hpp"
#include "registry/format/consts.hpp"
#include "registry/format/test_variant.hpp"

namespace foreign::proto {
namespace {

namespace variant = registry::format::testing_variant;

TEST(ProtoIpcCheck, ShippedTableAgrees) {
  auto consts = registry::format::FormatConsts::parse(registry::embedded::format());
  ASSERT_TRUE(consts.has_value());
  auto checked = check_ipc((*consts)->ipc);
  // The message after << is evaluated only when the expectation fails, so error() is not called on
  // a result that holds a value.
  EXPECT_TRUE(checked.has_value()) << checked.error().display();
}

// Each table passes the registry's own validation, so only this comparison can catch it.
TEST(ProtoIpcCheck, ListsEveryMismatch) {
  struct Case {
    std::string name;
    variant::Variant edits;
    std::vector<std::string> messages;
  };
  // Messages come in the order check_ipc compares, not the order of the edits: the first case
  // edits the entry tag before the version, yet the version is reported first.
  const std::vector<Case> cases = {
      {"entry size tag and version",
       {.edits = {{R"({ id = 0x06, name = "size", type = "varint" })", R"({ id = 0x07, name = "size", type = "varint" })"},
                  {"\nversion = 2\n", "\nversion = 3\n"}}},
       {"ipc.version 3 ≠ 2", "ipc.entry: теги реєстру ≠ вбудованим"}},
      {"field type",
       {.edits = {{R"({ id = 0x02, name = "bytes", type = "varint" })", R"({ id = 0x02, name = "bytes", type = "u64" })"}}},
       {"ipc.entry_end: теги реєстру ≠ вбудованим"}},
      {"repeat flag, frame name and error name",
       {.edits = {{R"({ id = 0x04, name = "filter", type = "bytes", repeat = true })", R"({ id = 0x04, name = "filter", type = "bytes" })"},
                  {R"({ id = 0x14, name = "end", type = "bytes" })", R"({ id = 0x14, name = "stop", type = "bytes" })"},
                  {R"({ id = 12, name = "write_error" })", R"({ id = 12, name = "write_failed" })"}}},
       {"ipc.frames: кадри реєстру ≠ вбудованим", "ipc.done: теги реєстру ≠ вбудованим",
        "ipc.errors: значення реєстру ≠ вбудованим"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto consts = registry::format::FormatConsts::parse(variant::make(c.edits));
    // An edit the registry rejects stops the test here, before it could pass for a mismatch.
    ASSERT_TRUE(consts.has_value()) << consts.error().display();
    auto checked = check_ipc((*consts)->ipc);
    ASSERT_FALSE(checked.has_value());
    // Comparing the whole list also catches an extra message, for instance from a table the edits
    // did not touch.
    EXPECT_EQ(checked.error().messages(), c.messages);
  }
}

}  // namespace
}  // namespace foreign::proto
