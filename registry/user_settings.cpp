/*
 * Turns an optional settings path into an optional registry. The file is read as one checked
 * string, and only if there is one does it join the load input and start a full load. Failure, no
 * file and a value stay three separate outcomes all the way up.
 */
#include "registry/user_settings.hpp"

#include "embedded/defaults.hpp"
#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"
#include "sys/utf8.hpp"
#include "sys/whole_file.hpp"

#include <system_error>

namespace registry {

sys::Result<std::optional<std::string>, std::string> read_settings_text(const std::filesystem::path& path) {
  auto text = sys::read_whole_file(path);
  if (!text) {
    // Only this error means no settings; a denied permission, for one, is still reported as a
    // failure.
    if (text.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
    return sys::fail(text.error().message());
  }
  if (!sys::utf8::is_valid(*text)) return sys::fail(std::string("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(*text));
}

sys::Result<std::optional<Registry>, RegistryError> load_if_settings(
    const std::optional<std::filesystem::path>& settings, LoadInput input) {
  if (!settings) return std::optional<Registry>{};
  auto text = read_settings_text(*settings);
  if (!text) return sys::fail(RegistryError::io(display_path(*settings), text.error()));
  // The test above asks whether reading failed, this one whether a file was there; empty text
  // passes both and is loaded.
  if (!*text) return std::optional<Registry>{};
  // `input` is this function's own copy, so replacing its user source leaves the caller's
  // unchanged.
  input.user = UserSource{std::move(**text), display_path(*settings)};
  auto loaded = Registry::load_texts(input);
  if (!loaded) return sys::fail(std::move(loaded).error());
  return std::optional<Registry>(std::move(*loaded));
}

sys::Result<std::optional<Registry>, RegistryError> load_if_settings(
    const std::optional<std::filesystem::path>& settings) {
  return load_if_settings(settings, LoadInput{embedded::format(), embedded::defaults(), embedded::messages_uk(),
                                              std::nullopt, false, nullptr});
}

}  // namespace registry
