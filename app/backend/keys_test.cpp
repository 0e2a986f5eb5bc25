/*
 * Drives the saved-password commands through a whole `Backend` and checks the events they send and
 * the log records they write. A test installs a store with `start`, sends effects one at a time
 * with `answer`, which waits for the expected number of events, and then reads the logs back from
 * the temporary directory. The stores are a portable file, a fake system store that refuses
 * everything, and a real Secret Service in a private keyring. That last case needs a child
 * process: one test starts this same program again, and the session test runs inside it. Longer
 * scenarios end by searching events and logs for the passwords they used.
 */
#include "app/backend/backend.hpp"
#include "app/backend/test_support.hpp"

#include "core-crypto/sign.hpp"
#include "core-keys/config.hpp"
#include "core-keys/records.hpp"
#include "core-keys/store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace app::backend {
namespace {

namespace fs = std::filesystem;
namespace ev = model::event;
using testing::mode_of;
using testing::password;
using testing::Recorder;

// The master passwords contain non-ASCII letters, so they also pass through the code as multi-byte
// text.
constexpr const char* kMaster = "master-один";
constexpr const char* kNewMaster = "master-два";
// Distinctive strings, since `check_no_secret_shows` searches for them and a common word could
// match by accident.
constexpr const char* kSecretA = "secret-alpha-7f3";
constexpr const char* kSecretB = "secret-bravo-9c1";
constexpr const char* kSecretC = "secret-charlie-2d8";

// Built from pointer and size, so the bytes need no terminating zero.
std::string text_of(const core_crypto::Password& secret) {
  return {reinterpret_cast<const char*>(secret.bytes().data()), secret.size()};
}

// Every record of every log under the root, the logs in the order they were opened (the number
// that ends their operation id), each log's records in its order.
std::vector<nlohmann::json> records_under(const fs::path& root) {
  std::vector<nlohmann::json> records;
  // A root that was never created means no records; the directory iterator would throw on it.
  if (!fs::exists(root)) return records;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    for (const auto& line : core_log::testing::read_lines(entry.path())) records.push_back(nlohmann::json::parse(line));
  }
  // Takes the digits after the last dash and compares them as a number, so an id ending in "-9"
  // sorts before one ending in "-12", which a text comparison would reverse. An id without a
  // number at its end makes `stoull` throw and the test fail.
  const auto opened = [](const nlohmann::json& record) {
    const std::string id = record.value("op_id", "");
    return std::stoull(id.substr(id.rfind('-') + 1));
  };
  // The directory iterator gives files in no particular order, so the order is rebuilt from the
  // pair of log number and `seq`: (2, 5) comes before (10, 0).
  std::stable_sort(records.begin(), records.end(), [&](const nlohmann::json& a, const nlohmann::json& b) {
    return std::pair(opened(a), a.value("seq", 0U)) < std::pair(opened(b), b.value("seq", 0U));
  });
  return records;
}

// Every text an event carries, for the check that no password shows.
std::string texts_of(const std::vector<model::BackendEvent>& events) {
  std::string texts;
  for (const auto& event : events) {
    if (const auto* view = std::get_if<ev::KeysView>(&event)) {
      texts += view->message.value_or("");
      for (const auto& saved : view->view.saved) texts += saved.id + saved.name;
    } else if (const auto* keys = std::get_if<ev::Keys>(&event)) {
      texts += keys->message.value_or("");
    } else if (const auto* saved = std::get_if<ev::SavedPassword>(&event)) {
      // The password in the result is left out on purpose: carrying it is what this event is for,
      // and adding it would make each successful lookup fail the check.
      texts += saved->archive.string();
    }
  }
  return texts;
}

// Shared ground of the tests: one temporary directory, one recorder and a backend that a test can
// replace halfway while the files stay.
class BackendKeys : public ::testing::Test {
 protected:
  // The portable passwords file, with cheap key derivation.
  [[nodiscard]] core_keys::Keys file_store() const {
    auto config = core_keys::config_of(registry);
    config.portable = true;
    config.saved_passwords = true;
    // The path is the same at each call, so a second store opened in one test finds what the first
    // one saved.
    config.passwords_store = dir.path() / "passwords";
    config.kdf_profile = "test";
    return core_keys::Keys::open(config);
  }

  Backend& start(core_keys::Keys keys) {
    // `emplace` destroys a backend that is still there before it builds the new one. The recorder
    // is kept, so its events go on accumulating across backends.
    backend.emplace(testing::test_env(dir.path(), clock, registry), recorder.emit(), std::nullopt, std::nullopt);
    backend->with_keys(std::move(keys));
    return *backend;
  }

  // Handles the effect and waits until `count` more events arrived; gives those.
  std::vector<model::BackendEvent> answer(model::Effect effect, std::size_t count) {
    // Events are told apart by position alone. A `count` that is too low leaves the rest to turn
    // up in the next answer; one that is too high makes the wait fail, and the returned list is
    // then shorter than the indexes the tests use.
    const std::size_t before = recorder.events().size();
    backend->handle(std::move(effect));
    EXPECT_TRUE(recorder.wait([&](const auto& events) { return events.size() >= before + count; }));
    auto events = recorder.events();
    return {events.begin() + static_cast<std::ptrdiff_t>(before), events.end()};
  }

  // Gives the message ids in the order they were logged. It can be called right after an answer,
  // because a command finishes its log before it sends its last event.
  [[nodiscard]] std::vector<std::string> logged_keys() const {
    std::vector<std::string> keys;
    for (const auto& record : records_under(dir.path() / "logs")) {
      // The opening record and the summary belong to every log, not to a command, so they are
      // skipped before the step is checked.
      if (record.value("lvl", "") == "summary" || record.value("msg_id", "") == "log.started") continue;
      EXPECT_EQ(record.value("step", ""), "protect") << record.dump();
      keys.push_back(record.value("msg_id", ""));
    }
    return keys;
  }

  void check_no_secret_shows() const {
    const std::string texts = texts_of(recorder.events());
    for (const char* secret : {kMaster, kNewMaster, kSecretA, kSecretB, kSecretC}) {
      EXPECT_EQ(texts.find(secret), std::string::npos) << secret;
      // The directory exists only once a command has written a log to a file.
      if (fs::exists(dir.path() / "logs")) core_log::testing::check_written_files(dir.path() / "logs", secret);
    }
  }

  sys::testing::TempDir dir;
  // English is fixed because the tests compare whole message texts.
  registry::Registry registry = core_ops::testing::registry_in("en");
  std::shared_ptr<core_log::testing::ManualClock> clock = std::make_shared<core_log::testing::ManualClock>(
      core_log::testing::at(2026, 3, 5, 7, 8, 1));
  Recorder recorder;
  // Declared last and so destroyed first, while the recorder, clock, registry and directory it was
  // started with still exist.
  std::optional<Backend> backend;
};

TEST_F(BackendKeys, TheViewAloneWritesNoLog) {
  start(file_store());
  const auto events = answer(model::effect::KeysView{}, 1);
  ASSERT_EQ(events.size(), 1U);
  const auto& view = std::get<ev::KeysView>(events[0]);
  EXPECT_EQ(view.message, std::nullopt);
  EXPECT_EQ(view.view.kind, core_keys::StoreKind::File);
  EXPECT_FALSE(view.view.has_master);
  // `keys_view` asks `framed` for a log without a file, so not even the directory appears.
  EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

// The system's secret store when no Secret Service runs: nothing can be kept.
class NoSecretService final : public core_keys::SecretStore {
 public:
  core_keys::Result<void> put(std::string_view, const core_keys::Password&) override { return down(); }
  core_keys::Result<std::optional<core_keys::Password>> get(std::string_view) override { return down(); }
  core_keys::Result<void> remove(std::string_view) override { return down(); }

 private:
  // The returned `tl::unexpected` converts to either result type above, so one helper serves the
  // three methods.
  static tl::unexpected<core_keys::KeysError> down() {
    return tl::unexpected(core_keys::KeysError::os_store("org.freedesktop.secrets was not provided"));
  }
};

// "Remember password" without a Secret Service: the save says it failed, and from then on every
// listing of the store says saving passwords is unavailable, not "nothing saved yet".
TEST_F(BackendKeys, AStoreThatCannotKeepPasswordsSaysSoAfterTheFailedSave) {
  start(core_keys::Keys::with_secrets(std::nullopt, std::make_shared<NoSecretService>()));
  auto events = answer(model::effect::KeysView{}, 1);
  EXPECT_EQ(std::get<ev::KeysView>(events[0]).message, std::nullopt) << "nothing is known before a save";
  events = answer(model::effect::KeysPut{"aa", "first.kstx", password(kSecretA)}, 1);
  const auto& saved = std::get<ev::KeysView>(events[0]);
  // The text is left open here: the failed save answers with its own error, and the general notice
  // comes only with the next listing.
  EXPECT_NE(saved.message, std::nullopt);
  EXPECT_TRUE(saved.view.saved.empty());
  events = answer(model::effect::KeysView{}, 1);
  EXPECT_EQ(std::get<ev::KeysView>(events[0]).message, "Saving passwords isn't available");
  check_no_secret_shows();
}

TEST_F(BackendKeys, TheFileStoreFromSetUpThroughLockedLookupsToForgetting) {
  start(file_store());
  // Set up, save, lock.
  auto events = answer(model::effect::KeysUnlock{std::nullopt, password(kMaster), true}, 2);
  EXPECT_EQ(std::get<ev::Keys>(events[0]).message, std::nullopt);
  EXPECT_TRUE(std::get<ev::KeysView>(events[1]).view.has_master);
  events = answer(model::effect::KeysPut{"aa", "first.kstx", password(kSecretA)}, 1);
  EXPECT_TRUE(std::get<ev::KeysView>(events[0]).view.has("aa"));
  answer(model::effect::KeysLock{}, 1);

  // A lookup in the locked store asks for the master password; as the unlock's follow-up the
  // same lookup finds the password.
  events = answer(model::effect::KeysGet{"/a/first.kstx", "aa"}, 1);
  EXPECT_TRUE(std::holds_alternative<model::saved_password::Unavailable>(std::get<ev::SavedPassword>(events[0]).result));
  // The lookup's answer stands between the outcome and the view, which makes three events.
  events = answer(model::effect::KeysUnlock{model::master_after::Fetch{"/a/first.kstx", "aa"}, password(kMaster), false}, 3);
  EXPECT_EQ(std::get<ev::Keys>(events[0]).message, std::nullopt);
  const auto& found = std::get<ev::SavedPassword>(events[1]);
  EXPECT_EQ(found.archive, "/a/first.kstx");
  const auto* saved = std::get_if<model::saved_password::Saved>(&found.result);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(text_of(*saved->password), kSecretA);
  EXPECT_FALSE(std::get<ev::KeysView>(events[2]).view.locked);

  // A wrong master password: the error, a view without a note, no follow-up.
  answer(model::effect::KeysLock{}, 1);
  events = answer(model::effect::KeysUnlock{model::master_after::Fetch{"/a/first.kstx", "aa"}, password("wrong"), false}, 2);
  // The wait returns as soon as two events are there, so this catches only a third that has
  // already arrived. A later one would land among the next answer's events and upset the types
  // expected there.
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(std::get<ev::Keys>(events[0]).message, "Wrong master password");
  EXPECT_EQ(std::get<ev::KeysView>(events[1]).message, std::nullopt);
  // Nothing more comes of it: the next command's events follow at once.
  events = answer(model::effect::KeysUnlock{model::master_after::Save{"bb", "second.kstx", password(kSecretB)},
                                            password(kMaster), false},
                  2);
  // The view is taken after the follow-up, so it already lists the entry just saved.
  EXPECT_TRUE(std::get<ev::KeysView>(events[1]).view.has("bb"));

  answer(model::effect::KeysForget{"aa"}, 1);
  // "bb" is still stored at this point, so clearing without an id has something to remove.
  events = answer(model::effect::KeysForget{std::nullopt}, 1);
  EXPECT_TRUE(std::get<ev::KeysView>(events[0]).view.ids.empty());

  // Ten records for the whole run. The plain lookup and the one after the unlocking add none,
  // while the unlocking with a save adds two, "keys.unlocked" and "keys.saved".
  EXPECT_EQ(logged_keys(), (std::vector<std::string>{"keys.set_up", "keys.saved", "keys.locked", "keys.unlocked",
                                                     "keys.locked", "keys.err_wrong_master", "keys.unlocked",
                                                     "keys.saved", "keys.forgot", "keys.cleared"}));
  check_no_secret_shows();
}

TEST_F(BackendKeys, AMasterChangeNamesTheEntriesItLeftBehind) {
  start(file_store());
  answer(model::effect::KeysUnlock{std::nullopt, password(kMaster), true}, 2);
  answer(model::effect::KeysPut{"aa", "first.kstx", password(kSecretA)}, 1);
  answer(model::effect::KeysPut{"bb", "second.kstx", password(kSecretB)}, 1);
  answer(model::effect::KeysPut{"cc", "third.kstx", password(kSecretC)}, 1);
  // The backend and its store go before the file is edited, so that no open store works on it
  // meanwhile.
  backend.reset();

  // Two entries whose secrets no longer open; their names still do.
  const auto file = dir.path() / "passwords";
  auto doc = core_keys::read_record<core_keys::Doc>(core_ops::testing::read_file(file)).value();
  for (auto& entry : doc.entry) {
    // The replacement is still well-formed base64, so the document stays readable and the trouble
    // shows only when the secret is opened.
    if (entry.id != "cc") entry.secret = core_crypto::sign::base64_encode(std::vector<std::uint8_t>(41, 7));
  }
  core_ops::testing::write_file(file, core_keys::write_toml(doc));
  // Drops the logs of the preparation, so what is read below comes from the second backend alone:
  // one log for the unlocking, one for the change.
  fs::remove_all(dir.path() / "logs");

  start(file_store());
  answer(model::effect::KeysUnlock{std::nullopt, password(kMaster), false}, 2);
  const auto events = answer(model::effect::KeysChangeMaster{password(kMaster), password(kNewMaster)}, 2);
  EXPECT_EQ(std::get<ev::Keys>(events[0]).message, std::nullopt);
  const auto& view = std::get<ev::KeysView>(events[1]);
  EXPECT_EQ(view.message, registry.messages().render("keys.not_moved", {{"count", 2}}));
  // The entries left behind are gone from the new listing, which is why `keys_change_master` takes
  // their names from the view before the change.
  EXPECT_EQ(view.view.ids, std::vector<std::string>{"cc"});

  std::vector<std::string> raw;
  bool warned = false;
  for (const auto& record : records_under(dir.path() / "logs")) {
    if (record.value("msg_id", "") == "keys.not_moved") {
      warned = true;
      EXPECT_EQ(record.value("lvl", ""), "warn");
    }
    if (record.value("msg_id", "") == "log.raw") raw.push_back(record.value("raw", ""));
  }
  EXPECT_TRUE(warned);
  // Names and not ids, joined by one space: "aa" and "bb" become "first.kstx second.kstx".
  EXPECT_EQ(raw, std::vector<std::string>{"first.kstx second.kstx"});
  check_no_secret_shows();

  // An independent reader agrees: every line is one object, every log is a "keys" log, and the
  // warning stands at the step "protect".
  if (!sys::testing::have_tool("jq")) GTEST_SKIP() << "jq is not installed: the logs not read by an independent parser";
  // A command prefix that joins the log files into one stream; each check appends its own filter.
  // jq ends the pipeline, so its exit status is the one that counts when a line does not parse.
  const std::string logs = "find " + sys::testing::shell_quote((dir.path() / "logs").string()) +
                           " -type f -exec cat {} + | jq -r ";
  const auto ops = sys::testing::command_output(logs + "'select(.lvl == \"summary\") | .summary.op'");
  ASSERT_TRUE(ops.has_value()) << "jq refused a line";
  EXPECT_EQ(*ops, "keys\nkeys\n");
  const auto warnings = sys::testing::command_output(logs + "'select(.lvl == \"warn\") | .step + \" \" + .msg_id'");
  ASSERT_TRUE(warnings.has_value());
  EXPECT_EQ(*warnings, "protect keys.not_moved\n");
}

// The Secret Service runs only in a private keyring that this program's child starts.
constexpr const char* kSessionMark = "KX_BACKEND_KEYRING";

// Starts this program again through the keyring script, with the mark set in the environment and
// the filter narrowed to the session suite, and judges the child by its output.
TEST_F(BackendKeys, TheSecretServiceStoreInAPrivateKeyring) {
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon"})
    if (!sys::testing::have_tool(tool)) GTEST_SKIP() << tool << " not found (tools/setup installs it)";
  const char* source = std::getenv("KX_SOURCE_DIR");
  const std::string script = std::string(source != nullptr ? source : ".") + "/core-keys/secret_service/private_keyring.sh";
  // The path of the running test program, as Linux gives it, so the child is the same build.
  const auto self = fs::read_symlink("/proc/self/exe");
  const auto out = sys::testing::command_output(
      std::string(kSessionMark) + "=1 sh " + sys::testing::shell_quote(script) + " " +
      sys::testing::shell_quote((dir.path() / "keyring").string()) + " " + sys::testing::shell_quote(self.string()) +
      " --gtest_filter='BackendKeysSession.*' 2>&1");
  ASSERT_TRUE(out.has_value()) << "the child failed";
  // The text is checked because googletest also exits with success when no test matched or the one
  // that did was skipped. The count is exact: a second test in the session suite needs this line
  // changed.
  EXPECT_NE(out->find("[  PASSED  ] 1 test."), std::string::npos) << *out;
  EXPECT_EQ(out->find("SKIPPED"), std::string::npos) << *out;
}

// A suite name of its own lets the filter select it apart from `BackendKeys`, with the same
// fixture.
class BackendKeysSession : public BackendKeys {};

TEST_F(BackendKeysSession, SavesAndFindsButHasNoMasterToChangeOrReset) {
  // Without the mark the test skips, so an ordinary run does not write to the user's own keyring.
  if (std::getenv(kSessionMark) == nullptr) GTEST_SKIP() << "runs inside the private keyring of BackendKeys.*";
  auto config = core_keys::config_of(registry);
  // `portable` is not set here, unlike in `file_store`, and the kind `Os` is checked after the
  // first save.
  config.config_dir = dir.path() / "config";
  start(core_keys::Keys::open(config));
  auto events = answer(model::effect::KeysPut{"aa", "first.kstx", password(kSecretA)}, 1);
  ASSERT_EQ(std::get<ev::KeysView>(events[0]).message, std::nullopt);
  EXPECT_EQ(std::get<ev::KeysView>(events[0]).view.kind, core_keys::StoreKind::Os);
  events = answer(model::effect::KeysGet{"/a/first.kstx", "aa"}, 1);
  const auto* saved = std::get_if<model::saved_password::Saved>(&std::get<ev::SavedPassword>(events[0]).result);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(text_of(*saved->password), kSecretA);

  events = answer(model::effect::KeysReset{}, 1);
  EXPECT_EQ(std::get<ev::KeysView>(events[0]).message, "Saving passwords isn't available");
  events = answer(model::effect::KeysChangeMaster{password(kMaster), password(kNewMaster)}, 2);
  EXPECT_EQ(std::get<ev::Keys>(events[0]).message, "Saving passwords isn't available");
  // The change failed as unavailable, yet the view has no note: the error went out in the `Keys`
  // event, and only a failed save in `keys_put` sets the slot's flag.
  EXPECT_EQ(std::get<ev::KeysView>(events[1]).message, std::nullopt);
  // Set-up succeeds without doing anything.
  events = answer(model::effect::KeysUnlock{std::nullopt, password(kMaster), true}, 2);
  EXPECT_EQ(std::get<ev::Keys>(events[0]).message, std::nullopt);
  answer(model::effect::KeysForget{"aa"}, 1);

  // Five records for six commands: the lookup logs nothing, and the reset and the master change
  // each leave their error.
  EXPECT_EQ(logged_keys(), (std::vector<std::string>{"keys.saved", "keys.err_unavailable", "keys.err_unavailable",
                                                     "keys.set_up", "keys.forgot"}));
  check_no_secret_shows();
}

}  // namespace
}  // namespace app::backend
