/*
 * Keeps passwords in one TOML document whose entries are sealed under a key derived from a master
 * password. Loading parses the document without a key; setup or unlock then supplies the key and
 * fills the listing from the decrypted names and times. Reading a stored entry, writing one and
 * changing the master password work through that key, while removing, clearing and resetting do
 * not need it. Changes are made to the document in memory, which then replaces the whole file in
 * an atomic write. Associated data ties each sealed value to its role and entry id.
 */
#include "core-keys/file_store.hpp"

#include <system_error>

#include "core-crypto/sign.hpp"
#include "sys/utf8.hpp"
#include "sys/whole_file.hpp"

namespace core_keys::file {
namespace {

// The result borrows the text's memory. A temporary string passed inside a call lives until that
// full expression ends, which is long enough for a seal or open.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto text = sys::read_whole_file(path);
  // Invalid UTF-8 gives the same empty result as a failed read, so the caller has to look at the
  // path to tell a missing file from a bad one.
  if (!text || !sys::utf8::is_valid(*text)) return std::nullopt;
  return std::move(*text);
}

template <class List>
void drop_id(List& list, std::string_view id) {
  // Erases every match, so an id that occurs twice in a document leaves no second copy behind.
  std::erase_if(list, [&](const auto& row) { return row.id == id; });
}

KeysError crypto(core_crypto::CryptoError error) { return KeysError(std::move(error)); }

}  // namespace

FileStore FileStore::load(FileSettings settings, std::filesystem::path path, sys::RenameFn rename_fn) {
  FileStore store;
  store.settings_ = std::move(settings);
  store.path_ = std::move(path);
  store.rename_fn_ = rename_fn;
  const auto text = read_text(store.path_);
  if (!text) {
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symlink counts as present and
    // therefore damaged. The error code is read only after the call on the left of && has set it.
    store.damaged_ = std::filesystem::symlink_status(store.path_, ec).type() != std::filesystem::file_type::not_found && !ec;
    return store;
  }
  auto doc = read_record<Doc>(*text);
  // Versions must match exactly: with settings at 1, a document at 2 is damaged. The document
  // member stays empty then, so no operation works on half-understood data.
  if (!doc || doc->version != store.settings_.version) {
    store.damaged_ = true;
    return store;
  }
  store.doc_ = std::move(*doc);
  return store;
}

// With prefix "P", label "secret" and id "aa" this gives "P|secret|aa". Sealing and opening must
// build the same bytes, so a change to this format makes existing files impossible to open.
std::string FileStore::ad(std::string_view label, std::string_view id) const {
  std::string out = settings_.ad;
  out.append("|").append(label).append("|").append(id);
  return out;
}

// The limits from the settings accompany every derivation, including those whose parameters were
// read from the file.
Result<VaultKey> FileStore::derive(const Password& master, std::span<const std::uint8_t> salt,
                                   const KdfParams& params) const {
  auto key = VaultKey::derive(settings_.limits, master, salt, params);
  if (!key) return sys::fail(crypto(key.error()));
  return std::move(*key);
}

// Builds a document and its matching key without touching any member, so a caller can discard both
// when a later step fails.
Result<FileStore::Fresh> FileStore::new_doc(const Password& master) const {
  if (!settings_.kdf_profile) return sys::fail(KeysError::unavailable());
  const auto params = *settings_.kdf_profile;
  auto salt = VaultKey::new_salt();
  if (!salt) return sys::fail(crypto(salt.error()));
  auto key = derive(master, *salt, params);
  if (!key) return sys::fail(key.error());
  // An empty message sealed under the new key. Opening it later tells whether a password is right
  // without needing any entry.
  auto check = key->seal(bytes_of(ad("check", "")), {});
  if (!check) return sys::fail(crypto(check.error()));
  Doc doc{settings_.version, core_crypto::sign::base64_encode(*salt), params.m_kib, params.t, params.p,
          core_crypto::sign::base64_encode(*check), {}};
  return Fresh{std::move(doc), std::move(*key)};
}

Result<void> FileStore::save() {
  // With no document there is nothing to write, so removing from or clearing an empty store
  // succeeds and creates no file.
  if (!doc_) return {};
  if (auto written = sys::write_atomic(path_, write_toml(*doc_), rename_fn_); !written)
    return sys::fail(KeysError::file_io(path_, written.error()));
  return {};
}

Result<void> FileStore::setup(const Password& master) {
  if (doc_) return unlock(master);
  // Refusing here keeps an unreadable file from being overwritten by a fresh document; reset is
  // the way to start again.
  if (damaged_) return sys::fail(KeysError::file(path_.string() + ": файл не читається"));
  auto fresh = new_doc(master);
  if (!fresh) return sys::fail(fresh.error());
  doc_ = std::move(fresh->doc);
  if (auto saved = save(); !saved) return saved;  // the new key goes out of scope, wiped
  key_.emplace(std::move(fresh->key));
  listing_.clear();
  return {};
}

// Any failing step gives an empty result, so unlock leaves one bad entry out of the listing and
// still succeeds.
std::optional<Saved> FileStore::open_meta(const VaultKey& key, const Entry& entry) const {
  auto sealed = core_crypto::sign::base64_decode(entry.meta);
  if (!sealed) return std::nullopt;
  auto plain = key.open(bytes_of(ad("meta", entry.id)), *sealed);
  if (!plain) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  if (!sys::utf8::is_valid(text)) return std::nullopt;
  auto meta = read_record<Meta>(text);
  if (!meta) return std::nullopt;
  return Saved{entry.id, meta->name, meta->saved};
}

Result<void> FileStore::unlock(const Password& master) {
  if (!doc_) return sys::fail(KeysError::no_master());
  auto salt = core_crypto::sign::base64_decode(doc_->salt);
  if (!salt) return sys::fail(crypto(salt.error()));
  auto key = derive(master, *salt, {doc_->m_kib, doc_->t, doc_->p});
  if (!key) return sys::fail(key.error());
  auto check = core_crypto::sign::base64_decode(doc_->check);
  if (!check) return sys::fail(crypto(check.error()));
  // Whatever makes the check fail, the answer is the same: this is not the master password.
  if (!key->open(bytes_of(ad("check", "")), *check)) return sys::fail(KeysError::wrong_master());
  // The listing and key are replaced only after the check has opened. A wrong password thus leaves
  // an already unlocked store as it was.
  listing_.clear();
  for (const auto& entry : doc_->entry)
    if (auto row = open_meta(*key, entry)) listing_.push_back(std::move(*row));
  key_.reset();
  key_.emplace(std::move(*key));
  return {};
}

// Ids are stored in the clear, so an unknown id is answered with "no password" even when locked.
// Only an id that is present needs the key.
Result<std::optional<Password>> FileStore::get(std::string_view id) const {
  if (!doc_) return std::optional<Password>();
  const auto found = std::find_if(doc_->entry.begin(), doc_->entry.end(), [&](const Entry& e) { return e.id == id; });
  if (found == doc_->entry.end()) return std::optional<Password>();
  if (!key_) return sys::fail(KeysError::locked());
  auto sealed = core_crypto::sign::base64_decode(found->secret);
  if (!sealed) return sys::fail(crypto(sealed.error()));
  auto password = key_->open_password(bytes_of(ad("secret", id)), *sealed);
  if (!password) return sys::fail(crypto(password.error()));
  return std::optional<Password>(std::move(*password));
}

Result<void> FileStore::put(const Saved& row, const Password& password) {
  // A key is held only while a document is too: setup and unlock set it after the document, and
  // reset drops both. The dereferences of the document below rely on this.
  if (!key_) return sys::fail(doc_ ? KeysError::locked() : KeysError::no_master());
  const auto meta_text = write_toml(Meta{row.name, row.saved});
  auto meta = key_->seal(bytes_of(ad("meta", row.id)), bytes_of(meta_text));
  if (!meta) return sys::fail(crypto(meta.error()));
  auto secret = key_->seal_password(bytes_of(ad("secret", row.id)), password);
  if (!secret) return sys::fail(crypto(secret.error()));
  // Both values are sealed before the old entry goes, so a crypto failure leaves the document
  // unchanged. A replaced entry moves to the end.
  drop_id(doc_->entry, row.id);
  doc_->entry.push_back(
      {row.id, core_crypto::sign::base64_encode(*meta), core_crypto::sign::base64_encode(*secret)});
  if (auto saved = save(); !saved) return saved;
  // The listing follows only after a successful write, so it never shows a row whose save failed.
  drop_id(listing_, row.id);
  listing_.push_back(row);
  return {};
}

Result<void> FileStore::remove(std::string_view id) {
  if (doc_) drop_id(doc_->entry, id);
  drop_id(listing_, id);
  return save();
}

Result<void> FileStore::clear() {
  if (doc_) doc_->entry.clear();
  listing_.clear();
  return save();
}

Result<std::uint64_t> FileStore::reset() {
  // Counted before the document is dropped; a damaged or missing file counts as 0.
  const std::uint64_t count = doc_ ? doc_->entry.size() : 0;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  // Deleting a file that does not exist sets no error, so resetting twice succeeds.
  if (ec) return sys::fail(KeysError::file_io(path_, ec));
  doc_.reset();
  damaged_ = false;
  lock();
  return count;
}

void FileStore::lock() {
  key_.reset();
  listing_.clear();
}

// The id and prefix do not change, so the same associated data serves to open under the old key
// and to seal under the new one.
Result<Entry> FileStore::reseal(const VaultKey& from, const VaultKey& to, const Entry& entry) const {
  const auto meta_ad = ad("meta", entry.id);
  const auto secret_ad = ad("secret", entry.id);
  auto meta_sealed = core_crypto::sign::base64_decode(entry.meta);
  if (!meta_sealed) return sys::fail(crypto(meta_sealed.error()));
  auto secret_sealed = core_crypto::sign::base64_decode(entry.secret);
  if (!secret_sealed) return sys::fail(crypto(secret_sealed.error()));
  auto meta = from.open(bytes_of(meta_ad), *meta_sealed);
  if (!meta) return sys::fail(crypto(meta.error()));
  auto password = from.open_password(bytes_of(secret_ad), *secret_sealed);
  if (!password) return sys::fail(crypto(password.error()));
  auto new_meta = to.seal(bytes_of(meta_ad), *meta);
  if (!new_meta) return sys::fail(crypto(new_meta.error()));
  auto new_secret = to.seal_password(bytes_of(secret_ad), *password);
  if (!new_secret) return sys::fail(crypto(new_secret.error()));
  return Entry{entry.id, core_crypto::sign::base64_encode(*new_meta), core_crypto::sign::base64_encode(*new_secret)};
}

Result<std::vector<std::string>> FileStore::change_master(const Password& old_master, const Password& new_master) {
  // Besides proving the old password, this rebuilds the listing that is trimmed at the end.
  if (auto opened = unlock(old_master); !opened) return sys::fail(opened.error());
  if (!key_ || !doc_) return sys::fail(KeysError::no_master());
  auto fresh = new_doc(new_master);
  if (!fresh) return sys::fail(fresh.error());
  std::vector<std::string> dropped;
  for (const auto& entry : doc_->entry) {
    // An entry that fails is recorded and skipped, so one bad value does not block the change for
    // the others.
    if (auto moved = reseal(*key_, fresh->key, entry))
      fresh->doc.entry.push_back(std::move(*moved));
    else
      dropped.push_back(entry.id);
  }
  // Written directly instead of through save, because the current document and key must stay in
  // place until the new file exists.
  if (auto written = sys::write_atomic(path_, write_toml(fresh->doc), rename_fn_); !written)
    return sys::fail(KeysError::file_io(path_, written.error()));
  doc_ = std::move(fresh->doc);
  key_.reset();
  key_.emplace(std::move(fresh->key));
  for (const auto& id : dropped) drop_id(listing_, id);
  return dropped;
}

}  // namespace core_keys::file
