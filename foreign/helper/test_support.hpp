/*
 * Takes a test from files on disk to results it can check. A test fills a TempDir with write_file
 * or a shell command and gives the archive to read_archive, which turns the options into a request
 * and control bytes and passes a launch to collect. That function runs the helper and sorts each
 * frame into a HelperRun as it arrives; a test that needs its own control bytes or launch settings
 * calls it directly. A failed launch or a protocol error is recorded as a test failure there, but
 * the run is still returned, so a test must check that an optional field is set before it reads
 * it.
 */
#pragma once

// Fixtures for the helper's tests: a scratch folder, shell commands that make archives with
// other tools, and one helper run collected into its frames.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foreign/helper/testing/driver.hpp"

namespace foreign::helper::test {

namespace fs = std::filesystem;

// The path is fixed when the tests are compiled, through a macro the build has to define.
inline fs::path helper_path() { return KX_HELPER_PATH; }

// A folder removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/kx-helper-XXXXXX";
    // mkdtemp replaces the six X's in the string itself, so the name is known only after the call.
    // When it fails, `path_` stays empty and the destructor removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // Not copyable: two objects with one path would each remove the folder, the first while the
  // other still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The overload with an error code does not throw for a file it cannot remove, which matters in
    // a destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Makes one shell word of a path. Nothing is special inside single quotes except the quote itself,
// so each one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
inline std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (const char c : path.string()) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs a shell command in `dir`; true when it exits 0.
inline bool shell(const fs::path& dir, const std::string& command) {
  // The braces make the redirection cover the whole command, also a chain such as `a && b`, and
  // the && before them keeps it from running in the wrong folder when cd fails.
  const std::string full = "cd " + quoted(dir) + " && { " + command + "; } >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

// The standard output of a shell command in `dir`; none when it fails.
inline std::optional<std::string> capture(const fs::path& dir, const std::string& command) {
  const std::string full = "cd " + quoted(dir) + " && { " + command + "; } 2>/dev/null";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose waits for the command and gives its status. It comes after the loop has read to the
  // end, and a failure throws away the output read so far.
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

inline bool have(const std::string& tool) { return shell("/", "command -v " + tool); }

inline void write_file(const fs::path& path, const std::string& text) {
  // An ofstream does not make missing folders, so they are created first.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// One helper run, sorted by frame kind.
struct HelperRun {
  // Stays -1 when the helper could not be run.
  int exit_status = -1;
  std::optional<proto::Hello> hello;
  std::vector<proto::EntryHeader> entries;
  std::map<std::uint64_t, std::string> data;  // contents by entry index, for entries that got data
  std::map<std::uint64_t, std::uint64_t> ends;  // EntryEnd byte counts by index
  std::vector<proto::ErrorFrame> entry_errors;
  std::optional<proto::ErrorFrame> fatal;
  std::optional<proto::Done> done;
  std::vector<std::size_t> order;  // the variant index of every frame, in order
  std::size_t largest_data = 0;  // the largest data frame's size
  std::string stderr_text;
};

struct ReadOptions {
  // Not explicit, so a test can pass a bare operation where options are expected, as in
  // read_archive(path, proto::Op::Extract).
  ReadOptions(proto::Op op_ = proto::Op::List, std::optional<std::string> password_ = std::nullopt,
              std::vector<std::uint64_t> select_ = {})
      : op(op_), password(std::move(password_)), select(std::move(select_)) {}
  proto::Op op;
  std::optional<std::string> password;
  std::vector<std::uint64_t> select;
  std::uint64_t chunk = 65536;
  std::optional<std::uint64_t> codec_mem;
  bool link_targets = true;
};

inline HelperRun collect(testing::Launch launch) {
  HelperRun run;
  // Data frames are filed without an index of their own: each belongs to the entry whose header
  // came last.
  std::optional<std::uint64_t> current;
  launch.on_frame = [&](testing::Received&& received) {
    auto& value = received.msg.value;
    // Recorded before the sorting, so a frame of a kind that has no field here still counts.
    run.order.push_back(value.index());
    if (auto* hello = std::get_if<proto::Hello>(&value)) run.hello = *hello;
    if (auto* entry = std::get_if<proto::EntryHeader>(&value)) {
      run.entries.push_back(*entry);
      current = entry->index;
    }
    if (auto* data = std::get_if<proto::Msg::Data>(&value)) {
      const auto bytes = data->bytes.bytes();
      // Data that comes before the first header is kept under UINT64_MAX, where it shows up as an
      // extra key instead of being lost.
      run.data[current.value_or(UINT64_MAX)].append(bytes.begin(), bytes.end());
      run.largest_data = std::max(run.largest_data, bytes.size());
    }
    if (auto* end = std::get_if<proto::EntryEnd>(&value)) run.ends[end->index] = end->bytes;
    if (auto* error = std::get_if<proto::Msg::EntryError>(&value)) run.entry_errors.push_back(error->error);
    if (auto* fatal = std::get_if<proto::Msg::Fatal>(&value)) run.fatal = fatal->error;
    if (auto* done = std::get_if<proto::Done>(&value)) run.done = *done;
  };
  auto outcome = testing::run_helper(launch);
  EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error());
  if (!outcome) return run;
  EXPECT_EQ(outcome->protocol_error, "");
  run.exit_status = outcome->exit_status;
  run.stderr_text = outcome->stderr_text;
  return run;
}

inline HelperRun read_archive(const fs::path& archive, const ReadOptions& options = {}) {
  proto::Request request;
  request.op = options.op;
  request.chunk = options.chunk;
  request.select = options.select;
  request.codec_mem = options.codec_mem;
  request.link_targets = options.link_targets;
  std::optional<std::vector<std::uint8_t>> password;
  // An empty password is still a password: it gives a vector of no bytes, while an unset option
  // gives none.
  if (options.password) password = std::vector<std::uint8_t>(options.password->begin(), options.password->end());
  testing::Launch launch;
  launch.helper = helper_path();
  launch.archive = archive;
  launch.control = testing::control_stream(request, password);
  return collect(std::move(launch));
}

}  // namespace foreign::helper::test
