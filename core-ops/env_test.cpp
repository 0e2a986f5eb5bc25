/*
 * Checks how an Env is put together from a registry and a log process. The helpers supply both
 * with chosen values: a process with a fixed set of variables, and a registry whose machine
 * reports a chosen program path. The tests then compare the resolved folders, the creator text,
 * the log settings, the language switch and the sharing of the foreign reader.
 */
#include "core-ops/env.hpp"

#include "core-ops/test_support.hpp"
#include "registry/registry_fixture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace core_ops::env {
namespace {

namespace fs = std::filesystem;

// A process whose environment holds exactly `vars`.
std::shared_ptr<core_log::LogProcess> process_with(std::map<std::string, std::string> vars) {
  // The lookup owns the map, so it outlives this function; a name missing from it gives nullopt
  // and never falls back to the variables of the process running the tests.
  registry::EnvLookup lookup = [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    // The map's default comparison takes only a std::string key, so the view is turned into one.
    const auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
  return std::make_shared<core_log::LogProcess>(std::make_shared<core_log::SystemClock>(), 812, std::move(lookup));
}

// The embedded tables on a machine whose program lies at `exe`.
registry::Registry registry_at(std::optional<fs::path> exe) {
  auto machine = std::make_shared<registry::testing::FakeMachine>();
  machine->exe = std::move(exe);
  auto loaded = registry::Registry::load_texts(registry::LoadInput{registry::embedded::format(),
                                                                   registry::embedded::defaults(),
                                                                   registry::embedded::messages_uk(),
                                                                   std::nullopt, false, machine});
  // Thrown rather than asserted: gtest's ASSERT macros work only in functions returning void.
  if (!loaded) throw std::runtime_error(loaded.error().display());
  return std::move(*loaded);
}

TEST(Env, FoldersFollowTheLayout) {
  testing::TempDir dir;
  fs::create_directories(dir / "Tools");
  // The portable cases put their program beside this empty marker and expect Tools/data, even when
  // HOME is /home/u.
  testing::write_file(dir / "Tools/kestrix.portable", "");
  const fs::path state = dir / "Tools/data";
  // With HOME=/home/u alone the logs go under /home/u/.local/state, while XDG_STATE_HOME=/state
  // takes precedence and gives /state/Kestrix/logs. A relative HOME such as home/u counts as no
  // base, just like an empty environment.
  const struct {
    const char* name;
    std::optional<fs::path> exe;
    std::map<std::string, std::string> vars;
    std::optional<fs::path> log_root;
    std::optional<fs::path> undo_dir;
  } cases[] = {
      {"system_home", std::nullopt, {{"HOME", "/home/u"}},
       fs::path("/home/u/.local/state/Kestrix/logs"), fs::path("/home/u/.local/state/Kestrix/undo")},
      {"system_xdg", std::nullopt, {{"HOME", "/home/u"}, {"XDG_STATE_HOME", "/state"}},
       fs::path("/state/Kestrix/logs"), fs::path("/state/Kestrix/undo")},
      // No base resolves: logs without a file, runs without undo.
      {"system_no_base", std::nullopt, {}, std::nullopt, std::nullopt},
      {"system_relative_home", std::nullopt, {{"HOME", "home/u"}}, std::nullopt, std::nullopt},
      {"portable", dir / "Tools/kestrix", {{"HOME", "/home/u"}}, state / "logs", state / "undo"},
      {"portable_without_home", dir / "Tools/kestrix", {}, state / "logs", state / "undo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto env = Env::create(registry_at(c.exe), "0.3.3", process_with(c.vars));
    EXPECT_EQ(env.log_root, c.log_root);
    EXPECT_EQ(env.undo_dir, c.undo_dir);
  }
}

TEST(Env, CreatorAndLogSettingsComeFromTheRegistry) {
  const struct {
    const char* version;
    const char* creator;
  } cases[] = {{"0.3.3", "Kestrix 0.3.3"}, {"1.0.0-beta.2", "Kestrix 1.0.0-beta.2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Starts in English so that the switch to "uk" below shows up in the same message key.
    auto env = Env::create(testing::registry_in("en"), c.version, process_with({{"HOME", "/home/u"}}));
    EXPECT_EQ(env.creator, c.creator);
    EXPECT_EQ(env.log_config.log.dir_name, "logs");
    EXPECT_EQ(env.log_config.log.file_ext, "jsonl");
    EXPECT_EQ(env.log_config.log.retention_days, 90u);
    EXPECT_EQ(env.log_config.history.max, 200u);
    EXPECT_EQ(env.log_config.messages.text("profile.mail"), "For email");
    // The log base passes the name through the lookup it is given.
    const registry::EnvLookup other = [](std::string_view name) -> std::optional<std::string> {
      return name == "HOME" ? std::optional<std::string>("/other") : std::nullopt;
    };
    // The process has HOME=/home/u, so a result under /other shows that the lookup passed in
    // decides, not the one the Env was created with.
    EXPECT_EQ(env.log_config.log_base("logs", other), fs::path("/other/.local/state/Kestrix/logs"));

    env.localize("uk");
    // Checked on both sides because the registry and the log config are updated by separate steps.
    EXPECT_EQ(env.log_config.messages.text("profile.mail"), "Для пошти");
    EXPECT_EQ(env.registry.messages().text("profile.mail"), "Для пошти");
  }
}

TEST(Env, ForeignReaderIsSharedAndReplaceable) {
  auto env = Env::create(testing::registry_in(), "0.3.3", process_with({}));
  ASSERT_NE(env.foreign, nullptr);
  EXPECT_FALSE(env.foreign->can_create());
  // Taken before `env` is moved from; it keeps the first reader alive for the last check.
  const auto copy = env;
  EXPECT_EQ(copy.foreign, env.foreign);

  const auto reader = std::make_shared<foreign::NoForeign>();
  const auto replaced = Env::with_foreign(std::move(env), reader);
  EXPECT_EQ(replaced.foreign, reader);
  // The two owners are `reader` and `replaced`; the Env passed by value is moved through, leaving
  // no third.
  EXPECT_EQ(replaced.foreign.use_count(), 2);  // the previous reader is not kept
  // Replacing the reader affects only the Env handed in, not copies made earlier.
  EXPECT_NE(copy.foreign, reader);
}

TEST(Env, SettingsPathIsInTheConfigurationFolder) {
  testing::TempDir dir;
  fs::create_directories(dir / "Tools");
  testing::write_file(dir / "Tools/kestrix.portable", "");
  // Only a registry is needed here, no Env or log process; the portable layout puts the expected
  // path inside the temporary folder.
  EXPECT_EQ(Env::settings_path(registry_at(dir / "Tools/kestrix")), dir / "Tools/data/settings.toml");
}

}  // namespace
}  // namespace core_ops::env
