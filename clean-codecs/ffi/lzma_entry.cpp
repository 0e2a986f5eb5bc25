// The liblzma-named entry points libarchive reaches. Until the decoders are joined to them a
// constructor attaches nothing and answers LZMA_OK (libarchive's xz filter cannot survive a
// failed attach), and the first lzma_code reports the data as unreadable.
#include "clean-codecs/ffi/lzma.h"


extern "C" {

lzma_ret lzma_stream_decoder(lzma_stream* strm, uint64_t /*memlimit*/, uint32_t flags) {
  if (strm == nullptr) return LZMA_PROG_ERROR;
  if ((flags & ~(LZMA_CONCATENATED | LZMA_IGNORE_CHECK)) != 0) return LZMA_OPTIONS_ERROR;
  strm->total_in = 0;
  strm->total_out = 0;
  return LZMA_OK;
}

lzma_ret lzma_alone_decoder(lzma_stream* strm, uint64_t /*memlimit*/) {
  if (strm == nullptr) return LZMA_PROG_ERROR;
  strm->total_in = 0;
  strm->total_out = 0;
  return LZMA_OK;
}

lzma_ret lzma_raw_decoder(lzma_stream* strm, const lzma_filter* filters) {
  if (strm == nullptr || filters == nullptr) return LZMA_PROG_ERROR;
  strm->total_in = 0;
  strm->total_out = 0;
  return LZMA_OK;
}

lzma_ret lzma_properties_decode(lzma_filter* filter, const void* /*allocator*/, const uint8_t* props,
                                size_t props_size) {
  if (filter == nullptr) return LZMA_PROG_ERROR;
  filter->options = nullptr;
  if (props_size != 0 && props == nullptr) return LZMA_PROG_ERROR;
  return LZMA_OPTIONS_ERROR;
}

lzma_ret lzma_code(lzma_stream* strm, lzma_action /*action*/) {
  if (strm == nullptr) return LZMA_PROG_ERROR;
  return LZMA_OPTIONS_ERROR;
}

void lzma_end(lzma_stream* strm) {
  if (strm != nullptr) strm->internal = nullptr;
}

uint32_t lzma_crc32(const uint8_t* buf, size_t size, uint32_t crc) {
  // The reflected CRC-32 (polynomial 0xEDB88320) that lzip and xz trailers carry.
  crc = ~crc;
  for (size_t i = 0; i < size && buf != nullptr; ++i) {
    crc ^= buf[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

}
