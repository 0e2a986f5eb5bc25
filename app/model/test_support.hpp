#pragma once
// Shared pieces of the window model's tests: the fixed registry, first-start states, a model
// over a made-up file system, an archive view shown as listed, and effects by number.

#include "app/model/model.hpp"
#include "app/probe/fake.hpp"
#include "app/tree/browser.hpp"
#include "registry/registry.hpp"
#include "registry/registry_fixture.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::model::testing {

inline const ::registry::Registry& fixed_registry() {
  static const ::registry::Registry loaded = ::registry::Registry::fixed();
  return loaded;
}

// The state of a first start on a system whose preferred language is German.
inline AppState first_start(const ::registry::Registry& settings = fixed_registry()) {
  return AppState::defaults(settings, ::registry::testing::env_of({{"LANG", "de_DE.UTF-8"}}));
}

// A window's model over a made-up file system, with the home folder /home/u.
class ModelOn {
 public:
  explicit ModelOn(AppState state = first_start(), std::string_view system = "linux",
                   const ::registry::Registry& settings = fixed_registry())
      : model(Model::create(settings, std::move(state), "/home/u", files, system)) {}

  app::probe::Fake files;
  Model model;
};

// An archive view of `path` whose listing has arrived, with its root's first row selected.
inline ArchiveView listed_view(std::filesystem::path path, const std::vector<core_ops::ListEntry>& listing) {
  ArchiveView view;
  view.path = std::move(path);
  view.browser = tree::Browser(Tree::build(listing));
  view.status = archive_status::Listed{};
  return view;
}

// The numbers of the effects, in order: what a failing comparison shows first.
inline std::vector<std::size_t> numbers_of(const Effects& effects) {
  std::vector<std::size_t> numbers;
  for (const auto& effect : effects) numbers.push_back(effect.index());
  return numbers;
}

}  // namespace app::model::testing
