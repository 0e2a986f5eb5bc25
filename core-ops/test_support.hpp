#pragma once

// Registries and small fixtures shared by the core-ops tests.

#include "registry/lang.hpp"
#include "registry/registry.hpp"
#include "sys/test_support.hpp"

#include "embedded/defaults.hpp"
#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <vector>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace core_ops::testing {

using sys::testing::TempDir;

// The embedded tables with the interface language `code`. Parsing them takes a good part of a
// second under the sanitizers and many fixtures ask for them per case, so each language is
// parsed once per test program and handed out as copies (which share only read-only parts).
inline registry::Registry registry_in(std::string_view code = "uk") {
  static std::mutex guard;
  static std::map<std::string, registry::Registry, std::less<>> parsed;
  const std::lock_guard lock(guard);
  auto found = parsed.find(code);
  if (found == parsed.end()) {
    auto registry = registry::Registry::fixed();
    registry.localize(code);
    found = parsed.emplace(std::string(code), std::move(registry)).first;
  }
  return found->second;
}

// The interface languages in which message `key` with `args` still shows a "{" once rendered:
// a placeholder its caller left unfilled. Empty when every language renders it whole.
inline std::vector<std::string> languages_left_unfilled(std::string_view key,
                                                        std::span<const registry::messages::Arg> args) {
  static const auto catalogues = [] {
    std::vector<std::pair<std::string, registry::Messages>> out;
    for (const auto code : registry::kLanguageCodes) out.emplace_back(std::string(code), registry_in(code).messages());
    return out;
  }();
  std::vector<std::string> left;
  for (const auto& [code, messages] : catalogues) {
    if (!messages.contains(key)) {
      left.push_back(code + ": no key " + std::string(key));
    } else if (const auto text = messages.render(key, args); text.find('{') != std::string::npos) {
      left.push_back(code + ": " + text);
    }
  }
  return left;
}

// The embedded tables in English, loaded once per test program.
inline const registry::Registry& english_registry() {
  static const auto loaded = registry_in("en");
  return loaded;
}

// A text with its first `from` replaced by `to`.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("not in the text: " + std::string(from));
  return text.replace(at, from.size(), to);
}

// Bytes that do not compress, the same for the same seed.
inline std::vector<std::uint8_t> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Sets the modification time of `path` itself (never through a link), in nanoseconds.
inline void set_mtime(const std::filesystem::path& path, std::int64_t ns) {
  const std::array<timespec, 2> times{timespec{0, UTIME_OMIT},
                                      timespec{ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), AT_SYMLINK_NOFOLLOW), 0);
}

// The embedded tables with edited defaults and base catalogue.
inline registry::Registry registry_with(const std::string& defaults, const std::string& messages) {
  auto loaded = registry::Registry::load_texts(registry::LoadInput{
      registry::embedded::format(), defaults, messages, std::nullopt, true, nullptr});
  if (!loaded) throw std::runtime_error(loaded.error().display());
  return std::move(*loaded);
}

inline std::string read_file(const std::filesystem::path& path) { return sys::testing::read_text(path); }

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  sys::testing::write_text(path, bytes);
}

inline std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The raw texts of an operation log's records labelled `label`, in order.
inline std::vector<std::string> raw_records(const std::filesystem::path& log, std::string_view label) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(log)) {
    const auto record = nlohmann::json::parse(line);
    if (record.value("msg_id", "") == "log.raw" && record.value("msg", "").ends_with(": " + std::string(label)))
      out.push_back(record.value("raw", ""));
  }
  return out;
}

// The names in `folder`, sorted; none when it cannot be read.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The regular files of `folder` with their contents.
inline std::map<std::string, std::string> contents_of(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& name : names_in(folder)) {
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / name))) {
      files[name] = read_file(folder / name);
    }
  }
  return files;
}

// Runs `body` as an unprivileged user when this process is root, so that permission bits hold;
// `dir`, the scratch folder, is opened to others for that.
template <class Body>
inline void as_unprivileged(const std::filesystem::path& dir, Body body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  using std::filesystem::perms;
  std::filesystem::permissions(dir, perms::owner_all | perms::group_read | perms::group_exec |
                                        perms::others_read | perms::others_exec);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
    if (!dropped) ::_exit(3);
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the body run as an unprivileged user failed (see output above)";
}

// Runs the test `test` of this test program again under `strace -e trace=<calls>` (openat
// unless told), with the variable `variable` set to `value` so that the run knows it is the
// traced one, and gives the lines of the trace. None when strace is missing or cannot trace here.
inline std::optional<std::vector<std::string>> traced_opens(const std::string& test, const std::string& variable,
                                                            const std::string& value,
                                                            const std::filesystem::path& log,
                                                            const std::string& calls = "openat") {
  using sys::testing::shell_quote;
  if (!sys::testing::have_tool("strace")) return std::nullopt;
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const auto ran = sys::testing::command_output(
      // The leak check of a sanitizer build does not run under a tracer.
      "ASAN_OPTIONS=detect_leaks=0 " + variable + "=" + shell_quote(value) + " strace -f -e trace=" + shell_quote(calls) + " -o " + shell_quote(log.string()) + " " +
      shell_quote(self.string()) + " --gtest_filter=" + shell_quote(test) + " >/dev/null 2>&1 && echo ok");
  if (!ran) return std::nullopt;
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace core_ops::testing
