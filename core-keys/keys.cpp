/*
 * Offers one set of password operations over three kinds of store, chosen when it is opened and
 * held in a variant. Calls are dispatched on the alternative held: the disabled store answers with
 * nothing or with an error, and the file store handles its own document. For the system's secret
 * store this code also keeps an index of ids, names and times. There the index decides which ids
 * exist, and a secret is stored or removed before the index is changed and written.
 */
#include "core-keys/keys.hpp"

#include <algorithm>

#include "core-keys/secret_service/secret_service.hpp"
#include "sys/hex.hpp"
#include "sys/utf8.hpp"
#include "sys/whole_file.hpp"

namespace core_keys {
namespace {

// Merges several lambdas into one callable, so that std::visit picks the one whose parameter
// matches the alternative held. A visit that leaves out an alternative does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. In "a{id}b" with "xy" the match is at 1 and the next search starts at 3. The
// pattern must not be empty, since an empty one matches everywhere and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A missing, unreadable or malformed index counts as empty: the next write replaces it.
std::vector<Saved> read_index(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  const auto text = sys::read_whole_file(*path);
  if (!text || !sys::utf8::is_valid(*text)) return {};
  auto form = read_record<Form>(*text);
  return form ? std::move(form->entry) : std::vector<Saved>{};
}

void drop_id(std::vector<Saved>& rows, std::string_view id) {
  std::erase_if(rows, [&](const Saved& row) { return row.id == id; });
}

}  // namespace

std::string hex_id(std::span<const std::uint8_t> bytes) { return sys::hex(bytes); }

// The passes run one after another over the same text, so a name that itself contains "{version}"
// has it filled too: name "a{version}" with version 1 ends as "a1".
std::string fill(std::string_view text, std::string_view name, std::string_view id, std::uint32_t version) {
  std::string out(text);
  replace_all(out, "{name}", name);
  replace_all(out, "{id}", id);
  replace_all(out, "{version}", std::to_string(version));
  return out;
}

SharedStore system_store(const std::string& service) { return SecretServiceStore::connect(service); }

bool View::has(std::string_view id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

Keys Keys::open(const KeysConfig& config) {
  // Tested before any path, so a portable layout with saving turned off ignores an existing
  // passwords file.
  if (config.portable && !config.saved_passwords) return Keys(Off{});
  // The presence of this path, not the portable flag, selects the file store.
  if (config.passwords_store) {
    file::FileSettings settings;
    // The id is filled with nothing because this prefix is common to all entries; the file store
    // appends each entry's id itself.
    settings.ad = fill(config.ad, config.product_name, "", config.version);
    settings.version = config.version;
    // An unknown profile name is not an error here. Existing files still unlock, since their
    // parameters are stored in the document; only creating a new document, in setup or
    // change_master, is unavailable.
    if (const auto found = config.kdf_profiles.find(config.kdf_profile); found != config.kdf_profiles.end())
      settings.kdf_profile = found->second;
    settings.limits = config.kdf_limits;
    return Keys(FileStore::load(std::move(settings), *config.passwords_store));
  }
  // Without a secret store of the system there is nowhere safe to keep secrets.
  SharedStore store = config.os_store ? config.os_store(fill(config.service, config.product_name, "", config.version)) : nullptr;
  // Covers both a missing factory and one that returned no store.
  if (!store) return Keys(Off{});
  std::optional<std::filesystem::path> index;
  // Without a configuration folder the index lives in memory only: passwords put now can be read
  // back, but the next open starts with an empty index and treats them as not saved.
  if (config.config_dir) index = *config.config_dir / config.index_name;
  return with_secrets(std::move(index), std::move(store));
}

Keys Keys::with_secrets(std::optional<std::filesystem::path> index, SharedStore store, sys::RenameFn rename_fn) {
  Os os;
  // The index has to be read before the path is moved from on the next line.
  os.index = read_index(index);
  os.path = std::move(index);
  os.store = std::move(store);
  os.rename_fn = rename_fn;
  return Keys(std::move(os));
}

// Writes the whole index each time. Having no path counts as success, so callers need not treat a
// memory-only index separately.
Result<void> Keys::write_index(const Os& os) {
  if (!os.path) return {};
  if (auto written = sys::write_atomic(*os.path, write_toml(Form{os.index}), os.rename_fn); !written)
    return sys::fail(KeysError::file_io(*os.path, written.error()));
  return {};
}

View Keys::view() const {
  return std::visit(
      Overloaded{
          [](const Off&) { return View{{}, {}, false, false, false, StoreKind::Off}; },
          [](const Os& os) {
            // This store has no master password of its own, so it reports itself as unlocked and
            // ready.
            View v{{}, os.index, false, true, false, StoreKind::Os};
            for (const auto& row : os.index) v.ids.push_back(row.id);
            return v;
          },
          [](const FileStore& fs) {
            // Ids come from the document and names from the decrypted listing. A locked store
            // therefore shows ids without rows, and an unlocked one can show more ids than rows if
            // some names do not open. Before setup it is locked and has no master.
            View v{{}, fs.listing(), !fs.unlocked(), fs.doc().has_value(), fs.damaged(), StoreKind::File};
            if (fs.doc())
              for (const auto& entry : fs.doc()->entry) v.ids.push_back(entry.id);
            return v;
          },
      },
      store_);
}

Result<std::optional<Password>> Keys::get(std::string_view id) {
  return std::visit(
      Overloaded{
          [](Off&) -> Result<std::optional<Password>> { return std::optional<Password>(); },
          [&](Os& os) -> Result<std::optional<Password>> {
            const bool listed = std::any_of(os.index.begin(), os.index.end(), [&](const Saved& r) { return r.id == id; });
            // An id that is not in the index is answered without asking the secret store, even if
            // a secret for it exists there.
            if (!listed) return std::optional<Password>();
            auto secret = os.store->get(id);
            // An error or a found password is returned as it is; only a successful answer without
            // a password goes on.
            if (!secret || *secret) return secret;
            // The item was removed behind our back: stop listing it.
            drop_id(os.index, id);
            // A failed write is reported as an error of get, although the password was merely
            // absent.
            if (auto written = write_index(os); !written) return sys::fail(written.error());
            return std::optional<Password>();
          },
          [&](FileStore& fs) { return fs.get(id); },
      },
      store_);
}

Result<void> Keys::put(std::string_view id, std::string_view name, const Password& password, std::int64_t saved) {
  return std::visit(Overloaded{
                        [](Off&) -> Result<void> { return sys::fail(KeysError::unavailable()); },
                        [&](Os& os) -> Result<void> {
                          // The secret goes first: if it cannot be stored, the index does not list
                          // a password that is not there.
                          if (auto stored = os.store->put(id, password); !stored) return stored;
                          drop_id(os.index, id);
                          os.index.push_back(Saved{std::string(id), std::string(name), saved});
                          return write_index(os);
                        },
                        [&](FileStore& fs) { return fs.put(Saved{std::string(id), std::string(name), saved}, password); },
                    },
                    store_);
}

Result<void> Keys::remove(std::string_view id) {
  return std::visit(Overloaded{
                        [](Off&) -> Result<void> { return {}; },
                        [&](Os& os) -> Result<void> {
                          // If the secret cannot be removed its row stays listed, so the removal
                          // can be tried again.
                          if (auto removed = os.store->remove(id); !removed) return removed;
                          drop_id(os.index, id);
                          return write_index(os);
                        },
                        [&](FileStore& fs) { return fs.remove(id); },
                    },
                    store_);
}

Result<void> Keys::clear() {
  return std::visit(Overloaded{
                        [](Off&) -> Result<void> { return {}; },
                        [&](Os& os) -> Result<void> {
                          std::optional<KeysError> first_failure;
                          std::vector<Saved> kept;
                          // Takes all rows out of the index and puts back only those whose secret
                          // could not be removed. With aa, bb and cc where bb fails, the index
                          // ends as bb alone and the error of bb is returned.
                          for (auto& row : std::exchange(os.index, {})) {
                            if (auto removed = os.store->remove(row.id); !removed) {
                              if (!first_failure) first_failure = removed.error();
                              kept.push_back(std::move(row));
                            }
                          }
                          os.index = std::move(kept);
                          // The index is written even after failed removals, so the successful
                          // ones are recorded. A write error takes precedence over a removal
                          // error.
                          if (auto written = write_index(os); !written) return written;
                          if (first_failure) return sys::fail(*first_failure);
                          return {};
                        },
                        [&](FileStore& fs) { return fs.clear(); },
                    },
                    store_);
}

void Keys::lock() {
  // Only the file store holds a key to forget; for the others this does nothing.
  if (auto* fs = std::get_if<FileStore>(&store_)) fs->lock();
}

Result<void> Keys::unlock(const Password& master) {
  if (auto* fs = std::get_if<FileStore>(&store_)) return fs->unlock(master);
  return {};
}

Result<void> Keys::setup(const Password& master) {
  if (auto* fs = std::get_if<FileStore>(&store_)) return fs->setup(master);
  return {};
}

Result<std::vector<std::string>> Keys::change_master(const Password& old_master, const Password& new_master) {
  // After a success the store stays unlocked under the new password, so no unlock has to follow.
  if (auto* fs = std::get_if<FileStore>(&store_)) return fs->change_master(old_master, new_master);
  return sys::fail(KeysError::unavailable());
}

Result<std::uint64_t> Keys::reset() {
  // The variant still holds the file store afterwards, so setup on the same object can create a
  // new document.
  if (auto* fs = std::get_if<FileStore>(&store_)) return fs->reset();
  return sys::fail(KeysError::unavailable());
}

}  // namespace core_keys
