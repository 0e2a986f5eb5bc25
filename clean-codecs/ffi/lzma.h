/* The decoding side of liblzma's interface, as libarchive's readers use it, over the decoders of
 * clean-codecs: .xz streams, .lzma ("alone") streams and raw filter chains of delta, branch
 * converters, LZMA1 and LZMA2. libarchive is compiled against this file in place of liblzma's
 * header and linked against these seven functions. Names and values are liblzma's; only what
 * decoding needs is here (no encoders, presets, memory queries, index or block functions).
 * Plain C: libarchive is C. */
#ifndef KESTRIX_CLEAN_CODECS_FFI_LZMA_H
#define KESTRIX_CLEAN_CODECS_FFI_LZMA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* libarchive's readers test these: from major version 5 on they pass no memory limit of their
 * own, and archive_liblzma_version() reports the string. */
#define LZMA_VERSION_MAJOR 5
#define LZMA_VERSION_STRING "5.0.0-clean-codecs"

/* Most filters before the terminator of a filter array. */
#define LZMA_FILTERS_MAX 4

typedef uint64_t lzma_vli;
#define LZMA_VLI_UNKNOWN UINT64_MAX

typedef enum {
  LZMA_OK = 0,
  LZMA_STREAM_END = 1,
  LZMA_NO_CHECK = 2, /* never returned; libarchive's zip reader names it */
  LZMA_MEM_ERROR = 5,
  LZMA_MEMLIMIT_ERROR = 6,
  LZMA_FORMAT_ERROR = 7,
  LZMA_OPTIONS_ERROR = 8,
  LZMA_DATA_ERROR = 9,
  LZMA_BUF_ERROR = 10,
  LZMA_PROG_ERROR = 11
} lzma_ret;

typedef enum {
  LZMA_RUN = 0,
  LZMA_FINISH = 3
} lzma_action;

/* Flags of lzma_stream_decoder. */
#define LZMA_CONCATENATED UINT32_C(0x08)
#define LZMA_IGNORE_CHECK UINT32_C(0x10)

#define LZMA_FILTER_DELTA UINT64_C(0x03)
#define LZMA_FILTER_X86 UINT64_C(0x04)
#define LZMA_FILTER_POWERPC UINT64_C(0x05)
#define LZMA_FILTER_IA64 UINT64_C(0x06)
#define LZMA_FILTER_ARM UINT64_C(0x07)
#define LZMA_FILTER_ARMTHUMB UINT64_C(0x08)
#define LZMA_FILTER_SPARC UINT64_C(0x09)
#define LZMA_FILTER_ARM64 UINT64_C(0x0A)
#define LZMA_FILTER_RISCV UINT64_C(0x0B)
#define LZMA_FILTER_LZMA2 UINT64_C(0x21)
#define LZMA_FILTER_LZMA1 UINT64_C(0x4000000000000001)

/* The caller zeroes the record before its first use. Exactly seven 64-bit fields: libarchive
 * places its own fields right after it. */
typedef struct {
  const uint8_t *next_in;
  size_t avail_in;
  uint64_t total_in; /* since the decoder was attached */
  uint8_t *next_out;
  size_t avail_out;
  uint64_t total_out; /* since the decoder was attached */
  void *handle;       /* the attached decoder; null when none is */
} lzma_stream;

/* A filter array ends with a record whose id is LZMA_VLI_UNKNOWN. */
typedef struct {
  lzma_vli id;
  void *options;
} lzma_filter;

#define LZMA_DELTA_TYPE_BYTE 0

typedef struct {
  uint32_t type; /* LZMA_DELTA_TYPE_BYTE */
  uint32_t dist; /* 1 to 256 */
} lzma_options_delta;

typedef struct {
  uint32_t start_offset;
} lzma_options_bcj;

/* Accepted for liblzma's signature and ignored. */
typedef struct lzma_allocator lzma_allocator;

/* `memlimit` (all bits set for none) is lowered to the codec memory limit; it shows at the first
 * block header. Flags other than LZMA_CONCATENATED and LZMA_IGNORE_CHECK: LZMA_OPTIONS_ERROR. */
lzma_ret lzma_stream_decoder(lzma_stream *strm, uint64_t memlimit, uint32_t flags);

/* The limit shows at the lzma_code call that completes the 13-byte header. */
lzma_ret lzma_alone_decoder(lzma_stream *strm, uint64_t memlimit);

/* Checked against the codec memory limit at once. */
lzma_ret lzma_raw_decoder(lzma_stream *strm, const lzma_filter *filters);

/* Sets filter->options to a record from malloc (the caller frees it), or to null for a branch
 * filter without a start offset. */
lzma_ret lzma_properties_decode(lzma_filter *filter, const lzma_allocator *allocator, const uint8_t *props,
                                size_t props_size);

lzma_ret lzma_code(lzma_stream *strm, lzma_action action);

void lzma_end(lzma_stream *strm);

/* Continues a CRC-32 (IEEE 802.3, reflected) from `crc` over `size` bytes of `buf`. */
uint32_t lzma_crc32(const uint8_t *buf, size_t size, uint32_t crc);

#ifdef __cplusplus
}
#endif

#endif
