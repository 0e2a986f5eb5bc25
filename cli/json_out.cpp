/*
 * Turns reports, plan issues and early failures into JSON values, and those values into single
 * lines of text. report() assembles a finished run from notice(), output() and status(); output()
 * lets OutputJson handle the alternative held and then adds its tag. Text is produced by
 * compact(), to which line() adds the line end. write_run_finished() gives the same bytes as
 * line(run_finished()) but streams the entries of a listing, so both ways must keep using
 * list_entry() and compact().
 */
#include "cli/json_out.hpp"

#include "core-log/summary_json.hpp"
#include "core-ops/spec.hpp"
#include "registry/registry.hpp"

namespace cli::json_out {

namespace {

Json paths(const std::vector<std::filesystem::path>& list) {
  Json out = Json::array();
  for (const auto& path : list) out.push_back(registry::display_path(path));
  return out;
}

Json recovery(const std::vector<core_ops::RecoveryState>& states) {
  Json out = Json::array();
  for (const auto& s : states) {
    Json o = Json::object();
    // An absent volume becomes null, so the member is present in each object. Both branches are
    // wrapped in Json because the conditional needs one common type.
    o["volume"] = s.volume ? Json(*s.volume) : Json(nullptr);
    o["has_record"] = s.has_record;
    o["damaged_blocks"] = s.damaged_blocks;
    o["repaired_blocks"] = s.repaired_blocks;
    o["unrecoverable_bytes"] = s.unrecoverable_bytes;
    o["voltail_rebuilt"] = s.voltail_rebuilt;
    o["rebuilt"] = s.rebuilt;
    out.push_back(std::move(o));
  }
  return out;
}

// Only Failed carries data into the object. The last branch takes whatever the three tests before
// it do not match, so an alternative added to ReportStatus would read as "ok" until it gets its
// own branch.
Json status(const core_ops::ReportStatus& status) {
  Json o = Json::object();
  if (const auto* failed = std::get_if<core_ops::status::Failed>(&status)) {
    o["state"] = "failed";
    o["kind"] = core_ops::fail_kind_name(failed->kind);
    o["notice"] = notice(failed->notice);
  } else if (std::holds_alternative<core_ops::status::Partial>(status)) {
    o["state"] = "partial";
  } else if (std::holds_alternative<core_ops::status::Cancelled>(status)) {
    o["state"] = "cancelled";
  } else {
    o["state"] = "ok";
  }
  return o;
}

Json list_entry(const core_ops::ListEntry& e) {
  Json o = Json::object();
  o["path"] = e.path;
  o["kind"] = e.kind;
  o["size"] = e.size;
  o["stored"] = e.stored;
  // Left out when unknown, not written as null: a reader must test for the member.
  if (e.mtime) o["mtime"] = *e.mtime;
  o["ok"] = e.ok;
  return o;
}

// An indent of -1 keeps the text on one line, which line() relies on. The replace handler puts
// U+FFFD for bytes that are not UTF-8; the library's default handler would throw on them.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

// Visitor for std::visit with one overload for each alternative of Output; an alternative without
// a matching overload does not compile. Each overload returns an object, since output() adds
// "kind" to it afterwards.
struct OutputJson {
  Json operator()(const core_ops::output::None&) const { return Json::object(); }
  Json operator()(const core_ops::output::Created& c) const {
    Json o = Json::object();
    o["paths"] = paths(c.paths);
    o["volumes"] = c.volumes;
    o["bytes"] = c.bytes;
    Json suggestions = Json::array();
    for (const auto& n : c.suggestions) suggestions.push_back(notice(n));
    o["suggestions"] = std::move(suggestions);
    return o;
  }
  Json operator()(const core_ops::output::Extracted& e) const {
    Json o = Json::object();
    o["root"] = registry::display_path(e.root);
    o["open_folder"] = e.open_folder;
    o["trash_archive"] = e.trash_archive ? Json(registry::display_path(*e.trash_archive)) : Json(nullptr);
    return o;
  }
  Json operator()(const core_ops::output::List& l) const {
    Json entries = Json::array();
    // The callback returns true to go on to the next entry. This builds the whole array in memory,
    // which write_run_finished() avoids.
    l.each([&entries](const core_ops::ListEntry& e) {
      entries.push_back(list_entry(e));
      return true;
    });
    Json o = Json::object();
    o["entries"] = std::move(entries);
    return o;
  }
  Json operator()(const core_ops::output::Info& i) const {
    const auto& info = i.info;
    Json o = Json::object();
    o["mode"] = info.mode;
    o["version"] = info.version;
    o["encrypted"] = info.encrypted;
    if (info.hidden_profile) o["hidden_profile"] = *info.hidden_profile;
    o["volumes"] = info.volumes;
    o["entries"] = info.entries;
    o["files"] = info.files;
    o["dirs"] = info.dirs;
    o["plain_bytes"] = info.plain_bytes;
    o["stored_bytes"] = info.stored_bytes;
    o["physical_bytes"] = info.physical_bytes;
    o["recovery_areas"] = info.recovery_areas;
    o["recovery_bytes"] = info.recovery_bytes;
    o["redundant_volumes"] = info.redundant_volumes;
    o["parity_total"] = info.parity_total;
    o["parity_files"] = paths(info.parity_files);
    if (info.created) o["created"] = *info.created;
    if (info.creator) o["creator"] = *info.creator;
    return o;
  }
  Json operator()(const core_ops::output::Tested& t) const {
    Json o = Json::object();
    o["entries"] = t.entries;
    o["bad"] = t.bad;
    o["recovery"] = recovery(t.recovery);
    return o;
  }
  Json operator()(const core_ops::output::Repaired& r) const {
    Json o = Json::object();
    o["recovery"] = recovery(r.recovery);
    o["volumes_rebuilt"] = r.volumes_rebuilt;
    return o;
  }
  Json operator()(const core_ops::output::Undone& u) const {
    Json o = Json::object();
    o["restored"] = u.restored;
    o["removed"] = u.removed;
    o["kept"] = u.kept;
    return o;
  }
};

}  // namespace

Json notice(const core_ops::Notice& n) {
  Json o = Json::object();
  if (n.entry) o["entry"] = *n.entry;
  o["level"] = core_log::level_name(n.level);
  o["msg_id"] = n.msg_id;
  o["text"] = n.text;
  return o;
}

Json issue(const core_ops::plan::SpecIssue& i) {
  Json o = Json::object();
  o["kind"] = core_ops::fail_kind_name(i.kind);
  o["level"] = core_ops::plan::level_name(i.level);
  o["notice"] = notice(i.notice);
  return o;
}

Json output(const core_ops::Output& out) {
  Json o = std::visit(OutputJson{}, out);
  // Added after the visit, so even None, whose overload gives an empty object, ends as
  // {"kind":"none"}.
  o["kind"] = core_ops::output_tag(out);
  return o;
}

Json report(const core_ops::Report& r) {
  Json o = Json::object();
  Json notices = Json::array();
  for (const auto& n : r.notices) notices.push_back(notice(n));
  o["notices"] = std::move(notices);
  o["op"] = core_ops::spec::lower_name(r.op);
  o["output"] = output(r.output);
  o["status"] = status(r.status);
  // display_path is handed over as the function that turns the summary's paths into text, the same
  // one paths() uses.
  o["summary"] = Json(core_log::summary_object(r.summary, registry::display_path));
  return o;
}

Json plan_failed(std::uint8_t code, const std::vector<core_ops::plan::SpecIssue>& issues) {
  Json list = Json::array();
  for (const auto& i : issues) list.push_back(issue(i));
  Json o = Json::object();
  o["exit"] = code;
  o["issues"] = std::move(list);
  return o;
}

Json run_finished(std::uint8_t code, const core_ops::Report& r) {
  Json o = Json::object();
  o["exit"] = code;
  o["report"] = report(r);
  return o;
}

Json failure(std::string_view text, std::uint8_t code) {
  Json o = Json::object();
  o["error"] = text;
  o["exit"] = code;
  return o;
}

std::string line(const Json& object) { return compact(object) + "\n"; }

bool write_run_finished(Stream& out, std::uint8_t code, const core_ops::Report& report) {
  const auto* list = std::get_if<core_ops::output::List>(&report.output);
  if (list == nullptr) return out.write(line(run_finished(code, report)));
  // The object without its entries, then the entries written into its empty array one at a
  // time: the same bytes as the whole object, without a tree of a million entries in memory.
  core_ops::Report shell{report.op, report.status, report.summary, report.notices, core_ops::output::List{}};
  // The shell has the real op, status, summary and notices but an empty listing, so its text
  // differs from the full line only between the brackets of "entries".
  const std::string text = compact(run_finished(code, shell));
  // Matches because members are sorted and compact: "entries" comes before "kind" and so directly
  // follows the opening brace of "output". A member sorting before "entries" would break the
  // match.
  constexpr std::string_view kEmpty = R"("output":{"entries":[])";
  // Notices come before "output" in the text, but one quoting this pattern cannot match: quotes
  // inside a JSON string are written as \", so a backslash stands where the pattern has a quote.
  const auto at = text.find(kEmpty);
  // Without the pattern the line is still right, only built whole in memory.
  if (at == std::string::npos) return out.write(line(run_finished(code, report)));
  // Points at the closing bracket: the pattern has 22 characters, so with at = 40 the first part
  // is the 61 characters up to and including "[", and the rest starts at "]".
  const auto inside = at + kEmpty.size() - 1;
  if (!out.write(std::string_view(text).substr(0, inside))) return false;
  std::string piece;
  bool first = true;
  // The comma goes before each entry but the first, so two entries give {..},{..} and none gives
  // []. A failed write is returned to each() and makes the whole call false.
  const bool written = list->each([&](const core_ops::ListEntry& entry) {
    piece.clear();
    if (!first) piece += ',';
    first = false;
    piece += compact(list_entry(entry));
    return out.write(piece);
  });
  // The && chain stops at the first failure, so the tail and line end are not written after a
  // broken listing.
  return written && out.write(std::string_view(text).substr(inside)) && out.write("\n");
}

}  // namespace cli::json_out
