#pragma once

#include "sys/result.hpp"

#include <toml++/toml.h>

#include <string>
#include <string_view>

namespace registry {

// Parses a TOML document; a syntax fault comes back as its rendered, positioned text.
sys::Result<toml::table, std::string> parse_toml(std::string_view text);

}  // namespace registry
