#ifndef KESTRIX_FOREIGN_SEVENZIP_WRITER_C_PROBE_H
#define KESTRIX_FOREIGN_SEVENZIP_WRITER_C_PROBE_H

/* A C program's use of the writer's C interface, compiled as C, for the tests to look at. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct kx_probe_result {
  int option_unknown;  /* "hdrcharset" */
  int option_ppmd;
  char ppmd_text[128];
  int option_method;
  int head_before;
  int header_dir;
  int header_fifo;
  char fifo_text[128];
  int header_file;
  int64_t data_first;  /* 3 of the 5 declared bytes */
  int64_t data_rest;   /* 4 bytes offered, 2 left */
  int finish;
  int header_link;
  int close_result;
  int head_after;
  unsigned char head[32];
  unsigned char *output;
  size_t output_size;
};

/* Writes a folder, a 5-byte file and a symbolic link with `method`; the output is kept with the
   start header in place when the writer hands one out. */
void kx_probe_run(const char *method, struct kx_probe_result *result);
void kx_probe_release(struct kx_probe_result *result);

/* A file whose output is refused at the first write: the results of data, close and get_head and
   whether the writer set an error text of its own. */
void kx_probe_refused_output(int *data_result, int *close_result, int *head_result, int *has_text);

#ifdef __cplusplus
}
#endif

#endif
