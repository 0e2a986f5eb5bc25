/* The PPMd8 (variant I) record and entry table libarchive's ZIP reader is compiled against. The
 * model behind it belongs to clean-codecs; libarchive holds only the pointer. */
#ifndef ARCHIVE_PPMD8_PRIVATE_H_INCLUDED
#define ARCHIVE_PPMD8_PRIVATE_H_INCLUDED

#include <stdint.h>

#include "archive_ppmd7_private.h" /* IByteIn */

#ifdef __cplusplus
extern "C" {
#endif

#define PPMD8_MIN_ORDER 2
#define PPMD8_MAX_ORDER 16

typedef struct CPpmd8 {
  void *model; /* owned by clean-codecs; null when none */
  uint32_t Range;
  uint32_t Code;
  uint32_t Low;
  union {
    IByteIn *In;
  } Stream;
} CPpmd8;

typedef struct IPpmd8 {
  void (*Ppmd8_Construct)(CPpmd8 *p);
  int (*Ppmd8_Alloc)(CPpmd8 *p, uint32_t size);
  void (*Ppmd8_Free)(CPpmd8 *p);
  void (*Ppmd8_Init)(CPpmd8 *p, unsigned maxOrder, unsigned restoreMethod);
  int (*Ppmd8_DecodeSymbol)(CPpmd8 *p);
  int (*Ppmd8_RangeDec_Init)(CPpmd8 *p);
} IPpmd8;

extern const IPpmd8 __archive_ppmd8_functions;

#ifdef __cplusplus
}
#endif

#endif
