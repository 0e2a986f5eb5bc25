#pragma once

// .xz streams for the tests: made by the `xz` tool, or built here field by field when a test
// needs a stream `xz` will not write (any check id, no blocks, an index that lies, odd block
// headers). Built blocks hold LZMA2 stored chunks, so their data is the plain bytes themselves.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "clean-codecs/test_support.hpp"
#include "clean-codecs/xz/crc.hpp"
#include "clean-codecs/xz/decoder.hpp"
#include "core-crypto/sodium.hpp"
#include "sys/test_support.hpp"

namespace clean_codecs::testing {

// Words, runs and a little noise: compresses like text, deterministic for a seed.
inline Bytes sample_plain(std::size_t size, std::uint32_t seed = 1) {
  Bytes out;
  out.reserve(size);
  std::uint32_t x = seed * 2654435761u + 1;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  while (out.size() < size) {
    const std::uint32_t r = next();
    if (r % 50 == 0) {
      out.insert(out.end(), 1 + r % 300, static_cast<std::uint8_t>(r >> 8));
    } else if (r % 7 == 0) {
      out.push_back(static_cast<std::uint8_t>(r >> 16));
    } else {
      for (std::uint32_t i = 0, n = 2 + r % 7; i < n; ++i) out.push_back(static_cast<std::uint8_t>('a' + (r >> (3 * i)) % 11));
      out.push_back(' ');
    }
  }
  out.resize(size);
  return out;
}

inline bool have_xz() { return sys::testing::have_tool("xz"); }

// `plain` through `xz -c <args>`; nothing when the tool fails.
inline std::optional<Bytes> xz_compress(const Bytes& plain, const std::string& args) {
  sys::testing::TempDir dir;
  {
    std::ofstream out(dir / "plain", std::ios::binary);
    out.write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
  }
  const std::string cmd = "xz -c " + args + " " + sys::testing::shell_quote((dir / "plain").string()) + " > " +
                          sys::testing::shell_quote((dir / "packed").string());
  if (!sys::testing::command_output(cmd)) return std::nullopt;
  return read_file(dir / "packed");
}

inline void put_le(Bytes& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put_vli(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

inline Bytes stream_header(std::uint8_t check_id) {
  Bytes h{0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x00, check_id};
  put_le(h, xz::crc32(InBytes(h.data() + 6, 2)), 4);
  return h;
}

// A block header around `body` (flags byte onwards, without size byte, padding and CRC).
inline Bytes block_header(const Bytes& body) {
  Bytes h{0};
  h.insert(h.end(), body.begin(), body.end());
  while ((h.size() + 4) % 4 != 0) h.push_back(0);
  h[0] = static_cast<std::uint8_t>((h.size() + 4) / 4 - 1);
  put_le(h, xz::crc32(h), 4);
  return h;
}

// LZMA2 stored chunks holding `plain`, then the end byte.
inline Bytes lzma2_stored(const Bytes& plain) {
  Bytes out;
  for (std::size_t pos = 0; pos < plain.size();) {
    const std::size_t n = std::min<std::size_t>(plain.size() - pos, 65536);
    out.push_back(pos == 0 ? 0x01 : 0x02);
    out.push_back(static_cast<std::uint8_t>((n - 1) >> 8));
    out.push_back(static_cast<std::uint8_t>(n - 1));
    out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(pos), plain.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  }
  out.push_back(0x00);
  return out;
}

// Check sizes by id as the format publishes them, written out rather than computed.
inline constexpr std::size_t kPublishedCheckSize[16] = {0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64};

inline Bytes check_value(std::uint8_t id, const Bytes& plain) {
  Bytes out;
  switch (xz::check_kind(id)) {
    case xz::CheckKind::None: break;
    case xz::CheckKind::Crc32: put_le(out, xz::crc32(plain), 4); break;
    case xz::CheckKind::Crc64: put_le(out, xz::crc64(plain), 8); break;
    case xz::CheckKind::Sha256: {
      auto h = core_crypto::sodium::Sha256::create();
      const auto d = h->update(plain).finalize();
      out.assign(d.begin(), d.end());
      break;
    }
    case xz::CheckKind::Unsupported:
      // Never verified: bytes that no check of that size would give.
      out.assign(kPublishedCheckSize[id], 0xA5);
      break;
  }
  return out;
}

struct BuiltStream {
  std::uint8_t check_id = 1;
  std::vector<Bytes> blocks;  // the plain data of each block
  std::uint8_t dict_prop = 0;  // LZMA2 dictionary property byte (0: 4 KiB)
  Bytes extra_filter;          // filter flags placed before LZMA2's in the block header
  bool delta = false;          // a delta filter of distance 1 before LZMA2, data stored encoded
  bool declare_sizes = false;  // compressed and uncompressed sizes in the block headers
  int extra_index_records = 0;
  std::int64_t index_size_delta = 0;  // added to the uncompressed size of the first index record
};

inline Bytes build(const BuiltStream& s);

// A stream of `blocks` with check `check_id`, after `tweak` has changed the other fields.
template <class Tweak>
Bytes build(std::uint8_t check_id, std::vector<Bytes> blocks, Tweak&& tweak) {
  BuiltStream s;
  s.check_id = check_id;
  s.blocks = std::move(blocks);
  tweak(s);
  return build(s);
}

inline Bytes build(std::uint8_t check_id, std::vector<Bytes> blocks) {
  return build(check_id, std::move(blocks), [](BuiltStream&) {});
}

inline Bytes build(const BuiltStream& s) {
  Bytes out = stream_header(s.check_id);
  Bytes index{0x00};
  put_vli(index, s.blocks.size() + static_cast<std::size_t>(s.extra_index_records));
  bool first = true;
  for (const Bytes& plain : s.blocks) {
    Bytes stored = plain;
    for (std::size_t i = stored.size(); s.delta && i-- > 1;) stored[i] = static_cast<std::uint8_t>(stored[i] - stored[i - 1]);
    const Bytes data = lzma2_stored(stored);
    Bytes body{static_cast<std::uint8_t>(s.extra_filter.empty() && !s.delta ? 0x00 : 0x01)};
    if (s.declare_sizes) {
      body[0] |= 0xC0;
      put_vli(body, data.size());
      put_vli(body, plain.size());
    }
    body.insert(body.end(), s.extra_filter.begin(), s.extra_filter.end());
    if (s.delta) body.insert(body.end(), {0x03, 0x01, 0x00});
    body.insert(body.end(), {0x21, 0x01, s.dict_prop});
    const Bytes header = block_header(body);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), data.begin(), data.end());
    while (out.size() % 4 != 0) out.push_back(0);
    const Bytes check = check_value(s.check_id, plain);
    out.insert(out.end(), check.begin(), check.end());
    put_vli(index, header.size() + data.size() + check.size());
    put_vli(index, static_cast<std::uint64_t>(static_cast<std::int64_t>(plain.size()) + (first ? s.index_size_delta : 0)));
    first = false;
  }
  for (int i = 0; i < s.extra_index_records; ++i) {
    put_vli(index, 100);
    put_vli(index, 50);
  }
  while (index.size() % 4 != 0) index.push_back(0);
  put_le(index, xz::crc32(index), 4);
  out.insert(out.end(), index.begin(), index.end());
  Bytes footer;
  put_le(footer, index.size() / 4 - 1, 4);
  footer.insert(footer.end(), {0x00, s.check_id});
  Bytes full;
  put_le(full, xz::crc32(footer), 4);
  full.insert(full.end(), footer.begin(), footer.end());
  full.insert(full.end(), {'Y', 'Z'});
  out.insert(out.end(), full.begin(), full.end());
  return out;
}

}  // namespace clean_codecs::testing
