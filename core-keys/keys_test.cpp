/*
 * Tests the saved-password list by driving Keys over a fake secret store and a real index file in
 * a scratch folder. A put goes to the store first and then to the index, so the tests compare
 * three places after a step: the store's memory, the TOML file on disk and the view that Keys
 * holds. Store errors are switched on per id, and index write errors come from a rename function
 * that fails. The remaining tests check how Keys::open picks a store, the in-memory store by
 * itself and the error texts.
 */
#include "core-keys/keys.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core-keys/test_support.hpp"

namespace core_keys {
namespace {

using kx_test::pw;
using kx_test::slurp;
using kx_test::text_of;

// A secret store whose operations fail for the ids a test names.
class FakeStore final : public SecretStore {
 public:
  // The check comes before the call to memory, so a failing put leaves any earlier password for
  // that id in place. The same order in get and remove lets a test look into memory after a
  // failure and see the state from before it.
  Result<void> put(std::string_view id, const Password& password) override {
    if (fail_put.contains(std::string(id))) return sys::fail(KeysError::os_store("put " + std::string(id)));
    return memory.put(id, password);
  }
  Result<std::optional<Password>> get(std::string_view id) override {
    if (fail_get.contains(std::string(id))) return sys::fail(KeysError::os_store("get " + std::string(id)));
    return memory.get(id);
  }
  Result<void> remove(std::string_view id) override {
    if (fail_remove.contains(std::string(id))) return sys::fail(KeysError::os_store("delete " + std::string(id)));
    return memory.remove(id);
  }
  // Ids, not call counts: an id listed here fails on every call until the test takes it out. A
  // failing remove reports itself as "delete", which the expected error texts rely on.
  std::set<std::string> fail_put, fail_get, fail_remove;
  MemoryStore memory;
};

// Has the shape of the C rename call and fails the same way, with -1 and errno set, so Keys can
// take it as the last step of writing the index.
int failing_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

// Gives each test its own folder and store. The store is held by shared pointer, so a test can
// reach into it behind the back of the Keys object that uses it, or hand the same one to a second
// Keys.
class OsKeys : public ::testing::Test {
 protected:
  void SetUp() override { folder = kx_test::fresh_folder("os"); }
  void TearDown() override { std::filesystem::remove_all(folder); }
  // Each call builds a new Keys on the same path and whatever store is current, which is how a
  // test imitates a program restart.
  Keys open() { return Keys::with_secrets(index(), store); }
  [[nodiscard]] std::filesystem::path index() const { return folder / "keys.toml"; }
  // Parses the file itself rather than asking Keys, so a list that was changed only in memory does
  // not pass.
  [[nodiscard]] Form on_disk() const { return read_record<Form>(slurp(index())).value(); }
  static std::vector<std::string> ids_of(const Form& form) {
    std::vector<std::string> out;
    for (const auto& row : form.entry) out.push_back(row.id);
    return out;
  }

  std::filesystem::path folder;
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
};

TEST(HexId, LowercaseTwoDigitsPerByte) {
  // 0x0A is the byte that matters: without zero padding it would give "a" and the result would be
  // "00aff".
  const std::vector<std::uint8_t> bytes{0x00, 0x0A, 0xFF};
  EXPECT_EQ(hex_id(bytes), "000aff");
  EXPECT_EQ(hex_id({}), "");
}

TEST(Fill, ReplacesEveryPlaceholderInOrder) {
  // The arguments after the template are name, id and version. In the second call below, the id
  // turns "{id}/{name}/{name}" into "{version}/N/N" at first, and the version step then makes it
  // "7/N/N".
  EXPECT_EQ(fill("{name}.keys.{version}", "Kestrix", "", 1), "Kestrix.keys.1");
  // An id holding "{version}" is filled too: the id goes in before the version.
  EXPECT_EQ(fill("{id}/{name}/{name}", "N", "{version}", 7), "7/N/N");
}

TEST_F(OsKeys, PutGetRemoveMirrorTheIndexFile) {
  auto keys = open();
  ASSERT_TRUE(keys.put("aa", "first.kstx", pw("one"), 10));
  ASSERT_TRUE(keys.put("bb", "second.kstx", pw("two"), 20));
  EXPECT_EQ(on_disk().entry, (std::vector<Saved>{{"aa", "first.kstx", 10}, {"bb", "second.kstx", 20}}));
  EXPECT_EQ(text_of(keys.get("bb").value().value()), "two");

  ASSERT_TRUE(keys.remove("aa"));
  EXPECT_EQ(ids_of(on_disk()), std::vector<std::string>{"bb"});
  EXPECT_FALSE(store->memory.get("aa").value().has_value());
  // A second Keys on the same path shows the list was read back from the file and not kept by the
  // first object.
  EXPECT_EQ(Keys::with_secrets(index(), store).view().ids, std::vector<std::string>{"bb"});
}

TEST_F(OsKeys, PutTwiceKeepsOneRowAtTheEndWithTheLaterValues) {
  auto keys = open();
  ASSERT_TRUE(keys.put("aa", "old", pw("one"), 1));
  ASSERT_TRUE(keys.put("bb", "other", pw("x"), 2));
  ASSERT_TRUE(keys.put("aa", "new", pw("two"), 3));
  // Saving a listed id again drops its old row and appends a new one, so "aa" moves behind "bb"
  // instead of being updated in place.
  EXPECT_EQ(on_disk().entry, (std::vector<Saved>{{"bb", "other", 2}, {"aa", "new", 3}}));
  EXPECT_EQ(text_of(keys.get("aa").value().value()), "two");
}

TEST_F(OsKeys, GetAsksTheStoreOnlyForListedIds) {
  // Written straight to the store, so no index row exists for "cc". The get below must come back
  // empty although the store does hold a password under that id.
  ASSERT_TRUE(store->memory.put("cc", pw("not listed")));
  auto keys = open();
  EXPECT_FALSE(keys.get("cc").value().has_value());
}

TEST_F(OsKeys, ItemDeletedOutsideDisappearsFromTheIndex) {
  auto keys = open();
  ASSERT_TRUE(keys.put("aa", "a", pw("one"), 1));
  ASSERT_TRUE(keys.put("bb", "b", pw("two"), 2));
  // Removes the secret without telling Keys, as another program could. The next get finds a listed
  // id with no secret, and that read also drops the row from both the view and the file.
  ASSERT_TRUE(store->memory.remove("aa"));
  EXPECT_FALSE(keys.get("aa").value().has_value());
  EXPECT_EQ(ids_of(on_disk()), std::vector<std::string>{"bb"});
  EXPECT_FALSE(keys.view().has("aa"));
}

// Each failing store step returns its error unchanged and leaves the index as it was.
TEST_F(OsKeys, StoreFailuresLeaveTheIndexAlone) {
  struct Case {
    const char* name;
    // A pointer to member, so one loop can pick which of the three failure sets to fill.
    std::set<std::string> FakeStore::*which;
  };
  for (const auto& c : {Case{"put", &FakeStore::fail_put}, Case{"get", &FakeStore::fail_get},
                        Case{"remove", &FakeStore::fail_remove}}) {
    SCOPED_TRACE(c.name);
    // Each case needs a new store and no index file, otherwise the failure set and the row left by
    // the case before would carry over. Both must be done before open(), which reads them.
    store = std::make_shared<FakeStore>();
    std::filesystem::remove(index());
    auto keys = open();
    ASSERT_TRUE(keys.put("aa", "a", pw("one"), 1));
    // The first put has to succeed before the failure is switched on, so there is a row and a file
    // text to compare with afterwards.
    const auto before = slurp(index());
    ((*store).*c.which).insert("aa");
    Result<void> outcome;
    // The failing put carries another name and time, so an index that was updated ahead of the
    // store call would differ from the earlier text.
    if (std::string_view(c.name) == "put") outcome = keys.put("aa", "changed", pw("two"), 9);
    // The mapping throws the password away so that the result fits the Result<void> shared by the
    // three cases.
    if (std::string_view(c.name) == "get") outcome = keys.get("aa").map([](auto&&) {});
    if (std::string_view(c.name) == "remove") outcome = keys.remove("aa");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), KeysError::Kind::OsStore);
    EXPECT_EQ(slurp(index()), before);
    EXPECT_EQ(keys.view().saved, (std::vector<Saved>{{"aa", "a", 1}}));
  }
}

TEST_F(OsKeys, ClearKeepsOnlyTheIdsWhoseDeleteFailedAndReportsTheFirst) {
  auto keys = open();
  for (const char* id : {"aa", "bb", "cc", "dd"}) ASSERT_TRUE(keys.put(id, id, pw("p"), 0));
  // The failing ids are the second and fourth of four. Since "cc" is gone afterwards, clear must
  // carry on past the failure at "bb", and the error it returns is that one and not the later
  // "dd".
  store->fail_remove = {"bb", "dd"};
  const auto outcome = keys.clear();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), KeysError::os_store("delete bb"));
  EXPECT_EQ(ids_of(on_disk()), (std::vector<std::string>{"bb", "dd"}));
  EXPECT_FALSE(store->memory.get("cc").value().has_value());
}

TEST_F(OsKeys, IndexWriteFailureIsReturnedButTheSecretStaysAndTheFileKeepsItsContent) {
  auto good = open();
  ASSERT_TRUE(good.put("aa", "a", pw("one"), 1));
  const auto before = slurp(index());
  // Starts from the index that the first object wrote, so the file already holds "aa" when the
  // failing write is tried.
  auto keys = Keys::with_secrets(index(), store, failing_rename);
  const auto outcome = keys.put("bb", "b", pw("two"), 2);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), KeysError::Kind::File);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix:
  // the error text must open with the path of the index.
  EXPECT_EQ(outcome.error().text().rfind(index().string() + ": ", 0), 0U) << outcome.error().display();
  EXPECT_EQ(slurp(index()), before);
  // The secret was stored before the index write was tried and is not taken back. The view lists
  // "bb" too, so until a later write succeeds the memory is ahead of the file.
  EXPECT_TRUE(store->memory.get("bb").value().has_value());
  EXPECT_TRUE(keys.view().has("bb"));
}

TEST_F(OsKeys, UnreadableIndexCountsAsEmptyAndIsReplacedByTheNextWrite) {
  // Four ways to be unreadable: broken TOML syntax, a number where the list belongs, bytes that
  // are not UTF-8, and a row whose id has the wrong type and whose other fields are absent.
  for (const std::string bad : {"this is = = not toml", "entry = 5", "\xff\xfe", "[[entry]]\nid = 1\n"}) {
    SCOPED_TRACE(bad);
    kx_test::spit(index(), bad);
    auto keys = open();
    EXPECT_TRUE(keys.view().ids.empty());
    ASSERT_TRUE(keys.put("aa", "a", pw("one"), 1));
    EXPECT_EQ(ids_of(on_disk()), std::vector<std::string>{"aa"});
  }
}

TEST_F(OsKeys, WithoutAnIndexPathNothingIsWritten) {
  // With no path the list lives only in this object, so the put still succeeds and shows in the
  // view.
  auto keys = Keys::with_secrets(std::nullopt, store);
  ASSERT_TRUE(keys.put("aa", "a", pw("one"), 1));
  EXPECT_TRUE(keys.view().has("aa"));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(OsKeys, MasterPasswordOperationsBelongToTheFileStoreOnly) {
  auto keys = open();
  // Setup and unlock succeed so that callers can run the same steps for either kind of store,
  // while the two calls that would change a master password report that they are unavailable.
  EXPECT_TRUE(keys.setup(pw("m")));
  EXPECT_TRUE(keys.unlock(pw("m")));
  EXPECT_EQ(keys.reset().error(), KeysError::unavailable());
  EXPECT_EQ(keys.change_master(pw("m"), pw("n")).error(), KeysError::unavailable());
  const auto v = keys.view();
  EXPECT_EQ(v.kind, StoreKind::Os);
  EXPECT_TRUE(v.has_master);
  EXPECT_FALSE(v.locked);
}

TEST(OffKeys, NothingIsSavedAndNothingFails) {
  KeysConfig config;
  config.portable = true;
  // Portable with saving turned off selects the Off store: reads find nothing, deletes succeed,
  // and put alone returns an error.
  config.saved_passwords = false;
  auto keys = Keys::open(config);
  EXPECT_FALSE(keys.get("aa").value().has_value());
  EXPECT_TRUE(keys.remove("aa"));
  EXPECT_TRUE(keys.clear());
  const auto put = keys.put("aa", "a", pw("x"), 0);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().display(), "збереження паролів недоступне");
  EXPECT_EQ(keys.view().kind, StoreKind::Off);
}

TEST(OpenKeys, ChoosesTheStoreFromTheLayout) {
  const auto folder = kx_test::fresh_folder("open");
  std::string service_asked;
  KeysConfig installed;
  installed.config_dir = folder / "config";
  // The factory receives the service name that Keys worked out. It captures by reference, so
  // service_asked has to outlive the open call below.
  installed.os_store = [&](const std::string& service) -> SharedStore {
    service_asked = service;
    return std::make_shared<MemoryStore>();
  };
  auto os = Keys::open(installed);
  EXPECT_EQ(os.view().kind, StoreKind::Os);
  EXPECT_EQ(service_asked, "Kestrix");
  ASSERT_TRUE(os.put("aa", "a", pw("x"), 0));
  // The test never creates the "config" folder, so the first put has to make it along with the
  // file.
  EXPECT_TRUE(std::filesystem::exists(folder / "config" / "keys.toml"));

  KeysConfig portable;
  portable.portable = true;
  portable.saved_passwords = true;
  portable.passwords_store = folder / "passwords";
  // Nothing has been written at this path yet, so the file store reports that no master password
  // is set.
  const auto v = Keys::open(portable).view();
  EXPECT_EQ(v.kind, StoreKind::File);
  EXPECT_FALSE(v.has_master);
  std::filesystem::remove_all(folder);
}

TEST(MemoryStore, ReplacesForgetsAndCopiesIntoGuardedMemory) {
  MemoryStore store;
  EXPECT_FALSE(store.get("x").value().has_value());
  EXPECT_TRUE(store.remove("x"));
  ASSERT_TRUE(store.put("x", pw("first")));
  ASSERT_TRUE(store.put("x", pw("second")));
  // An empty id and an empty password are ordinary values: the later get must return a present,
  // empty password, unlike the absent result for an unknown id.
  ASSERT_TRUE(store.put("", pw("")));
  EXPECT_EQ(text_of(store.get("x").value().value()), "second");
  EXPECT_EQ(text_of(store.get("").value().value()), "");
  ASSERT_TRUE(store.remove("x"));
  EXPECT_FALSE(store.get("x").value().has_value());
}

TEST(KeysError, DisplayTexts) {
  EXPECT_EQ(KeysError::os_store("SecItemAdd: OSStatus -25299").display(), "сховище ОС: SecItemAdd: OSStatus -25299");
  EXPECT_EQ(KeysError::file("/x: y").display(), "файл сховища: /x: y");
  EXPECT_EQ(KeysError::locked().display(), "сховище заблоковане");
  EXPECT_EQ(KeysError::no_master().display(), "головний пароль не задано");
  EXPECT_EQ(KeysError::wrong_master().display(), "невірний головний пароль");
  // A crypto error keeps its own text, with no prefix added as there is for the OS store and file
  // kinds.
  EXPECT_EQ(KeysError(core_crypto::CryptoError{core_crypto::error::AuthFailed{}}).display(),
            core_crypto::CryptoError{core_crypto::error::AuthFailed{}}.display());
}

}  // namespace
}  // namespace core_keys
