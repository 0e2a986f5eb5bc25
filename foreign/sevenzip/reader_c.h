#ifndef KESTRIX_FOREIGN_SEVENZIP_READER_C_H
#define KESTRIX_FOREIGN_SEVENZIP_READER_C_H

/*
 * The 7z reader for C callers (the archive library's 7-Zip format module). The reader asks for
 * bytes by offset; it keeps no descriptor and writes nothing. Entries are read in order: selecting
 * a later entry of a solid folder decodes and drops the streams before it.
 *
 * Results are the archive library's codes: KX_7Z_OK, KX_7Z_FAILED (this entry or call was
 * refused; the reader is usable), KX_7Z_FATAL (the archive cannot be read further).
 */

#include <stddef.h>
#include <stdint.h>

#include "foreign/sevenzip/writer_c.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills `length` bytes at `offset` of the archive; answers 0 when all of them were read. */
typedef int (*kx_7z_read_at_fn)(void *context, uint64_t offset, void *bytes, size_t length);

typedef struct kx_7z_reader kx_7z_reader;

typedef struct kx_7z_read_entry {
  const unsigned char *name_utf16le; /* as stored, for the caller's own string conversion */
  size_t name_bytes;
  unsigned int mode;                 /* type and permission bits */
  uint64_t size;
  int has_stream;
  int is_dir;
  int encrypted;                     /* its data sits behind an encryption coder */
  int has_mtime;
  int64_t mtime_sec;
  uint32_t mtime_nsec;
  int has_atime;
  int64_t atime_sec;
  uint32_t atime_nsec;
  int has_ctime;
  int64_t ctime_sec;
  uint32_t ctime_nsec;
} kx_7z_read_entry;

/* Null when out of memory. */
kx_7z_reader *kx_7z_reader_new(kx_7z_read_at_fn read_at, void *context);
void kx_7z_reader_free(kx_7z_reader *reader);

/* The most threads a folder may be decoded on (1, the default, decodes on the calling thread
   only); the memory they take is bounded by the process's codec memory limit. Applies to the
   archive opened after it. */
void kx_7z_reader_set_threads(kx_7z_reader *reader, unsigned threads);
/* Reads the start header and the header of an archive `size` bytes long. */
int kx_7z_reader_open(kx_7z_reader *reader, uint64_t size);
size_t kx_7z_reader_count(const kx_7z_reader *reader);
/* Non-zero when some entry's data is encrypted. */
int kx_7z_reader_has_encrypted(const kx_7z_reader *reader);
/* Describes entry `index`; the name stays valid while the reader lives. */
int kx_7z_reader_entry(const kx_7z_reader *reader, size_t index, kx_7z_read_entry *entry);
/* Makes entry `index` the one kx_7z_reader_data reads. */
int kx_7z_reader_select(kx_7z_reader *reader, size_t index);
/* The selected entry's next bytes: their count, 0 at its end, or KX_7Z_FAILED / KX_7Z_FATAL. */
int64_t kx_7z_reader_data(kx_7z_reader *reader, void *bytes, size_t length);

/* The last failure's text (null when none) and error number (errno values, -1 for a generic
   failure, 84 for a malformed archive). */
const char *kx_7z_reader_error_string(const kx_7z_reader *reader);
int kx_7z_reader_errno(const kx_7z_reader *reader);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIX_FOREIGN_SEVENZIP_READER_C_H */
