/*
 * Turns the result of a run into what its readers need: listing rows, the parity line of an
 * archive description, a tag for the kind of output and an exit status. Rows already in memory are
 * wrapped in a ListRows object, so they are walked through the same interface as rows made on
 * demand. The tag and the exit status are chosen by visiting the variants that a report holds.
 */
#include "core-ops/report.hpp"

#include "registry/registry.hpp"

#include <algorithm>

namespace core_ops {

namespace {

// The last component of the path as text, or the whole path when it has no file name
// ("/", "..", ""). Separators at the end do not count.
std::string file_name_text(const std::filesystem::path& path) {
  // A view into the path's own text, trimmed without copying. Stopping at one character keeps "/"
  // intact: its part after the slash is empty, so the whole path is shown. "/v/a.001.kstr/" is
  // trimmed and gives "a.001.kstr".
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const std::size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "..") return registry::display_path(path);
  return registry::display_path(std::filesystem::path(name));
}

// Rows given whole.
class KeptRows final : public ListRows {
 public:
  explicit KeptRows(std::vector<ListEntry> rows) : rows_(std::move(rows)) {}
  [[nodiscard]] std::uint64_t count() const override { return rows_.size(); }
  bool each(const std::function<bool(const ListEntry&)>& take) const override {
    // Stops at the first row for which take answers false and then returns false. With no rows it
    // returns true.
    return std::all_of(rows_.begin(), rows_.end(), take);
  }

 private:
  std::vector<ListEntry> rows_;
};

}  // namespace

output::List output::List::of(std::vector<ListEntry> entries) {
  return List{std::make_shared<const KeptRows>(std::move(entries))};
}

std::vector<ListEntry> output::List::entries() const {
  std::vector<ListEntry> gathered;
  gathered.reserve(count());
  // Answers true for each row so that the walk runs to the end. A listing without rows gives an
  // empty vector.
  each([&gathered](const ListEntry& row) {
    gathered.push_back(row);
    return true;
  });
  return gathered;
}

std::optional<std::string> InfoOut::parity_text(const registry::Messages& messages) const {
  if (parity_files.empty()) {
    // Parity volumes that are declared but absent get a message, while an archive that declares
    // none gets no line.
    if (redundant_volumes) return messages.text("cli.info_parity_missing");
    return std::nullopt;
  }
  std::string names;
  for (const std::filesystem::path& file : parity_files) {
    if (!names.empty()) names += ", ";
    names += file_name_text(file);
  }
  return messages.render("cli.info_parity_found", {{"found", parity_files.size()},
                                                   {"total", parity_total},
                                                   {"files", std::move(names)}});
}

std::string_view output_tag(const Output& output) {
  struct Tag {
    std::string_view operator()(const output::None&) const { return "none"; }
    std::string_view operator()(const output::Created&) const { return "created"; }
    std::string_view operator()(const output::Extracted&) const { return "extracted"; }
    std::string_view operator()(const output::List&) const { return "list"; }
    std::string_view operator()(const output::Info&) const { return "info"; }
    std::string_view operator()(const output::Tested&) const { return "tested"; }
    std::string_view operator()(const output::Repaired&) const { return "repaired"; }
    std::string_view operator()(const output::Undone&) const { return "undone"; }
  };
  // Tag has one overload per alternative and no catch-all, so a new kind of output does not
  // compile until it gets a tag.
  return std::visit(Tag{}, output);
}

std::uint8_t Report::exit_code(const registry::defaults::ExitCodes& codes) const {
  struct Code {
    const registry::defaults::ExitCodes& codes;
    std::uint8_t operator()(const status::Ok&) const { return codes.ok; }
    std::uint8_t operator()(const status::Partial&) const { return codes.partial; }
    std::uint8_t operator()(const status::Failed& failed) const {
      // The qualification is needed: the unqualified name would find the member function being
      // defined instead of the free function that maps a failure kind.
      return core_ops::exit_code(failed.kind, codes);
    }
    std::uint8_t operator()(const status::Cancelled&) const { return codes.cancelled; }
  };
  return std::visit(Code{codes}, status);
}

}  // namespace core_ops
