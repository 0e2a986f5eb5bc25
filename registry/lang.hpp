#pragma once

#include "registry/error.hpp"
#include "registry/messages.hpp"
#include "sys/result.hpp"

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace registry {

// The interface languages whose catalogues are compiled in, in the order they are looked up.
inline constexpr std::array<std::string_view, 15> kLanguageCodes = {
    "en", "uk", "es", "pt", "fr", "de", "it", "pl", "tr", "ar", "hi", "zh", "ja", "ko", "id"};

// The compiled-in text of a language's catalogue, empty when the code is not one of ours or
// its catalogue is not written yet.
std::string_view embedded_catalogue(std::string_view code);

// The catalogue `text` of the language `code`, with `product` for "{product}": copied from the
// build's flat table when `text` is the compiled-in catalogue of `code` and that table exists,
// otherwise parsed; the same messages, or the same errors, either way.
sys::Result<Messages, RegistryError> read_catalogue(std::string_view code, std::string_view text,
                                                    std::string_view product);

// The catalogue of a language code, read anew with `product` for "{product}"; none when
// the code (compared byte for byte: "en", never "EN" or "en-US") is not one of ours.
std::optional<sys::Result<Messages, RegistryError>> catalog(std::string_view code,
                                                            std::string_view product);

// The messages after switching from `current` to the language `code`: its catalogue laid
// over `current`. None, and nothing to change, when the code is unknown or its catalogue
// does not parse.
std::optional<Messages> localize(const Messages& current, std::string_view code);

// The offered code matching an operating-system language tag ("pt_BR.UTF-8" → "pt"), judged
// by the tag's primary subtag in ASCII lower case; none when no offered code equals it.
std::optional<std::string> pick_language(std::string_view tag, std::span<const std::string> offered);

// The language to use for the user's preferred languages, in the user's order: the first
// that is offered; otherwise the first offered code, or "" when nothing is offered. The
// preferences end at the first entry that is empty or not UTF-8.
std::string system_language(std::span<const std::string> preferred,
                            std::span<const std::string> offered);

// Looks up one environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The user's preferred languages on Linux: LANGUAGE split on ":", then the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty.
std::vector<std::string> preferred_languages(const EnvLookup& env);

}  // namespace registry
