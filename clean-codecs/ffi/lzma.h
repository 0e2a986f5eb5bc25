/* The liblzma-named decoding interface libarchive is compiled against. Only decoding exists, and
 * only what libarchive's readers use is declared. */
#ifndef KESTRIX_CLEAN_CODECS_FFI_LZMA_H
#define KESTRIX_CLEAN_CODECS_FFI_LZMA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Below major version 5 libarchive's xz filter caps its memory itself. */
#define LZMA_VERSION_MAJOR 5
#define LZMA_VERSION_MINOR 4
#define LZMA_VERSION_PATCH 0
#define LZMA_VERSION_STRING "5.4.0-kestrix"

#define LZMA_FILTERS_MAX 4
#define LZMA_VLI_UNKNOWN UINT64_MAX

typedef uint64_t lzma_vli;
typedef unsigned char lzma_bool;

typedef enum {
  LZMA_OK = 0,
  LZMA_STREAM_END = 1,
  LZMA_NO_CHECK = 2, /* 2 to 4 are never returned; readers name them in their switches */
  LZMA_UNSUPPORTED_CHECK = 3,
  LZMA_GET_CHECK = 4,
  LZMA_MEM_ERROR = 5,
  LZMA_MEMLIMIT_ERROR = 6,
  LZMA_FORMAT_ERROR = 7,
  LZMA_OPTIONS_ERROR = 8,
  LZMA_DATA_ERROR = 9,
  LZMA_BUF_ERROR = 10,
  LZMA_PROG_ERROR = 11
} lzma_ret;

typedef enum { LZMA_RUN = 0, LZMA_FINISH = 3 } lzma_action;

#define LZMA_CONCATENATED UINT32_C(0x08)
#define LZMA_IGNORE_CHECK UINT32_C(0x10)

#define LZMA_FILTER_DELTA LZMA_VLI_C(0x03)
#define LZMA_FILTER_X86 LZMA_VLI_C(0x04)
#define LZMA_FILTER_POWERPC LZMA_VLI_C(0x05)
#define LZMA_FILTER_IA64 LZMA_VLI_C(0x06)
#define LZMA_FILTER_ARM LZMA_VLI_C(0x07)
#define LZMA_FILTER_ARMTHUMB LZMA_VLI_C(0x08)
#define LZMA_FILTER_SPARC LZMA_VLI_C(0x09)
#define LZMA_FILTER_ARM64 LZMA_VLI_C(0x0A)
#define LZMA_FILTER_RISCV LZMA_VLI_C(0x0B)
#define LZMA_FILTER_LZMA2 LZMA_VLI_C(0x21)
#define LZMA_FILTER_LZMA1 LZMA_VLI_C(0x4000000000000001)
#define LZMA_VLI_C(n) UINT64_C(n)

typedef enum { LZMA_DELTA_TYPE_BYTE = 0 } lzma_delta_type;

typedef struct {
  uint32_t type;
  uint32_t dist;
} lzma_options_delta;

typedef struct {
  uint32_t start_offset;
} lzma_options_bcj;

typedef struct {
  lzma_vli id;
  void *options;
} lzma_filter;

/* Seven 64-bit fields: libarchive places its own fields right after the record. */
typedef struct {
  const uint8_t *next_in;
  size_t avail_in;
  uint64_t total_in;
  uint8_t *next_out;
  size_t avail_out;
  uint64_t total_out;
  void *internal;
} lzma_stream;

#define LZMA_STREAM_INIT {NULL, 0, 0, NULL, 0, 0, NULL}

lzma_ret lzma_stream_decoder(lzma_stream *strm, uint64_t memlimit, uint32_t flags);
lzma_ret lzma_alone_decoder(lzma_stream *strm, uint64_t memlimit);
lzma_ret lzma_raw_decoder(lzma_stream *strm, const lzma_filter *filters);
lzma_ret lzma_properties_decode(lzma_filter *filter, const void *allocator, const uint8_t *props,
                                size_t props_size);
lzma_ret lzma_code(lzma_stream *strm, lzma_action action);
void lzma_end(lzma_stream *strm);
uint32_t lzma_crc32(const uint8_t *buf, size_t size, uint32_t crc);

#ifdef __cplusplus
}
#endif

#endif
