#ifndef KESTRIX_FOREIGN_SEVENZIP_WRITER_C_H
#define KESTRIX_FOREIGN_SEVENZIP_WRITER_C_H

/*
 * The streaming 7z writer for C callers (the archive library's 7-Zip format module).
 *
 * Output, in order: 32 zero bytes where the start header belongs, the packed data of every
 * entry with content, then the plain header. The real start header is kept until the archive
 * is closed; kx_7z_writer_get_head hands it out so that the owner of the output can write it
 * over the first 32 bytes. An archive without entries is the finished 32-byte start header
 * alone and needs no patch. Nothing is written to any file and no descriptor is opened.
 *
 * Results are the archive library's codes: KX_7Z_OK, KX_7Z_WARN, KX_7Z_FAILED (the call was
 * refused and the writer is usable), KX_7Z_FATAL (the archive cannot be finished).
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_7Z_OK 0
#define KX_7Z_WARN (-20)
#define KX_7Z_FAILED (-25)
#define KX_7Z_FATAL (-30)

#define KX_7Z_HEAD_SIZE 32

/* Takes the next piece of output; answers 0 when all of it was written, anything else when not.
   After a failure the writer is finished for good; it sets no error text of its own, so the
   output's own error stands. */
typedef int (*kx_7z_output_fn)(void *context, const void *bytes, size_t length);

typedef struct kx_7z_writer kx_7z_writer;

/* One entry. `mode` is the whole file mode: its type bits (regular file, directory or symbolic
   link; other types are refused) and its permission bits. */
typedef struct kx_7z_entry {
  const char *path_utf8;    /* zero-terminated */
  unsigned int mode;
  uint64_t size;            /* content length of a regular file */
  const char *link_utf8;    /* target of a symbolic link, zero-terminated; may be null */
  int has_mtime;            /* non-zero: mtime_sec and mtime_nsec hold the modification time */
  int64_t mtime_sec;
  uint32_t mtime_nsec;
  int has_atime;
  int64_t atime_sec;
  uint32_t atime_nsec;
  int has_ctime;
  int64_t ctime_sec;
  uint32_t ctime_nsec;
} kx_7z_entry;

/* A writer with the defaults: bzip2, compression level 6 (3 for zstd). Null when out of memory. */
kx_7z_writer *kx_7z_writer_new(kx_7z_output_fn output, void *context);
/* Releases the writer and everything it holds; a null writer is ignored. */
void kx_7z_writer_free(kx_7z_writer *writer);

/* Options "compression" (copy, store, deflate, bzip2, zstd in lower or upper case; a null value
   means copy), "compression-level" and "threads" (accepted, no worker threads are used). KX_7Z_OK
   when taken, KX_7Z_WARN for a key this writer does not know, KX_7Z_FAILED for a refused value
   (the previous setting stays). */
int kx_7z_writer_set_option(kx_7z_writer *writer, const char *key, const char *value);

/* Starts an entry, finishing the open one. A symbolic link's target is written here. */
int kx_7z_writer_header(kx_7z_writer *writer, const kx_7z_entry *entry);
/* Content of the open entry: the count taken (short of `length` only past the declared size,
   0 once it is reached), or KX_7Z_FAILED / KX_7Z_FATAL. */
int64_t kx_7z_writer_data(kx_7z_writer *writer, const void *bytes, size_t length);
/* Ends the open entry; content short of its declared size is made up with zero bytes. */
int kx_7z_writer_finish_entry(kx_7z_writer *writer);
/* Finishes the archive. Closing again does nothing. */
int kx_7z_writer_close(kx_7z_writer *writer);

/* Copies the start header into `head`: KX_7Z_OK after a successful close; KX_7Z_WARN when no
   output was made before the start header (there is nothing to patch); KX_7Z_FAILED otherwise
   or for a null argument. */
int kx_7z_writer_get_head(const kx_7z_writer *writer, unsigned char head[KX_7Z_HEAD_SIZE]);

/* The last failure: its text (null when it has none, as after an output failure) and its error
   number (errno values, or -1 for a format-level failure). Valid until the next call. */
const char *kx_7z_writer_error_string(const kx_7z_writer *writer);
int kx_7z_writer_errno(const kx_7z_writer *writer);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIX_FOREIGN_SEVENZIP_WRITER_C_H */
