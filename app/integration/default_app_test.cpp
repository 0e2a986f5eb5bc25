/*
 * Checks that setting the default application reaches what desktop tools read back, and that each
 * type which does not answer our entry is named with its reason. One test uses the installed
 * xdg-mime and gio; the others put a shell script or an empty search path in place of xdg-mime, so
 * a chosen answer, a missing tool or a hang can be produced at will. Each test works in its own
 * Sandbox, whose share and config folders receive the files, and compares the failures with the
 * order of `media_types`.
 */
#include "app/integration/default_app.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "app/integration/desktop_entry.hpp"
#include "app/integration/test_support.hpp"
#include "registry/units.hpp"

namespace app::integration {
namespace {

using testing::fixed_registry;
using testing::installed;
using testing::Sandbox;

// Trimmed because the tool ends its answer with a line break; a type without a default gives an
// empty string.
std::string query_default(const Sandbox& sandbox, const std::string& type) {
  const ToolOutput answer = sandbox.run({"xdg-mime", "query", "default", type});
  EXPECT_TRUE(answer.succeeded()) << failure_text("xdg-mime", answer);
  return std::string(registry::units::trim(answer.out));
}

// The application gio names as the type's default: "Default application for “T”: X".
std::string gio_default(const Sandbox& sandbox, const std::string& type) {
  const ToolOutput answer = sandbox.run({"gio", "mime", type});
  EXPECT_TRUE(answer.succeeded()) << failure_text("gio", answer);
  // Only the first line counts. Without a line break `find` gives npos, and `substr` then takes
  // the whole output.
  const std::string_view first = std::string_view(answer.out).substr(0, answer.out.find('\n'));
  if (!first.starts_with("Default application for")) return "";
  // Cuts after the last colon: "Default application for “application/zip”: other.desktop" leaves "
  // other.desktop", which is trimmed to "other.desktop".
  return std::string(registry::units::trim(first.substr(first.rfind(':') + 1)));
}

TEST(DefaultApp, TakesEveryTypeFromTheDefaultBefore) {
  if (!installed("xdg-mime") || !installed("gio")) GTEST_SKIP() << "xdg-utils or gio is not installed";
  const Sandbox sandbox;
  // Another application is the default for zip archives first.
  const auto other = sandbox.share() / "applications" / "other.desktop";
  std::filesystem::create_directories(other.parent_path());
  sys::testing::write_text(other, "[Desktop Entry]\nType=Application\nName=Other\nExec=true %F\nMimeType=application/zip;\n");
  // The other entry has to be the proven default in both tools first; otherwise the later checks
  // could pass without anything having been taken over.
  ASSERT_TRUE(sandbox.run({"xdg-mime", "default", "other.desktop", "application/zip"}).succeeded());
  ASSERT_EQ(query_default(sandbox, "application/zip"), "other.desktop");
  ASSERT_EQ(gio_default(sandbox, "application/zip"), "other.desktop");

  const Desktop desktop{fixed_registry(), sandbox.share(), sandbox.stub(), sandbox.env()};
  EXPECT_EQ(set_default_app(desktop), std::vector<TypeFailure>{});
  EXPECT_EQ(query_default(sandbox, "application/zip"), "kestrix-app.desktop");
  EXPECT_EQ(gio_default(sandbox, "application/zip"), "kestrix-app.desktop");

  // Reads the stored associations too, since a query covers just the one type asked for, while the
  // file must hold a line such as "application/zip=kestrix-app.desktop" for each type.
  const std::string list = sys::testing::read_text(sandbox.config() / "mimeapps.list");
  for (const std::string& type : media_types(fixed_registry())) {
    EXPECT_NE(list.find(type + "=kestrix-app.desktop"), std::string::npos) << type << "\n" << list;
  }
}

// Goes through three causes with one sandbox: no tool at all, a tool that answers wrongly, and a
// registration that is refused. The first and last name every type, the middle one just the types
// that went wrong.
TEST(DefaultApp, NamesEveryTypeWhenTheToolIsMissingOrRegistrationFails) {
  const Sandbox sandbox;
  const auto types = media_types(fixed_registry());

  // A PATH without xdg-mime (the database refreshes are skipped the same way).
  const Desktop without_tool{fixed_registry(), sandbox.share(), sandbox.stub(), sandbox.env("/kx-nothing-here")};
  const auto missing = set_default_app(without_tool);
  ASSERT_EQ(missing.size(), types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(missing[i].type, types[i]);
    EXPECT_EQ(missing[i].text, "xdg-mime: No such file or directory");
  }
  // The failures came from xdg-mime alone: registration had already written the entry before the
  // first type was tried.
  EXPECT_TRUE(std::filesystem::exists(desktop_entry_path(sandbox.share())));

  // An xdg-mime that takes every request and then answers another entry, none, or fails.
  const auto fakes = sandbox.root() / "fakes";
  std::filesystem::create_directories(fakes);
  // In "query default TYPE" the type is the third argument, which the `case` looks at; a "default"
  // request leaves with status 0 before that.
  sys::testing::write_text(fakes / "xdg-mime", R"(#!/bin/sh
[ "$1" = default ] && exit 0
case "$3" in
  application/zip) echo other.desktop ;;
  application/x-tar) ;;
  application/zstd) echo broken >&2; exit 4 ;;
  *) echo kestrix-app.desktop ;;
esac
)");
  // A script is started through the search path only when it may be executed.
  std::filesystem::permissions(fakes / "xdg-mime", std::filesystem::perms::owner_all);
  const Desktop answered{fixed_registry(), sandbox.share(), sandbox.stub(),
                         sandbox.env(fakes.string() + ":" + std::string(testing::kSystemPath))};
  // The own type and the types under `*` answer our entry, so they are absent here; the three
  // others keep their `media_types` order.
  EXPECT_EQ(set_default_app(answered),
            (std::vector<TypeFailure>{{"application/zip", "типова програма — «other.desktop»"},
                                      {"application/x-tar", "типової програми немає"},
                                      {"application/zstd", "xdg-mime: exit status: 4: broken"}}));

  // The "%" makes `register_app` refuse the path, and that one failure is repeated for every type.
  const Desktop unsafe{fixed_registry(), sandbox.share(), "/opt/50%/kestrix-app", sandbox.env()};
  const auto refused = set_default_app(unsafe);
  ASSERT_EQ(refused.size(), types.size());
  EXPECT_EQ(refused.front().text, "шлях програми не можна записати в запис робочого столу: містить «%»");
}

// The window closes while xdg-mime hangs: the run under way is killed and no later one starts.
TEST(DefaultApp, ACancelKillsTheRunningToolAndStartsNoOther) {
  const Sandbox sandbox;
  const auto fakes = sandbox.root() / "fakes";
  const auto runs = sandbox.root() / "runs";
  std::filesystem::create_directories(fakes);
  // The third argument of "default ENTRY TYPE" is the type, so each run leaves one line. `exec`
  // puts sleep in the shell's own process, so killing that process ends the sleep as well.
  sys::testing::write_text(fakes / "xdg-mime", "#!/bin/sh\necho \"$3\" >> '" + runs.string() + "'\nexec sleep 600\n");
  std::filesystem::permissions(fakes / "xdg-mime", std::filesystem::perms::owner_all);
  Desktop desktop{fixed_registry(), sandbox.share(), sandbox.stub(),
                  sandbox.env(fakes.string() + ":" + std::string(testing::kSystemPath))};
  // Closed once the first run began: once its line is written, not when the shell has only
  // created the file for it (a kill in between would leave the file empty).
  desktop.cancelled = [&runs] {
    // On a missing file `file_size` sets the error and returns the largest value, so `size > 0`
    // alone would report a cancel during registration, before any xdg-mime run.
    std::error_code error;
    const auto size = std::filesystem::file_size(runs, error);
    return !error && size > 0;
  };
  const auto failed = set_default_app(desktop);
  const auto types = media_types(fixed_registry());
  ASSERT_EQ(failed.size(), types.size());
  for (const TypeFailure& failure : failed) EXPECT_EQ(failure.text, "xdg-mime: зупинено") << failure.type;
  // One line, the first type's, shows that neither a second "default" nor a later query was
  // started, though every type is reported as stopped.
  EXPECT_EQ(sys::testing::read_text(runs), types.front() + "\n");
}

}  // namespace
}  // namespace app::integration
