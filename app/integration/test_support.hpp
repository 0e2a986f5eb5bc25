#pragma once
// A desktop of the tests' own: fresh XDG data and configuration folders, an environment with
// nothing but them, HOME, PATH and XDG_DATA_DIRS (no display and no desktop variable, so the
// freedesktop tools take their generic path), and a stub program that records its arguments.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/integration/integration.hpp"
#include "app/integration/tools.hpp"
#include "sys/test_support.hpp"

namespace app::integration::testing {

inline constexpr std::string_view kSystemPath = "/usr/bin:/bin";

// The embedded tables, with machine-independent measurements.
inline const registry::Registry& fixed_registry() {
  static const registry::Registry registry = registry::Registry::fixed();
  return registry;
}

// Whether a tool is installed where the sandbox's PATH finds it.
inline bool installed(std::string_view tool) {
  return std::filesystem::exists("/usr/bin/" + std::string(tool)) ||
         std::filesystem::exists("/bin/" + std::string(tool));
}

class Sandbox {
 public:
  Sandbox() {
    std::filesystem::create_directories(share());
    std::filesystem::create_directories(config());
    std::filesystem::create_directories(home());
  }

  [[nodiscard]] std::filesystem::path share() const { return root_ / "data"; }
  [[nodiscard]] std::filesystem::path config() const { return root_ / "config"; }
  [[nodiscard]] std::filesystem::path home() const { return root_ / "home"; }
  [[nodiscard]] const std::filesystem::path& root() const { return root_.path(); }

  [[nodiscard]] Environment env(std::string path = std::string(kSystemPath)) const {
    return Environment({"HOME=" + home().string(), "PATH=" + path, "XDG_DATA_HOME=" + share().string(),
                        "XDG_CONFIG_HOME=" + config().string(), "XDG_DATA_DIRS=/usr/share"});
  }

  // A program in a folder whose name needs every kind of quoting; it writes its arguments,
  // each ended by a NUL, to a file beside the sandbox's folders.
  [[nodiscard]] std::filesystem::path stub() const {
    const std::filesystem::path dir = root_ / "we\"ird $dir x\\y";
    std::filesystem::create_directories(dir);
    const std::filesystem::path program = dir / "kestrix-app";
    sys::testing::write_text(program, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + recorded().string() + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
  }
  [[nodiscard]] std::filesystem::path recorded() const { return root_ / "args"; }
  [[nodiscard]] std::vector<std::string> recorded_args() const {
    const std::string text = sys::testing::read_text(recorded());
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', start)) {
      args.push_back(text.substr(start, at - start));
      start = at + 1;
    }
    return args;
  }

  // Runs an oracle in the sandbox's environment; its output, or a failed expectation.
  [[nodiscard]] ToolOutput run(const std::vector<std::string>& args) const {
    auto ran = run_tool(args, env(), std::chrono::seconds(60));
    if (!ran) throw std::runtime_error(ran.error().text);
    return *ran;
  }

 private:
  sys::testing::TempDir root_;
};

}  // namespace app::integration::testing
