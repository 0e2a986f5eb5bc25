/*
 * Runs real commands through run_tool and checks what comes back: both output streams, the exit
 * status, a missing program, a deadline and a cancel. It then checks which files count as owned
 * through kMarker, and how the share folder is chosen from an environment. Each environment is
 * built inside its test, so the variables of the test process play no part. The commands need sh,
 * head, sleep and touch on /usr/bin:/bin, and the file tests stay under a Sandbox root.
 */
#include "app/integration/tools.hpp"

#include <gtest/gtest.h>

#include "app/integration/integration.hpp"
#include "app/integration/owned_file.hpp"
#include "app/integration/test_support.hpp"

namespace app::integration {
namespace {

using testing::fixed_registry;
using testing::Sandbox;

TEST(IntegrationTools, RunsInTheGivenEnvironmentAndCollectsBothStreams) {
  const Environment env({"PATH=/usr/bin:/bin", "KX_WORD=a b"});
  // ${HOME-none} expands to "none" only when HOME is unset, so the output shows that the test
  // process's own HOME did not reach the tool.
  const std::vector<std::string> args{"sh", "-c", R"(printf '%s|%s' "$KX_WORD" "${HOME-none}"; printf oops >&2; exit 3)"};
  const auto ran = run_tool(args, env, std::chrono::seconds(60));
  // A non-zero exit is still a result: run_tool returns a value, and only succeeded() tells that
  // the tool failed.
  ASSERT_TRUE(ran.has_value()) << ran.error().text;
  EXPECT_EQ(ran->out, "a b|none");
  EXPECT_FALSE(ran->succeeded());
  EXPECT_EQ(failure_text("sh", *ran), "sh: exit status: 3: oops");
  EXPECT_EQ(env.get("KX_WORD"), "a b");
  // KX is a prefix of KX_WORD, so a lookup must compare the whole name up to the equals sign.
  EXPECT_EQ(env.get("KX"), std::nullopt);
  EXPECT_EQ(env.lookup()("PATH"), "/usr/bin:/bin");

  // Output beyond the cap is read and dropped, so a talkative tool never blocks.
  const std::vector<std::string> loud{"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"};
  const auto capped = run_tool(loud, env, std::chrono::seconds(60));
  ASSERT_TRUE(capped.has_value());
  // Each stream gets 300000 bytes against a cap of 64 * 1024 = 65536, and the cap applies to each
  // on its own.
  EXPECT_EQ(capped->out.size(), kToolOutputMax);
  EXPECT_EQ(capped->err.size(), kToolOutputMax);
  EXPECT_TRUE(capped->succeeded());
}

TEST(IntegrationTools, AMissingToolAndATimeOutAreFailures) {
  const Environment env({"PATH=/kx-nothing-here"});
  const std::vector<std::string> missing{"xdg-mime", "query", "default", "application/zip"};
  const auto not_found = run_tool(missing, env, std::chrono::seconds(60));
  ASSERT_FALSE(not_found.has_value());
  EXPECT_EQ(not_found.error().kind, ToolFailure::Kind::Missing);
  EXPECT_EQ(not_found.error().text, "xdg-mime: No such file or directory");

  // A tool whose child keeps the pipes open, and one that closed them and goes on: both are
  // ended with their whole group at the deadline.
  const Environment system({"PATH=/usr/bin:/bin"});
  // In the second script exec turns the shell itself into sleep with no pipe left open, so the end
  // of output must not be taken for the end of the tool.
  for (const std::string script : {"sleep 600 & echo started; wait", "exec sleep 600 >/dev/null 2>&1"}) {
    SCOPED_TRACE(script);
    const std::vector<std::string> slow{"sh", "-c", script};
    const auto late = run_tool(slow, system, std::chrono::milliseconds(1000));
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().kind, ToolFailure::Kind::TimedOut);
    EXPECT_EQ(late.error().text, "sh: не відповів за 1 с");
  }
}

TEST(IntegrationTools, ACancelEndsTheToolWithItsGroupAndACancelledRunStartsNothing) {
  const Environment system({"PATH=/usr/bin:/bin"});
  for (const std::string script : {"sleep 600 & echo started; wait", "exec sleep 600 >/dev/null 2>&1"}) {
    SCOPED_TRACE(script);
    // The callback answers false three times and true from the fourth call, so the cancel is found
    // by repeated asking, long before the 600 s limit.
    int asked = 0;
    const auto stopped = run_tool(std::vector<std::string>{"sh", "-c", script}, system, std::chrono::seconds(600),
                                  [&asked] { return ++asked > 3; });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, ToolFailure::Kind::Cancelled);
    EXPECT_EQ(stopped.error().text, "sh: зупинено");
  }
  const Sandbox sandbox;
  const auto touched = sandbox.root() / "touched";
  const auto never = run_tool(std::vector<std::string>{"touch", touched.string()}, system, std::chrono::seconds(60),
                              [] { return true; });
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error().kind, ToolFailure::Kind::Cancelled);
  // The Cancelled kind would also fit a tool killed after its start; only the absent file shows
  // that touch never ran.
  EXPECT_FALSE(std::filesystem::exists(touched));
}

TEST(IntegrationFiles, OnlyFilesWithTheMarkerAreOurs) {
  const Sandbox sandbox;
  const auto path = sandbox.root() / "file";
  // A path with nothing there is an answer and not an error: both calls return a value.
  EXPECT_EQ(presence(path).value(), Presence::Absent);
  EXPECT_EQ(remove_owned(path).value(), false);

  const std::string ours = "#!/bin/sh\n# " + std::string(kMarker) + "\nexec true\n";
  // The test does not create "dir" first, so write_owned has to make the parent folder too.
  ASSERT_TRUE(write_owned(sandbox.root() / "dir" / "file", ours, std::filesystem::perms(0755)).has_value());
  EXPECT_EQ(std::filesystem::status(sandbox.root() / "dir" / "file").permissions(), std::filesystem::perms(0755));
  EXPECT_EQ(presence(sandbox.root() / "dir" / "file").value(), Presence::Ours);
  EXPECT_TRUE(carries_marker("<?xml?>\n<!-- " + std::string(kMarker) + " -->\n"));

  // The marker inside another line, another comment, or a link to a file of ours is not ours.
  for (const std::string& text : {"x # " + std::string(kMarker) + "\n", "// " + std::string(kMarker) + "\n",
                                  std::string("[Desktop Entry]\n")}) {
    SCOPED_TRACE(text);
    sys::testing::write_text(path, text);
    EXPECT_EQ(presence(path).value(), Presence::Foreign);
    EXPECT_EQ(remove_owned(path).value(), false);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  std::filesystem::remove(path);
  // The link's target does carry the marker, so presence must judge the link itself instead of
  // following it.
  std::filesystem::create_symlink(sandbox.root() / "dir" / "file", path);
  EXPECT_EQ(presence(path).value(), Presence::Foreign);

  EXPECT_EQ(remove_owned(sandbox.root() / "dir" / "file").value(), true);
  EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "dir" / "file"));
}

TEST(IntegrationShareFolder, DataHomeThenHome) {
  const auto& registry = fixed_registry();
  EXPECT_EQ(share_folder(registry, Environment({"XDG_DATA_HOME=/d", "HOME=/h"}).lookup()), "/d");
  // A relative XDG_DATA_HOME is ignored, and the folder is built from HOME.
  EXPECT_EQ(share_folder(registry, Environment({"XDG_DATA_HOME=relative", "HOME=/h"}).lookup()), "/h/.local/share");
  // An empty value counts as unset, and without HOME there is nothing left to build from.
  EXPECT_EQ(share_folder(registry, Environment({"XDG_DATA_HOME="}).lookup()), std::nullopt);
}

}  // namespace
}  // namespace app::integration
