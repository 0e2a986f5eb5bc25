/* The branch converters as libarchive's 7-Zip reader calls them. Plain C: the reader is C. */
#ifndef KESTRIX_CLEAN_CODECS_FFI_BRANCH_ENTRY_H
#define KESTRIX_CLEAN_CODECS_FFI_BRANCH_ENTRY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Converts `buf` in place for the 7z method `method_id` (x86, ARM, ARM-Thumb, ARM64, PowerPC,
 * SPARC, IA-64, RISC-V) and answers the bytes processed; the rest must be presented again.
 * An unknown method or a null `ip` or `state` converts nothing and answers `len`; a null
 * buffer or a zero length answers 0. */
size_t __archive_clean_bcj_decode(uint64_t method_id, uint32_t* ip, uint32_t* state, uint8_t* buf, size_t len);

/* One call of the four-stream x86 converter; the state lives in the caller's fields. */
struct archive_clean_bcj2_call {
  const uint8_t* streams[4]; /* main, call targets, jump targets, range coder */
  size_t lengths[4];
  size_t consumed[4]; /* written by the call */
  uint8_t* output;
  size_t output_size;
  uint16_t* probs; /* 258 bit models */
  uint32_t* range;
  uint32_t* code;
  uint8_t* prev_byte;
  uint32_t* state;    /* 0 before the first call of a folder */
  uint64_t* out_pos;  /* bytes produced in the folder */
  uint8_t* held;      /* 4 bytes of an address held back */
  size_t* held_count; /* 0 to 4 */
};

/* Bytes written to the output, or -1 when the streams are corrupt or cut short, or the record
 * is unusable (null record or state pointer, held-back count above 4). */
ptrdiff_t __archive_clean_bcj2_decode(struct archive_clean_bcj2_call* call);

#ifdef __cplusplus
}
#endif

#endif
