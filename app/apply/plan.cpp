/*
 * Turns an update plan into JSON text and back. Writing first checks that paths and relaunch
 * arguments are UTF-8 and then builds the members in a fixed order. Reading goes over the text
 * twice: a SAX pass looks for repeated keys and broken syntax, then a parse builds the document
 * from which the plan is filled, member by member. The small readers return an error text instead
 * of throwing, and the first error ends the reading.
 */
#include "app/apply/plan.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "sys/utf8.hpp"

namespace app::apply {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Finds a key given twice in one object, which the document parser would silently let the
// last one win.
class DuplicateKeys final : public nlohmann::json_sax<Json> {
 public:
  // Values do not matter for this search; true tells the parser to go on.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Each open object gets its own set of names. Two swaps may therefore both have "new", while a
  // second "new" inside one swap is caught.
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    // insert reports false for a name already in the innermost object. Returning false then stops
    // the parse, so the first repeated key is the one kept.
    if (!keys_.back().insert(name).second) duplicate = name;
    return !duplicate.has_value();
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Ends the parse without an exception; sax_parse then returns false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::optional<std::string> duplicate;

 private:
  // A stack with one set for each object still open, the innermost last.
  std::vector<std::set<std::string>> keys_;
};

using Fault = tl::unexpected<std::string>;

// The pointer leads into `object` and is good only as long as that document lives. A key whose
// value is null counts as present; the type checks that follow refuse it.
sys::Result<const Json*, std::string> member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return Fault(std::string("немає ключа \"") + key + "\"");
  return &*found;
}

sys::Result<std::string, std::string> text_of(const Json& value, const char* what) {
  if (!value.is_string()) return Fault(std::string("не рядок: ") + what);
  return value.get<std::string>();
}

// Accepts only what the parser stored as an unsigned integer. -1 is stored as signed and 2.0 as a
// float, so both are refused, as is a number too large for 64 bits, which becomes a float.
sys::Result<std::uint64_t, std::string> count_of(const Json& object, const char* key) {
  auto value = member(object, key);
  if (!value) return Fault(value.error());
  if (!(*value)->is_number_unsigned()) return Fault(std::string("не ціле невід'ємне число: ") + key);
  return (*value)->get<std::uint64_t>();
}

// An empty array gives an empty list; one item that is not a string fails the whole list.
sys::Result<std::vector<std::string>, std::string> texts_of(const Json& object, const char* key) {
  auto value = member(object, key);
  if (!value) return Fault(value.error());
  if (!(*value)->is_array()) return Fault(std::string("не масив: ") + key);
  std::vector<std::string> texts;
  for (const Json& item : **value) {
    auto text = text_of(item, key);
    if (!text) return Fault(text.error());
    texts.push_back(std::move(*text));
  }
  return texts;
}

sys::Result<Swap, std::string> swap_of(const Json& value) {
  if (!value.is_object()) return Fault(std::string("не об'єкт: swaps"));
  Swap swap;
  // Pairs each key with the member it fills, so the three share one check. The first key in this
  // order that is missing or not a string gives the error.
  for (const auto& [key, slot] : {std::pair{"new", &swap.new_item}, std::pair{"target", &swap.target},
                                  std::pair{"backup", &swap.backup}}) {
    auto found = member(value, key);
    if (!found) return Fault(found.error());
    auto text = text_of(**found, key);
    if (!text) return Fault(text.error());
    *slot = fs::path(*text);
  }
  return swap;
}

bool utf8(const fs::path& path) { return sys::utf8::is_valid(path.native()); }

}  // namespace

sys::Result<std::string, std::string> plan_json(const Plan& plan) {
  // Pointers into `plan`, gathered so that one loop can check them.
  std::vector<const fs::path*> paths;
  if (plan.log) paths.push_back(&*plan.log);
  for (const Swap& swap : plan.swaps) paths.insert(paths.end(), {&swap.new_item, &swap.target, &swap.backup});
  for (const fs::path& path : plan.cleanup) paths.push_back(&path);
  // Has to come before dump, which throws on text that is not UTF-8; here the caller gets an error
  // value instead.
  for (const fs::path* path : paths) {
    if (!utf8(*path)) return Fault("шлях не в UTF-8");
  }
  for (const std::string& arg : plan.relaunch) {
    if (!sys::utf8::is_valid(arg)) return Fault("шлях не в UTF-8");
  }

  // The ordered type keeps members as they are added, where the plain one would sort them by key.
  OrderedJson json = OrderedJson::object();
  json["version"] = plan.version;
  json["log"] = plan.log ? OrderedJson(plan.log->string()) : OrderedJson(nullptr);
  json["wait_secs"] = plan.wait_secs;
  json["poll_ms"] = plan.poll_ms;
  // Set even when there are no swaps: read_plan requires the key and an array, so an empty list
  // must be written as [].
  json["swaps"] = OrderedJson::array();
  for (const Swap& swap : plan.swaps) {
    // A list of pairs that each start with a string becomes an object, not an array of arrays.
    json["swaps"].push_back(
        OrderedJson{{"new", swap.new_item.string()}, {"target", swap.target.string()}, {"backup", swap.backup.string()}});
  }
  json["cleanup"] = OrderedJson::array();
  for (const fs::path& path : plan.cleanup) json["cleanup"].push_back(path.string());
  json["relaunch"] = plan.relaunch;
  return json.dump(2);
}

sys::Result<Plan, std::string> read_plan(std::string_view text) {
  DuplicateKeys duplicates;
  const bool well_formed = Json::sax_parse(text.begin(), text.end(), &duplicates);
  // Asked before well_formed, because a repeated key also makes sax_parse return false and would
  // otherwise be reported as bad JSON.
  if (duplicates.duplicate) return Fault("ключ двічі: \"" + *duplicates.duplicate + "\"");
  if (!well_formed) return Fault(std::string("не JSON"));
  // The last argument turns exceptions off. The syntax has already passed the first pass, so what
  // is left to check is the shape.
  const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!json.is_object()) return Fault(std::string("не об'єкт"));

  Plan plan;
  auto version = member(json, "version");
  if (!version) return Fault(version.error());
  auto version_text = text_of(**version, "version");
  if (!version_text) return Fault(version_text.error());
  plan.version = std::move(*version_text);

  // A missing "log" and a null one both mean none; plan_json writes null. A value of another type
  // is an error, not ignored.
  if (const auto log = json.find("log"); log != json.end() && !log->is_null()) {
    auto path = text_of(*log, "log");
    if (!path) return Fault(path.error());
    plan.log = fs::path(*path);
  }
  auto wait = count_of(json, "wait_secs");
  if (!wait) return Fault(wait.error());
  plan.wait_secs = *wait;
  auto poll = count_of(json, "poll_ms");
  if (!poll) return Fault(poll.error());
  plan.poll_ms = *poll;

  auto swaps = member(json, "swaps");
  if (!swaps) return Fault(swaps.error());
  if (!(*swaps)->is_array()) return Fault(std::string("не масив: swaps"));
  // One bad swap fails the whole plan, so a caller does not get a plan with part of its swaps.
  for (const Json& item : **swaps) {
    auto swap = swap_of(item);
    if (!swap) return Fault(swap.error());
    plan.swaps.push_back(std::move(*swap));
  }
  auto cleanup = texts_of(json, "cleanup");
  if (!cleanup) return Fault(cleanup.error());
  for (std::string& path : *cleanup) plan.cleanup.emplace_back(std::move(path));
  auto relaunch = texts_of(json, "relaunch");
  if (!relaunch) return Fault(relaunch.error());
  plan.relaunch = std::move(*relaunch);
  return plan;
}

}  // namespace app::apply
