#ifndef KESTRIX_FOREIGN_SEVENZIP_READER_C_PROBE_H
#define KESTRIX_FOREIGN_SEVENZIP_READER_C_PROBE_H

/* A C caller of the reader's C interface, as the archive library's format module calls it. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads every entry of the archive in `bytes`; answers the total content bytes read, or the
   first failing result with its text copied into `error` (`error_size` bytes, terminated). */
int64_t kx_7z_reader_probe_total(const unsigned char *bytes, size_t length, char *error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
