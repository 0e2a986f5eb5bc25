/*
 * Collects an operation's totals, writes them as the closing JSON line of its log, and reads such
 * a line back. SummaryBuilder accumulates while the operation runs, and build copies the state
 * into an OpSummary that summary_line wraps in a record. Reading goes through a parser event
 * handler that refuses repeated or wrongly typed known keys and skips unknown ones. Both
 * directions share the same field names, so a change to one needs the same change in the other.
 */
#include "core-log/summary.hpp"

#include "core-log/summary_json.hpp"

#include "core-log/json.hpp"
#include "sys/checked.hpp"
#include "sys/utf8.hpp"

#include <array>
#include <bitset>
#include <limits>

namespace core_log {

// Warnings, cancellation and log failures do not make the outcome a failure.
std::string_view OpSummary::msg_id() const {
  return errors > 0 || fatal || interrupted ? "summary.failed" : "summary.done";
}

SummaryBuilder::SummaryBuilder(std::string op_id, std::string op) {
  values_.op_id = std::move(op_id);
  values_.op = std::move(op);
}

void SummaryBuilder::subject(std::optional<std::filesystem::path> archive,
                             std::optional<std::filesystem::path> folder) {
  values_.archive = std::move(archive);
  values_.folder = std::move(folder);
}

// The byte total stops at the largest 64-bit value instead of wrapping round to a small one.
void SummaryBuilder::add_processed(std::uint64_t byte_count) {
  ++values_.processed;
  values_.bytes = sys::checked::saturating_add(values_.bytes, byte_count);
}

// Works on a copy and leaves the builder unchanged, so it can serve snapshots during the run as
// well as the final summary. The end time is left at 0 for the caller to fill in.
OpSummary SummaryBuilder::build(std::chrono::nanoseconds elapsed, bool interrupted) const {
  OpSummary summary = values_;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A negative duration would turn into a huge number in the unsigned cast, so it becomes 0.
  summary.duration_ms = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  summary.interrupted = interrupted;
  summary.ended = 0;
  return summary;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// An absent path counts as valid, since it is written as null.
bool valid(const std::optional<std::filesystem::path>& path) {
  return !path || sys::utf8::is_valid(path->native());
}

bool all_texts_valid(const OpSummary& s) {
  return sys::utf8::is_valid(s.op_id) && sys::utf8::is_valid(s.op) && valid(s.log_path) &&
         (!s.log_error || sys::utf8::is_valid(*s.log_error)) && valid(s.archive) &&
         valid(s.folder);
}

std::string native_text(const std::filesystem::path& path) { return path.native(); }

}  // namespace

// Passing no path_text writes paths byte for byte, which summary_line can do because it checks
// them first. Absent values stay in the object as null, so all the keys are present. The log test
// compares the resulting line literally, including the order of the keys set here.
json::Object summary_object(const OpSummary& s, PathText path_text) {
  if (path_text == nullptr) path_text = native_text;
  auto path_or_null = [path_text](const std::optional<std::filesystem::path>& path) {
    return path ? json::Object(path_text(*path)) : json::Object(nullptr);
  };
  json::Object o = json::Object::object();
  o["op_id"] = s.op_id;
  o["op"] = s.op;
  o["processed"] = s.processed;
  o["skipped"] = s.skipped;
  o["errors"] = s.errors;
  o["warnings"] = s.warnings;
  o["bytes"] = s.bytes;
  o["duration_ms"] = s.duration_ms;
  o["fatal"] = s.fatal;
  o["interrupted"] = s.interrupted;
  o["log_failures"] = s.log_failures;
  o["log_path"] = path_or_null(s.log_path);
  o["log_error"] = s.log_error ? json::Object(*s.log_error) : json::Object(nullptr);
  o["archive"] = path_or_null(s.archive);
  o["folder"] = path_or_null(s.folder);
  o["quiet"] = s.quiet;
  o["cancelled"] = s.cancelled;
  o["ended"] = s.ended;
  return o;
}

std::optional<std::string> summary_line(std::string_view ts, std::uint64_t seq,
                                        std::string_view msg, const OpSummary& summary) {
  // One text that is not UTF-8 gives up the whole line; nothing is replaced or shortened.
  if (!all_texts_valid(summary) || !sys::utf8::is_valid(ts) || !sys::utf8::is_valid(msg)) {
    return std::nullopt;
  }
  json::Object line = json::Object::object();
  line["ts"] = ts;
  line["op_id"] = summary.op_id;
  line["seq"] = seq;
  line["lvl"] = "summary";
  line["msg_id"] = summary.msg_id();
  line["msg"] = msg;
  line["summary"] = summary_object(summary);
  return json::compact(line);
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

enum class Type : std::uint8_t { Text, Count, Flag, OptPath, OptText, Signed };

struct Field {
  std::string_view key;
  Type type;
};

// The position in this table is also the field's bit in seen_fields_ and the value kept in field_.
// A new entry needs its own branch in field_value: the last else there takes whatever is left, so
// an unnamed Count would be stored as log_failures.
constexpr std::array<Field, 18> kFields = {{
    {"op_id", Type::Text},        {"op", Type::Text},          {"processed", Type::Count},
    {"skipped", Type::Count},     {"errors", Type::Count},     {"warnings", Type::Count},
    {"bytes", Type::Count},       {"duration_ms", Type::Count}, {"fatal", Type::Flag},
    {"interrupted", Type::Flag},  {"log_failures", Type::Count}, {"log_path", Type::OptPath},
    {"log_error", Type::OptText}, {"archive", Type::OptPath},   {"folder", Type::OptPath},
    {"quiet", Type::Flag},        {"cancelled", Type::Flag},   {"ended", Type::Signed},
}};

// One scalar or the start of a container, as the parser reports it.
struct Value {
  enum class Kind : std::uint8_t { Null, Bool, Negative, Unsigned, Float, String, Object, Array };
  Kind kind;
  bool flag = false;
  std::int64_t negative = 0;
  std::uint64_t unsigned_value = 0;
  // Points at the parser's own string, valid during the event alone. Consumers move the text out
  // of it.
  std::string* text = nullptr;
};

// Walks the parser's events with a small state machine: the top object, its "lvl" and
// "summary" keys, the summary's fields, and anything else skipped whole.
class StrictSummaryReader {
 public:
  using Json = nlohmann::json;

  bool null() { return value({Value::Kind::Null}); }
  bool boolean(bool b) { return value({Value::Kind::Bool, b}); }
  // The parser reports integers written with a minus sign here, including "-0"; the others arrive
  // as unsigned.
  bool number_integer(Json::number_integer_t n) { return value({Value::Kind::Negative, false, n}); }
  bool number_unsigned(Json::number_unsigned_t n) {
    return value({Value::Kind::Unsigned, false, 0, n});
  }
  // Integers too large for 64 bits also arrive here, so a count beyond that range is refused as a
  // float. Inside skipped values floats are fine.
  bool number_float(Json::number_float_t, const Json::string_t&) {
    return value({Value::Kind::Float});
  }
  bool string(Json::string_t& s) { return value({Value::Kind::String, false, 0, 0, &s}); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return value({Value::Kind::Object}); }
  bool start_array(std::size_t) { return value({Value::Kind::Array}); }
  bool end_object();
  bool end_array();
  bool key(Json::string_t& k);
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // Requires a closed top object with both "lvl" and "summary". Fields missing from the summary
  // are no reason to refuse; they keep the defaults of OpSummary. The line is moved out, so the
  // reader is used up.
  [[nodiscard]] std::optional<SummaryLine> result() && {
    if (expect_ != Expect::Done || !seen_lvl_ || !seen_summary_) return std::nullopt;
    return std::move(line_);
  }

 private:
  enum class Expect : std::uint8_t { Top, TopKey, Lvl, Summary, SummaryKey, FieldValue, Skip, Done };

  bool value(const Value& v);
  bool field_value(const Value& v);
  // Ignores the next value whole, whatever it contains, and then returns to the given state.
  void skip_value(Expect resume) {
    expect_ = Expect::Skip;
    resume_ = resume;
    skip_depth_ = 0;
  }

  Expect expect_ = Expect::Top;
  Expect resume_ = Expect::TopKey;
  std::size_t skip_depth_ = 0;
  std::size_t field_ = 0;
  std::bitset<kFields.size()> seen_fields_;
  bool seen_lvl_ = false;
  bool seen_summary_ = false;
  SummaryLine line_;
};

// Called for every scalar and every container start. Returning false stops the parser, so a
// refused line needs no clean-up of the state.
bool StrictSummaryReader::value(const Value& v) {
  const bool container = v.kind == Value::Kind::Object || v.kind == Value::Kind::Array;
  switch (expect_) {
    case Expect::Top:
      if (v.kind != Value::Kind::Object) return false;
      expect_ = Expect::TopKey;
      return true;
    case Expect::Lvl:
      if (v.kind != Value::Kind::String) return false;
      line_.lvl = std::move(*v.text);
      expect_ = Expect::TopKey;
      return true;
    case Expect::Summary:
      if (v.kind != Value::Kind::Object) return false;
      expect_ = Expect::SummaryKey;
      return true;
    case Expect::FieldValue:
      expect_ = Expect::SummaryKey;
      return field_value(v);
    case Expect::Skip:
      // A scalar at depth 0 is the whole skipped value and ends the skip. For [1,{"y":2}] the
      // depth goes to 1, then 2, the scalars inside change nothing, and the two closing events
      // bring it back to 0.
      if (container) ++skip_depth_;
      else if (skip_depth_ == 0) expect_ = resume_;
      return true;
    // Reached when the state waits for a key or is already done.
    default:
      return false;
  }
}

bool StrictSummaryReader::field_value(const Value& v) {
  using Kind = Value::Kind;
  OpSummary& s = line_.summary;
  const Field& field = kFields[field_];
  switch (field.type) {
    case Type::Text: {
      if (v.kind != Kind::String) return false;
      (field.key == "op_id" ? s.op_id : s.op) = std::move(*v.text);
      return true;
    }
    case Type::Count: {
      std::uint64_t n = 0;
      if (v.kind == Kind::Unsigned) n = v.unsigned_value;
      else if (v.kind != Kind::Negative || v.negative != 0) return false;  // "-0" is zero
      if (field.key == "processed") s.processed = n;
      else if (field.key == "skipped") s.skipped = n;
      else if (field.key == "errors") s.errors = n;
      else if (field.key == "warnings") s.warnings = n;
      else if (field.key == "bytes") s.bytes = n;
      else if (field.key == "duration_ms") s.duration_ms = n;
      else s.log_failures = n;
      return true;
    }
    case Type::Flag: {
      if (v.kind != Kind::Bool) return false;
      if (field.key == "fatal") s.fatal = v.flag;
      else if (field.key == "interrupted") s.interrupted = v.flag;
      else if (field.key == "quiet") s.quiet = v.flag;
      else s.cancelled = v.flag;
      return true;
    }
    case Type::OptPath: {
      // Null is accepted and clears the path, matching how absent paths are written.
      if (v.kind != Kind::String && v.kind != Kind::Null) return false;
      std::optional<std::filesystem::path> path;
      if (v.kind == Kind::String) path.emplace(std::move(*v.text));
      if (field.key == "log_path") s.log_path = std::move(path);
      else if (field.key == "archive") s.archive = std::move(path);
      else s.folder = std::move(path);
      return true;
    }
    case Type::OptText: {
      if (v.kind == Kind::Null) s.log_error.reset();
      else if (v.kind == Kind::String) s.log_error = std::move(*v.text);
      else return false;
      return true;
    }
    case Type::Signed: {
      // The end time may lie before the epoch, so negative values are accepted. An unsigned value
      // above the signed maximum is refused, as it would not fit.
      if (v.kind == Kind::Negative) s.ended = v.negative;
      else if (v.kind != Kind::Unsigned || v.unsigned_value > std::numeric_limits<std::int64_t>::max()) return false;
      else s.ended = static_cast<std::int64_t>(v.unsigned_value);
      return true;
    }
  }
  return false;
}

bool StrictSummaryReader::key(Json::string_t& k) {
  // Keys inside a skipped value are not examined, so they may repeat or look like known ones.
  if (expect_ == Expect::Skip) return true;
  if (expect_ == Expect::TopKey) {
    if (k == "lvl" || k == "summary") {
      bool& seen = k == "lvl" ? seen_lvl_ : seen_summary_;
      // A second "lvl" or "summary" refuses the line instead of letting the later one win.
      if (seen) return false;
      seen = true;
      expect_ = k == "lvl" ? Expect::Lvl : Expect::Summary;
    } else {
      skip_value(Expect::TopKey);
    }
    return true;
  }
  if (expect_ == Expect::SummaryKey) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (kFields[i].key != k) continue;
      if (seen_fields_.test(i)) return false;
      seen_fields_.set(i);
      field_ = i;
      expect_ = Expect::FieldValue;
      return true;
    }
    // Unknown fields are passed over, so a summary with additional keys still reads.
    skip_value(Expect::SummaryKey);
    return true;
  }
  return false;
}

bool StrictSummaryReader::end_object() {
  switch (expect_) {
    // Closing an object or an array lowers the skip depth in the same way.
    case Expect::Skip:
      return end_array();
    // The summary object has closed, so further keys belong to the top object again.
    case Expect::SummaryKey:
      expect_ = Expect::TopKey;
      return true;
    case Expect::TopKey:
      expect_ = Expect::Done;
      return true;
    default:
      return false;
  }
}

// Arrays are accepted inside skipped values alone, so an array end in another state is refused.
// Reaching depth 0 completes the skipped value.
bool StrictSummaryReader::end_array() {
  if (expect_ != Expect::Skip || skip_depth_ == 0) return false;
  if (--skip_depth_ == 0) expect_ = resume_;
  return true;
}

}  // namespace

// Gives nothing for a line that is not UTF-8, not valid JSON, or not shaped like a summary record.
// The strict flag also refuses text after the top object.
std::optional<SummaryLine> read_summary_line(std::string_view line) {
  if (!sys::utf8::is_valid(line)) return std::nullopt;
  StrictSummaryReader reader;
  if (!nlohmann::json::sax_parse(line, &reader, nlohmann::json::input_format_t::json,
                                 /*strict=*/true)) {
    return std::nullopt;
  }
  return std::move(reader).result();
}

}  // namespace core_log
