/*
 * Builds the texts that make the application known to a freedesktop desktop and installs them
 * below the share folder. The desktop entry, the MIME package and the icons are composed in memory
 * from the registry and its message catalogues, each value escaped for the format it lands in.
 * `register_app` ties this together: it composes the entry, checks who owns the two main files,
 * writes them, adds the icons and refreshes the databases last. Each text carries the marker line,
 * by which a later run tells our files from the user's.
 */
#include "app/integration/desktop_entry.hpp"

#include <algorithm>

#include "app/integration/owned_file.hpp"
#include "embedded/app_icon.hpp"
#include "sys/utf8.hpp"

namespace app::integration {

namespace {

constexpr std::string_view kEntryFallbackLanguage = "en";
// Mode 0644: the owner writes, everyone may read, and nothing is executable.
constexpr auto kPublicFile = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                             std::filesystem::perms::group_read | std::filesystem::perms::others_read;

Error unsafe(std::string reason) { return Error{Error::Kind::UnsafeExecutable, std::move(reason)}; }

Error io_error(const std::filesystem::path& path, const std::error_code& error) {
  return Error{Error::Kind::Io, registry::display_path(path) + ": " + error.message()};
}

// "Name=…" and "Name[uk]=…" lines of one message.
std::string localized_lines(std::string_view key, const Localized& texts) {
  // The plain line comes first and serves readers whose language has no line of its own. Every
  // text passes through `escape_value`, so a line break in a translation cannot start a new key.
  std::string lines = std::string(key) + "=" + escape_value(texts.fallback) + "\n";
  for (const auto& [code, text] : texts.languages) lines += std::string(key) + "[" + code + "]=" + escape_value(text) + "\n";
  return lines;
}

// Leaves the apostrophe alone, so attribute values built from this must stand in double quotes, as
// `mime_package` writes them. Bytes of UTF-8 characters pass unchanged. Text must not be escaped
// beforehand: "&amp;" would become "&amp;amp;".
std::string xml_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Bytes as the "string" value of a shared-mime-info match: printable ASCII as it is (a
// backslash doubled), everything else as "\xHH".
std::string magic_value(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t byte : bytes) {
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte > 0x20 && byte < 0x7F) {
      // The space (0x20) is outside this range and becomes "\x20", so no blank stands bare in the
      // value.
      out += static_cast<char>(byte);
    } else {
      out += "\\x";
      // High half first, always two digits: 0x8a gives kHex[8] and kHex[10], written "\x8a"; 0x0d
      // keeps its zero as "\x0d".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// Runs a database refresh; a tool that is not installed is no failure.
sys::Result<void, Error> refresh(const Desktop& desktop, std::string_view tool, const std::filesystem::path& folder) {
  const std::vector<std::string> args{std::string(tool), folder.string()};
  auto ran = run_tool(args, desktop.env, tool_wait(desktop.registry), desktop.cancelled);
  // Two layers of failure: here the run itself failed, with the tool's absence forgiven; below,
  // the tool ran but did not succeed, and its output goes into the text.
  if (!ran) {
    if (ran.error().kind == ToolFailure::Kind::Missing) return {};
    return tl::unexpected(Error{Error::Kind::Tool, ran.error().text});
  }
  if (!ran->succeeded()) return tl::unexpected(Error{Error::Kind::Tool, failure_text(tool, *ran)});
  return {};
}

}  // namespace

// Works in two layers that a reader undoes in reverse, so their order matters: shell-like quoting
// first, then the file's string escapes over the whole result. A "$" becomes "\$" and then "\\$";
// a single backslash becomes two and then four. A tab needs no quoting and is turned into "\t" by
// the second layer.
sys::Result<std::string, Error> exec_argument(std::string_view argument) {
  if (!sys::utf8::is_valid(argument)) return tl::unexpected(unsafe("не UTF-8"));
  if (argument.find('%') != std::string_view::npos) return tl::unexpected(unsafe("містить «%»"));
  if (argument.find_first_of("\n\r") != std::string_view::npos) return tl::unexpected(unsafe("містить розрив рядка"));
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return escape_value(quoted);
}

sys::Result<std::string, Error> exec_line(const std::filesystem::path& executable,
                                          std::span<const std::string> arguments) {
  // A relative path would depend on the folder or search path of whichever program launches the
  // entry.
  if (!executable.is_absolute()) return tl::unexpected(unsafe("шлях не абсолютний"));
  auto line = exec_argument(executable.native());
  if (!line) return line;
  for (const std::string& argument : arguments) {
    auto quoted = exec_argument(argument);
    if (!quoted) return quoted;
    *line += " " + *quoted;
  }
  *line += " %F";
  // "%F" is appended without quotes, because a field code inside a quoted argument is not reliably
  // expanded. With "--compress" the value reads "/opt/k/kestrix-app" "--compress" %F, the first
  // two in their quotes.
  return line;
}

// Goes over the input once, so the backslashes it adds are not escaped again; calling it twice on
// a text would double them. " a\b" becomes "\sa\\b": only a space at index 0 is replaced, later
// ones stay.
std::string escape_value(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ': out += i == 0 ? "\\s" : " "; break;  // a leading space would be read as layout
      default: out += text[i];
    }
  }
  return out;
}

// The order is visible outside: it is the order of the MimeType key and of the failures that
// `set_default_app` reports. A type listed under several formats keeps its first place, and the
// own type is not repeated if the table names it too.
std::vector<std::string> media_types(const registry::Registry& registry) {
  const auto& open_with = registry.defaults().open_with;
  std::vector<std::string> types{open_with.own_mime};
  for (const auto& type : open_with.types) {
    for (const std::string& mime : type.mime) {
      if (std::find(types.begin(), types.end(), mime) == types.end()) types.push_back(mime);
    }
  }
  return types;
}

// Starts from the registry's current messages, so there is a fallback even when the English
// catalogue cannot be had.
Translations::Translations(const registry::Registry& registry) : fallback_(registry.messages()) {
  const auto catalog_of = [&](std::string_view code) -> std::optional<registry::Messages> {
    auto catalog = registry.catalog(code);
    // A catalogue that fails to load and one that does not exist are treated alike: the language
    // is dropped and registration goes on.
    if (!catalog || !catalog->has_value()) return std::nullopt;
    return std::move(**catalog);
  };
  if (auto english = catalog_of(kEntryFallbackLanguage)) fallback_ = std::move(*english);
  // If English is among the languages it is kept here as well, which gives a "Name[en]" line
  // beside the plain "Name".
  for (const std::string& code : registry.defaults().app.languages) {
    if (auto catalog = catalog_of(code)) languages_.emplace_back(code, std::move(*catalog));
  }
}

Localized Translations::of(std::string_view key) const {
  Localized texts;
  texts.fallback = fallback_.text(key);
  for (const auto& [code, messages] : languages_) {
    // A skipped language gets no line, and readers then use the plain one; storing a text for a
    // missing key would hide that fallback.
    if (messages.contains(key)) texts.languages.emplace_back(code, messages.text(key));
  }
  return texts;
}

sys::Result<std::string, Error> action_groups(const registry::Registry& registry,
                                              const Translations& translations,
                                              const std::filesystem::path& executable) {
  const auto& menu = registry.defaults().menu;
  // The ids are used three times: in the group header, in the message key ("app.menu_compress")
  // and in the Actions key of `desktop_entry`. A new action must be added there too, or menus will
  // not show it.
  const std::pair<std::string_view, const std::string&> actions[] = {{"compress", menu.compress_arg},
                                                                      {"extract", menu.extract_arg}};
  std::string groups;
  for (const auto& [id, argument] : actions) {
    // A span of one over the registry's own string, so nothing is copied; the registry outlives
    // the call.
    auto exec = exec_line(executable, std::span(&argument, 1));
    if (!exec) return tl::unexpected(exec.error());
    groups += "\n[Desktop Action " + std::string(id) + "]\n";
    groups += localized_lines("Name", translations.of("app.menu_" + std::string(id)));
    groups += "Exec=" + *exec + "\n";
  }
  return groups;
}

sys::Result<std::string, Error> desktop_entry(const registry::Registry& registry,
                                              const Translations& translations,
                                              const std::filesystem::path& executable) {
  auto exec = exec_line(executable, {});
  if (!exec) return exec;
  // Composed before any text is put together, so a refused argument returns its error and no
  // half-built entry.
  auto actions = action_groups(registry, translations, executable);
  if (!actions) return actions;
  std::string mime;
  // Every item ends in ";", the last one too: "application/x-kstx;application/zip;".
  for (const std::string& type : media_types(registry)) mime += type + ";";
  std::string text = "# " + std::string(kMarker) + "\n[Desktop Entry]\nType=Application\nVersion=1.4\n";
  text += localized_lines("Name", translations.of("app.title"));
  text += localized_lines("Comment", translations.of("app.package_description"));
  text += "Exec=" + *exec + "\n";
  text += "Icon=" + std::string(kAppIcon) + "\n";
  text += "Terminal=false\nCategories=Utility;Archiving;Compression;\n";
  text += "MimeType=" + mime + "\n";
  text += "Actions=compress;extract;\n";
  // The action groups must come last: a key belongs to the group header above it, so any main key
  // after them would be read as part of an action.
  return text + *actions;
}

std::string mime_package(const registry::Registry& registry, const Translations& translations) {
  const auto& format = registry.format();
  const Localized comment = translations.of("app.file_type_own");
  // The marker follows the XML declaration, since nothing may stand before a declaration.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- " + std::string(kMarker) + " -->\n";
  text += "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  text += "  <mime-type type=\"" + xml_escape(registry.defaults().open_with.own_mime) + "\">\n";
  text += "    <comment>" + xml_escape(comment.fallback) + "</comment>\n";
  for (const auto& [code, translated] : comment.languages)
    text += "    <comment xml:lang=\"" + xml_escape(code) + "\">" + xml_escape(translated) + "</comment>\n";
  text += "    <icon name=\"" + xml_escape(type_icon(registry)) + "\"/>\n";
  text += "    <glob pattern=\"*." + xml_escape(format.product.extension) + "\"/>\n";
  // A format without a signature leaves the block out, and the type is then recognised by its
  // extension alone.
  if (format.prologue.magic) {
    text += "    <magic priority=\"50\">\n";
    // The match escapes go first and the XML escapes over them: a signature byte 0x22 stays a
    // quote in `magic_value` and becomes "&quot;" here, so it cannot end the attribute.
    text += "      <match type=\"string\" offset=\"0\" value=\"" + xml_escape(magic_value(*format.prologue.magic)) +
            "\"/>\n";
    text += "    </magic>\n";
  }
  text += "  </mime-type>\n</mime-info>\n";
  return text;
}

std::filesystem::path desktop_entry_path(const std::filesystem::path& share) {
  return share / "applications" / (std::string(kDesktopId) + ".desktop");
}

std::filesystem::path mime_package_path(const std::filesystem::path& share) {
  return share / "mime" / "packages" / (std::string(kDesktopId) + ".xml");
}

std::string type_icon(const registry::Registry& registry) {
  // The theme's own naming of a type's icon: its name with "/" as "-".
  std::string name = registry.defaults().open_with.own_mime;
  std::replace(name.begin(), name.end(), '/', '-');
  return name;
}

std::vector<IconFile> icon_files(const registry::Registry& registry, const std::filesystem::path& share) {
  const std::filesystem::path theme = share / "icons" / "hicolor" / "scalable";
  // Putting the marker in front works only as long as the embedded drawing has no XML declaration,
  // which would have to come first.
  const std::string text = "<!-- " + std::string(kMarker) + " -->\n" + std::string(registry::embedded::app_icon());
  return {{theme / "apps" / (std::string(kAppIcon) + ".svg"), text},
          {theme / "mimetypes" / (type_icon(registry) + ".svg"), text}};
}

sys::Result<void, Error> register_app(const Desktop& desktop) {
  const Translations translations(desktop.registry);
  // Composed before the disk is touched, because this is the step that can refuse the executable.
  auto entry = desktop_entry(desktop.registry, translations, desktop.executable);
  if (!entry) return tl::unexpected(entry.error());
  const std::pair<std::filesystem::path, std::string> files[] = {
      {desktop_entry_path(desktop.share), std::move(*entry)},
      {mime_package_path(desktop.share), mime_package(desktop.registry, translations)}};
  // Both files are checked before either is written, so a foreign types file does not leave a
  // fresh entry behind. Writing is a separate loop for that reason; do not merge the two.
  for (const auto& [path, text] : files) {
    auto found = presence(path);
    if (!found) return tl::unexpected(io_error(path, found.error()));
    if (*found == Presence::Foreign) return tl::unexpected(Error{Error::Kind::NotOurs, registry::display_path(path)});
  }
  for (const auto& [path, text] : files) {
    // Nothing is rolled back: if the second write fails, the first file stays, and a later run
    // finds it as ours and writes it again.
    if (auto written = write_owned(path, text, kPublicFile); !written)
      return tl::unexpected(io_error(path, written.error()));
  }
  for (const auto& icon : icon_files(desktop.registry, desktop.share)) {
    auto found = presence(icon.path);
    if (!found) return tl::unexpected(io_error(icon.path, found.error()));
    // Unlike the two files above, a foreign icon is no error: the name resolves to the user's
    // drawing.
    if (*found == Presence::Foreign) continue;
    if (auto written = write_owned(icon.path, icon.text, kPublicFile); !written)
      return tl::unexpected(io_error(icon.path, written.error()));
  }
  // The tools read what lies in the folders, so they run after all files are in place. If this one
  // fails, the desktop database is not refreshed.
  if (auto refreshed = refresh(desktop, "update-mime-database", desktop.share / "mime"); !refreshed) return refreshed;
  return refresh(desktop, "update-desktop-database", desktop.share / "applications");
}

}  // namespace app::integration
