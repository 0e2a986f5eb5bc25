#pragma once

// The typed settings record written out as JSON, field by field through the same field tables
// that read it: a record becomes an object under its keys (an absent optional field, and a
// defaulted field that holds its default, are left out), an enumeration its variant's name, a size its byte count, a code-point range the pair
// [first, last], a signature's bytes an array of numbers. Tests set it beside an independent
// reading of the TOML text.

#include "registry/record.hpp"
#include "registry/units.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace registry::defaults::testing {

template <class T>
nlohmann::json to_json(const T& value);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};

template <class T>
nlohmann::json record_json(const T& value) {
  nlohmann::json out = nlohmann::json::object();
  record::apply(
      [&](const auto&... f) {
        const auto put = [&](const auto& field) {
          const auto& member = value.*(field.member);
          // A defaulted field that holds its default reads the same when left out, as the
          // tables leave it.
          if (field.fallback && *field.fallback == member) return;
          if constexpr (IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
            if (!member) return;
            out[std::string(field.key)] = to_json(*member);
          } else {
            out[std::string(field.key)] = to_json(member);
          }
        };
        (put(f), ...);
      },
      record::table_of<T>().list);
  return out;
}

template <class T>
nlohmann::json sequence_json(const T& values) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& value : values) out.push_back(to_json(value));
  return out;
}

}  // namespace detail

template <class T>
nlohmann::json to_json(const T& value) {
  if constexpr (record::Record<T>) {
    return detail::record_json(value);
  } else if constexpr (record::Enumeration<T>) {
    for (const auto& [name, variant] : record::variants_of<T>().list)
      if (variant == value) return std::string(name);
    return nullptr;
  } else if constexpr (std::is_same_v<T, units::ByteSize>) {
    return value.bytes;
  } else if constexpr (std::is_same_v<T, units::CharRange>) {
    return nlohmann::json::array({value.first, value.last});
  } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
    return value;
  } else if constexpr (requires { typename T::mapped_type; }) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, entry] : value) out[key] = to_json(entry);
    return out;
  } else {
    return detail::sequence_json(value);
  }
}

}  // namespace registry::defaults::testing
