#pragma once

// The probe over the real file system and the core's archive questions.

#include "app/probe/probe.hpp"
#include "registry/registry.hpp"

namespace app::probe {

class System final : public Probe {
 public:
  // The registry gives the format tables the archive questions need; its language is unused.
  explicit System(registry::Registry registry) : registry_(std::move(registry)) {}

  [[nodiscard]] std::optional<Stat> stat(const std::filesystem::path& path) const override;
  [[nodiscard]] bool needs_password(const std::filesystem::path& path) const override;
  [[nodiscard]] std::optional<ArchiveId> archive_id(const std::filesystem::path& path) const override;
  [[nodiscard]] std::optional<std::string> foreign_format(const std::filesystem::path& path) const override;
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> head(const std::filesystem::path& path,
                                                              std::size_t n) const override;
  [[nodiscard]] Listing list(const std::filesystem::path& folder) const override;

 private:
  registry::Registry registry_;
};

}  // namespace app::probe
