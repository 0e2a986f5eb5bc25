/*
 * Checks the texts written for the desktop and what real tools make of them. The quoting tests
 * work on strings alone, the file tests search the composed entry and MIME package for the lines
 * that matter, and the registration tests run `register_app` in a Sandbox and look at the files
 * afterwards. Where gio, the validator or the MIME tools are needed, a test is skipped if they are
 * not installed. The sandbox's stub stands for the application and records the arguments it was
 * launched with.
 */
#include "app/integration/desktop_entry.hpp"

#include <gtest/gtest.h>

#include "app/integration/owned_file.hpp"
#include "app/integration/test_support.hpp"

namespace app::integration {
namespace {

using testing::fixed_registry;
using testing::installed;
using testing::Sandbox;

// Asks gio for the type it detects, which depends on the MIME database that registration refreshed
// in the sandbox. Returns an empty string when the output has no such attribute.
std::string content_type(const Sandbox& sandbox, const std::filesystem::path& file) {
  const ToolOutput info = sandbox.run({"gio", "info", "-a", "standard::content-type", file.string()});
  EXPECT_TRUE(info.succeeded()) << failure_text("gio", info);
  constexpr std::string_view kKey = "standard::content-type: ";
  const std::size_t at = info.out.find(kKey);
  if (at == std::string::npos) return "";
  const std::size_t end = info.out.find('\n', at);
  // Takes what stands between the key and the line's end. If no line break follows, `end` is npos,
  // the length stays huge, and `substr` stops at the end of the output.
  return info.out.substr(at + kKey.size(), end - at - kKey.size());
}

TEST(DesktopEntryQuoting, QuotesEachArgumentByTheDesktopEntryRules) {
  struct Case {
    std::string argument;
    std::string written;  // as the file holds it: quoting escapes, then every backslash doubled
  };
  // One case per rule: a plain path, a space, the four characters that need a backslash, shell
  // characters that need none inside quotes, and a tab beside non-ASCII text. In the third case
  // the quote in "we\"ird" is first written with one backslash and then with two, while the path's
  // own backslash ends up as four.
  const Case cases[] = {
      {"/opt/k/kestrix-app", R"("/opt/k/kestrix-app")"},
      {"/a b/kestrix-app", R"("/a b/kestrix-app")"},
      {"/we\"ird $dir x\\y/`k`", R"("/we\\"ird \\$dir x\\\\y/\\`k\\`")"},
      {"/x;y&z|<>~'(*)?#", R"("/x;y&z|<>~'(*)?#")"},
      {"/tab\there/дані", "\"/tab\\there/дані\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const auto quoted = exec_argument(c.argument);
    ASSERT_TRUE(quoted.has_value()) << quoted.error().display();
    EXPECT_EQ(*quoted, c.written);
  }
  const std::vector<std::string> args{"--compress"};
  // Each argument has its own quotes, and "%F" stands bare at the end.
  EXPECT_EQ(exec_line("/opt/k/kestrix-app", args).value(), R"("/opt/k/kestrix-app" "--compress" %F)");
  // Only the leading space turns into "\s"; the backslash is doubled, and the line break and
  // carriage return become two visible characters each.
  EXPECT_EQ(escape_value(" lead\\ing\nline\r"), "\\slead\\\\ing\\nline\\r");
}

// Each case must give the same error kind and a reason of its own. Both "100%" and "%f" are
// refused, so a percent sign is rejected whether or not a field code letter follows it.
TEST(DesktopEntryQuoting, RefusesWhatCannotBeQuotedSafely) {
  struct Case {
    std::string executable;
    std::string display;
  };
  const std::string prefix = "шлях програми не можна записати в запис робочого столу: ";
  const Case cases[] = {
      {"/opt/100%/kestrix-app", prefix + "містить «%»"},
      {"/opt/%f/kestrix-app", prefix + "містить «%»"},
      {"/opt/two\nlines/kestrix-app", prefix + "містить розрив рядка"},
      {"/opt/cr\r/kestrix-app", prefix + "містить розрив рядка"},
      {"/opt/\xff\xfe/kestrix-app", prefix + "не UTF-8"},
      {"opt/kestrix-app", prefix + "шлях не абсолютний"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    // Called without arguments, so the failure can only come from the executable's path.
    const auto line = exec_line(c.executable, {});
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error().kind, Error::Kind::UnsafeExecutable);
    EXPECT_EQ(line.error().display(), c.display);
  }
}

TEST(DesktopEntryFiles, EntryListsEveryTypeTheTranslatedNamesAndTheTwoActions) {
  const auto& registry = fixed_registry();
  // The whole list is compared, so order and duplicates count too: the own type leads, and each
  // name appears once. A type added to the registry has to be added here.
  EXPECT_EQ(media_types(registry),
            (std::vector<std::string>{"application/x-kstx", "application/zip", "application/x-7z-compressed",
                                      "application/vnd.rar", "application/x-rar", "application/x-tar",
                                      "application/gzip", "application/x-gzip", "application/x-compressed-tar",
                                      "application/x-bzip", "application/x-bzip2",
                                      "application/x-bzip-compressed-tar", "application/x-xz",
                                      "application/x-xz-compressed-tar", "application/zstd"}));
  const Translations translations(registry);
  const auto entry = desktop_entry(registry, translations, "/opt/k/kestrix-app");
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(carries_marker(*entry));
  // Each piece is searched for on its own, so the order of the keys is not checked. Most end in
  // "\n" to pin the whole value; "Name[de]=" and "Name[ar]=" only ask that a translation is there,
  // whatever its text.
  for (const std::string_view line :
       {"Exec=\"/opt/k/kestrix-app\" %F\n", "Name=Kestrix\n", "Name[uk]=Kestrix\n",
        "Name=Compress (Kestrix)\n", "Name[uk]=Стиснути (Kestrix)\n", "Name[de]=", "Name[ar]=",
        "Exec=\"/opt/k/kestrix-app\" \"--compress\" %F\n", "Exec=\"/opt/k/kestrix-app\" \"--extract\" %F\n",
        "[Desktop Action compress]\n", "[Desktop Action extract]\n", "Actions=compress;extract;\n",
        "MimeType=application/x-kstx;application/zip;"}) {
    EXPECT_NE(entry->find(line), std::string::npos) << line;
  }
  // Every interface language names both actions.
  const Localized compress = translations.of("app.menu_compress");
  // `of` leaves out a language that lacks the key, so equal counts mean that none was dropped.
  EXPECT_EQ(compress.languages.size(), registry.defaults().app.languages.size());

  const std::string package = mime_package(registry, translations);
  EXPECT_TRUE(carries_marker(package));
  EXPECT_NE(package.find(R"(<glob pattern="*.kstx"/>)"), std::string::npos);
  // A raw string, so the backslashes are those in the file: printable signature bytes appear as
  // letters, the others as "\x" and two digits.
  EXPECT_NE(package.find(R"(value="\x8aKSX\x0d\x0a\x1a\x0a")"), std::string::npos) << package;
  EXPECT_NE(package.find("<comment>Kestrix archive</comment>"), std::string::npos);
  EXPECT_NE(package.find(R"(<comment xml:lang="uk">Архів Kestrix</comment>)"), std::string::npos);
}

// Covers the two refusals that must come before the first write: a path that cannot be quoted, and
// a file of the same name without our marker.
TEST(DesktopEntryRegister, AnUnsafeExecutableOrAForeignFileWritesNothing) {
  const Sandbox sandbox;
  const Desktop unsafe{fixed_registry(), sandbox.share(), "/opt/100%/kestrix-app", sandbox.env()};
  const auto refused = register_app(unsafe);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Error::Kind::UnsafeExecutable);
  // Not even the folders for the files have been created, as the entry's text is composed first.
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.share()));

  // The user's own entry of that name stays as it is, and the types file is not written either.
  const auto entry = desktop_entry_path(sandbox.share());
  std::filesystem::create_directories(entry.parent_path());
  sys::testing::write_text(entry, "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n");
  const Desktop desktop{fixed_registry(), sandbox.share(), sandbox.stub(), sandbox.env()};
  const auto foreign = register_app(desktop);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().display(), "файл створено не програмою, його не змінено: " + entry.string());
  EXPECT_EQ(sys::testing::read_text(entry), "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n");
  // The entry is checked before the types file, and both before any write; this would fail if
  // checking and writing shared one loop.
  EXPECT_FALSE(std::filesystem::exists(mime_package_path(sandbox.share())));
}

TEST(DesktopEntryRegister, TheValidatorAcceptsTheEntryAndLaunchingHandsOverExactlyTheFile) {
  if (!installed("desktop-file-validate") || !installed("gio")) GTEST_SKIP() << "desktop-file-utils or gio is not installed";
  const Sandbox sandbox;
  const Desktop desktop{fixed_registry(), sandbox.share(), sandbox.stub(), sandbox.env()};
  const auto registered = register_app(desktop);
  ASSERT_TRUE(registered.has_value()) << registered.error().display();
  const auto entry = desktop_entry_path(sandbox.share());
  // Masked to the permission bits and compared as a whole, so a missing read right or a stray
  // execute right shows up.
  EXPECT_EQ(std::filesystem::status(entry).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));

  const ToolOutput validated = sandbox.run({"desktop-file-validate", entry.string()});
  EXPECT_TRUE(validated.succeeded()) << validated.out << validated.err;
  // Silence is asked for as well as success, since the validator can print remarks about an entry
  // it still accepts.
  EXPECT_EQ(validated.out, "");

  // The space in the name matters: the path has to arrive as one argument, not as "a" and "b.zip".
  const auto file = sandbox.root() / "a b.zip";
  sys::testing::write_text(file, "PK\x05\x06" + std::string(18, '\0'));
  const ToolOutput launched = sandbox.run({"gio", "launch", entry.string(), file.string()});
  ASSERT_TRUE(launched.succeeded()) << failure_text("gio", launched);
  // Comparing the whole list also rules out an extra argument, such as a field code passed on
  // literally.
  EXPECT_EQ(sandbox.recorded_args(), (std::vector<std::string>{file.string()}));
}

// The icon names written in the entry and the MIME package must match the file names in the theme,
// otherwise the desktop finds no picture. The search path holds no tools, so this also shows that
// registration succeeds when both refreshes are skipped.
TEST(DesktopEntryRegister, TheEntryAndTheOwnTypeNameIconsThatRegistrationPutsInTheTheme) {
  const Sandbox sandbox;
  const Desktop desktop{fixed_registry(), sandbox.share(), sandbox.stub(), sandbox.env("/kx-nothing-here")};
  // A user's own drawing under the type's name is theirs, and serves as well as ours.
  const auto theme = sandbox.share() / "icons/hicolor/scalable";
  std::filesystem::create_directories(theme / "mimetypes");
  // Has no marker line, so it counts as the user's.
  sys::testing::write_text(theme / "mimetypes/application-x-kstx.svg", "<svg/>");
  const auto registered = register_app(desktop);
  // A foreign icon is passed over, while a foreign desktop entry makes the whole registration
  // fail.
  ASSERT_TRUE(registered.has_value()) << registered.error().display();

  const std::string entry = sys::testing::read_text(desktop_entry_path(sandbox.share()));
  EXPECT_NE(entry.find("\nIcon=kestrix\n"), std::string::npos) << entry;
  const std::string package = sys::testing::read_text(mime_package_path(sandbox.share()));
  EXPECT_NE(package.find(R"(<icon name="application-x-kstx"/>)"), std::string::npos) << package;
  EXPECT_EQ(sys::testing::read_text(theme / "mimetypes/application-x-kstx.svg"), "<svg/>");

  const auto icon = theme / "apps/kestrix.svg";
  const std::string drawing = sys::testing::read_text(icon);
  EXPECT_TRUE(carries_marker(drawing));
  // The bare mark's colours are left to the page it is drawn on; a theme would draw it black.
  EXPECT_EQ(drawing.find("currentColor"), std::string::npos);
  // Only this step depends on the converter, so its absence drops the step and not the test.
  if (installed("rsvg-convert")) {
    const ToolOutput drawn = sandbox.run({"rsvg-convert", "-w", "48", "-o", (sandbox.root() / "icon.png").string(),
                                          icon.string()});
    EXPECT_TRUE(drawn.succeeded()) << failure_text("rsvg-convert", drawn);
  }

  // Both icons are written once nothing of the user's stands in the way.
  std::filesystem::remove(theme / "mimetypes/application-x-kstx.svg");
  // The second run meets its own entry, types file and application icon, which it may overwrite,
  // and fills the gap left by the removed drawing.
  ASSERT_TRUE(register_app(desktop).has_value());
  // Both icon files hold the same text, so the application's icon serves as the expected value.
  EXPECT_EQ(sys::testing::read_text(theme / "mimetypes/application-x-kstx.svg"), drawing);
}

TEST(DesktopEntryRegister, TheOwnTypeIsKnownByNameAndBySignatureAndEveryArchiveTypeByItsExtension) {
  // Without update-mime-database registration still succeeds, but the new type would stay unknown
  // to gio.
  if (!installed("gio") || !installed("update-mime-database")) GTEST_SKIP() << "gio or shared-mime-info is not installed";
  const Sandbox sandbox;
  const Desktop desktop{fixed_registry(), sandbox.share(), sandbox.stub(), sandbox.env()};
  const auto registered = register_app(desktop);
  ASSERT_TRUE(registered.has_value()) << registered.error().display();

  const auto& magic = *fixed_registry().format().prologue.magic;
  // The signature from the registry and 24 filler bytes: enough for detection, though not a real
  // archive.
  const std::string archive = std::string(magic.begin(), magic.end()) + std::string(24, '\x01');
  sys::testing::write_text(sandbox.root() / "a.kstx", archive);
  // Has no extension, so the signature alone must identify it; "a.kstx" has both.
  sys::testing::write_text(sandbox.root() / "renamed", archive);
  EXPECT_EQ(content_type(sandbox, sandbox.root() / "a.kstx"), "application/x-kstx");
  EXPECT_EQ(content_type(sandbox, sandbox.root() / "renamed"), "application/x-kstx");

  for (const auto& type : fixed_registry().defaults().open_with.types) {
    for (const std::string& ext : type.ext) {
      SCOPED_TRACE(ext);
      const auto file = sandbox.root() / ("sample." + ext);
      // The text matches no archive signature, so the extension has to decide.
      sys::testing::write_text(file, "not really an archive, but not empty either\n");
      const std::string found = content_type(sandbox, file);
      // Any MIME name listed for the format will do, because one format can go by several, such as
      // "application/gzip" and "application/x-gzip". A name outside the list would mean that files
      // with this extension do not lead to our entry.
      EXPECT_NE(std::find(type.mime.begin(), type.mime.end(), found), type.mime.end()) << found;
    }
  }
}

}  // namespace
}  // namespace app::integration
