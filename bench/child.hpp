#pragma once

// Work measured in a child process of its own: the wall time from the fork to the child's end is
// the benchmark's time (UseManualTime), and the child's peak resident memory the counter
// "peak_MiB". A child forked after this process has grown counts what it inherited, so measure
// in children before building large data in the benchmark process itself.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kx_bench {

// Runs `work` in a child, whose exit status is its answer; answers the child's wall time in
// seconds and peak resident bytes. A child that fails stops the benchmark program.
inline std::pair<double, double> in_child(const std::function<int()>& work) {
  // Nothing buffered may be written twice, by the child as well.
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) _exit(work());
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the measured child failed");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, static_cast<double>(usage.ru_maxrss) * 1024.0};
}

// Every iteration of `state` runs `work` in a child; `items` per iteration.
inline void measure_in_child(benchmark::State& state, const std::function<int()>& work, std::int64_t items) {
  double peak = 0;
  for (auto _ : state) {
    const auto [seconds, bytes] = in_child(work);
    state.SetIterationTime(seconds);
    peak = std::max(peak, bytes);
  }
  state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
  state.SetItemsProcessed(state.iterations() * items);
}

// The wall time of a system tool (looked up on PATH, no shell in between unless `args` starts
// one) with its output thrown away: the reference a benchmark measures beside its own work, in
// every round. A tool that fails stops the benchmark program.
inline double tool_seconds(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the tool failed: " + args.front());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace kx_bench
