// Reads arbitrary bytes as a TLV group (and as a run of varints) and checks the codec's
// promises on whatever it accepts: records tile the input, values are views inside it, a
// re-encoding gives the same bytes, and unknown critical tags come out sorted and unique.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core-format/tlv.hpp"

namespace {

using namespace core_format::tlv;

// A header-like table: unique and repeatable tags, and the check record.
const TagDef kTable[] = {
    {"archive_id", 0x01, true, false}, {"optional_features", 0x02, false, false},
    {"crypto_suite", 0x03, true, false}, {"key_slot", 0x07, true, true},
    {"key_commit", 0x09, true, false}, {"check", 0x7F, true, false},
};

void require(bool condition) {
  if (!condition) std::abort();
}

void check_varints(Bytes input) {
  Cursor cursor(input);
  while (!cursor.at_end()) {
    const std::size_t before = cursor.pos();
    auto value = cursor.varint();
    if (!value) {
      require(cursor.pos() == before);
      break;
    }
    std::vector<std::uint8_t> encoded;
    put_varint(*value, encoded);
    require(encoded.size() == cursor.pos() - before);
    require(std::equal(encoded.begin(), encoded.end(), input.begin() + static_cast<std::ptrdiff_t>(before)));
  }
}

void check_group(Bytes input) {
  auto group = parse_group(input, kTable);
  if (!group) return;
  TlvWriter writer;
  for (const Record& record : group->records()) {
    require(record.value.data() >= input.data() &&
            record.value.data() + record.value.size() <= input.data() + input.size());
    require(record.start == writer.bytes().size());
    require(writer.put(record.tag, record.value).has_value());
    (void)val_varint(record.tag, record.value);
    (void)val_text(record.tag, record.value);
    (void)val_fixed(record.tag, record.value, 16);
  }
  require(writer.bytes().size() == input.size());
  require(std::equal(writer.bytes().begin(), writer.bytes().end(), input.begin()));

  const auto unknown = group->unknown_critical(kTable);
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    require((unknown[i] & 1) == 1);
    require(i == 0 || unknown[i - 1] < unknown[i]);
  }
  (void)verify_check(*group, input, 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes input(data, size);
  check_group(input);
  check_varints(input);
  return 0;
}
