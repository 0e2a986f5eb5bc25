// The helper's output path at full speed: 1 GiB of data frames of 256 KiB each, written through
// the 8 KiB buffered writer into a pipe and read back and decoded on the other end, as the
// client reads an extraction. `cat` copying the same amount through a pipe is the yardstick.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foreign/proto/frame.hpp"
#include "foreign/proto/sets.hpp"
#include "sys/stream.hpp"

extern char** environ;

namespace {

using namespace foreign::proto;

constexpr std::uint64_t kTotal = std::uint64_t{1} << 30;
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::uint64_t kFrameMax = 1048576;

void DataFramesThroughPipe(benchmark::State& state) {
  const std::vector<std::uint8_t> chunk(kChunk, 0x5A);
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    std::thread producer([&chunk, write_end = fds[1]] {
      sys::BufferedWriter out(std::make_unique<sys::FdWriter>(sys::UniqueFd(write_end)));
      const Msg data{Msg::Data{Payload::borrowed(chunk)}};
      for (std::uint64_t sent = 0; sent < kTotal; sent += kChunk) {
        if (!data.write(out)) return;
      }
      (void)out.flush();
    });
    sys::BufferedReader in(std::make_unique<sys::FdReader>(sys::UniqueFd(fds[0])));
    std::uint64_t received = 0;
    for (;;) {
      auto frame = read_frame(in, kFrameMax);
      if (!frame || !*frame) break;
      auto msg = Msg::decode(std::move(**frame));
      if (!msg) break;
      if (const auto* data = std::get_if<Msg::Data>(&msg->value)) received += data->bytes.bytes().size();
    }
    producer.join();
    if (received != kTotal) state.SkipWithError("short transfer");
    benchmark::DoNotOptimize(received);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTotal));
}

// `dd` feeds 1 GiB of zeros in 256 KiB blocks through a pipe to `cat`, which copies it on to
// /dev/null: the same amount in the same pieces as the frames above.
void CatThroughPipe(benchmark::State& state) {
  const std::string script = "dd if=/dev/zero bs=" + std::to_string(kChunk) + " count=" +
                             std::to_string(kTotal / kChunk) + " status=none | cat > /dev/null";
  char sh[] = "/bin/sh";
  char dash_c[] = "-c";
  std::vector<char> command(script.begin(), script.end());
  command.push_back('\0');
  char* argv[] = {sh, dash_c, command.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, sh, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start /bin/sh");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("cat pipeline failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTotal));
}

BENCHMARK(DataFramesThroughPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CatThroughPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
