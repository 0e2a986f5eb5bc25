/*
 * Turns a recovery geometry into a run of tag, length and value records closed by a hash record,
 * and turns such bytes back into a checked geometry. Encoding walks the configured tag list, finds
 * each value and width by field name, and hashes the records written so far. Decoding parses
 * records up to the check record, compares the hash, and only then interprets the collected
 * values. Tags, widths and the hash all come from the configuration, so both directions need
 * matching ones.
 */
#include "core-recovery/header.hpp"

#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core-format/tlv.hpp"

namespace core_recovery {
namespace {

using core_format::tlv::put_varint;
using core_format::tlv::varint_length;

// The varint at `pos`, no longer than the format allows; advances pos on success.
std::optional<std::uint64_t> read_varint(std::span<const std::uint8_t> b, std::size_t& pos, std::uint64_t max_len) {
  // A failed read leaves pos where it was. pos may equal b.size(), which gives an empty subspan,
  // but must never exceed it.
  const auto read = core_format::tlv::read_varint(b.subspan(pos), static_cast<std::size_t>(max_len));
  if (!read) return std::nullopt;
  pos += read->length;
  return read->value;
}

// Timing must not tell how much of a stored check matched.
bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  // ORing every XOR difference keeps the loop running to the end wherever the first mismatch lies;
  // one differing bit leaves diff nonzero.
  for (std::size_t i = 0; i < a.size(); ++i) diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

struct ValueField {
  std::string_view name;
  FieldSpec spec;
};

// The order here is also the order of the values array in decode and of the names it is unpacked
// into, so all of them must change together.
std::array<ValueField, 6> value_fields(const RecConfig& c) {
  return {{{"block_size", c.fields.block_size},
           {"data_blocks", c.fields.data_blocks},
           {"stripe_data", c.fields.stripe_data},
           {"stripe_parity", c.fields.stripe_parity},
           {"rs_variant", c.fields.rs_variant},
           {"covered_len", c.fields.covered_len}}};
}

// rs_variant comes from the configuration because the geometry does not carry it. An unlisted name
// gives nullopt, which makes encode write no record for it.
std::optional<std::uint64_t> field_value(const RecConfig& c, const Geometry& g, std::string_view name) {
  if (name == "block_size") return g.block_size;
  if (name == "data_blocks") return g.data_blocks;
  if (name == "stripe_data") return g.stripe_data;
  if (name == "stripe_parity") return g.stripe_parity;
  if (name == "rs_variant") return c.rs_variant;
  if (name == "covered_len") return g.covered_len;
  return std::nullopt;
}

std::optional<FieldSpec> field_spec(const RecConfig& c, std::string_view name) {
  for (const ValueField& f : value_fields(c)) {
    if (f.name == name) return f.spec;
  }
  return std::nullopt;
}

RecError bad(const char* message) {
  return RecError::header(message);
}

}  // namespace

// With one-byte tags and lengths and widths 4, 8, 4, 4, 2, 8, the fields take 6 + 10 + 6 + 6 + 4 +
// 10 = 42 bytes; a 16-byte check adds 18, giving 60.
std::uint64_t RecHeader::encoded_len(const RecConfig& c) {
  std::uint64_t total = 0;
  for (const ValueField& f : value_fields(c)) total += varint_length(f.spec.id) + varint_length(f.spec.width) + f.spec.width;
  return total + varint_length(c.rec_check_tag) + varint_length(c.rec_check_len) + c.rec_check_len;
}

sys::Result<std::vector<std::uint8_t>, RecError> RecHeader::encode(const RecConfig& c, const Geometry& g) {
  std::vector<std::uint8_t> out;
  out.reserve(encoded_len(c));
  // Records come out in header_tags order, and decode accepts them only if the tags strictly
  // increase.
  for (const auto& [tag, name] : c.header_tags) {
    const auto value = field_value(c, g, name);
    const auto spec = field_spec(c, name);
    if (!value || !spec) continue;
    const std::uint64_t width = spec->width;
    // Shifting a 64-bit value by 64 or more is undefined, hence the separate tests around 8. For
    // width 2, 31488 >> 16 is 0 and fits, while 65536 >> 16 is 1 and is refused.
    if (width > 8 || (width < 8 && *value >> (8 * width) != 0)) {
      return sys::fail(RecError::bad_geometry(fmt::format("значення {} не вміщується в {} Б", *value, width)));
    }
    put_varint(tag, out);
    put_varint(width, out);
    // Low byte first: 31488 is 0x7B00, so in four bytes it becomes 00 7B 00 00.
    for (std::uint64_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(*value >> (8 * i)));
  }
  // Hashing must come before the check's own tag and length are appended, since decode hashes only
  // the bytes in front of that record.
  std::vector<std::uint8_t> check(c.rec_check_len);
  c.hash_prefix(out, check);
  put_varint(c.rec_check_tag, out);
  put_varint(c.rec_check_len, out);
  out.insert(out.end(), check.begin(), check.end());
  return out;
}

sys::Result<Geometry, RecError> RecHeader::decode(const RecConfig& c, std::span<const std::uint8_t> b) {
  if (b.empty()) return sys::fail(bad("немає rec_check"));
  const auto fields = value_fields(c);
  std::array<std::optional<std::uint64_t>, 6> values;
  std::optional<std::uint64_t> previous;
  std::size_t pos = 0;
  std::size_t check_start = 0;
  std::span<const std::uint8_t> check;

  while (true) {
    // Kept because pos has moved past the tag and length by the time the record proves to be the
    // check, and the hash ends where that record starts.
    const std::size_t record_start = pos;
    const auto tag = read_varint(b, pos, c.varint_max_len);
    if (!tag) return sys::fail(bad("тег"));
    const auto len = read_varint(b, pos, c.varint_max_len);
    if (!len) return sys::fail(bad("довжина"));
    // Comparing with the bytes left avoids pos + *len, which could wrap for a huge length.
    if (*len > b.size() - pos) return sys::fail(bad("довжина за межами групи"));
    if (previous && *previous >= *tag) return sys::fail(bad("теги не за зростанням або повторюються"));
    previous = tag;
    const auto value = b.subspan(pos, static_cast<std::size_t>(*len));

    if (*tag == c.rec_check_tag) {
      check_start = record_start;
      check = value;
      if (*len != c.rec_check_len || pos + *len != b.size()) {
        return sys::fail(bad("rec_check не останній або іншої довжини"));
      }
      break;
    }
    bool known = false;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (*tag != fields[f].spec.id) continue;
      known = true;
      if (*len > 8 || *len != fields[f].spec.width) return sys::fail(bad("неправильна довжина значення"));
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < value.size(); ++i) v |= std::uint64_t{value[i]} << (8 * i);
      values[f] = v;
      break;
    }
    // Unknown odd tags are critical and stop decoding, while unknown even ones are stepped over:
    // 0x0D fails, 0x0C is skipped but still hashed.
    if (!known && (*tag & 1) != 0) return sys::fail(RecError::unknown_critical(*tag));
    pos += value.size();
    if (pos == b.size()) return sys::fail(bad("немає rec_check"));
  }

  std::vector<std::uint8_t> expected(c.rec_check_len);
  c.hash_prefix(b.first(check_start), expected);
  if (!equal_constant_time(expected, check)) return sys::fail(bad("rec_check не збігся"));
  // A correct hash does not prove that each field was present, and the dereferences below need
  // them all.
  for (const auto& v : values) {
    if (!v) return sys::fail(bad("бракує обовʼязкових полів"));
  }
  const auto& [block_size, data_blocks, stripe_data, stripe_parity, rs_variant, covered_len] = values;
  if (*rs_variant != c.rs_variant) return sys::fail(RecError::variant(*rs_variant));
  // These three values are narrowed to 32 bits below; without the limit, 2^32 + 2 would silently
  // become 2.
  constexpr std::uint64_t kU32End = std::uint64_t{1} << 32;
  if (*block_size >= kU32End) return sys::fail(bad("block_size"));
  if (*stripe_data >= kU32End) return sys::fail(bad("stripe_data"));
  if (*stripe_parity >= kU32End) return sys::fail(bad("stripe_parity"));

  const Geometry g{*data_blocks, *covered_len, static_cast<std::uint32_t>(*block_size),
                   static_cast<std::uint32_t>(*stripe_data), static_cast<std::uint32_t>(*stripe_parity)};
  if (auto r = g.check(c); !r) return sys::fail(r.error());
  return g;
}

sys::Result<std::vector<std::uint8_t>, RecError> header_copy(std::span<const std::uint8_t> header, bool first) {
  // The length is stored in four bytes, so a header of 2^32 bytes or more cannot be framed.
  if (header.size() >= (std::uint64_t{1} << 32)) return sys::fail(RecError::bad_geometry("RecHeader завеликий"));
  const auto len = static_cast<std::uint32_t>(header.size());
  const std::array<std::uint8_t, 4> len_bytes = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                                 static_cast<std::uint8_t>(len >> 16),
                                                 static_cast<std::uint8_t>(len >> 24)};
  std::vector<std::uint8_t> out;
  out.reserve(header.size() + 4);
  if (first) out.insert(out.end(), len_bytes.begin(), len_bytes.end());
  out.insert(out.end(), header.begin(), header.end());
  if (!first) out.insert(out.end(), len_bytes.begin(), len_bytes.end());
  return out;
}

}  // namespace core_recovery
