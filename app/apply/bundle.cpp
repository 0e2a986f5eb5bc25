/*
 * Reads the identifier and version out of a bundle's XML property list by plain text search, and
 * uses them to pick and to check a bundle. bundle_info finds the list inside the bundle and hands
 * its text to plist_value; the functions after it work on that pair. A value that cannot be read
 * is none and so never equals a wanted one, which turns a missing file or a broken list into a
 * mismatch. check_bundle goes from the cheap comparisons to the system's verify command and stops
 * at the first failure.
 */
#include "app/apply/bundle.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "sys/whole_file.hpp"

namespace app::apply {

namespace fs = std::filesystem;

namespace {

constexpr auto kBundleStep = core_log::LogStep::Run;

// The search goes on behind the inserted text, so a replacement may contain `from`: "&" becomes
// "&amp;" once, not without end. `from` must not be empty, as an empty one is found at every
// position.
std::string replaced_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The length of the white space character (Unicode's White_Space, in UTF-8) at the front of
// `text`, 0 when it starts with none.
std::size_t space_at(std::string_view text) {
  static constexpr std::array<std::string_view, 19> kWide{
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (text.empty()) return 0;
  if (std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos) return 1;
  for (const std::string_view wide : kWide) {
    if (text.starts_with(wide)) return wide.size();
  }
  return 0;
}

// The pieces of a "/"-separated folder path inside a bundle, empty ones left out.
std::vector<std::string> pieces(std::string_view inside) {
  std::vector<std::string> out;
  while (!inside.empty()) {
    // Without a further slash the piece runs to the end. "Contents/MacOS" gives "Contents" and
    // "MacOS"; "/a//b/" gives "a" and "b".
    const std::size_t slash = std::min(inside.find('/'), inside.size());
    if (slash > 0) out.emplace_back(inside.substr(0, slash));
    // Capped because slash + 1 lies past the end after a last piece with no slash.
    inside.remove_prefix(std::min(slash + 1, inside.size()));
  }
  return out;
}

// "None", or Some("text"): how a found value is told apart from a missing one in the log.
std::string shown(const std::optional<std::string>& value) {
  // An empty value shows as Some("") and a missing one as None, so a mismatch can read None ≠
  // org.kx.
  return value ? "Some(\"" + *value + "\")" : "None";
}

}  // namespace

std::optional<std::string> plist_value(std::string_view plist, std::string_view key) {
  // "&" is escaped first; done later it would also hit the "&" of "&lt;" and give "&amp;lt;".
  std::string escaped = replaced_all(std::string(key), "&", "&amp;");
  escaped = replaced_all(std::move(escaped), "<", "&lt;");
  escaped = replaced_all(std::move(escaped), ">", "&gt;");
  const std::string element = "<key>" + escaped + "</key>";
  const std::size_t at = plist.find(element);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = plist.substr(at + element.size());
  for (std::size_t space = space_at(rest); space > 0; space = space_at(rest)) rest.remove_prefix(space);
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  // A key followed by another element, such as a true element, gives none here and not the string
  // of a later key.
  if (!rest.starts_with(kOpen)) return std::nullopt;
  rest.remove_prefix(kOpen.size());
  const std::size_t end = rest.find(kClose);
  if (end == std::string_view::npos) return std::nullopt;
  // "&amp;" last, so that an escaped entity ("&amp;lt;") stays the text it stands for.
  std::string value(rest.substr(0, end));
  for (const auto& [from, to] : std::array<std::pair<std::string_view, std::string_view>, 5>{
           {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}})
    value = replaced_all(std::move(value), from, to);
  return value;
}

BundleInfo bundle_info(const registry::Registry& registry, const fs::path& bundle) {
  const auto& apply = registry.defaults().update.apply;
  // The property list lies in the program folder's parent ("Contents").
  std::vector<std::string> inside = pieces(registry.defaults().portable.bundle_exe_dir);
  // The guard is needed because pop_back on an empty vector is undefined. "Contents/MacOS" leaves
  // "Contents".
  if (!inside.empty()) inside.pop_back();
  fs::path plist = bundle;
  for (const std::string& piece : inside) plist /= piece;
  plist /= apply.plist;
  // An unreadable list becomes empty text, in which neither key is found, so both values are none.
  const std::string text = sys::read_whole_file(plist).value_or(std::string());
  return BundleInfo{plist_value(text, apply.plist_id), plist_value(text, apply.plist_version)};
}

sys::Result<std::string, Fail> own_id(const registry::Registry& registry, const fs::path& bundle, core_log::OpLog& log) {
  auto id = bundle_info(registry, bundle).id;
  if (!id) {
    log.error(kBundleStep, std::nullopt, "update.mismatch", {{"what", registry.defaults().update.apply.plist_id}});
    return tl::unexpected(Fail::Apply);
  }
  return std::move(*id);
}

std::optional<fs::path> find_bundle(const registry::Registry& registry, const fs::path& folder, std::string_view id) {
  const std::string extension = "." + registry.defaults().portable.bundle_ext;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  std::vector<fs::path> bundles;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    // A failure midway ends the listing; the bundles gathered until then are still searched.
    if (error) break;
    std::error_code unreadable;
    if (it->path().extension() == extension && it->is_directory(unreadable) && !unreadable)
      bundles.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the choice the same on each run, with A.app
  // before B.app.
  std::ranges::sort(bundles);
  for (const fs::path& bundle : bundles) {
    if (bundle_info(registry, bundle).id == id) return bundle;
  }
  return std::nullopt;
}

sys::Result<void, Fail> check_bundle(const registry::Registry& registry, const fs::path& bundle, std::string_view id,
                                     std::string_view version, const registry::EnvLookup& env, core_log::OpLog& log) {
  const auto& apply = registry.defaults().update.apply;
  const BundleInfo info = bundle_info(registry, bundle);
  if (info.id != id) {
    log.error(kBundleStep, std::nullopt, "update.mismatch", {{"what", apply.plist_id}},
              shown(info.id) + " ≠ " + std::string(id));
    return tl::unexpected(Fail::Apply);
  }
  // Compared exactly, with no trimming, so "1.2.3" does not match "1.2.3 ".
  if (info.version != version) {
    log.error(kBundleStep, std::nullopt, "update.mismatch", {{"what", apply.plist_version}},
              shown(info.version) + " ≠ " + std::string(version));
    return tl::unexpected(Fail::Apply);
  }
  fs::path programs = bundle;
  for (const std::string& piece : pieces(registry.defaults().portable.bundle_exe_dir)) programs /= piece;
  const auto& product = registry.format().product;
  for (const std::string* name : {&product.app_name, &product.cli_name, &product.foreign_name}) {
    std::error_code error;
    // Not followed: a link would pass any program off as this one.
    if (fs::symlink_status(programs / *name, error).type() != fs::file_type::regular) {
      log.error(kBundleStep, std::nullopt, "update.mismatch", {{"what", *name}}, programs.string());
      return tl::unexpected(Fail::Apply);
    }
  }
  // Comes last, so no command is started for a bundle that has already failed a check. The
  // bundle's path is passed as the variable "app".
  auto verify = command(apply.verify, Vars{{"app", bundle.string()}}, env, log);
  if (!verify) return tl::unexpected(verify.error());
  if (auto ran = run_command(*verify, log); !ran) return tl::unexpected(ran.error());
  log.step(kBundleStep, std::nullopt, "update.checked", {{"path", bundle.string()}});
  return {};
}

}  // namespace app::apply
