/*
 * Tests the secret service store against a real keyring and against a missing session bus. The
 * outer tests start this same program again in a prepared environment, with a filter that picks
 * one inner test and a variable that marks the child. The inner tests do the checking and skip
 * themselves when the mark is absent, so a plain run does not touch the user's own keyring.
 */
#include "core-keys/secret_service/secret_service.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core-crypto/test_tools.hpp"
#include "core-keys/test_support.hpp"

namespace core_keys::secret_service {
namespace {

using kx_test::pw;
using kx_test::text_of;

// The inner tests run only in a child of this program that the outer tests start.
constexpr const char* kSessionMark = "KX_PRIVATE_KEYRING";
constexpr const char* kNoBusMark = "KX_NO_SESSION_BUS";
constexpr const char* kService = "KestrixTest";

// Only the presence of the variable counts, so an empty value is enough too.
bool inside(const char* mark) { return std::getenv(mark) != nullptr; }

// The link names the running binary itself, so the child is the same build wherever it was started
// from.
std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string source_dir() {
  const char* dir = std::getenv("KX_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

// secret-tool's view of the item, or nothing when it finds none.
std::optional<std::string> lookup(const std::string& id) {
  return kx_test::run(std::string("secret-tool lookup service ") + kService + " account " + id + " 2>/dev/null");
}

// Runs `filter` of this program in a child and requires exactly one test to pass there.
void run_child(const std::string& prefix, const std::string& filter) {
  // The prefix stands before the program path in a shell command, so it can hold variable
  // settings, a wrapper script or both. Error output is merged in so that a failure message shows
  // it.
  const auto out = kx_test::run(prefix + " " + self() + " --gtest_filter=" + filter + " 2>&1");
  ASSERT_TRUE(out.has_value()) << "the child failed";
  // GoogleTest also exits with success when a test is skipped or the filter matches none, so the
  // exit status alone proves nothing. The output must report one passed test and no skipped one.
  EXPECT_NE(out->find("[  PASSED  ] 1 test."), std::string::npos) << *out;
  EXPECT_EQ(out->find("SKIPPED"), std::string::npos) << *out;
}

TEST(SecretService, RoundTripsUnderAPrivateKeyring) {
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
    if (!kx_test::have_tool(tool)) GTEST_SKIP() << tool << " not found (tools/setup installs it)";
  const auto scratch = kx_test::fresh_folder("keyring");
  run_child(std::string(kSessionMark) + "=1 sh " + source_dir() + "/core-keys/secret_service/private_keyring.sh " +
                scratch.string(),
            "SecretServiceSession.*");
  std::filesystem::remove_all(scratch);
}

TEST(SecretService, WithoutASessionBusIsUnavailable) {
  // The bus address names a socket path that should not exist, so connecting to the session bus
  // fails even on a desktop that has one running.
  run_child(std::string(kNoBusMark) + "=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kx-bus DISPLAY=",
            "SecretServiceNoBus.*");
}

TEST(SecretServiceSession, PutGetReplaceDelete) {
  if (!inside(kSessionMark)) GTEST_SKIP() << "runs inside the private keyring started by SecretService.*";
  const auto store = SecretServiceStore::connect(kService);
  ASSERT_TRUE(store->available());
  EXPECT_FALSE(store->get("00aa").value().has_value());
  EXPECT_TRUE(store->remove("00aa"));

  ASSERT_TRUE(store->put("00aa", pw("first пароль")));
  EXPECT_EQ(lookup("00aa"), "first пароль");
  ASSERT_TRUE(store->put("00aa", pw("second")));
  EXPECT_EQ(text_of(store->get("00aa").value().value()), "second");
  EXPECT_EQ(lookup("00aa"), "second");

  // Items written by another program under the same attributes.
  ASSERT_EQ(std::system("printf '\\377\\376' | secret-tool store --label=x service KestrixTest account bad"), 0);
  // Octal 377 and 376 are the bytes FF and FE, which are never valid in UTF-8. The lookup itself
  // succeeds and the conversion to a password fails, hence the Crypto kind and not OsStore.
  const auto bad = store->get("bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), KeysError::Kind::Crypto);
  ASSERT_TRUE(store->put("empty", pw("")));
  // The outer value() requires success and the inner one a present password, so an empty secret is
  // told apart from a missing item.
  EXPECT_EQ(store->get("empty").value().value().size(), 0U);

  ASSERT_TRUE(store->remove("00aa"));
  EXPECT_FALSE(lookup("00aa").has_value());
  EXPECT_FALSE(store->get("00aa").value().has_value());
  // Deleting an id that is already gone succeeds, as it did before the first put.
  EXPECT_TRUE(store->remove("00aa"));
}

TEST(SecretServiceNoBus, EveryCallIsUnavailable) {
  if (!inside(kNoBusMark)) GTEST_SKIP() << "runs in a child without a session bus, started by SecretService.*";
  // Connecting still returns a store object without a bus; the failure shows in available() and in
  // the error of each call.
  const auto store = SecretServiceStore::connect(kService);
  EXPECT_FALSE(store->available());
  EXPECT_EQ(store->put("aa", pw("x")).error(), KeysError::unavailable());
  EXPECT_EQ(store->get("aa").error(), KeysError::unavailable());
  EXPECT_EQ(store->remove("aa").error(), KeysError::unavailable());
}

}  // namespace
}  // namespace core_keys::secret_service
