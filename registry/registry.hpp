#pragma once

// The one read-only store of what the program knows before it works: the format constants,
// the typed settings with the user's overrides, the interface messages, and the folder layout
// and measurements of this machine. Copies are cheap and share everything but the messages.

#include "registry/defaults.hpp"
#include "registry/error.hpp"
#include "registry/format/consts.hpp"
#include "registry/lang.hpp"
#include "registry/live.hpp"
#include "registry/messages.hpp"
#include "sys/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace registry {

// The user's settings text and the name its errors give it.
struct UserSource {
  std::string text;
  std::string file;
};

// The texts and choices one load starts from.
struct LoadInput {
  std::string_view format;
  std::string_view defaults;
  std::string_view messages_uk;
  std::optional<UserSource> user;
  // Set: nothing is measured and no layout detected; cores and memory come from [testing],
  // the layout is the system one and every UTC offset is 0.
  bool fixed = false;
  std::shared_ptr<const Machine> machine;  // none: this system
};

class Registry {
 public:
  // The embedded tables and, when given and present, the user's settings file. A missing file
  // is no file; any other failure to read it is an Io error naming the path.
  static sys::Result<Registry, RegistryError> load(const std::optional<std::filesystem::path>& settings);
  static sys::Result<Registry, RegistryError> load(const std::optional<std::filesystem::path>& settings,
                                                   std::shared_ptr<const Machine> machine);

  // `load` with other texts than the embedded ones: `input.user` is replaced by the file.
  static sys::Result<Registry, RegistryError> load_from(const std::optional<std::filesystem::path>& settings,
                                                        LoadInput input);

  // The loading routine behind `load`, for any texts.
  static sys::Result<Registry, RegistryError> load_texts(const LoadInput& input);

  // A machine-independent registry of the embedded tables: for tests of every component.
  static Registry fixed();

  [[nodiscard]] const format::FormatConsts& format() const { return *parts_->format; }
  [[nodiscard]] const defaults::Defaults& defaults() const { return parts_->defaults; }
  [[nodiscard]] const Messages& messages() const { return messages_; }
  [[nodiscard]] const Live& live() const { return parts_->live; }

  // ---- languages
  [[nodiscard]] std::optional<sys::Result<Messages, RegistryError>> catalog(std::string_view code) const;
  // Switches the messages to `code` laid over the current ones; unknown codes change nothing.
  void localize(std::string_view code);
  [[nodiscard]] std::string system_language(const EnvLookup& env) const;

  // ---- folders
  [[nodiscard]] std::optional<std::filesystem::path> dir(DirKind kind, std::string_view name) const;
  [[nodiscard]] std::optional<std::filesystem::path> dir_with(DirKind kind, std::string_view name,
                                                              const EnvLookup& env) const;
  [[nodiscard]] std::optional<std::filesystem::path> passwords_store() const;
  [[nodiscard]] bool feature_off(std::string_view name) const;

  // ---- measurements
  // Workers for a pool whose each worker needs `need` bytes (0: no memory need); at least 1.
  [[nodiscard]] std::uint64_t worker_threads(std::uint64_t need) const;
  // Bytes an extraction into `path` may write: free space less the reserve, at least 0.
  [[nodiscard]] sys::Result<std::uint64_t, live::Error> extract_total_max(const std::filesystem::path& path) const;

 private:
  struct Parts {
    format::SharedFormatConsts format;
    defaults::Defaults defaults;
    Live live;
  };
  Registry(std::shared_ptr<const Parts> parts, Messages messages)
      : parts_(std::move(parts)), messages_(std::move(messages)) {}

  std::shared_ptr<const Parts> parts_;
  Messages messages_;
};

// A path as text: bytes that are not UTF-8 become the replacement character.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

// The process environment as an EnvLookup.
[[nodiscard]] EnvLookup process_env();

}  // namespace registry
