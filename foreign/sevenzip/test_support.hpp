#pragma once

// Writing small archives in the tests and reading them back with independent 7z readers:
// 7-Zip's `7zz` and Python's py7zr (Debian's, hence /usr/bin/python3).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foreign/sevenzip/writer.hpp"
#include "sys/test_support.hpp"

namespace foreign::sevenzip::testing {

using Bytes = std::vector<std::uint8_t>;

// The writer's output, kept in memory; it can be told to refuse a given piece.
struct Capture {
  Bytes bytes;
  std::vector<std::size_t> pieces;
  std::optional<std::size_t> refuse_piece;

  Writer::Output output() {
    return [this](std::span<const std::uint8_t> piece) {
      if (refuse_piece && pieces.size() == *refuse_piece) return false;
      pieces.push_back(piece.size());
      bytes.insert(bytes.end(), piece.begin(), piece.end());
      return true;
    };
  }
};

// One entry for the writer, with the content it gets.
struct Item {
  std::string path;
  EntryKind kind = EntryKind::file;
  std::uint32_t permissions = 0644;
  std::string content;  // written in pieces; a file's declared size is content's unless `declared`
  std::optional<std::uint64_t> declared;
  std::string link;
  std::optional<Timestamp> mtime;
};

inline Item file(std::string path, std::string content, std::uint32_t permissions = 0644) {
  Item item;
  item.path = std::move(path);
  item.content = std::move(content);
  item.permissions = permissions;
  return item;
}

inline Item dir(std::string path, std::uint32_t permissions = 0755) {
  Item item;
  item.path = std::move(path);
  item.kind = EntryKind::dir;
  item.permissions = permissions;
  return item;
}

inline Item symlink(std::string path, std::string target) {
  Item item;
  item.path = std::move(path);
  item.kind = EntryKind::symlink;
  item.permissions = 0777;
  item.link = std::move(target);
  return item;
}

inline Item at_time(Item item, std::int64_t seconds, std::uint32_t nanoseconds = 0) {
  item.mtime = Timestamp{seconds, nanoseconds};
  return item;
}

// What an extracted tree holds, by relative path: "<dir>", "-> target" or the file's bytes.
using Tree = std::map<std::string, std::string>;

inline std::string as_text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }
inline std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes the items, content in pieces of `piece` bytes, and checks every call succeeds.
inline void write_items(Writer& writer, const std::vector<Item>& items, std::size_t piece = 7000) {
  for (const Item& item : items) {
    SCOPED_TRACE(item.path);
    Entry entry;
    entry.path = item.path;
    entry.kind = item.kind;
    entry.permissions = item.permissions;
    entry.size = item.declared.value_or(item.content.size());
    entry.link = item.link;
    entry.mtime = item.mtime;
    auto begun = writer.begin_entry(entry);
    ASSERT_TRUE(begun) << begun.error().display();
    for (std::size_t at = 0; at < item.content.size(); at += piece) {
      auto part = as_bytes(item.content).subspan(at, std::min(piece, item.content.size() - at));
      auto taken = writer.write_data(part);
      ASSERT_TRUE(taken) << taken.error().display();
      ASSERT_EQ(*taken, part.size());
    }
    auto finished = writer.finish_entry();
    ASSERT_TRUE(finished) << finished.error().display();
  }
}

// The tree the items should extract to; a file short of its declared size ends in zero bytes.
inline Tree expected_tree(const std::vector<Item>& items) {
  Tree tree;
  for (const Item& item : items) {
    std::string path = item.path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (item.kind == EntryKind::dir) tree[path] = "<dir>";
    else if (item.kind == EntryKind::symlink) tree[path] = "-> " + item.link;
    else tree[path] = item.content + std::string(item.declared.value_or(item.content.size()) - item.content.size(), '\0');
  }
  return tree;
}

inline Tree read_tree(const std::filesystem::path& root) {
  Tree tree;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      tree[rel] = "-> " + std::filesystem::read_symlink(it->path()).generic_string();
    } else if (it->is_directory()) {
      tree[rel] = "<dir>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return tree;
}

// Where two trees differ, by path, without dumping contents.
inline std::string tree_difference(const Tree& actual, const Tree& expected) {
  std::string out;
  auto shown = [](const std::string& value) {
    return value.size() <= 40 ? "'" + value + "'" : std::to_string(value.size()) + " bytes";
  };
  for (const auto& [path, value] : expected) {
    const auto found = actual.find(path);
    if (found == actual.end()) out += "missing " + path + "\n";
    else if (found->second != value) out += "differs " + path + ": " + shown(found->second) + " instead of " + shown(value) + "\n";
  }
  for (const auto& [path, value] : actual) {
    if (expected.count(path) == 0) out += "extra " + path + "\n";
  }
  return out;
}

// The archive as its owner finishes it: the kept start header written over the first 32 bytes.
inline Bytes finished_archive(const Writer& writer, Bytes output) {
  std::array<std::uint8_t, kStartHeaderSize> head{};
  if (writer.get_head(head) == HeadState::ready && output.size() >= head.size())
    std::copy(head.begin(), head.end(), output.begin());
  return output;
}

inline std::filesystem::path save(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline bool have_7zz() { return sys::testing::have_tool("7zz"); }

inline bool have_py7zr() {
  return std::filesystem::exists("/usr/bin/python3") &&
         sys::testing::command_output("/usr/bin/python3 -c 'import py7zr, zstandard' 2>/dev/null").has_value();
}

// What a command printed (standard output and error) and whether it exited with status 0.
struct Ran {
  bool ok = false;
  std::string output;
};

inline Ran run(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.output.append(buffer, got);
  ran.ok = ::pclose(pipe) == 0;
  return ran;
}

// Runs 7zz with UTF-8 names and UTC times.
inline Ran sevenzip(const std::string& arguments) { return run("LC_ALL=C.UTF-8 TZ=UTC 7zz " + arguments); }

// Runs a Python program with Debian's interpreter.
inline Ran python(const std::filesystem::path& folder, const std::string& program, const std::string& arguments) {
  const auto script = folder / "oracle.py";
  std::ofstream(script) << program;
  return run("LC_ALL=C.UTF-8 /usr/bin/python3 " + sys::testing::shell_quote(script.string()) + " " + arguments);
}

// The properties 7zz lists for each path (`7zz l -slt`), by path.
inline std::map<std::string, std::map<std::string, std::string>> listing(const std::string& slt) {
  std::map<std::string, std::map<std::string, std::string>> items;
  const auto start = slt.find("----------\n");
  if (start == std::string::npos) return items;
  std::map<std::string, std::string> current;
  std::size_t at = start + 11;
  auto flush = [&] {
    if (current.count("Path") != 0) items[current["Path"]] = current;
    current.clear();
  };
  while (at < slt.size()) {
    const auto end = slt.find('\n', at);
    const std::string line = slt.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? slt.size() : end + 1;
    if (line.empty()) {
      flush();
      continue;
    }
    const auto eq = line.find(" = ");
    if (eq != std::string::npos) current[line.substr(0, eq)] = line.substr(eq + 3);
  }
  flush();
  return items;
}

}  // namespace foreign::sevenzip::testing
