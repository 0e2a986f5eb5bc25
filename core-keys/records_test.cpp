#include "core-keys/records.hpp"

#include <gtest/gtest.h>

namespace core_keys {
namespace {

// Records may be tables or arrays of their values in field order; anything short of a whole
// record makes the document unreadable, with the record named in the message.
TEST(KeysRecords, ReadingTable) {
  struct Case {
    const char* text;
    std::optional<Form> form;   // expected result, none for an error
    const char* message_part;   // inside the error text
  };
  const Case cases[] = {
      {"", Form{}, ""},
      {"entry = []\nother = 1\n", Form{}, ""},
      {"[[entry]]\nid = \"aa\"\nname = \"n\"\nsaved = -3\nextra = [1]\n", Form{{{"aa", "n", -3}}}, ""},
      {"entry = [[\"aa\", \"n\", 7]]\n", Form{{{"aa", "n", 7}}}, ""},
      {"entry = [[\"aa\", \"n\"]]\n", std::nullopt, "struct Saved with 3 elements"},
      {"entry = 5\n", std::nullopt, "a sequence"},
      {"entry = [5]\n", std::nullopt, "struct Saved"},
      {"[[entry]]\nid = \"aa\"\nname = \"n\"\n", std::nullopt, "missing field `saved`"},
      {"[[entry]]\nid = \"aa\"\nid = \"bb\"\n", std::nullopt, ""},
      {"[[entry]]\nid = \"aa\"\nname = \"n\"\nsaved = 1.5\n", std::nullopt, "i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto form = read_record<Form>(c.text);
    if (c.form) {
      ASSERT_TRUE(form) << form.error().display();
      EXPECT_EQ(*form, *c.form);
    } else {
      ASSERT_FALSE(form);
      EXPECT_NE(form.error().display().find(c.message_part), std::string::npos) << form.error().display();
    }
  }
}

TEST(KeysRecords, DocumentNumbersStayInRange) {
  const std::string head = "salt = \"s\"\nm_kib = 8\nt = 1\np = 1\ncheck = \"c\"\n";
  EXPECT_TRUE(read_record<Doc>("version = 4294967295\n" + head));
  EXPECT_FALSE(read_record<Doc>("version = 4294967296\n" + head));
  EXPECT_FALSE(read_record<Doc>("version = -1\n" + head));
  const auto short_array = read_record<Doc>("entry = [[\"aa\", \"m\"]]\nversion = 1\n" + head);
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().display().find("struct Entry with 3 elements"), std::string::npos);
}

// What is written reads back as the same record, escapes included.
TEST(KeysRecords, WrittenTextsReadBack) {
  const Form form{{{"aa", "quote \" backslash \\ tab \t line\n ф", INT64_MIN}, {"bb", "", INT64_MAX}}};
  EXPECT_EQ(read_record<Form>(write_toml(form)).value(), form);
  EXPECT_EQ(write_toml(Form{}), "entry = []\n");
  const Doc doc{1, "c2FsdA==", 8, 1, 1, "Y2hlY2s=", {{"aa", "bQ==", "cw=="}}};
  const auto text = write_toml(doc);
  EXPECT_EQ(read_record<Doc>(text).value(), doc);
  EXPECT_EQ(text.rfind("version = 1\nsalt = ", 0), 0U) << text;
  const Meta meta{"x", -1};
  EXPECT_EQ(read_record<Meta>(write_toml(meta)).value(), meta);
}

}  // namespace
}  // namespace core_keys
