// One release downloaded and verified through update::download and the system's curl, for
// bench/update/download-vs-curl to time and measure beside curl, sha256sum and openssl.
//   bench-update-download URL SIZE SHA256 SIG PUBLIC_KEY FOLDER [--memory]
// Exit status 0 when the release reached its final name. With --memory it samples its own
// resident memory every millisecond and prints the peaks of anonymous memory (what the process
// itself holds) and of file pages (the mapped release, which the kernel may drop at any time).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "app/update/download.hpp"
#include "app/update/fetch.hpp"
#include "core-log/oplog.hpp"
#include "embedded/defaults.hpp"
#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"
#include "registry/registry.hpp"

namespace {

struct Peaks {
  long anonymous_kib = 0;
  long file_kib = 0;
};

void sample(Peaks& peaks) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("RssAnon:")) peaks.anonymous_kib = std::max(peaks.anonymous_kib, std::atol(line.c_str() + 8));
    if (line.starts_with("RssFile:")) peaks.file_kib = std::max(peaks.file_kib, std::atol(line.c_str() + 8));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && !(argc == 8 && std::string(argv[7]) == "--memory")) {
    std::fprintf(stderr, "usage: %s URL SIZE SHA256 SIG PUBLIC_KEY FOLDER [--memory]\n", argv[0]);
    return 2;
  }
  Peaks peaks;
  std::jthread sampler;
  if (argc == 8) {
    sampler = std::jthread([&peaks](std::stop_token stop) {
      while (!stop.stop_requested()) {
        sample(peaks);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  const std::string key_line = "public_key = \"ar8vXVOa4rMIJqdIl0Nc5YPcfE89aXGXcMh5v5/+zfM=\"";
  std::string defaults(registry::embedded::defaults());
  const std::size_t at = defaults.find(key_line);
  if (at == std::string::npos) return 2;
  defaults.replace(at, key_line.size(), "public_key = \"" + std::string(argv[5]) + "\"");
  auto registry = registry::Registry::load_texts(
      {registry::embedded::format(), defaults, registry::embedded::messages_uk(), std::nullopt, false, nullptr});
  if (!registry) {
    std::fprintf(stderr, "%s\n", registry.error().display().c_str());
    return 2;
  }

  const auto process = core_log::LogProcess::current();
  const core_log::LogConfig config{registry->messages(), {0, false, "logs", "jsonl"}, {}, nullptr};
  const auto log = core_log::OpLog::open_at(*process, config, std::nullopt, "update", "bench",
                                            process->clock()->now());
  const auto fetch = app::fetch::System::create(*registry, registry::process_env());
  const std::string url = argv[1];
  const app::update::Release release{"9.9.9", url, url.substr(url.rfind('/') + 1), url,
                                     argv[3], argv[4], std::strtoull(argv[2], nullptr, 10), true};
  const auto result = app::update::download(fetch, *registry, release, argv[6], {}, [] { return false; }, *log);
  if (sampler.joinable()) {
    sampler.request_stop();
    sampler.join();
    std::printf("peak anonymous memory %ld KiB, peak file pages %ld KiB\n", peaks.anonymous_kib, peaks.file_kib);
  }
  if (!result) {
    std::fprintf(stderr, "download failed: %u\n", static_cast<unsigned>(result.error()));
    return 1;
  }
  return 0;
}
