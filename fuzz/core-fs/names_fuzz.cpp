// Feeds archive-supplied text to every check that meets it first, and holds the checks to the
// promises their callers rely on.

#include "core-fs/links.hpp"
#include "core-fs/names.hpp"
#include "core-fs/risks.hpp"
#include "core-fs/test_support.hpp"
#include "core-fs/unicode.hpp"
#include "sys/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool promise) {
  if (!promise) std::abort();
}

// Members initialise in declaration order, and both rules and checker are built from settings, so
// settings must stay first.
struct Fixtures {
  core_fs::FsSettings settings = core_fs::testing::default_settings();
  core_fs::NameRules rules = core_fs::NameRules::from_settings(settings);
  core_fs::risks::RiskChecker checker{settings};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixtures fx;
  // The length is passed explicitly because the input has no terminator and may hold zero bytes.
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto path = core_fs::path::sanitize_path(text, fx.rules)) {
    require(!path->empty() && path->components().size() <= fx.rules.depth_max);
    for (const auto& component : path->components()) {
      // Accepted components go back through the single-component check under the same rules, so
      // the two checks cannot drift apart.
      require(core_fs::path::check_component(component, fx.rules).has_value());
      require(component.find('\\') == std::string::npos && component != "." && component != "..");
    }
    // The link check: a ".." never follows a name in an accepted target.
    if (auto target = core_fs::links::check_symlink(*path, text, core_fs::SymlinkPolicy::RelativeInside)) {
      bool named = false;
      std::size_t ups = 0;
      for (const auto& piece : *target) {
        if (piece == "..") {
          require(!named);
          ++ups;
        } else {
          named = true;
        }
      }
      // The link's own name is not a level to climb: for a/b/c, ../../x counts 2 < 3 and passes,
      // while a third ".." aborts. A one-component path allows none.
      require(ups < path->components().size());
    }
  }

  for (const bool strict : {false, true}) {
    if (auto mapped = core_fs::names::map_component(text, fx.rules, false, strict)) {
      require(core_fs::path::check_component(mapped->name, fx.rules).has_value());
      // Only lenient mapping may report issues alongside a name; a strict result must have none.
      require(!strict || mapped->issues.empty());
    }
  }

  const core_fs::StoredName stored = core_fs::names::archive_name(text);
  require(sys::utf8::is_valid(stored.name));
  require(core_fs::names::name_form(stored.name) == core_fs::NameForm::Nfc);
  // The raw form is present exactly when the input was invalid UTF-8, so valid text that merely
  // needed normalising to NFC must not carry one.
  require(stored.raw.has_value() == !sys::utf8::is_valid(text));

  (void)core_fs::risks::name_risks(stored.name, fx.checker);
  return 0;
}
