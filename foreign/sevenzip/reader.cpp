/*
 * Parses the header of a 7z archive into folders and entries, and reads the entries' bytes.
 * Reader::open checks the start header, loads the header it points to and, while that one is
 * itself packed, decodes it and looks again until parse_plain can take it. Parsing runs through
 * Cursor, and the KX_ macros return its first error to the caller; check_layout must accept the
 * pack sizes before packed_of turns them into file offsets. select() opens or keeps a folder
 * decoder and decodes past earlier entries, then read() hands on the chosen entry's bytes and
 * checks their CRC.
 */
#include "foreign/sevenzip/reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "foreign/sevenzip/header.hpp"

namespace foreign::sevenzip {

namespace {

using sys::fail;
using Bytes = std::vector<std::uint8_t>;

// Property ids of the header.
enum : std::uint8_t {
  // Ends a list at several levels: pack info, unpack info, streams info, file properties and the
  // header itself.
  kEnd = 0,
  kHeader = 1,
  kArchiveProperties = 2,
  kAdditionalStreamsInfo = 3,
  kMainStreamsInfo = 4,
  kFilesInfo = 5,
  kPackInfo = 6,
  kUnpackInfo = 7,
  kSubStreamsInfo = 8,
  kSize = 9,
  kCrc = 10,
  kFolder = 11,
  kCodersUnpackSize = 12,
  kNumUnpackStream = 13,
  kEmptyStream = 14,
  kEmptyFile = 15,
  kAnti = 16,
  kName = 17,
  kCTime = 18,
  kATime = 19,
  kMTime = 20,
  kWinAttributes = 21,
  kEncodedHeader = 23,
  kDummy = 25,
};

constexpr std::array<std::uint8_t, 6> kSignature{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// Counts read from the header are bounded before anything is sized by them.
constexpr std::uint64_t kMaxCount = 100'000'000;
// Bounds the coders of a folder and also the streams of one coder, so a folder has at most 64 x 64
// = 4096 inputs and as many outputs.
constexpr std::uint64_t kMaxCoders = 64;
// Applies to the header as stored and to what a packed header decodes to.
constexpr std::uint64_t kMaxHeader = std::uint64_t{1} << 30;
// Four packed layers may be unwrapped; a fifth is treated as damage, so a header that keeps
// unpacking to another cannot loop for ever.
constexpr int kMaxHeaderNesting = 4;

// Built byte by byte, so `p` needs no alignment and the host's byte order does not matter. The
// caller makes sure four bytes are there.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// A cursor over header bytes; every read is checked and a short header is damage.
class Cursor {
 public:
  // The cursor does not own the bytes, and the spans take() returns point into them, so the buffer
  // must outlive both.
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  sys::Result<std::uint8_t, ReadError> byte() {
    if (at_ >= bytes_.size()) return fail(ReadError::damaged());
    return bytes_[at_++];
  }

  sys::Result<std::span<const std::uint8_t>, ReadError> take(std::uint64_t n) {
    // at_ never passes the end, so the subtraction cannot wrap, while `at_ + n` could for a size
    // read from the header.
    if (n > bytes_.size() - at_) return fail(ReadError::damaged());
    auto out = bytes_.subspan(at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return out;
  }

  // Reads a number of one to nine bytes. The leading one bits of the first byte tell how many
  // bytes follow, lowest first, and the bits left in the first byte go on top. For 81 02 the first
  // bit is set, so 02 is read; the next bit is clear, so the remaining 1 moves up by eight bits
  // and the result is 258.
  sys::Result<std::uint64_t, ReadError> number() {
    auto first = byte();
    if (!first) return fail(first.error());
    std::uint8_t mask = 0x80;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((*first & mask) == 0) {
        const std::uint64_t high = *first & (mask - 1u);
        return value | (high << (8 * i));
      }
      auto b = byte();
      if (!b) return fail(b.error());
      value |= static_cast<std::uint64_t>(*b) << (8 * i);
      mask = static_cast<std::uint8_t>(mask >> 1);
    }
    // Reached when the first byte is 0xFF: the eight bytes after it are the whole value.
    return value;
  }

  sys::Result<std::uint64_t, ReadError> count(std::uint64_t max = kMaxCount) {
    auto n = number();
    if (!n) return n;
    // Ties the count to the bytes left, so a short header cannot ask for a huge allocation. With
    // 10 bytes left, 88 passes and 89 is damage.
    if (*n > max || *n > remaining() * 8 + 8) return fail(ReadError::damaged());
    return n;
  }

  sys::Result<std::uint32_t, ReadError> u32() {
    auto b = take(4);
    if (!b) return fail(b.error());
    return le32(b->data());
  }

  sys::Result<std::uint64_t, ReadError> u64() {
    auto b = take(8);
    if (!b) return fail(b.error());
    return le64(b->data());
  }

  [[nodiscard]] std::size_t remaining() const { return bytes_.size() - at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Declares `var` in the enclosing scope or returns the error. It expands to several statements, so
// it needs a braced block around it, not a bare `if`, and `var` must be a new name there.
#define KX_TRY(var, expr)                         \
  auto var##_result = (expr);                     \
  if (!var##_result) return fail(var##_result.error()); \
  auto var = *var##_result

// For results whose value is not wanted. The do-while makes it one statement, so it can stand
// after a case label or in a branch.
#define KX_CHECK(expr)                  \
  do {                                  \
    auto check_result_ = (expr);        \
    if (!check_result_) return fail(check_result_.error()); \
  } while (false)

// Bits come highest first, and the last byte may be partly used: ten bits take two bytes, and a
// first byte of 0xA0 sets items 0 and 2. The vector is sized before any byte is read, so `n` must
// already be bounded.
sys::Result<std::vector<bool>, ReadError> read_bits(Cursor& c, std::uint64_t n) {
  std::vector<bool> bits(static_cast<std::size_t>(n));
  std::uint8_t current = 0;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (i % 8 == 0) {
      KX_TRY(b, c.byte());
      current = b;
    }
    bits[i] = (current & (0x80u >> (i % 8))) != 0;
  }
  return bits;
}

// An "all defined" byte, else a bit vector.
sys::Result<std::vector<bool>, ReadError> read_defined(Cursor& c, std::uint64_t n) {
  KX_TRY(all, c.byte());
  if (all != 0) return std::vector<bool>(static_cast<std::size_t>(n), true);
  return read_bits(c, n);
}

// Both vectors have one element per item; the value is 0 where no digest is defined.
struct Digests {
  std::vector<bool> defined;
  std::vector<std::uint32_t> values;
};

sys::Result<Digests, ReadError> read_digests(Cursor& c, std::uint64_t n) {
  Digests d;
  KX_TRY(defined, read_defined(c, n));
  d.defined = std::move(defined);
  d.values.resize(d.defined.size());
  for (std::size_t i = 0; i < d.values.size(); ++i) {
    // An undefined digest takes no bytes in the header, so reading one here would shift all that
    // follows.
    if (!d.defined[i]) continue;
    KX_TRY(v, c.u32());
    d.values[i] = v;
  }
  return d;
}

sys::Result<void, ReadError> read_pack_info(Cursor& c, Archive& a) {
  KX_TRY(pos, c.number());
  KX_TRY(n, c.count());
  a.pack_pos = pos;
  // Sizes stay zero if no kSize property follows.
  a.pack_sizes.assign(static_cast<std::size_t>(n), 0);
  for (;;) {
    KX_TRY(id, c.byte());
    if (id == kEnd) return {};
    if (id == kSize) {
      for (auto& s : a.pack_sizes) {
        KX_TRY(v, c.number());
        s = v;
      }
    } else if (id == kCrc) {
      // The digests of packed streams are parsed only to move the cursor past them; their values
      // are dropped.
      KX_CHECK(read_digests(c, n));
    } else {
      return fail(ReadError::damaged());
    }
  }
}

// Reads the coders, then the pairs that join one coder's output to another's input, then the
// inputs fed from the archive. Indexes are checked against the totals here, as later code uses
// them to look up streams.
sys::Result<Folder, ReadError> read_folder(Cursor& c) {
  Folder f;
  KX_TRY(n, c.count(kMaxCoders));
  if (n == 0) return fail(ReadError::damaged());
  for (std::uint64_t i = 0; i < n; ++i) {
    KX_TRY(flags, c.byte());
    if ((flags & 0x80) != 0) return fail(ReadError::unsupported("Unsupported 7-Zip coder layout", Status::fatal));
    // The low four bits give the length of the method id, which could reach 15; more than eight
    // bytes would not fit in 64 bits.
    const unsigned id_size = flags & 0x0F;
    if (id_size > 8) return fail(ReadError::damaged());
    FolderCoder coder;
    KX_TRY(id, c.take(id_size));
    // The first byte ends up highest: 03 01 01 becomes 0x030101.
    for (std::uint8_t b : id) coder.id = coder.id << 8 | b;
    if ((flags & 0x10) != 0) {
      KX_TRY(in, c.count(kMaxCoders));
      KX_TRY(out, c.count(kMaxCoders));
      coder.in_streams = static_cast<std::uint32_t>(in);
      coder.out_streams = static_cast<std::uint32_t>(out);
    }
    if ((flags & 0x20) != 0) {
      KX_TRY(size, c.count());
      KX_TRY(props, c.take(size));
      coder.properties.assign(props.begin(), props.end());
    }
    f.coders.push_back(std::move(coder));
  }
  const std::uint32_t total_out = f.total_out();
  const std::uint32_t total_in = f.total_in();
  // All outputs but one, the folder's result, feed an input, so there must be at least total_out -
  // 1 inputs. Testing for zero first keeps that subtraction from wrapping, here and below.
  if (total_out == 0 || total_in < total_out - 1) return fail(ReadError::damaged());
  for (std::uint32_t i = 0; i + 1 < total_out; ++i) {
    KX_TRY(in, c.number());
    KX_TRY(out, c.number());
    if (in >= total_in || out >= total_out) return fail(ReadError::damaged());
    f.bind_pairs.push_back({in, out});
  }
  // Inputs that no pair feeds come from the archive. Two coders with one input and one output each
  // have one pair, which leaves 2 - 1 = 1 packed stream.
  const std::uint32_t packed = total_in - (total_out - 1);
  // A single packed stream is not listed in the header; it is the input that no pair names.
  // Reading an index for it would take a byte of the next folder.
  if (packed == 1) {
    for (std::uint64_t in = 0; in < total_in; ++in) {
      const bool bound = std::any_of(f.bind_pairs.begin(), f.bind_pairs.end(),
                                     [&](const BindPair& p) { return p.in_index == in; });
      if (!bound) {
        f.packed_in.push_back(in);
        break;
      }
    }
    if (f.packed_in.empty()) return fail(ReadError::damaged());
  } else {
    for (std::uint32_t i = 0; i < packed; ++i) {
      KX_TRY(in, c.number());
      if (in >= total_in) return fail(ReadError::damaged());
      f.packed_in.push_back(in);
    }
  }
  return f;
}

sys::Result<void, ReadError> read_unpack_info(Cursor& c, Archive& a) {
  KX_TRY(id, c.byte());
  if (id != kFolder) return fail(ReadError::damaged());
  KX_TRY(n, c.count());
  KX_TRY(external, c.byte());
  // A non-zero byte says the definitions are kept elsewhere, which this reader does not follow.
  if (external != 0) return fail(ReadError::damaged());
  a.folders.clear();
  std::uint64_t first_pack = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    KX_TRY(f, read_folder(c));
    // Folders take packed streams in order. If the first uses one and the second four, the third
    // starts at index 5.
    f.first_pack = first_pack;
    first_pack += f.packed_in.size();
    a.folders.push_back(std::move(f));
  }
  // Checked before any folder's range is used to index pack_sizes.
  if (first_pack > a.pack_sizes.size()) return fail(ReadError::damaged());
  KX_TRY(sizes_id, c.byte());
  if (sizes_id != kCodersUnpackSize) return fail(ReadError::damaged());
  // The sizes come after all the folder definitions, one for each output, so the number to read is
  // known only from the folders parsed above.
  for (Folder& f : a.folders) {
    for (std::uint32_t i = 0; i < f.total_out(); ++i) {
      KX_TRY(v, c.number());
      f.unpack_sizes.push_back(v);
    }
  }
  for (;;) {
    KX_TRY(next, c.byte());
    if (next == kEnd) return {};
    if (next != kCrc) return fail(ReadError::damaged());
    KX_TRY(d, read_digests(c, a.folders.size()));
    for (std::size_t i = 0; i < a.folders.size(); ++i) {
      a.folders[i].has_crc = d.defined[i];
      a.folders[i].crc = d.values[i];
    }
  }
}

// One entry's share of a folder's decoded bytes.
struct Substream {
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
  std::size_t folder = 0;
};

// Splits each folder's output into the streams of its entries. With `present` false nothing is
// read from the cursor, and each folder is a single stream of its whole size.
sys::Result<std::vector<Substream>, ReadError> read_substreams(Cursor& c, const Archive& a, bool present) {
  std::vector<std::uint64_t> counts(a.folders.size(), 1);
  std::uint8_t id = kEnd;
  if (present) {
    KX_TRY(first, c.byte());
    id = first;
    if (id == kNumUnpackStream) {
      for (auto& n : counts) {
        KX_TRY(v, c.count());
        n = v;
      }
      KX_TRY(next, c.byte());
      id = next;
    }
  }
  std::vector<Substream> streams;
  for (std::size_t f = 0; f < a.folders.size(); ++f) {
    const std::uint64_t total = a.folders[f].unpack_size();
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < counts[f]; ++i) {
      Substream s;
      s.folder = f;
      // Sizes are stored for all streams but the last of a folder, which takes the rest: in a
      // folder of 100 bytes with three streams, 30 and 50 leave 20.
      if (i + 1 < counts[f] && id == kSize) {
        KX_TRY(v, c.number());
        s.size = v;
        // Keeps `sum` within `total`, so neither this subtraction nor the one for the last stream
        // can wrap.
        if (v > total - sum) return fail(ReadError::damaged());
        sum += v;
      } else if (i + 1 == counts[f]) {
        s.size = total - sum;
      } else {
        // Several streams without a size list cannot be told apart.
        return fail(ReadError::damaged());
      }
      // The folder's CRC covers its only stream, so the header does not store it again.
      if (counts[f] == 1 && a.folders[f].has_crc) s.crc = a.folders[f].crc;
      streams.push_back(s);
    }
    if (streams.size() > kMaxCount) return fail(ReadError::damaged());
  }
  // The sizes themselves were read in the loop above; this moves on to the property after them.
  if (id == kSize) {
    KX_TRY(next, c.byte());
    id = next;
  }
  while (present && id != kEnd) {
    if (id != kCrc) return fail(ReadError::damaged());
    std::uint64_t unknown = 0;
    // The digest list has places only for streams that did not get a folder's CRC, so `at` below
    // advances over those alone. If the first of three streams has one, the list holds two.
    for (const auto& s : streams)
      if (!s.crc) ++unknown;
    KX_TRY(d, read_digests(c, unknown));
    std::size_t at = 0;
    for (auto& s : streams) {
      if (s.crc) continue;
      if (d.defined[at]) s.crc = d.values[at];
      ++at;
    }
    KX_TRY(next, c.byte());
    id = next;
  }
  return streams;
}

// Pack, unpack and substreams info, each optional, up to kEnd.
sys::Result<std::vector<Substream>, ReadError> read_streams_info(Cursor& c, Archive& a) {
  KX_TRY(id0, c.byte());
  std::uint8_t id = id0;
  if (id == kPackInfo) {
    KX_CHECK(read_pack_info(c, a));
    KX_TRY(next, c.byte());
    id = next;
  }
  if (id == kUnpackInfo) {
    KX_CHECK(read_unpack_info(c, a));
    KX_TRY(next, c.byte());
    id = next;
  }
  std::vector<Substream> streams;
  if (id == kSubStreamsInfo) {
    KX_TRY(s, read_substreams(c, a, true));
    streams = std::move(s);
    KX_TRY(next, c.byte());
    id = next;
  } else {
    // Without this section the streams still have to be made, one per folder, for entries to be
    // matched with.
    KX_TRY(s, read_substreams(c, a, false));
    streams = std::move(s);
  }
  if (id != kEnd) return fail(ReadError::damaged());
  return streams;
}

// One reader for the three time properties; `field` picks the member to fill. Entries without a
// defined time keep an empty optional.
sys::Result<void, ReadError> read_times(Cursor& c, std::vector<ReadEntry>& entries,
                                        std::optional<std::uint64_t> ReadEntry::*field) {
  KX_TRY(defined, read_defined(c, entries.size()));
  KX_TRY(external, c.byte());
  if (external != 0) return fail(ReadError::damaged());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!defined[i]) continue;
    KX_TRY(v, c.u64());
    entries[i].*field = v;
  }
  return {};
}

sys::Result<void, ReadError> read_files_info(Cursor& c, Archive& a, const std::vector<Substream>& streams) {
  KX_TRY(n, c.count());
  auto& entries = a.entries;
  entries.assign(static_cast<std::size_t>(n), ReadEntry{});
  // An archive without the kEmptyStream property has data for all its entries.
  std::vector<bool> empty_stream(entries.size(), false);
  std::vector<bool> empty_file;
  std::vector<bool> anti;
  for (;;) {
    KX_TRY(id, c.byte());
    if (id == kEnd) break;
    KX_TRY(size, c.number());
    KX_TRY(body, c.take(size));
    // Each property is parsed by a cursor of its own over exactly `size` bytes. One that is
    // unknown or not read to its end cannot shift the next, and a short one fails inside its own
    // body.
    Cursor p(body);
    // kEmptyFile and kAnti hold a bit only for each entry without data, so their length depends on
    // the kEmptyStream property having been read before them.
    std::size_t empties = static_cast<std::size_t>(std::count(empty_stream.begin(), empty_stream.end(), true));
    switch (id) {
      case kEmptyStream: {
        KX_TRY(bits, read_bits(p, entries.size()));
        empty_stream = std::move(bits);
        break;
      }
      case kEmptyFile: {
        KX_TRY(bits, read_bits(p, empties));
        empty_file = std::move(bits);
        break;
      }
      case kAnti: {
        KX_TRY(bits, read_bits(p, empties));
        anti = std::move(bits);
        break;
      }
      case kName: {
        KX_TRY(external, p.byte());
        if (external != 0) return fail(ReadError::damaged());
        for (ReadEntry& e : entries) {
          for (;;) {
            KX_TRY(unit, p.take(2));
            // Names are 16-bit units, low byte first, and each name ends with a zero unit.
            const auto ch = static_cast<char16_t>(unit[0] | unit[1] << 8);
            if (ch == 0) break;
            e.name.push_back(ch);
          }
        }
        break;
      }
      case kCTime: KX_CHECK(read_times(p, entries, &ReadEntry::ctime)); break;
      case kATime: KX_CHECK(read_times(p, entries, &ReadEntry::atime)); break;
      case kMTime: KX_CHECK(read_times(p, entries, &ReadEntry::mtime)); break;
      case kWinAttributes: {
        KX_TRY(defined, read_defined(p, entries.size()));
        KX_TRY(external, p.byte());
        if (external != 0) return fail(ReadError::damaged());
        for (std::size_t i = 0; i < entries.size(); ++i) {
          if (!defined[i]) continue;
          KX_TRY(v, p.u32());
          entries[i].attributes = v;
        }
        break;
      }
      default:
        break;  // kDummy and properties this reader has no use for
    }
  }
  // Two counters run beside the entry index, one over streams and one over empty entries. For
  // entries with data, without, and with data, the first takes stream 0, the second uses bit 0 of
  // the empty-entry vectors and the third takes stream 1.
  std::size_t stream = 0;
  std::size_t empty = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ReadEntry& e = entries[i];
    if (empty_stream[i]) {
      const bool is_file = empty < empty_file.size() && empty_file[empty];
      e.is_anti = empty < anti.size() && anti[empty];
      ++empty;
      // An entry without data is a directory unless its kEmptyFile bit is set; the vector may be
      // missing or short, which counts as not set.
      e.is_dir = !is_file;
      continue;
    }
    // There are more entries with data than streams in the folders.
    if (stream >= streams.size()) return fail(ReadError::damaged());
    e.has_stream = true;
    e.size = streams[stream].size;
    e.crc = streams[stream].crc;
    e.folder = streams[stream].folder;
    ++stream;
  }
  // The directory attribute can turn an empty file into a directory, but never an entry that has
  // data.
  for (ReadEntry& e : entries)
    if (e.attributes && (*e.attributes & kAttributeDirectory) != 0 && !e.has_stream) e.is_dir = true;
  return {};
}

// Gives the file offsets of a folder's packed streams, which lie one after another behind the
// start header and pack_pos. With a 32-byte start header, pack_pos 0 and sizes 100 and 50, the
// second stream starts at 132. The indexes are not checked here, so check_layout must have passed.
std::vector<PackedStream> packed_of(const Archive& a, const Folder& f) {
  std::vector<PackedStream> out;
  std::uint64_t offset = kStartHeaderSize + a.pack_pos;
  for (std::size_t i = 0; i < f.first_pack; ++i) offset += a.pack_sizes[i];
  for (std::size_t i = 0; i < f.packed_in.size(); ++i) {
    const std::uint64_t size = a.pack_sizes[f.first_pack + i];
    out.push_back({offset, size});
    offset += size;
  }
  return out;
}

sys::Result<void, ReadError> check_layout(const Archive& a, std::uint64_t archive_size) {
  std::uint64_t end = kStartHeaderSize;
  if (a.pack_pos > archive_size) return fail(ReadError::damaged());
  end += a.pack_pos;
  for (std::uint64_t s : a.pack_sizes) {
    // `s` is compared alone first, so that `end + s` cannot wrap for a huge size.
    if (s > archive_size || end + s > archive_size) return fail(ReadError::damaged());
    end += s;
  }
  for (const Folder& f : a.folders) {
    if (f.unpack_sizes.size() != f.total_out() || !f.main_out()) return fail(ReadError::damaged());
    if (f.first_pack + f.packed_in.size() > a.pack_sizes.size()) return fail(ReadError::damaged());
  }
  return {};
}

// Expects the kHeader byte to be consumed already. Sections are optional but must come in this
// order, as each `if` looks only at the id that the one before it left.
sys::Result<Archive, ReadError> parse_plain(Cursor& c, std::uint64_t archive_size) {
  Archive a;
  KX_TRY(id0, c.byte());
  std::uint8_t id = id0;
  if (id == kArchiveProperties) {
    // Archive properties are pairs of type and size, skipped unread up to type 0.
    for (;;) {
      KX_TRY(type, c.number());
      if (type == 0) break;
      KX_TRY(size, c.number());
      KX_CHECK(c.take(size));
    }
    KX_TRY(next, c.byte());
    id = next;
  }
  if (id == kAdditionalStreamsInfo) return fail(ReadError::unsupported("Unsupported 7-Zip header", Status::fatal));
  std::vector<Substream> streams;
  if (id == kMainStreamsInfo) {
    KX_TRY(s, read_streams_info(c, a));
    streams = std::move(s);
    KX_TRY(next, c.byte());
    id = next;
  }
  if (id == kFilesInfo) {
    KX_CHECK(read_files_info(c, a, streams));
    KX_TRY(next, c.byte());
    // Streams that no entry claims are damage; an archive with neither streams nor files is
    // accepted.
    id = next;
  } else if (!streams.empty()) {
    return fail(ReadError::damaged());
  }
  if (id != kEnd) return fail(ReadError::damaged());
  KX_CHECK(check_layout(a, archive_size));
  // Encryption only marks the entries and the archive, so the parse still succeeds and the entries
  // can be listed.
  for (ReadEntry& e : a.entries)
    if (e.folder)
      for (const FolderCoder& coder : a.folders[*e.folder].coders)
        if (method::is_encryption(coder.id)) e.encrypted = a.has_encrypted = true;
  return a;
}

}  // namespace

std::uint32_t ReadEntry::mode() const {
  // With the Unix extension bit set, the upper half of the attributes is a Unix mode: 0x81A4 there
  // is 0100644. An upper half of zero is ignored and the mode is made up from the other
  // attributes.
  if (attributes && (*attributes & kAttributeUnixExtension) != 0 && (*attributes >> 16) != 0) {
    std::uint32_t m = *attributes >> 16;
    // A mode with permission bits but no file type gets its type from is_dir.
    if ((m & 0170000) == 0) m |= is_dir ? 0040000 : 0100000;
    return m;
  }
  const bool read_only = attributes && (*attributes & kAttributeReadOnly) != 0;
  if (is_dir) return 0040000 | (read_only ? 0555u : 0777u);
  return 0100000 | (read_only ? 0444u : 0666u);
}

// Only a stored Unix mode can make this true, since the made-up modes are directories or regular
// files.
bool ReadEntry::is_symlink() const { return (mode() & 0170000) == 0120000; }

sys::Result<Archive, ReadError> parse_header(std::span<const std::uint8_t> header) {
  Cursor c(header);
  KX_TRY(id, c.byte());
  if (id != kHeader) return fail(ReadError::damaged());
  // The archive's size is not known here. A quarter of the 64-bit range accepts any realistic
  // layout while leaving the sums in check_layout room not to wrap.
  return parse_plain(c, UINT64_MAX / 4);
}

sys::Result<Reader, ReadError> Reader::open(ReadAt read_at, std::uint64_t size) {
  std::array<std::uint8_t, kStartHeaderSize> start{};
  if (size < start.size() || !read_at(0, start)) return fail(ReadError::damaged("Truncated 7-Zip file data"));
  if (!std::equal(kSignature.begin(), kSignature.end(), start.begin()))
    return fail(ReadError::damaged("Not 7-Zip archive file"));
  // The CRC at byte 8 covers the 20 bytes from byte 12: the next header's offset, its size and its
  // CRC. None of them is used before this matches.
  if (crc32(0, std::span<const std::uint8_t>(start).subspan(12, 20)) != le32(start.data() + 8))
    return fail(ReadError::damaged("Damaged 7-Zip archive"));
  const std::uint64_t next_offset = le64(start.data() + 12);
  const std::uint64_t next_size = le64(start.data() + 20);
  const std::uint32_t next_crc = le32(start.data() + 28);
  if (next_size == 0) return Reader(std::move(read_at), Archive{});  // an empty archive
  // The order of the tests keeps the arithmetic in range: `next_offset` is bounded before it is
  // added to, and `next_size` before it is subtracted from `size`. The allocation below relies on
  // the kMaxHeader limit.
  if (next_offset > size || next_size > kMaxHeader || next_size > size - kStartHeaderSize ||
      kStartHeaderSize + next_offset > size - next_size)
    return fail(ReadError::damaged("Truncated 7-Zip file data"));
  Bytes header(static_cast<std::size_t>(next_size));
  if (!read_at(kStartHeaderSize + next_offset, header)) return fail(ReadError::damaged("Truncated 7-Zip file data"));
  if (crc32(0, header) != next_crc) return fail(ReadError::damaged("Damaged 7-Zip archive"));

  // Each pass either finds a plain header and returns, or decodes a packed one into `header` for
  // the next pass.
  for (int nesting = 0;; ++nesting) {
    Cursor c(header);
    KX_TRY(id, c.byte());
    if (id == kHeader) {
      KX_TRY(archive, parse_plain(c, size));
      return Reader(std::move(read_at), std::move(archive));
    }
    if (id != kEncodedHeader || nesting == kMaxHeaderNesting) return fail(ReadError::damaged());
    Archive packed;
    KX_TRY(streams, read_streams_info(c, packed));
    // Must come before packed_of, which indexes pack_sizes without checks.
    KX_CHECK(check_layout(packed, size));
    if (packed.folders.empty()) return fail(ReadError::damaged());
    // Only the first folder is decoded as the header.
    const Folder& folder = packed.folders[0];
    for (const FolderCoder& coder : folder.coders)
      if (method::is_encryption(coder.id))
        return fail(ReadError{ReadError::Kind::encrypted, "The archive header is encrypted, but currently not supported",
                              Status::fatal});
    auto decoded = decode_whole(folder, packed_of(packed, folder), read_at, kMaxHeader);
    if (!decoded) {
      ReadError e = decoded.error();
      // Without its header nothing in the archive can be read, so even an unsupported method,
      // fatal or not elsewhere, ends the open here.
      e.result = Status::fatal;
      return fail(e);
    }
    if (folder.has_crc && crc32(0, *decoded) != folder.crc) return fail(ReadError::damaged());
    // This frees the bytes the cursor points into, so `c` must not be used after it; the next pass
    // makes a new one.
    header = std::move(*decoded);
  }
}

sys::Result<void, ReadError> Reader::open_folder(std::size_t folder) {
  // The old decoder goes first, so a failed open leaves neither a decoder nor a folder number.
  // next_stream_ is left for the caller to set.
  decoder_.reset();
  folder_.reset();
  const Folder& f = archive_.folders[folder];
  auto decoder = FolderDecoder::open(f, packed_of(archive_, f), read_at_, threads_);
  if (!decoder) return fail(decoder.error());
  decoder_ = std::move(*decoder);
  folder_ = folder;
  return {};
}

// A folder decodes only forwards, so bytes that are not wanted are decoded into a scratch buffer
// and dropped.
sys::Result<void, ReadError> Reader::skip(std::uint64_t bytes) {
  std::array<std::uint8_t, 16384> sink{};
  while (bytes > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, sink.size()));
    KX_TRY(got, decoder_->read(std::span<std::uint8_t>(sink).first(n)));
    // The decoder ended before the sizes in the header were used up.
    if (got == 0) return fail(ReadError::damaged("Truncated 7-Zip file body"));
    bytes -= got;
  }
  return {};
}

sys::Result<void, ReadError> Reader::select(std::size_t index) {
  // Cleared first, so after a failed select() read() reports that no entry is selected.
  current_.reset();
  left_ = 0;
  crc_ = 0;
  if (index >= archive_.entries.size()) return fail(ReadError::unsupported("No such entry", Status::failed));
  const ReadEntry& e = archive_.entries[index];
  // There is nothing to decode, so the folder decoder is left as it is, and read() gives 0 at
  // once.
  if (!e.has_stream) {
    current_ = index;
    return {};
  }
  const std::size_t folder = *e.folder;
  // The folder's streams come in entry order; a decoder already past this entry starts over.
  const bool continuing = folder_ == folder && decoder_ && next_stream_ && *next_stream_ <= index;
  if (!continuing) {
    // Finds the folder's first entry, where a new decoder stands. Starting there avoids counting
    // entries of other folders.
    std::size_t from = 0;
    while (from < index && archive_.entries[from].folder != folder) ++from;
    auto opened = open_folder(folder);
    if (!opened) {
      decoder_.reset();
      folder_.reset();
      return fail(opened.error());
    }
    next_stream_ = from;
  }
  for (std::size_t i = *next_stream_; i < index; ++i) {
    const ReadEntry& before = archive_.entries[i];
    // Directories, empty files and entries of other folders take no bytes of this folder's output.
    if (!before.has_stream || before.folder != folder) continue;
    auto skipped = skip(before.size);
    if (!skipped) {
      decoder_.reset();
      folder_.reset();
      return fail(skipped.error());
    }
  }
  next_stream_ = index + 1;
  current_ = index;
  left_ = e.size;
  return {};
}

sys::Result<std::size_t, ReadError> Reader::read(std::span<std::uint8_t> out) {
  if (!current_) return fail(ReadError::unsupported("No entry selected", Status::failed));
  const ReadEntry& e = archive_.entries[*current_];
  if (left_ == 0 || out.empty()) return 0;
  // A failed read drops the decoder but leaves the entry selected, so further calls end here with
  // an error until select() is called again.
  if (!decoder_) return fail(ReadError::damaged());
  // Held to what is left of the entry, because the decoder would run on into the next entry of the
  // folder.
  const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
  auto got = decoder_->read(out.first(room));
  if (!got) {
    decoder_.reset();
    folder_.reset();
    return fail(got.error());
  }
  if (*got == 0) {
    decoder_.reset();
    folder_.reset();
    return fail(ReadError::damaged("Truncated 7-Zip file body"));
  }
  // The CRC is carried from call to call, so its result does not depend on how the caller divides
  // the reads.
  crc_ = crc32(crc_, out.first(*got));
  left_ -= *got;
  // Compared once, with the piece that completes the entry. On a mismatch the caller gets an error
  // instead of a count, although that piece is already in `out`. An entry without a stored CRC is
  // not checked.
  if (left_ == 0 && e.crc && crc_ != *e.crc) return fail(ReadError::damaged("CRC error"));
  return *got;
}

}  // namespace foreign::sevenzip
