/*
 * Turns reports, plan issues and early failures into exit codes and lines of text. The codes come
 * from the registry's defaults, so the numbers live in the settings tables and not here.
 * print_result hands the report's output to Printer, whose overloads write line by line through
 * Printer::out; that method notes a failed write in a flag owned by print_result. The stream is
 * flushed at the end, and only then is the answer known.
 */
#include "cli/result.hpp"

#include "cli/json_out.hpp"
#include "core-log/catalog.hpp"
#include "core-ops/util.hpp"
#include "registry/text.hpp"

#include <numeric>

namespace cli {

namespace {

// The reference points into the registry and must not outlive it.
const registry::defaults::ExitCodes& codes(const registry::Registry& registry) {
  return registry.defaults().cli.exit;
}

// The field the size of a listed entry stands in: right-aligned in ten characters, whatever
// the bytes of its unit.
constexpr std::size_t kSizeField = 10;

// std::visit needs a match for each kind of output, so a new kind has to get its overload here
// before this compiles.
struct Printer {
  const Ui& ui;
  const core_log::Catalog& catalog;
  // A reference to the caller's flag, which is why the const methods below can still set it.
  bool& written;  // false once a line could not be written

  // Once false the answer stays false, even for a later line that was written.
  bool out(std::string_view line) const {
    if (!ui.line_out(line)) written = false;
    return written;
  }

  void operator()(const core_ops::output::None&) const {}
  void operator()(const core_ops::output::Created& c) const {
    for (const auto& path : c.paths) out(ui.r("cli.created", {{"path", registry::display_path(path)}}));
    // Only the first suggestion is shown, and on standard error, so that standard output holds
    // nothing but the created paths.
    if (!c.suggestions.empty()) ui.line_err(c.suggestions.front().text);
  }
  void operator()(const core_ops::output::Extracted& e) const {
    out(ui.r("cli.extracted", {{"path", registry::display_path(e.root)}}));
  }
  void operator()(const core_ops::output::List& l) const {
    // Row by row from the listing: a million entries are never all held as text or as rows.
    std::string line;
    // The answer of out goes back to the listing, which ends the walk on false.
    l.each([&](const core_ops::ListEntry& entry) {
      const std::string size = core_ops::util::human(entry.size, catalog);
      // Counted in characters because bytes would misalign other scripts: "1,5 КБ" is 8 bytes but
      // 6 characters, and so gets 4 blanks.
      const std::size_t chars = registry::text::characters(size).size();
      line.clear();
      line += entry.ok ? ' ' : '!';
      line += ' ';
      // The test also keeps the unsigned subtraction from wrapping; a longer size simply pushes
      // its name to the right.
      if (chars < kSizeField) line.append(kSizeField - chars, ' ');
      line += size;
      line += "  ";
      line += registry::display_path(std::filesystem::path(entry.path));
      return out(line);
    });
  }
  void operator()(const core_ops::output::Info& i) const {
    const auto& info = i.info;
    auto row = [&](std::string_view label, const std::string& value) {
      out(ui.t(label) + ": " + value);
    };
    auto human = [&](std::uint64_t bytes) { return core_ops::util::human(bytes, catalog); };
    // The message key is built from the mode, "normal" giving cli.mode_normal, so each mode needs
    // a message of that name.
    row("cli.info_mode", ui.t("cli.mode_" + info.mode));
    row("cli.info_version", info.version);
    row("cli.info_encrypted", ui.t(info.encrypted ? "cli.yes" : "cli.no"));
    row("cli.info_volumes", std::to_string(info.volumes));
    row("cli.info_entries", std::to_string(info.entries));
    row("cli.info_size", human(info.plain_bytes));
    row("cli.info_stored", human(info.stored_bytes));
    row("cli.info_physical", human(info.physical_bytes));
    // The number of areas decides, not their bytes.
    row("cli.info_recovery", info.recovery_areas > 0 ? human(info.recovery_bytes) : ui.t("cli.no"));
    row("cli.info_parity", info.parity_text(ui.registry().messages()).value_or(ui.t("cli.no")));
    // An archive without a creator gets no row at all, unlike recovery and parity, which say no.
    if (info.creator) row("cli.info_creator", *info.creator);
  }
  void operator()(const core_ops::output::Tested& t) const {
    out(ui.r("cli.tested", {{"count", t.entries}, {"bad", t.bad}}));
  }
  // What was found and what was mended: damaged blocks the records found (when they found
  // any) beside the blocks they rewrote, and the volumes rebuilt whole from parity volumes.
  void operator()(const core_ops::output::Repaired& r) const {
    if (r.volumes_rebuilt > 0) out(ui.r("cli.volumes_rebuilt", {{"count", r.volumes_rebuilt}}));
    std::uint64_t damaged = 0;
    std::uint64_t repaired = 0;
    for (const auto& state : r.recovery) {
      damaged += state.damaged_blocks;
      repaired += state.repaired_blocks;
    }
    if (damaged > 0) out(ui.r("recovery.damaged", {{"count", damaged}}));
    // Printed even for zero, so a repair that had nothing to mend still reports.
    out(ui.r("cli.repaired", {{"count", repaired}}));
  }
  void operator()(const core_ops::output::Undone& u) const {
    out(ui.r("cli.undone", {{"restored", u.restored}, {"removed", u.removed}, {"kept", u.kept}}));
  }
};

}  // namespace

std::uint8_t exit_of(const registry::Registry& registry, const core_ops::Report& report) {
  return report.exit_code(codes(registry));
}

std::uint8_t issue_exit(const core_ops::plan::SpecIssue* issue, std::uint8_t fallback,
                        const registry::Registry& registry) {
  return issue == nullptr ? fallback : core_ops::exit_code(issue->kind, codes(registry));
}

// The order of the issues decides, and warnings and confirmations are passed over. The pointer
// leads into the given vector and is good only while that vector lives unchanged.
const core_ops::plan::SpecIssue* first_fatal(const std::vector<core_ops::plan::SpecIssue>& issues) {
  for (const auto& issue : issues) {
    if (issue.level == core_ops::plan::IssueLevel::Block) return &issue;
  }
  return nullptr;
}

std::uint8_t plan_exit(const std::vector<core_ops::plan::SpecIssue>& issues, const registry::Registry& registry) {
  return issue_exit(first_fatal(issues), codes(registry).failed, registry);
}

std::uint8_t fail(bool json, const Ui& ui, std::string_view text) {
  const std::uint8_t code = codes(ui.registry()).usage;
  if (json) {
    (void)ui.out().write(json_out::line(json_out::failure(text, code)));
    (void)ui.out().flush();
  } else {
    ui.line_err(text);
  }
  return code;
}

bool print_result(const Ui& ui, const core_ops::Report& report) {
  // Nothing was to be written, so nothing was lost.
  if (ui.json()) return true;
  const core_log::Catalog catalog(ui.registry().messages());
  bool written = true;
  std::visit(Printer{ui, catalog, written}, report.output);
  // The flush stands first so that it runs even after a failed line; the other way round, lines
  // already taken could stay in the buffer.
  return ui.out().flush() && written;
}

}  // namespace cli
