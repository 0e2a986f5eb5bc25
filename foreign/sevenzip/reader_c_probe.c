/*
 * Drives the reader through its C interface over an archive held in memory: open, then entry,
 * select and data for each index, until the contents are summed or a step fails. Failures after
 * the reader exists leave through one helper that frees it.
 */
#include "foreign/sevenzip/reader_c_probe.h"

#include <string.h>

#include "foreign/sevenzip/reader_c.h"

struct memory {
  const unsigned char *bytes;
  size_t length;
};

static int read_memory(void *context, uint64_t offset, void *out, size_t length) {
  const struct memory *m = (const struct memory *)context;
  /* Comparing the offset first keeps the subtraction from wrapping; a read that ends exactly at
     the length passes. */
  if (offset > m->length || length > m->length - offset) return -1;
  memcpy(out, m->bytes + offset, length);
  return 0;
}

static int64_t fail(kx_7z_reader *reader, int64_t result, char *error, size_t error_size) {
  /* The text comes from the reader, so it is copied out before the reader is freed. */
  const char *text = kx_7z_reader_error_string(reader);
  if (error_size > 0) {
    strncpy(error, text != NULL ? text : "", error_size - 1);
    /* strncpy writes no terminator when the text fills the space it was given. */
    error[error_size - 1] = '\0';
  }
  kx_7z_reader_free(reader);
  return result;
}

int64_t kx_7z_reader_probe_total(const unsigned char *bytes, size_t length, char *error, size_t error_size) {
  struct memory m = {bytes, length};
  kx_7z_reader *reader = kx_7z_reader_new(read_memory, &m);
  unsigned char buffer[4096];
  int64_t total = 0;
  size_t i;
  int r;
  if (reader == NULL) return KX_7Z_FATAL;
  r = kx_7z_reader_open(reader, length);
  if (r != KX_7Z_OK) return fail(reader, r, error, error_size);
  for (i = 0; i < kx_7z_reader_count(reader); ++i) {
    kx_7z_read_entry entry;
    int64_t got;
    if (kx_7z_reader_entry(reader, i, &entry) != KX_7Z_OK) return fail(reader, KX_7Z_FATAL, error, error_size);
    if (!entry.has_stream) continue;
    r = kx_7z_reader_select(reader, i);
    if (r != KX_7Z_OK) return fail(reader, r, error, error_size);
    while ((got = kx_7z_reader_data(reader, buffer, sizeof buffer)) > 0) total += got;
    if (got < 0) return fail(reader, got, error, error_size);
  }
  kx_7z_reader_free(reader);
  return total;
}
