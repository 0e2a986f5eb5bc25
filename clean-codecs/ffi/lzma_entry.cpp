#include "clean-codecs/ffi/lzma.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <variant>

#include "clean-codecs/chain/chain.hpp"
#include "clean-codecs/ffi/mem_limit.hpp"
#include "clean-codecs/lzma/alone.hpp"
#include "clean-codecs/xz/crc.hpp"
#include "clean-codecs/xz/decoder.hpp"

static_assert(sizeof(lzma_stream) == 7 * 8, "libarchive places its own fields right after the stream record");
static_assert(sizeof(lzma_filter) == 16);

namespace clean_codecs::ffi {

namespace {

// What lzma_properties_decode writes for LZMA1 and LZMA2 and lzma_raw_decoder reads back. No
// caller fills it by hand, so it need not have liblzma's layout.
struct LzmaOptions {
  std::uint32_t dict_size;
  std::uint32_t lc;
  std::uint32_t lp;
  std::uint32_t pb;
};

struct RawChain {
  chain::Chain chain;
  bool ended = false;
};

}  // namespace

// The decoder behind one stream record. The variant's index is the decoder kind: 0 .xz stream,
// 1 .lzma, 2 raw chain.
struct StreamHandle {
  std::variant<xz::XzDecoder, lzma::AloneDecoder, RawChain> decoder;
  std::optional<lzma_ret> latched;  // a decoder error, answered again on every later call
  bool no_progress = false;         // the last call moved nothing
  bool ended = false;
};

namespace {

StreamHandle* handle_of(const lzma_stream* strm) { return static_cast<StreamHandle*>(strm->handle); }

lzma_ret code_of(const CodecFailure& f) {
  switch (f.kind()) {
    case CodecFailure::Kind::Data: return LZMA_DATA_ERROR;
    case CodecFailure::Kind::Buf: return LZMA_BUF_ERROR;
    case CodecFailure::Kind::Format: return LZMA_FORMAT_ERROR;
    case CodecFailure::Kind::Options: return LZMA_OPTIONS_ERROR;
    case CodecFailure::Kind::Check: return LZMA_DATA_ERROR;
    case CodecFailure::Kind::MemLimit: return LZMA_MEMLIMIT_ERROR;
    case CodecFailure::Kind::Alloc: return LZMA_MEM_ERROR;
  }
  return LZMA_PROG_ERROR;
}

void release(lzma_stream* strm) {
  delete handle_of(strm);
  strm->handle = nullptr;
}

lzma_ret attach(lzma_stream* strm, std::unique_ptr<StreamHandle> handle) {
  if (strm == nullptr) return LZMA_PROG_ERROR;
  release(strm);
  strm->handle = handle.release();
  strm->total_in = 0;
  strm->total_out = 0;
  return LZMA_OK;
}

template <class Decoder, class... Args>
std::unique_ptr<StreamHandle> make_handle(Args&&... args) {
  return std::unique_ptr<StreamHandle>(
      new StreamHandle{std::variant<xz::XzDecoder, lzma::AloneDecoder, RawChain>(
                           std::in_place_type<Decoder>, std::forward<Args>(args)...),
                       std::nullopt, false, false});
}

// An internal fault (a broken invariant surfacing as an exception) never crosses into C: the
// caller gets LZMA_PROG_ERROR and is expected to end the stream. Running out of memory for the
// small fixed records is not such a fault; it ends the process as any allocation failure does.
template <class Fn>
lzma_ret guarded(Fn&& fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    std::abort();
  } catch (...) {
    return LZMA_PROG_ERROR;
  }
}

std::uint64_t read_limit(std::uint64_t given) { return std::min(mem_limit(), given); }

template <class T>
const T& options_of(const lzma_filter& f) {
  return *static_cast<const T*>(f.options);
}

// One record of a raw filter array as a chain filter; Options for anything out of range.
Result<chain::FilterSpec> spec_of(const lzma_filter& f) {
  chain::FilterSpec spec;
  if (f.id == LZMA_FILTER_DELTA) {
    if (f.options == nullptr) return sys::fail(CodecFailure::options());
    const auto& o = options_of<lzma_options_delta>(f);
    if (o.type != LZMA_DELTA_TYPE_BYTE || o.dist < 1 || o.dist > 256) return sys::fail(CodecFailure::options());
    spec.kind = chain::FilterSpec::Kind::Delta;
    spec.distance = o.dist;
    return spec;
  }
  if (const auto arch = bcj::kind_from_filter(f.id)) {
    spec.kind = chain::FilterSpec::Kind::Branch;
    spec.arch = *arch;
    spec.start_offset = f.options == nullptr ? 0 : options_of<lzma_options_bcj>(f).start_offset;
    return spec;
  }
  if (f.id != LZMA_FILTER_LZMA2 && f.id != LZMA_FILTER_LZMA1) return sys::fail(CodecFailure::options());
  if (f.options == nullptr) return sys::fail(CodecFailure::options());
  const auto& o = options_of<LzmaOptions>(f);
  spec.dict_size = o.dict_size;
  if (f.id == LZMA_FILTER_LZMA2) {
    spec.kind = chain::FilterSpec::Kind::Lzma2;
    return spec;
  }
  if (o.lc > 8 || o.lp > 4 || o.pb > 4) return sys::fail(CodecFailure::options());
  spec.kind = chain::FilterSpec::Kind::Lzma1;
  spec.props = lzma::Properties{static_cast<std::uint8_t>(o.lc), static_cast<std::uint8_t>(o.lp),
                                static_cast<std::uint8_t>(o.pb)};
  return spec;
}

template <class T>
void* malloc_record(const T& value) {
  void* p = std::malloc(sizeof(T));
  if (p != nullptr) std::memcpy(p, &value, sizeof(T));
  return p;
}

StepResult run_step(StreamHandle& h, InBytes in, OutBytes out, bool finish) {
  if (auto* x = std::get_if<xz::XzDecoder>(&h.decoder)) return x->decode(in, out, finish);
  if (auto* a = std::get_if<lzma::AloneDecoder>(&h.decoder)) return a->decode(in, out, finish);
  auto& raw = std::get<RawChain>(h.decoder);
  if (raw.ended) return Step{0, 0, true};
  auto r = raw.chain.decode(in, out);
  if (!r) return r;
  raw.ended = r->ended;
  if (finish && !out.empty() && !r->ended && r->consumed == 0 && r->produced == 0) {
    return sys::fail(CodecFailure::buf());
  }
  return r;
}

}  // namespace

}  // namespace clean_codecs::ffi

using namespace clean_codecs;

extern "C" lzma_ret lzma_stream_decoder(lzma_stream* strm, uint64_t memlimit, uint32_t flags) {
  return ffi::guarded([&] {
    if ((flags & ~(LZMA_CONCATENATED | LZMA_IGNORE_CHECK)) != 0) return LZMA_OPTIONS_ERROR;
    auto h = ffi::make_handle<xz::XzDecoder>(ffi::read_limit(memlimit), (flags & LZMA_CONCATENATED) != 0,
                                             (flags & LZMA_IGNORE_CHECK) != 0);
    return ffi::attach(strm, std::move(h));
  });
}

extern "C" lzma_ret lzma_alone_decoder(lzma_stream* strm, uint64_t memlimit) {
  return ffi::guarded([&] { return ffi::attach(strm, ffi::make_handle<lzma::AloneDecoder>(ffi::read_limit(memlimit))); });
}

extern "C" lzma_ret lzma_raw_decoder(lzma_stream* strm, const lzma_filter* filters) {
  return ffi::guarded([&] {
    if (filters == nullptr) return LZMA_PROG_ERROR;
    chain::FilterList list;
    for (std::size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) {
      if (i == LZMA_FILTERS_MAX) return LZMA_OPTIONS_ERROR;
      auto spec = ffi::spec_of(filters[i]);
      if (!spec) return LZMA_OPTIONS_ERROR;
      list.push_back(*spec);
    }
    auto made = chain::Chain::create(list, ffi::mem_limit());
    if (!made) return ffi::code_of(made.error());
    return ffi::attach(strm, ffi::make_handle<ffi::RawChain>(ffi::RawChain{std::move(*made), false}));
  });
}

extern "C" lzma_ret lzma_properties_decode(lzma_filter* filter, const lzma_allocator*, const uint8_t* props,
                                           size_t props_size) {
  return ffi::guarded([&] {
    if (filter == nullptr) return LZMA_PROG_ERROR;
    filter->options = nullptr;
    if (props_size != 0 && props == nullptr) return LZMA_PROG_ERROR;
    const auto spec = chain::FilterSpec::from_props(filter->id, InBytes(props, props_size));
    if (!spec) return LZMA_OPTIONS_ERROR;
    void* record = nullptr;
    switch (spec->kind) {
      case chain::FilterSpec::Kind::Lzma1:
        record = ffi::malloc_record(ffi::LzmaOptions{spec->dict_size, spec->props.lc, spec->props.lp, spec->props.pb});
        break;
      case chain::FilterSpec::Kind::Lzma2:
        record = ffi::malloc_record(ffi::LzmaOptions{spec->dict_size, 0, 0, 0});
        break;
      case chain::FilterSpec::Kind::Delta:
        record = ffi::malloc_record(lzma_options_delta{LZMA_DELTA_TYPE_BYTE, spec->distance});
        break;
      case chain::FilterSpec::Kind::Branch:
        if (spec->start_offset == 0) return LZMA_OK;
        record = ffi::malloc_record(lzma_options_bcj{spec->start_offset});
        break;
    }
    if (record == nullptr) return LZMA_MEM_ERROR;
    filter->options = record;
    return LZMA_OK;
  });
}

extern "C" lzma_ret lzma_code(lzma_stream* strm, lzma_action action) {
  return ffi::guarded([&] {
    if (strm == nullptr || strm->handle == nullptr) return LZMA_PROG_ERROR;
    if (action != LZMA_RUN && action != LZMA_FINISH) return LZMA_PROG_ERROR;
    ffi::StreamHandle& h = *ffi::handle_of(strm);
    if (h.latched) return *h.latched;
    if ((strm->next_in == nullptr && strm->avail_in > 0) || (strm->next_out == nullptr && strm->avail_out > 0)) {
      return LZMA_PROG_ERROR;
    }
    if (h.ended) return LZMA_STREAM_END;

    const InBytes in(strm->next_in, strm->next_in == nullptr ? 0 : strm->avail_in);
    const OutBytes out(strm->next_out, strm->next_out == nullptr ? 0 : strm->avail_out);
    auto step = ffi::run_step(h, in, out, action == LZMA_FINISH);
    if (!step) {
      h.latched = ffi::code_of(step.error());
      return *h.latched;
    }
    if (step->consumed > 0) {
      strm->next_in += step->consumed;
      strm->avail_in -= step->consumed;
      strm->total_in += step->consumed;
    }
    if (step->produced > 0) {
      strm->next_out += step->produced;
      strm->avail_out -= step->produced;
      strm->total_out += step->produced;
    }
    if (step->ended) {
      h.ended = true;
      h.no_progress = false;
      return LZMA_STREAM_END;
    }
    if (step->consumed > 0 || step->produced > 0) {
      h.no_progress = false;
      return LZMA_OK;
    }
    if (h.no_progress) return LZMA_BUF_ERROR;
    h.no_progress = true;
    return LZMA_OK;
  });
}

extern "C" void lzma_end(lzma_stream* strm) {
  if (strm == nullptr) return;
  // Destructors release memory only; nothing here can throw.
  ffi::release(strm);
}

extern "C" uint32_t lzma_crc32(const uint8_t* buf, size_t size, uint32_t crc) {
  if (buf == nullptr || size == 0) return crc;
  return xz::crc32(InBytes(buf, size), crc);
}
