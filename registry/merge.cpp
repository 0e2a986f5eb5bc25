#include "registry/merge.hpp"
#include "registry/record.hpp"

namespace registry {
namespace {

// Pieces of a dotted path; empty pieces stay and are looked up like any other key.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      pieces.push_back(path.substr(start));
      return pieces;
    }
    pieces.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

toml::node* lookup_mutable(toml::table& table, std::string_view path) {
  toml::table* current = &table;
  toml::node* found = nullptr;
  for (const std::string_view piece : split_path(path)) {
    if (current == nullptr) return nullptr;
    found = current->get(piece);
    if (found == nullptr) return nullptr;
    current = found->as_table();
  }
  return found;
}

// The entry equals the path, or the path continues below it after a dot.
bool covers(std::string_view entry, std::string_view path) {
  if (entry == path) return true;
  return entry.size() < path.size() && path.starts_with(entry) && path[entry.size()] == '.';
}

bool kinds_fit(toml::node_type wanted, toml::node_type given) {
  using T = toml::node_type;
  if (wanted == given) return true;
  // A size may be written as a byte count or as a text, either way round.
  return (wanted == T::integer && given == T::string) || (wanted == T::string && given == T::integer);
}

void flatten_into(const toml::table& table, const std::string& prefix,
                  std::vector<std::pair<std::string, const toml::node*>>& out) {
  for (const auto& [key, value] : table) {  // toml++ keeps keys in byte order
    std::string path = prefix.empty() ? std::string(key.str()) : prefix + "." + std::string(key.str());
    if (const toml::table* inner = value.as_table()) flatten_into(*inner, path, out);
    else out.emplace_back(std::move(path), &value);
  }
}

}  // namespace

const toml::node* lookup(const toml::table& table, std::string_view path) {
  return lookup_mutable(const_cast<toml::table&>(table), path);
}

std::vector<std::string> check_editable(const toml::table& defaults,
                                        std::span<const std::string> editable) {
  std::vector<std::string> errors;
  for (const std::string& entry : editable) {
    // Nothing that begins with these letters may be opened to the user: [user] decides
    // what is editable and must never be editable itself.
    const bool acceptable = lookup(defaults, entry) != nullptr && !entry.starts_with("user");
    if (!acceptable)
      errors.push_back("user.editable: ключа «" + entry + "» немає або його не можна дозволити");
  }
  return errors;
}

std::vector<std::pair<std::string, const toml::node*>> flatten(const toml::table& table) {
  std::vector<std::pair<std::string, const toml::node*>> out;
  flatten_into(table, "", out);
  return out;
}

std::string_view kind_name(const toml::node& value) { return record::kind_name(value); }

sys::Result<void, RegistryError> merge_user(toml::table& defaults, const toml::table& user,
                                            std::span<const std::string> editable,
                                            std::string_view file) {
  for (const auto& [path, value] : flatten(user)) {
    bool editable_path = false;
    for (const std::string& entry : editable) editable_path = editable_path || covers(entry, path);
    if (!editable_path) return sys::fail(RegistryError::not_editable(std::string(file), path));

    toml::node* current = lookup_mutable(defaults, path);
    if (current == nullptr) return sys::fail(RegistryError::unknown_key(std::string(file), path));
    if (!kinds_fit(current->type(), value->type()))
      return sys::fail(RegistryError::wrong_type(std::string(file), path, std::string(kind_name(*current))));

    // Replace through the parent so the value's kind may change (a size text for a count).
    const std::size_t dot = path.rfind('.');
    toml::node* parent = dot == std::string::npos ? nullptr : lookup_mutable(defaults, path.substr(0, dot));
    toml::table& owner = parent == nullptr ? defaults : *parent->as_table();
    const std::string key = dot == std::string::npos ? path : path.substr(dot + 1);
    value->visit([&](const auto& v) { owner.insert_or_assign(key, v); });
  }
  return {};
}

}  // namespace registry
