/* The PPMd7 (variant H) records and entry table libarchive's 7-Zip and RAR readers are compiled
 * against (clean-codecs/ffi/ppmd_entry.cpp fills the table). The models behind them belong to
 * clean-codecs; libarchive holds only pointers.
 *
 * Results: the alloc and range-decoder init slots answer 1 or 0; the decode slot a byte 0-255,
 * -1 at the end mark, -2 on an error (and -2 again until the next init). Every slot accepts a
 * null record. */
#ifndef ARCHIVE_PPMD7_PRIVATE_H_INCLUDED
#define ARCHIVE_PPMD7_PRIVATE_H_INCLUDED

#include <stdint.h>

/* libarchive's readers count on this header bringing their private declarations along. */
#ifdef __LIBARCHIVE_BUILD
#include "archive_read_private.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The reader's own byte callbacks use this name. */
typedef unsigned char Byte;

#define PPMD7_MIN_ORDER 2
#define PPMD7_MAX_ORDER 64
#define PPMD7_MIN_MEM_SIZE (1 << 11)
#define PPMD7_MAX_MEM_SIZE (0xFFFFFFFFu - 12 * 3)

/* The byte source a range decoder pulls from; `Read` answers 0 at the end or on error. */
typedef struct IByteIn {
  void *a;
  Byte (*Read)(void *p);
} IByteIn;

typedef struct CPpmd7 {
  void *model;     /* owned by clean-codecs; null when none */
  uint32_t InitEsc;
} CPpmd7;

/* Which range decoder a PPMd7 stream uses: 1 the 7-Zip one, 2 the RAR one. */
typedef struct IPpmd7_RangeDec {
  uint32_t kind;
} IPpmd7_RangeDec;

typedef struct CPpmd7z_RangeDec {
  IPpmd7_RangeDec p;
  uint32_t Range;
  uint32_t Code;
  uint32_t Low;
  IByteIn *Stream;
} CPpmd7z_RangeDec;

#define Ppmd7z_RangeDec_IsFinishedOK(p) ((p)->Code == 0)

typedef struct IPpmd7 {
  void (*Ppmd7_Construct)(CPpmd7 *p);
  int (*Ppmd7_Alloc)(CPpmd7 *p, uint32_t size);
  void (*Ppmd7_Free)(CPpmd7 *p);
  void (*Ppmd7_Init)(CPpmd7 *p, unsigned maxOrder);
  int (*Ppmd7_DecodeSymbol)(CPpmd7 *p, IPpmd7_RangeDec *rc);
  void (*Ppmd7z_RangeDec_CreateVTable)(CPpmd7z_RangeDec *p);
  void (*PpmdRAR_RangeDec_CreateVTable)(CPpmd7z_RangeDec *p);
  int (*Ppmd7z_RangeDec_Init)(CPpmd7z_RangeDec *p);
  int (*PpmdRAR_RangeDec_Init)(CPpmd7z_RangeDec *p);
} IPpmd7;

extern const IPpmd7 __archive_ppmd7_functions;

#ifdef __cplusplus
}
#endif

#endif
