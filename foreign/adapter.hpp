#pragma once

// The foreign-format client as the operations see it: the reader and writer interface of the
// core operations over listing, extraction and creation through the helper, with every client
// failure turned into a message key and a failure kind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core-ops/foreign.hpp"
#include "foreign/client.hpp"
#include "registry/registry.hpp"

namespace foreign {

// The caller's output, lent to one creation.
class OutRef final : public CreateOutput {
 public:
  explicit OutRef(core_ops::foreign::Output& out) : out_(out) {}
  sys::IoResult<void> write(std::span<const std::uint8_t> bytes) override { return out_.write(bytes); }
  sys::IoResult<void> flush() override { return out_.flush(); }
  sys::IoResult<void> seek(std::uint64_t position) override { return out_.seek(position); }

 private:
  core_ops::foreign::Output& out_;
};

class ForeignAdapter final : public core_ops::foreign::ForeignReader {
 public:
  ForeignAdapter(ForeignClient client, registry::Registry registry);

  // The helper beside the running program, given the front end's TZ; none when the program's
  // own path is unknown, and the front ends then run without foreign formats.
  static std::optional<ForeignAdapter> beside_current_exe(const registry::Registry& registry,
                                                          std::optional<std::string> time_zone = std::nullopt);

  // The format name is not used: the helper finds the format itself.
  core_ops::foreign::Result<std::vector<core_ops::foreign::ForeignItem>> list(
      const std::filesystem::path& archive, std::string_view format,
      const core_crypto::Password* password) const override;
  core_ops::foreign::Result<std::vector<core_ops::foreign::ForeignItem>> list_for_extraction(
      const std::filesystem::path& archive, std::string_view format,
      const core_crypto::Password* password) const override;
  core_ops::foreign::Result<std::uint64_t> read(const std::filesystem::path& archive, std::string_view format,
                                                const core_crypto::Password* password, std::size_t index,
                                                core_ops::foreign::ByteSink& out) const override;
  core_ops::foreign::Result<void> extract(const std::filesystem::path& archive, std::string_view format,
                                          const core_crypto::Password* password, std::span<const std::size_t> wanted,
                                          std::uint64_t free_space,
                                          const core_ops::foreign::Consumer& consumer) const override;
  [[nodiscard]] bool can_create() const override;
  core_ops::foreign::Result<core_ops::foreign::CreateOutcome> create(
      const core_ops::foreign::ForeignCreate& settings, std::span<const core_ops::foreign::ForeignNewEntry> entries,
      const core_ops::foreign::CreateSources& sources, core_ops::foreign::Output& output) const override;

  [[nodiscard]] const ForeignClient& client() const { return client_; }

 private:
  core_ops::foreign::Result<std::vector<core_ops::foreign::ForeignItem>> list_items(
      const std::filesystem::path& archive, std::string_view format, const core_crypto::Password* password,
      bool for_extraction) const;
  ForeignResult<ExtractOutcome> run_extract(const std::filesystem::path& archive, const core_crypto::Password* password,
                                            std::span<const std::size_t> wanted, std::uint64_t budget,
                                            const core_ops::foreign::Consumer& consumer) const;

  ForeignClient client_;
  registry::Registry registry_;
};

// A client failure as the operations report it.
[[nodiscard]] core_ops::foreign::ForeignError map_err(const ForeignError& error);

// The message key of an entry that failed while an archive was created.
[[nodiscard]] std::string_view create_failure_key(const EntryProblem& problem);

// The failure of a single-entry read whose entry failed: the key of the table above, and a
// failure kind by what went wrong (a too large entry did not fit the free space).
[[nodiscard]] core_ops::foreign::ForeignError entry_error(const EntryFailure& failure);

// The listing as the operations index it: item i is the helper's entry i. An entry whose header
// the helper could not read stays in its place as an item extraction passes over.
[[nodiscard]] ForeignResult<std::vector<core_ops::foreign::ForeignItem>> items_of(const ListOutcome& listing);

// Whether the file is a part of a set another program split into several files: the first
// part of a numbered set ("s.7z.001" with "s.7z.002" beside it), or a RAR archive whose main
// header marks it a volume. The helper is handed one file, so such a set is refused, not read
// as a damaged archive.
[[nodiscard]] bool split_by_other_program(const std::filesystem::path& archive);

}  // namespace foreign
