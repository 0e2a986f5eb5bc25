/*
 * Checks how foreign archive errors become operation errors, and how the reader that supports no
 * format behaves. A table turns each kind of ForeignError into an OpError and compares id, kind,
 * detail and arguments. Then each call of NoForeign is made with stub sinks, sources and outputs
 * that do no work of their own, so a wrong result can be laid to the reader.
 */
#include "core-ops/foreign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core_ops::foreign {
namespace {

// Owns its strings, so expected and actual arguments compare by value with ==.
struct ArgText {
  std::string name;
  std::string text;
  friend bool operator==(const ArgText&, const ArgText&) = default;
};

// Keeps the order of the arguments, so the comparison below fixes their order as well as their
// contents.
std::vector<ArgText> args_of(const OpError& error) {
  std::vector<ArgText> out;
  for (const auto& arg : error.args) out.push_back({std::string(arg.name), arg.text});
  return out;
}

TEST(ForeignError, BecomesAnOperationError) {
  const struct {
    const char* name;
    ForeignError error;
    std::string_view msg_id;
    FailKind kind;
    std::string detail;
  } cases[] = {
      {"unavailable", ForeignError::unavailable(), "ops.foreign_unavailable", FailKind::NotSupported,
       "читач чужих форматів недоступний"},
      {"damaged", ForeignError::damaged("bad crc"), "error.damaged", FailKind::Damaged,
       "чужий архів пошкоджено: bad crc"},
      {"read", ForeignError::read("pipe closed"), "error.foreign_read", FailKind::Failed, "процес читання: pipe closed"},
      {"mapped", ForeignError::mapped("helper gone", "error.foreign_helper_missing", FailKind::NotSupported),
       "error.foreign_helper_missing", FailKind::NotSupported, "helper gone"},
      {"mapped_password", ForeignError::mapped("", "error.foreign_needs_password", FailKind::WrongPassword),
       "error.foreign_needs_password", FailKind::WrongPassword, ""},
  };
  // The text shown for the foreign error and the detail of the operation error must match; an
  // empty mapped text stays empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.display(), c.detail);
    const auto error = OpError::from_foreign(c.error, "/archives/x.rar", "rar");
    EXPECT_EQ(error.msg_id, c.msg_id);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.detail, c.detail);
    // The whole path fills both name and path; it is not cut to the file name.
    EXPECT_EQ(args_of(error), (std::vector<ArgText>{{"format", "rar"}, {"name", "/archives/x.rar"}, {"path", "/archives/x.rar"}}));
  }
}

// Counts the calls a consumer gets.
struct Calls {
  int count = 0;
  // The closure holds a pointer to this object, so Calls must outlive the consumer. It succeeds
  // without reading the stream, which leaves the count as its one effect.
  Consumer consumer() {
    return [this](std::size_t, ReadStream&) -> sys::IoResult<void> {
      ++count;
      return {};
    };
  }
};

TEST(ForeignNoReader, AnswersUnavailableAndExtractsNothingQuietly) {
  const NoForeign reader;
  EXPECT_FALSE(reader.can_create());
  EXPECT_EQ(reader.list("a.zip", "zip", nullptr).error(), ForeignError::unavailable());

  // Asking for no entries succeeds even without a reader, since there is nothing to extract.
  Calls none;
  EXPECT_TRUE(reader.extract("a.zip", "zip", nullptr, {}, 0, none.consumer()));
  EXPECT_EQ(none.count, 0);

  Calls some;
  // With two indexes wanted the same call fails, and it does so before the consumer is reached.
  const std::vector<std::size_t> wanted = {0, 2};
  EXPECT_EQ(reader.extract("a.zip", "zip", nullptr, wanted, 1 << 20, some.consumer()).error(),
            ForeignError::unavailable());
  EXPECT_EQ(some.count, 0);

  struct Discard final : ByteSink {
    sys::IoResult<void> write(std::span<const std::uint8_t>) override { return {}; }
  } sink;
  EXPECT_EQ(reader.read("a.zip", "zip", nullptr, 0, sink).error(), ForeignError::unavailable());

  // Fails with an error of its own, so a create that opened a source first could not pass as
  // unavailable.
  struct NoSources final : CreateSources {
    sys::IoResult<SourceData> open(std::size_t) const override {
      return sys::fail(std::make_error_code(std::errc::invalid_argument));
    }
  } sources;
  struct NoOutput final : Output {
    sys::IoResult<void> write(std::span<const std::uint8_t>) override { return {}; }
    sys::IoResult<void> seek(std::uint64_t) override { return {}; }
  } output;
  const std::vector<ForeignNewEntry> entries = {{std::nullopt, "a.txt", ForeignNewEntry::File{}, 0644}};
  EXPECT_EQ(reader.create(ForeignCreate{}, entries, sources, output).error(), ForeignError::unavailable());
}

}  // namespace
}  // namespace core_ops::foreign
