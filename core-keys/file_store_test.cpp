/*
 * Runs the file store against real files in a fresh folder per test. Most tests write a document
 * through one store, sometimes alter it on disk, and then load another store on the same path, so
 * that what they check has come from the file and not from memory. Together they cover the answers
 * in each state, the binding of sealed values to their entries, failed writes, changes of the
 * master password and which documents load as damaged.
 */
#include "core-keys/file_store.hpp"

#include <gtest/gtest.h>

#include "core-crypto/sign.hpp"
#include "core-keys/test_support.hpp"

namespace core_keys::file {
namespace {

using kx_test::pw;
using kx_test::slurp;
using kx_test::spit;
using kx_test::text_of;

// Fails the way a rename across file systems does. Passed to load, it makes the last step of an
// atomic write fail on demand.
int failing_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

// Each load gives an independent store on the same path, which starts locked and knows only what
// is on disk.
class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = kx_test::fresh_folder("file"); }
  void TearDown() override { std::filesystem::remove_all(folder); }
  [[nodiscard]] std::filesystem::path file() const { return folder / "passwords"; }
  [[nodiscard]] FileStore load(sys::RenameFn rename_fn = nullptr) const {
    return FileStore::load(kx_test::cheap_file_settings(), file(), rename_fn);
  }
  // A store with a master password and the two entries "aa" and "bb".
  FileStore with_two() {
    auto store = load();
    EXPECT_TRUE(store.setup(pw("master")));
    EXPECT_TRUE(store.put({"aa", "first.kstx", 1}, pw("secret-a")));
    EXPECT_TRUE(store.put({"bb", "second.kstx", 2}, pw("secret-b")));
    return store;
  }
  [[nodiscard]] Doc on_disk() const { return read_record<Doc>(slurp(file())).value(); }
  void write_doc(const Doc& doc) const { spit(file(), write_toml(doc)); }

  std::filesystem::path folder;
};

enum class State { NoFile, Damaged, Locked, Unlocked };

// What every operation does in each state of the store.
TEST_F(FileStoreTest, StateTable) {
  struct Case {
    State state;
    KeysError::Kind unlock, put;  // Crypto stands for "succeeds" here
    // Without a document get succeeds with no password, so among these rows only the locked one
    // makes get("aa") an error.
    bool get_known_fails;
    bool setup_ok;
  };
  constexpr auto ok = KeysError::Kind::Crypto;
  for (const auto& c : {Case{State::NoFile, KeysError::Kind::NoMaster, KeysError::Kind::NoMaster, false, true},
                        Case{State::Damaged, KeysError::Kind::NoMaster, KeysError::Kind::NoMaster, false, false},
                        Case{State::Locked, ok, KeysError::Kind::Locked, true, true},
                        Case{State::Unlocked, ok, ok, false, true}}) {
    SCOPED_TRACE(static_cast<int>(c.state));
    // The rows share one path, so what the previous row wrote has to go first.
    std::filesystem::remove_all(file());
    // This is well-formed TOML but lacks fields the record requires, so it fails in the record
    // reader and not in the parser.
    if (c.state == State::Damaged) spit(file(), "version = 1\nsalt = \"x\"\n");  // no check
    // The store returned here is discarded, key included. The load below therefore starts locked,
    // and only the Unlocked row opens it again.
    if (c.state == State::Locked || c.state == State::Unlocked) with_two();
    auto store = load();
    if (c.state == State::Unlocked) {
      ASSERT_TRUE(store.unlock(pw("master")));
    }

    EXPECT_EQ(store.damaged(), c.state == State::Damaged);
    EXPECT_EQ(store.doc().has_value(), c.state == State::Locked || c.state == State::Unlocked);
    EXPECT_EQ(store.unlocked(), c.state == State::Unlocked);
    EXPECT_EQ(store.listing().size(), c.state == State::Unlocked ? 2U : 0U);

    // An unknown id gives no password in every state, locked or not.
    EXPECT_FALSE(store.get("zz").value().has_value());
    const auto known = store.get("aa");
    EXPECT_EQ(!known, c.get_known_fails);
    if (!known) {
      EXPECT_EQ(known.error(), KeysError::locked());
    }

    const auto put = store.put({"cc", "c", 3}, pw("c"));
    EXPECT_EQ(put ? ok : put.error().kind(), c.put);

    // A new store is used so that the verdict comes from the file and not from a key the first
    // store already holds.
    auto unlocked = load();
    const auto unlock = unlocked.unlock(pw("master"));
    EXPECT_EQ(unlock ? ok : unlock.error().kind(), c.unlock);

    // Setup comes last because in the NoFile row it creates the document, after which unlock would
    // no longer report a missing master password.
    auto fresh = load();
    const auto setup = fresh.setup(pw("master"));
    EXPECT_EQ(bool(setup), c.setup_ok);
    if (c.state == State::Damaged) {
      EXPECT_EQ(setup.error(), KeysError::file(file().string() + ": файл не читається"));
    }
  }
}

TEST_F(FileStoreTest, SetupWritesAFreshDocumentWhoseCheckIsFortyBytes) {
  auto store = load();
  ASSERT_TRUE(store.setup(pw("master")));
  const auto doc = on_disk();
  EXPECT_EQ(doc.version, 1U);
  EXPECT_EQ(core_crypto::sign::base64_decode(doc.salt).value().size(), 16U);
  EXPECT_EQ((std::array{doc.m_kib, doc.t, doc.p}), (std::array{8U, 1U, 1U}));
  EXPECT_EQ(core_crypto::sign::base64_decode(doc.check).value().size(), 40U);
  EXPECT_TRUE(doc.entry.empty());
  // An empty list is written out explicitly; a later test relies on this exact text to cut it
  // away.
  EXPECT_NE(slurp(file()).find("entry = []"), std::string::npos);
}

TEST_F(FileStoreTest, SetupOverAnExistingDocumentIsUnlockAndWritesNothing) {
  with_two();
  const auto before = slurp(file());
  auto store = load();
  // A different password must not start a new document over the old one; it is judged against the
  // existing check.
  EXPECT_EQ(store.setup(pw("other")).error(), KeysError::wrong_master());
  EXPECT_EQ(slurp(file()), before);
  // The failed attempt leaves the store usable, so the right password still opens it.
  ASSERT_TRUE(store.setup(pw("master")));
  EXPECT_EQ(text_of(store.get("bb").value().value()), "secret-b");
}

TEST_F(FileStoreTest, PasswordsSurviveReloadAndPutTwiceKeepsOneEntryAtTheEnd) {
  auto store = with_two();
  // Putting "aa" again drops its old entry and appends the new one, so the order aa, bb becomes
  // bb, aa.
  ASSERT_TRUE(store.put({"aa", "renamed", 5}, pw("secret-a2")));
  auto again = load();
  ASSERT_TRUE(again.unlock(pw("master")));
  EXPECT_EQ(again.listing(), (std::vector<Saved>{{"bb", "second.kstx", 2}, {"aa", "renamed", 5}}));
  EXPECT_EQ(text_of(again.get("aa").value().value()), "secret-a2");
}

// A sealed value moved to another entry no longer belongs there.
TEST_F(FileStoreTest, SwappedMetaDropsBothFromTheListing) {
  with_two();
  auto doc = on_disk();
  // The name and time sealed for "aa" now sit under "bb" and the reverse. Each is opened with the
  // id it sits under, so the associated data no longer matches.
  std::swap(doc.entry[0].meta, doc.entry[1].meta);
  write_doc(doc);
  auto store = load();
  ASSERT_TRUE(store.unlock(pw("master")));
  EXPECT_TRUE(store.listing().empty());
  // Unlock succeeds because the check was not touched, and the entries that do not open stay in
  // the document; they are only left out of the listing.
  EXPECT_EQ(store.doc()->entry.size(), 2U);
}

TEST_F(FileStoreTest, SwappedSecretsFailAuthentication) {
  with_two();
  auto doc = on_disk();
  std::swap(doc.entry[0].secret, doc.entry[1].secret);
  write_doc(doc);
  auto store = load();
  ASSERT_TRUE(store.unlock(pw("master")));
  // The listing is built from the meta values alone, so swapped secrets go unnoticed until get
  // opens one.
  EXPECT_EQ(store.listing().size(), 2U);
  for (const char* id : {"aa", "bb"}) {
    const auto got = store.get(id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error(), KeysError(core_crypto::CryptoError{core_crypto::error::AuthFailed{}}));
  }
}

TEST_F(FileStoreTest, FailedRenameRemovesItsTemporaryAndLeavesTheFileUnchanged) {
  auto good = with_two();
  const auto before = slurp(file());
  auto store = load(failing_rename);
  // Unlocking writes nothing, so the failing rename does not matter before the put.
  ASSERT_TRUE(store.unlock(pw("master")));
  const auto put = store.put({"cc", "c", 3}, pw("c"));
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().kind(), KeysError::Kind::File);
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // message begins with the path.
  EXPECT_EQ(put.error().text().rfind(file().string() + ": ", 0), 0U) << put.error().display();
  EXPECT_EQ(slurp(file()), before);
  // Nothing but the store's own file: no temporary of the failed write remains.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename(), "passwords") << entry.path();
  // The document in memory is ahead of the file; the listing is not.
  EXPECT_EQ(store.doc()->entry.size(), 3U);
  EXPECT_EQ(store.listing().size(), 2U);

  // A changed master password that cannot be written changes nothing.
  EXPECT_FALSE(store.change_master(pw("master"), pw("new")));
  EXPECT_EQ(slurp(file()), before);
  // The old password must still open the file: the change had resealed the entries under a new
  // key, but only in memory, when the write failed.
  auto reread = load();
  EXPECT_TRUE(reread.unlock(pw("master")));
}

TEST_F(FileStoreTest, ChangeMasterDropsOnlyTheEntryThatCannotBeResealed) {
  with_two();
  auto doc = on_disk();
  // The text is valid base64, so decoding succeeds and the failure comes from opening the secret.
  // The meta of "aa" stays intact, so unlock lists the entry and the change has to take it out of
  // the listing again.
  doc.entry[0].secret = core_crypto::sign::base64_encode(std::vector<std::uint8_t>(41, 7));
  write_doc(doc);
  auto store = load();
  // No unlock is needed before this call, since it unlocks with the old password itself.
  const auto dropped = store.change_master(pw("master"), pw("new master"));
  ASSERT_TRUE(dropped) << dropped.error().display();
  EXPECT_EQ(*dropped, std::vector<std::string>{"aa"});
  EXPECT_EQ(store.listing(), (std::vector<Saved>{{"bb", "second.kstx", 2}}));
  auto reread = load();
  EXPECT_EQ(reread.unlock(pw("master")).error(), KeysError::wrong_master());
  ASSERT_TRUE(reread.unlock(pw("new master")));
  EXPECT_EQ(text_of(reread.get("bb").value().value()), "secret-b");
  EXPECT_EQ(reread.doc()->entry.size(), 1U);
}

TEST_F(FileStoreTest, DocumentsThatLoadAsDamagedOrUsable) {
  with_two();
  // The variants below keep this salt and check, so those that load can be unlocked with the same
  // password.
  const auto good = on_disk();
  struct Case {
    const char* name;
    std::string text;
    bool damaged;
  };
  auto other_version = good;
  other_version.version = 2;
  auto no_entries = good;
  no_entries.entry.clear();
  std::string without_entry = write_toml(no_entries);
  // Erases from the marker to the end of the text, which works because the list is the last key
  // written.
  without_entry.erase(without_entry.find("entry = []"));
  // The extra key goes in front because in TOML a key that follows a table header belongs to that
  // table.
  const std::string with_unknown = "extra = { deep = [1, 2] }\n" + write_toml(good);
  // In the out-of-range case 4294967297 is 2^32 + 1, which would turn into the accepted version 1
  // if it were cut to 32 bits.
  for (const auto& c : {Case{"other version", write_toml(other_version), true}, Case{"not toml", "version = = 1", true},
                        Case{"no check", "version = 1\nsalt = \"\"\nm_kib = 8\nt = 1\np = 1\n", true},
                        Case{"u32 out of range", "version = 4294967297\n", true},
                        Case{"not utf-8", "version = 1\n\xff", true},
                        Case{"no entry list", without_entry, false}, Case{"unknown keys", with_unknown, false}}) {
    SCOPED_TRACE(c.name);
    spit(file(), c.text);
    auto store = load();
    EXPECT_EQ(store.damaged(), c.damaged);
    if (c.damaged) {
      EXPECT_FALSE(store.setup(pw("master")));
      // No document was loaded, so the count is 0, yet the file itself is deleted.
      EXPECT_EQ(store.reset().value(), 0U);
      EXPECT_FALSE(std::filesystem::exists(file()));
    } else {
      ASSERT_TRUE(store.unlock(pw("master")));
      ASSERT_TRUE(store.clear());
      // Clearing rewrites the file from the parsed record, so keys the record does not know
      // disappear.
      EXPECT_EQ(slurp(file()).find("extra"), std::string::npos);
    }
  }
}

TEST_F(FileStoreTest, ClearNeedsNoKeyAndResetCountsEntries) {
  with_two();
  auto locked = load();
  ASSERT_TRUE(locked.clear());
  EXPECT_TRUE(on_disk().entry.empty());

  // The cleared document keeps its salt and check, so setup inside this helper unlocks it and the
  // two entries are put back.
  with_two();
  auto store = load();
  EXPECT_EQ(store.reset().value(), 2U);
  EXPECT_FALSE(std::filesystem::exists(file()));
  // Neither a document nor a file is left, and a missing file is not an error.
  EXPECT_EQ(store.reset().value(), 0U);
}

TEST_F(FileStoreTest, MissingKdfProfileMakesSetupUnavailable) {
  auto settings = kx_test::cheap_file_settings();
  settings.kdf_profile.reset();
  auto store = FileStore::load(settings, file());
  // Setup stops before it makes a salt or key, because there are no parameters to derive with.
  EXPECT_EQ(store.setup(pw("m")).error(), KeysError::unavailable());
}

// The written files are plain TOML for any reader: Python's own parser reads them back.
TEST_F(FileStoreTest, PythonReadsBothFiles) {
  if (!kx_test::have_python_tomllib()) GTEST_SKIP() << "python3 with tomllib not found";
  with_two();
  // The first name holds a quote, a backslash, a two-byte UTF-8 letter and a newline, and its time
  // is negative, to test escaping and signed numbers.
  spit(folder / "keys.toml", write_toml(Form{{{"aa", "qu\"ote\\ \xd1\x84\n", -5}, {"bb", "", 0}}}));
  // Escapes pass through two languages: four backslashes here reach Python as two, which it reads
  // as one.
  const std::string script =
      "import sys, tomllib\n"
      "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "k = tomllib.load(open(sys.argv[2], 'rb'))\n"
      "assert d['version'] == 1 and d['p'] == 1 and len(d['check']) > 0, d\n"
      "assert [e['id'] for e in d['entry']] == ['aa', 'bb'], d\n"
      "assert k['entry'][0] == {'id': 'aa', 'name': 'qu\"ote\\\\ \\u0444\\n', 'saved': -5}, k\n"
      "assert k['entry'][1]['name'] == '', k\n";
  spit(folder / "check.py", script);
  const auto command = "/usr/bin/python3 " + (folder / "check.py").string() + " " + file().string() + " " +
                       (folder / "keys.toml").string();
  // A failed assertion ends Python with a non-zero status, which fails this check.
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace core_keys::file
