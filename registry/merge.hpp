#pragma once

// The user's settings file laid over the defaults table. Everything here works on generic
// TOML tables, before any typed reading, so the typed reader sees one merged table.

#include "registry/error.hpp"
#include "sys/result.hpp"

#include <toml++/toml.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace registry {

// The value at a dotted path ("extract.on_collision"), a table included; nullptr when a
// piece is missing or a piece follows a value that is not a table.
[[nodiscard]] const toml::node* lookup(const toml::table& table, std::string_view path);

// One text per entry of the editable list that is missing from the defaults table or lies
// under [user], in list order; empty when every entry is acceptable.
[[nodiscard]] std::vector<std::string> check_editable(const toml::table& defaults,
                                                      std::span<const std::string> editable);

// Every value that is not a table, with its dotted path, depth first in byte order of the
// keys. An array is one value; an empty table adds nothing.
[[nodiscard]] std::vector<std::pair<std::string, const toml::node*>> flatten(const toml::table& table);

// The name of a value's kind in messages: "string", "integer", "float", "boolean",
// "datetime", "array" or "table".
[[nodiscard]] std::string_view kind_name(const toml::node& value);

// Lays every value of `user` over `defaults`. Stops at the first value whose path no
// editable entry covers, that the defaults lack, or whose kind does not fit; values before
// it are already in place, so a caller drops `defaults` on failure.
[[nodiscard]] sys::Result<void, RegistryError> merge_user(toml::table& defaults, const toml::table& user,
                                                          std::span<const std::string> editable,
                                                          std::string_view file);

}  // namespace registry
