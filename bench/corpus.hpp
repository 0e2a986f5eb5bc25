#pragma once

// The benchmarks' test data, generated the same way on every run so that figures of different
// runs and of the comparison scripts are of the same bytes: one byte stream of text with
// stretches of random bytes, and a mixed folder of files (documents, program binaries,
// already compressed files, random bytes and many small text files).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kx_bench {

using ByteVec = std::vector<std::uint8_t>;

// The corpus size in bytes: KX_BENCH_CORPUS_MB MiB when set, else `default_mib` MiB.
inline std::uint64_t corpus_bytes_from_env(std::uint64_t default_mib) {
  const char* mib = std::getenv("KX_BENCH_CORPUS_MB");
  const std::uint64_t size = mib != nullptr ? std::strtoull(mib, nullptr, 10) : default_mib;
  return std::max<std::uint64_t>(size, 1) << 20;
}

// Prose and source code over a small vocabulary.
inline ByteVec text_bytes(std::mt19937_64& rng, std::size_t size) {
  static const std::vector<std::string> words = {
      "archive ", "chunk ", "index ", "entry ", "volume ", "recovery ", "стиснення ", "return ", "0x7F, ",
      "{\"key\": 1}, ", "\n    ", "std::uint64_t ", "if (!result) ", "// ", "the ", "of ", "and "};
  ByteVec out;
  out.reserve(size);
  while (out.size() < size) {
    const auto& word = words[rng() % words.size()];
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(size);
  return out;
}

// Machine-code-like bytes: a few instruction shapes with random operands.
inline ByteVec binary_bytes(std::mt19937_64& rng, std::size_t size) {
  static const std::vector<ByteVec> shapes = {
      {0x48, 0x8B, 0x45}, {0xE8}, {0x48, 0x89, 0xC7}, {0x0F, 0x1F, 0x44, 0x00, 0x00}, {0xC3}, {0x55, 0x48, 0x89, 0xE5}};
  ByteVec out;
  out.reserve(size);
  while (out.size() < size) {
    const auto& shape = shapes[rng() % shapes.size()];
    out.insert(out.end(), shape.begin(), shape.end());
    for (std::uint64_t k = rng() % 5; k > 0; --k) out.push_back(static_cast<std::uint8_t>(rng()));
  }
  out.resize(size);
  return out;
}

inline ByteVec random_bytes(std::mt19937_64& rng, std::size_t size) {
  ByteVec out(size);
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t word = rng();
    for (std::size_t k = 0; k < 8; ++k) out[at + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  for (; at < size; ++at) out[at] = static_cast<std::uint8_t>(rng());
  return out;
}

// Random bytes behind a signature, as already compressed files look.
inline ByteVec signed_random(std::mt19937_64& rng, std::size_t size, const ByteVec& signature) {
  ByteVec out = random_bytes(rng, std::max(size, signature.size()));
  std::copy(signature.begin(), signature.end(), out.begin());
  return out;
}

// One stream of text in 512-word runs, one run in eight replaced by 4 KiB of random bytes.
inline ByteVec mixed_stream(std::size_t size) {
  ByteVec out;
  out.reserve(size + 8192);
  std::mt19937 rng(42);
  const std::vector<std::string> words = {"archive ", "chunk ", "index ", "entry ", "volume ",
                                          "recovery ", "стиснення ", "0x7F ", "\n", "{\"k\": 1}, "};
  while (out.size() < size) {
    if (rng() % 8 == 0) {
      for (int k = 0; k < 4096; ++k) out.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      for (int k = 0; k < 512; ++k) {
        const std::string& w = words[rng() % words.size()];
        out.insert(out.end(), w.begin(), w.end());
      }
    }
  }
  out.resize(size);
  return out;
}

struct CorpusFile {
  std::string path;  // relative, '/'-separated; the first part may be a folder
  ByteVec bytes;
  // Set: a symbolic link to this target (relative to the link's folder) instead of a file.
  std::string link{};
};

// About `total` bytes of files: by bytes 35 % documents, 25 % program binaries, 15 % gzip
// files, 15 % random bytes (named as data, so the compressor meets them) and 10 % small text
// files of up to 5 KiB (39,000 of them in 1 GiB), half in folders of 1000 and half in folders of
// a few files with a symbolic link each. Large files are 4 KiB to 8 MiB long.
inline std::vector<CorpusFile> mixed_files(std::uint64_t total) {
  std::mt19937_64 rng(20261214);
  std::vector<CorpusFile> files;
  const std::uint64_t small_total = total / 10;
  std::uint64_t made = 0;
  for (std::size_t n = 0; made < total - small_total; ++n) {
    const std::size_t size = std::min<std::uint64_t>(4096 + rng() % (8U << 20), total - small_total - made);
    const std::string id = std::to_string(n);
    switch (n % 20) {
      case 0: case 1: case 2: case 3: case 4: case 5: case 6:
        files.push_back({"doc" + id + ".txt", text_bytes(rng, size)});
        break;
      case 7: case 8: case 9: case 10: case 11:
        files.push_back({"prog" + id + ".bin", binary_bytes(rng, size)});
        break;
      case 12: case 13: case 14:
        files.push_back({"pack" + id + ".gz", signed_random(rng, size, {0x1F, 0x8B, 0x08, 0x00})});
        break;
      default:
        files.push_back({"data" + id + ".dat", random_bytes(rng, size)});
        break;
    }
    made += size;
  }
  // Half the small files in folders of 1000, half as real trees hold them: folders of 1 to 8
  // files, 16 to a parent folder, each with a symbolic link to one of its files beside them.
  std::uint64_t small_made = 0;
  std::size_t in_folder = 0;
  std::size_t folder = 0;
  std::size_t folder_size = 0;
  for (std::size_t n = 0; small_made < small_total; ++n) {
    const std::size_t size = std::min<std::uint64_t>(1 + rng() % 5200, small_total - small_made);
    const std::string name = "note" + std::to_string(n) + ".txt";
    if (small_made < small_total / 2) {
      files.push_back({"small" + std::to_string(n / 1000) + "/" + name, text_bytes(rng, size)});
    } else {
      if (in_folder == folder_size) {
        ++folder;
        in_folder = 0;
        folder_size = 1 + rng() % 8;
      }
      const std::string dir = "tree" + std::to_string(folder / 16) + "/f" + std::to_string(folder) + "/";
      files.push_back({dir + name, text_bytes(rng, size)});
      if (in_folder == 0) files.push_back({dir + "latest", {}, name});
      ++in_folder;
    }
    small_made += size;
  }
  return files;
}

// `count` small files of 1 to 16 KiB in folders of 500, by count half text, three tenths
// program binaries and a fifth random bytes: the many-small-files case (32,768 files, about
// 270 MB, by default).
inline std::vector<CorpusFile> small_files(std::size_t count) {
  std::mt19937_64 rng(20260115);
  std::vector<CorpusFile> files;
  files.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t size = 1024 + rng() % (15 * 1024 + 1);
    const std::string path = "s" + std::to_string(n / 500) + "/f" + std::to_string(n);
    switch (n % 10) {
      case 0: case 1: case 2: case 3: case 4:
        files.push_back({path + ".txt", text_bytes(rng, size)});
        break;
      case 5: case 6: case 7:
        files.push_back({path + ".o", binary_bytes(rng, size)});
        break;
      default:
        files.push_back({path + ".dat", random_bytes(rng, size)});
        break;
    }
  }
  return files;
}

// The mixed corpus laid out by kind, one folder each (text, binaries, compressed, random and
// small), so that a comparison can be made per folder as well as over the whole.
inline std::vector<CorpusFile> mixed_by_kind(std::uint64_t total) {
  std::vector<CorpusFile> files = mixed_files(total);
  for (auto& file : files) {
    const auto& p = file.path;
    const char* folder = p.rfind("small", 0) == 0  ? "small/"
                         : p.rfind("tree", 0) == 0 ? "small/"
                         : p.rfind("doc", 0) == 0  ? "text/"
                         : p.rfind("prog", 0) == 0 ? "binaries/"
                         : p.rfind("pack", 0) == 0 ? "compressed/"
                                                   : "random/";
    file.path = folder + p;
  }
  return files;
}

inline std::uint64_t total_bytes(const std::vector<CorpusFile>& files) {
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.bytes.size();
  return total;
}

// Stores the files under `dir`, folders included, for programs that read a folder.
inline bool write_files(const std::filesystem::path& dir, const std::vector<CorpusFile>& files) {
  for (const auto& file : files) {
    const auto path = dir / file.path;
    std::filesystem::create_directories(path.parent_path());
    if (!file.link.empty()) {
      std::error_code error;
      std::filesystem::create_symlink(file.link, path, error);
      if (error) return false;
      continue;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace kx_bench
