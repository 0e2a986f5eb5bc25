// kestrix-foreign-drive: runs the helper on one archive and lists it, extracts it into a folder
// or reads its contents and discards them. For tests, benchmarks and looking at the helper by
// hand; the real client lives in the front ends.
//
//   kestrix-foreign-drive [--op probe|list|extract] [--password TEXT] [--select N]... [--chunk N]
//                         [--out DIR] [--quiet] [--helper PATH] ARCHIVE

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "foreign/helper/testing/driver.hpp"

namespace {

namespace fs = std::filesystem;
namespace proto = foreign::proto;
namespace testing = foreign::helper::testing;


int usage() {
  std::fputs(
      "usage: kestrix-foreign-drive [--op probe|list|extract] [--password TEXT] [--select N]... "
      "[--chunk N] [--out DIR] [--quiet] [--helper PATH] ARCHIVE\n",
      stderr);
  return 2;
}

const char* kind_name(proto::EntryKind kind) {
  switch (kind) {
    case proto::EntryKind::File: return "file";
    case proto::EntryKind::Dir: return "dir";
    case proto::EntryKind::Symlink: return "symlink";
    case proto::EntryKind::Hardlink: return "hardlink";
    case proto::EntryKind::Other: return "other";
  }
  return "?";
}

// A stored path as a relative path below the output folder; none when it would leave it.
std::optional<fs::path> inside(const std::vector<std::uint8_t>& stored) {
  fs::path relative;
  for (const auto& part : fs::path(std::string(stored.begin(), stored.end()))) {
    if (part == "/" || part == "." || part.empty()) continue;
    if (part == "..") return std::nullopt;
    relative /= part;
  }
  if (relative.empty()) return std::nullopt;
  return relative;
}

}  // namespace

namespace testing = foreign::helper::testing;
namespace proto = foreign::proto;

int main(int argc, char** argv) {
  proto::Request request;
  request.op = proto::Op::List;
  request.chunk = 256 * 1024;
  std::optional<std::vector<std::uint8_t>> password;
  std::optional<fs::path> out_dir;
  bool quiet = false;
  testing::Launch launch;
  launch.helper = testing::helper_beside_self();

  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--op" && has_value) {
      const std::string_view op = argv[++i];
      if (op == "probe") request.op = proto::Op::Probe;
      else if (op == "list") request.op = proto::Op::List;
      else if (op == "extract") request.op = proto::Op::Extract;
      else return usage();
    } else if (arg == "--password" && has_value) {
      const std::string_view text = argv[++i];
      password = std::vector<std::uint8_t>(text.begin(), text.end());
    } else if (arg == "--select" && has_value) {
      request.select.push_back(std::stoull(argv[++i]));
    } else if (arg == "--chunk" && has_value) {
      request.chunk = std::stoull(argv[++i]);
    } else if (arg == "--out" && has_value) {
      out_dir = fs::path(argv[++i]);
    } else if (arg == "--helper" && has_value) {
      launch.helper = argv[++i];
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      break;
    }
  }
  if (i + 1 != argc) return usage();
  launch.archive = fs::path(argv[i]);
  launch.control = testing::control_stream(request, password);

  std::map<std::uint64_t, fs::path> targets;
  std::ofstream file;
  int status = 0;
  launch.on_frame = [&](testing::Received&& received) {
    auto& value = received.msg.value;
    if (const auto* header = std::get_if<proto::EntryHeader>(&value)) {
      if (!quiet)
        fmt::print("{}\t{}\t{}\t{}\n", header->index, kind_name(header->kind),
                   header->size ? fmt::format("{}", *header->size) : "-",
                   std::string(header->path.begin(), header->path.end()));
      if (out_dir && request.op == proto::Op::Extract && header->kind == proto::EntryKind::File) {
        if (auto relative = inside(header->path)) {
          const fs::path target = *out_dir / *relative;
          fs::create_directories(target.parent_path());
          file = std::ofstream(target, std::ios::binary | std::ios::trunc);
        }
      }
    } else if (const auto* data = std::get_if<proto::Msg::Data>(&value)) {
      if (file.is_open()) {
        const auto bytes = data->bytes.bytes();
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      }
    } else if (std::holds_alternative<proto::EntryEnd>(value)) {
      if (file.is_open()) file.close();
    } else if (const auto* error = std::get_if<proto::Msg::EntryError>(&value)) {
      if (file.is_open()) file.close();
      std::fprintf(stderr, "entry %llu: %s\n", static_cast<unsigned long long>(error->error.index.value_or(0)),
                   error->error.detail.c_str());
      status = 1;
    } else if (const auto* fatal = std::get_if<proto::Msg::Fatal>(&value)) {
      std::fprintf(stderr, "fatal: %s\n", fatal->error.detail.c_str());
      status = 1;
    }
  };
  auto outcome = testing::run_helper(launch);
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().c_str());
    return 2;
  }
  if (!outcome->protocol_error.empty()) {
    std::fprintf(stderr, "protocol: %s\n", outcome->protocol_error.c_str());
    return 2;
  }
  std::fputs(outcome->stderr_text.c_str(), stderr);
  if (outcome->exit_status != 0) return 2;
  return status;
}
