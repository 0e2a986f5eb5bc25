#pragma once

// The JSON text of every log line: compact, keys in insertion order, non-ASCII written as plain
// UTF-8. Callers check their texts for valid UTF-8 first, so producing the text cannot fail.

#include <nlohmann/json.hpp>

#include <string>

namespace core_log::json {

using Object = nlohmann::ordered_json;

[[nodiscard]] inline std::string compact(const Object& object) {
  return object.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::strict);
}

}  // namespace core_log::json
