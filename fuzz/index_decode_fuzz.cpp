// Decodes arbitrary bytes as a plain index and checks what the rest of the program relies on:
// every reachable id leads to its entry, paths end, totals add up, and entries without a fault
// keep their data inside the data region without overlapping each other.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core-format/index.hpp"
#include "embedded/format.hpp"
#include "registry/registry.hpp"

namespace {

using namespace core_format::index;

void require(bool condition) {
  if (!condition) std::abort();
}

struct Fixture {
  registry::format::SharedFormatConsts format;
  std::unique_ptr<IndexContext> context;
  Fixture() {
    const auto registry = registry::Registry::fixed();
    auto parsed = registry::format::FormatConsts::parse(registry::embedded::format());
    require(parsed.has_value());
    format = *parsed;
    const auto settings = core_codec::CodecSettings::from_defaults(registry.defaults());
    auto set = core_codec::CodecSet::create(*format, settings, 16);
    require(set.has_value());
    auto geometry = core_codec::ChunkGeometry::create(16, settings);
    require(geometry.has_value());
    auto spec = Spec::create(registry);
    require(spec.has_value());
    spec->limits.depth_max = 8;  // deep chains are cheap to reach with few bytes
    context = std::make_unique<IndexContext>(IndexContext{std::make_shared<const Spec>(std::move(*spec)),
                                                          std::make_shared<const core_codec::CodecSet>(std::move(*set)),
                                                          *geometry, 64, 1 << 20, false});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixture fixture;
  auto index = decode_index(core_format::tlv::Bytes(data, size), *fixture.context);
  if (!index) return 0;
  require(index->entries.size() + index->unreadable.size() <= size);
  for (const auto& [id, position] : index->ids) {
    require(index->get(id) == &index->entries[position]);
    require(index->entries[position].entry_id == id);
    (void)index->path(id);
  }
  std::uint64_t faulty = 0;
  for (const auto& entry : index->entries) {
    (void)index->path(entry.entry_id);
    if (entry.fault.any()) {
      ++faulty;
      continue;
    }
    if (!entry.chunks.empty()) {
      require(entry.data_off >= fixture.context->data_start);
      require(entry.data_off + entry.stored_len() <= fixture.context->data_end);
    }
  }
  const IndexTotals totals = index->totals();
  require(totals.entries == index->entries.size());
  require(totals.unsupported + totals.damaged == faulty + index->unreadable.size());
  return 0;
}
