// Reading journal lines back. The parser's events build the value while every object's keys
// are checked, so a key given twice is refused before any field is looked at.

#include "core-ops/undo/journal.hpp"

#include "sys/utf8.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>
#include <utility>

namespace core_ops::undo {

namespace {

using Json = nlohmann::json;
using Refusal = sys::Unexpected<std::string>;

// Builds the value of one line; refuses repeated keys, floating-point numbers and binaries.
class StrictLineReader {
 public:
  // Each event handler returns true to let the parser go on and false to stop it, so the result of
  // put() or refuse() is passed straight back.
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool b) { return put(Json(b)); }
  bool number_integer(Json::number_integer_t n) { return put(Json(n)); }
  bool number_unsigned(Json::number_unsigned_t n) { return put(Json(n)); }
  // Fractions and exponents such as 1.5 land here, and so do integers too big for 64 bits, such as
  // 18446744073709551616.
  bool number_float(Json::number_float_t, const Json::string_t&) { return refuse("a number out of range"); }
  bool string(Json::string_t& s) { return put(Json(std::move(s))); }
  bool binary(Json::binary_t&) { return refuse("binary value"); }
  // The object is placed before its contents arrive, and its own key set is opened with it;
  // end_object() must close both together.
  bool start_object(std::size_t) {
    if (!put(Json::object())) return false;
    keys_.emplace_back();
    return true;
  }
  bool start_array(std::size_t) { return put(Json::array()); }
  bool end_object() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  // Arrays have no key set, so only stack_ shrinks here; popping keys_ too would drop the set of
  // the enclosing object.
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  // The key is kept for the next put(). A nested object may overwrite it: in {"a":{"b":1},"c":2}
  // the inner object is already placed under "a" when "b" arrives.
  bool key(Json::string_t& k) {
    if (!keys_.back().insert(k).second) return refuse("key \"" + k + "\" given twice");
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return refuse("not one JSON value");
  }

  [[nodiscard]] const std::string& reason() const { return reason_; }
  [[nodiscard]] Json take() && { return std::move(root_); }

 private:
  // The first reason wins, so a later parse error cannot hide it.
  bool refuse(std::string reason) {
    if (reason_.empty()) reason_ = std::move(reason);
    return false;
  }
  bool put(Json value) {
    // Asked before the move, which leaves value null and would make a container look like a
    // scalar.
    const bool container = value.is_structured();
    Json* placed = nullptr;
    if (stack_.empty()) {
      root_ = std::move(value);
      placed = &root_;
    } else if (stack_.back()->is_object()) {
      placed = &(*stack_.back())[key_];
      *placed = std::move(value);
    } else {
      stack_.back()->push_back(std::move(value));
      placed = &stack_.back()->back();
    }
    if (container) stack_.push_back(placed);
    return true;
  }

  Json root_;
  // The open containers, outermost first, as pointers into root_. They stay valid because only the
  // innermost one grows, and its earlier children are closed and popped by then, so a reallocating
  // array moves nothing that is still pointed to.
  std::vector<Json*> stack_;
  // One set for each open object, so the same key may appear in an outer and an inner object.
  std::vector<std::set<std::string>> keys_;
  std::string key_;
  std::string reason_;
};

// The parser reports a number with a minus sign as signed, even zero: 7 gives 7, -0 gives 0, and
// -7 or a text gives nothing.
std::optional<std::uint64_t> unsigned_of(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) return 0;  // "-0"
  return std::nullopt;
}

std::optional<std::int64_t> signed_of(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // Checked before the cast: 9223372036854775807 passes, 9223372036854775808 is refused instead
    // of turning negative.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// A field of the action object: missing is fine for optional ones, null reads as absent.
const Json* field(const Json& object, const char* key) {
  // The pointer handed back points into object and must not outlive it. A JSON null is found like
  // any other value, so callers that take it as absent test is_null() themselves.
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

sys::Result<std::filesystem::path, std::string> path_field(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (value == nullptr || !value->is_string()) return Refusal(std::string("\"") + key + "\" must be a text");
  return std::filesystem::path(value->get<std::string>());
}

sys::Result<CreatedFile, std::string> created_file(const Json& object) {
  CreatedFile file;
  auto path = path_field(object, "path");
  if (!path) return Refusal(path.error());
  file.path = std::move(*path);
  const Json* size = field(object, "size");
  const auto size_value = size == nullptr ? std::nullopt : unsigned_of(*size);
  if (!size_value) return Refusal("\"size\" must be a count");
  file.size = *size_value;
  // An mtime left unset is still compared by unchanged() in run.cpp, and then matches only if the
  // time read from disk is unset too.
  if (const Json* mtime = field(object, "mtime"); mtime != nullptr && !mtime->is_null()) {
    file.mtime = signed_of(*mtime);
    if (!file.mtime) return Refusal("\"mtime\" must be a signed 64-bit integer");
  }
  // Without a hash, unchanged() settles for size and time.
  if (const Json* hash = field(object, "hash"); hash != nullptr && !hash->is_null()) {
    if (!hash->is_string()) return Refusal("\"hash\" must be a text");
    file.hash = hash->get<std::string>();
  }
  // Undo needs both numbers to recognise the file; if either is missing, a file still at its
  // intent is kept, not removed.
  for (const char* key : {"dev", "ino"}) {
    const Json* value = field(object, key);
    if (value == nullptr || value->is_null()) continue;
    auto number = unsigned_of(*value);
    if (!number) return Refusal(std::string("\"") + key + "\" must be a count");
    (std::string_view(key) == "dev" ? file.dev : file.ino) = number;
  }
  return file;
}

sys::Result<Action, std::string> action_of(const Json& object) {
  if (!object.is_object()) return Refusal("\"action\" must be an object");
  const Json* tag = field(object, "action");
  if (tag == nullptr || !tag->is_string()) return Refusal("the action has no tag");
  const auto& name = tag->get_ref<const std::string&>();
  if (name == "created_file") {
    auto file = created_file(object);
    if (!file) return Refusal(file.error());
    return Action(std::move(*file));
  }
  // The remaining kinds all need a path, so it is checked before the tag is known to be valid.
  auto path = path_field(object, "path");
  if (!path) return Refusal(path.error());
  if (name == "created_dir") return Action(CreatedDir{std::move(*path)});
  const char* second = name == "created_link" ? "target" : name == "overwrote" ? "stash" : nullptr;
  if (second == nullptr) return Refusal("unknown action \"" + name + "\"");
  // The field must be present but may be an empty text: for an overwrote intent, undo then looks
  // in the stash folder under the entry's seq.
  auto other = path_field(object, second);
  if (!other) return Refusal(other.error());
  if (name == "created_link") return Action(CreatedLink{std::move(*path), std::move(*other)});
  return Action(Overwrote{std::move(*path), std::move(*other)});
}

std::optional<LineState> state_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "intent") return LineState::Intent;
  if (text == "done") return LineState::Done;
  if (text == "undone") return LineState::Undone;
  return std::nullopt;
}

}  // namespace

sys::Result<Line, std::string> read_line(std::string_view text) {
  // Some callers pass the line just as read, so one carriage return from a CRLF ending is dropped
  // here.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (!sys::utf8::is_valid(text)) return Refusal("not UTF-8");
  StrictLineReader reader;
  // Strict parsing refuses anything but whitespace after the first value, so two objects on one
  // line fail.
  if (!Json::sax_parse(text, &reader, Json::input_format_t::json, /*strict=*/true)) {
    return Refusal(reader.reason().empty() ? "not one JSON value" : reader.reason());
  }
  const Json value = std::move(reader).take();
  if (!value.is_object()) return Refusal("not an object");
  Line line;
  const Json* seq = field(value, "seq");
  const auto seq_value = seq == nullptr ? std::nullopt : unsigned_of(*seq);
  if (!seq_value) return Refusal("\"seq\" must be a count");
  // Zero is accepted; mark_undone() builds its marker with it.
  line.seq = *seq_value;
  const Json* state = field(value, "state");
  const auto state_value = state == nullptr ? std::nullopt : state_of(*state);
  if (!state_value) return Refusal("\"state\" must be intent, done or undone");
  line.state = *state_value;
  // A missing or null action leaves the field unset, which is valid: add_line() reads a done line
  // without one as a change that never happened and drops its intent.
  if (const Json* action = field(value, "action"); action != nullptr && !action->is_null()) {
    auto parsed = action_of(*action);
    if (!parsed) return Refusal(parsed.error());
    line.action = std::move(*parsed);
  }
  return line;
}

}  // namespace core_ops::undo
