/*
 * Compares the largest file a new archive would produce with limits from the registry's defaults,
 * and adds a hint for an archive with a password. A hint holds just a message id and its
 * placeholder values; the sentence is rendered when notice() is given a catalogue. Sizes and
 * preset names inside those values are already rendered with the registry's own messages, so both
 * catalogues need the same language for a uniform sentence.
 */
#include "core-ops/suggest.hpp"

#include "core-ops/util.hpp"

namespace core_ops::suggest {
namespace {

// The preset of the offered ones with the largest size at or below `limit`; of equal sizes
// the later one. None when no preset fits.
std::optional<std::string> largest_preset_within(const registry::defaults::Volumes& volumes, std::uint64_t limit) {
  std::optional<std::string> best;
  std::uint64_t best_size = 0;
  for (const auto& name : volumes.order) {
    const auto found = volumes.presets.find(name);
    if (found == volumes.presets.end()) continue;
    const std::uint64_t size = found->second.bytes;
    // A preset of size 0 is never offered. With a limit of 4294967295, one of 4700372992 bytes is
    // passed over.
    if (size == 0 || size > limit || size < best_size) continue;
    best = name;
    best_size = size;
  }
  return best;
}

std::string preset_text(const core_log::Catalog& catalog, const std::optional<std::string>& preset) {
  return preset ? catalog.text("volume." + *preset) : std::string();
}

}  // namespace

Notice Suggestion::notice(const core_log::Catalog& catalog) const {
  std::vector<registry::messages::Arg> rendered;
  rendered.reserve(args.size());
  for (const auto& [name, value] : args) rendered.emplace_back(name, value);
  return Notice::create(catalog, core_log::LogLevel::Info, msg_id, core_log::Args(rendered));
}

std::vector<Suggestion> suggestions(const SuggestInput& input, const registry::Registry& registry) {
  const core_log::Catalog catalog(registry.messages());
  const auto& defaults = registry.defaults();
  // Once split, the largest single file is one volume: 5 GB in volumes of 18 MiB gives no size
  // hint.
  const std::uint64_t size = input.volume.value_or(input.total);
  std::vector<Suggestion> out;

  if (input.password)
    out.push_back(Suggestion{{{"product", registry.format().product.name}}, "suggest.needs_app"});

  if (const auto fs = defaults.fs.find(defaults.suggest.fs_profile); fs != defaults.fs.end()) {
    const std::uint64_t limit = fs->second.max_file_size.bytes;
    // A limit of 0 switches the hint off, and a file of exactly the limit still fits.
    if (limit != 0 && size > limit) {
      out.push_back(Suggestion{{{"size", util::human(limit, catalog)},
                                {"volume", preset_text(catalog, largest_preset_within(defaults.volumes, limit))}},
                               "suggest.volumes_fs"});
    }
  }

  const auto& mail = defaults.suggest.mail_preset;
  // Here the preset's size is itself the limit, so no search for a fitting one is needed.
  if (const auto preset = defaults.volumes.presets.find(mail); preset != defaults.volumes.presets.end()) {
    const std::uint64_t limit = preset->second.bytes;
    if (limit != 0 && size > limit) {
      out.push_back(Suggestion{{{"size", util::human(limit, catalog)}, {"volume", preset_text(catalog, mail)}},
                               "suggest.volumes_mail"});
    }
  }
  return out;
}

}  // namespace core_ops::suggest
