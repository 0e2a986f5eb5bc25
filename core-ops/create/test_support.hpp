#pragma once

// Environments on a machine the creation tests choose: free space, file-system type and free
// memory come from a fake machine, foreign formats from a stand-in reader.

#include "core-log/oplog.hpp"
#include "core-ops/env.hpp"
#include "core-ops/foreign.hpp"
#include "core-ops/report.hpp"
#include "core-ops/spec.hpp"
#include "core-ops/test_support.hpp"
#include "registry/registry_fixture.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core_ops::create::testing {

using registry::testing::FakeMachine;

// A foreign-format client that can write but is never asked to here.
class WritingForeign final : public foreign::ForeignReader {
 public:
  foreign::Result<std::vector<foreign::ForeignItem>> list(const std::filesystem::path&, std::string_view,
                                                          const core_crypto::Password*) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
  foreign::Result<std::uint64_t> read(const std::filesystem::path&, std::string_view, const core_crypto::Password*,
                                      std::size_t, foreign::ByteSink&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
  foreign::Result<void> extract(const std::filesystem::path&, std::string_view, const core_crypto::Password*,
                                std::span<const std::size_t>, std::uint64_t, const foreign::Consumer&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
  [[nodiscard]] bool can_create() const override { return true; }
  foreign::Result<foreign::CreateOutcome> create(const foreign::ForeignCreate&, std::span<const foreign::ForeignNewEntry>,
                                                 const foreign::CreateSources&, foreign::Output&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
};

// A machine with plenty of free space and memory and no file-system type it can name.
inline std::shared_ptr<FakeMachine> roomy_machine() {
  auto machine = std::make_shared<FakeMachine>();
  machine->free = 1ULL << 50;
  return machine;
}

// An environment of already loaded tables with a log process of its own; no log file, no undo
// journal. Suites that need fresh environments for many cases load the tables once and start each
// case here: parsing them is most of what an environment costs under the sanitizers.
inline Env env_of(registry::Registry registry) {
  auto process = std::make_shared<core_log::LogProcess>(std::make_shared<core_log::SystemClock>(), 812,
                                                        [](std::string_view) { return std::optional<std::string>(); });
  auto env = Env::create(std::move(registry), "0.3.3", std::move(process));
  env.log_root.reset();
  env.undo_dir.reset();
  return env;
}

// The embedded tables (with `defaults` in place of the settings) on `machine`; no log file, no
// undo journal.
inline Env env_on(std::shared_ptr<FakeMachine> machine, const std::string& defaults = registry::testing::defaults_text()) {
  auto loaded = registry::Registry::load_texts(registry::LoadInput{registry::embedded::format(), defaults,
                                                                   registry::embedded::messages_uk(), std::nullopt,
                                                                   false, std::move(machine)});
  if (!loaded) throw std::runtime_error(loaded.error().display());
  loaded->localize("en");
  return env_of(std::move(*loaded));
}

// Bytes that do not compress, the same for the same seed.
inline std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::string out(size, '\0');
  for (auto& byte : out) byte = static_cast<char>(engine() & 0xFF);
  return out;
}

inline const output::Created& created_of(const Report& report) {
  const auto* created = std::get_if<output::Created>(&report.output);
  if (created == nullptr) throw std::runtime_error("no archive was created");
  return *created;
}

// The message key of a failed run; empty for any other outcome.
inline std::string failed_key(const Report& report) {
  const auto* failed = std::get_if<status::Failed>(&report.status);
  return failed == nullptr ? std::string() : failed->notice.msg_id;
}

// A request to pack `sources` into the own format, mode normal, one file.
inline OpSpec create_spec(std::vector<std::filesystem::path> sources) {
  OpSpec spec;
  spec.op = Op::Create;
  spec.what.sources = std::move(sources);
  spec.how.mode = "normal";
  spec.how.format = "kstx";
  spec.deliver.volume = VolumeChoice::size(0);
  spec.deliver.overwrite = core_fs::OnCollision::Ask;
  return spec;
}

}  // namespace core_ops::create::testing
