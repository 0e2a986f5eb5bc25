/*
 * Drives the writer through its C interface from plain C and keeps the results for a test to
 * compare. Output goes to a sink in memory, which can also be told to refuse it. One run builds a
 * small archive, including calls that should be refused, and patches the start header in at the
 * end; the other fails at the first output.
 */
#include "foreign/sevenzip/writer_c_probe.h"

#include <stdlib.h>
#include <string.h>

#include "foreign/sevenzip/writer_c.h"

struct sink {
  unsigned char *bytes;
  size_t size;
  int refuse;
};

static int collect(void *context, const void *bytes, size_t length) {
  struct sink *sink = context;
  unsigned char *grown;
  if (sink->refuse) return -1;
  /* On failure realloc leaves the old block alone, so the result goes into a separate pointer
     first and the sink still owns its bytes. */
  grown = realloc(sink->bytes, sink->size + length);
  if (grown == NULL) return -1;
  memcpy(grown + sink->size, bytes, length);
  sink->bytes = grown;
  sink->size += length;
  return 0;
}

static void copy_text(char *to, size_t room, const char *text) {
  /* strncpy adds no terminator when the text fills the room, so the last byte is set by hand.
     "(none)" makes a missing text visible in a comparison. */
  strncpy(to, text == NULL ? "(none)" : text, room - 1);
  to[room - 1] = '\0';
}

void kx_probe_run(const char *method, struct kx_probe_result *r) {
  struct sink sink = {NULL, 0, 0};
  kx_7z_writer *w = kx_7z_writer_new(collect, &sink);
  kx_7z_entry entry;
  memset(r, 0, sizeof *r);
  if (w == NULL) return;

  r->option_unknown = kx_7z_writer_set_option(w, "hdrcharset", "UTF-8");
  r->option_ppmd = kx_7z_writer_set_option(w, "compression", "ppmd");
  copy_text(r->ppmd_text, sizeof r->ppmd_text, kx_7z_writer_error_string(w));
  r->option_method = kx_7z_writer_set_option(w, "compression", method);
  /* Options produce no output, so there is no head to copy yet. */
  r->head_before = kx_7z_writer_get_head(w, r->head);

  /* The same entry is reused below, so fields not set again carry over, such as the modification
     time. */
  memset(&entry, 0, sizeof entry);
  entry.path_utf8 = "dir/";
  entry.mode = 0040755;
  entry.has_mtime = 1;
  entry.mtime_sec = 1600000000;
  r->header_dir = kx_7z_writer_header(w, &entry);

  entry.path_utf8 = "dir/pipe";
  entry.mode = 0010644;
  r->header_fifo = kx_7z_writer_header(w, &entry);
  copy_text(r->fifo_text, sizeof r->fifo_text, kx_7z_writer_error_string(w));

  entry.path_utf8 = "dir/five.txt";
  entry.mode = 0100640;
  entry.size = 5;
  r->header_file = kx_7z_writer_header(w, &entry);
  r->data_first = kx_7z_writer_data(w, "abc", 3);
  /* "abc" leaves 2 of the 5 bytes, so only "de" is taken from these 4. */
  r->data_rest = kx_7z_writer_data(w, "defg", 4);
  r->finish = kx_7z_writer_finish_entry(w);

  entry.path_utf8 = "dir/link";
  entry.mode = 0120777;
  entry.size = 0;
  /* The link's content length is the 8 characters of this target, not the size field. */
  entry.link_utf8 = "five.txt";
  r->header_link = kx_7z_writer_header(w, &entry);

  r->close_result = kx_7z_writer_close(w);
  r->head_after = kx_7z_writer_get_head(w, r->head);
  /* The size check keeps the patch inside the collected output. */
  if (r->head_after == KX_7Z_OK && sink.size >= KX_7Z_HEAD_SIZE) memcpy(sink.bytes, r->head, KX_7Z_HEAD_SIZE);
  kx_7z_writer_free(w);
  /* Ownership of the bytes passes to the result; kx_probe_release frees them. */
  r->output = sink.bytes;
  r->output_size = sink.size;
}

void kx_probe_release(struct kx_probe_result *r) {
  free(r->output);
  r->output = NULL;
  r->output_size = 0;
}

void kx_probe_refused_output(int *data_result, int *close_result, int *head_result, int *has_text) {
  /* With "copy" the content is not made smaller, so this much reaches the output during the data
     call and does not wait for close. */
  static const char content[70000];
  struct sink sink = {NULL, 0, 1};
  kx_7z_writer *w = kx_7z_writer_new(collect, &sink);
  kx_7z_entry entry;
  unsigned char head[KX_7Z_HEAD_SIZE];
  memset(&entry, 0, sizeof entry);
  entry.path_utf8 = "big";
  entry.mode = 0100644;
  entry.size = sizeof content;
  kx_7z_writer_set_option(w, "compression", "copy");
  kx_7z_writer_header(w, &entry);
  *data_result = (int)kx_7z_writer_data(w, content, sizeof content);
  *has_text = kx_7z_writer_error_string(w) != NULL;
  *close_result = kx_7z_writer_close(w);
  *head_result = kx_7z_writer_get_head(w, head);
  kx_7z_writer_free(w);
  free(sink.bytes);
}
