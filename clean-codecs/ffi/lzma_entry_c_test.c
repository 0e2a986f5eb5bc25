/* The seven entry points called from C, as libarchive calls them: one table of cases, each a
 * sequence of calls with the codes they must answer. Exits non-zero when a case fails. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "clean-codecs/ffi/lzma.h"

/* This holds only where pointers and size_t are 64 bits wide, so a 32-bit build stops here. */
_Static_assert(sizeof(lzma_stream) == 56, "seven 64-bit fields");

/* Declared here because lzma.h does not have it. The limit outlasts the call, so a case that
   lowers it must raise it again for the cases that follow. */
void lzma_entry_test_set_mem_limit(uint64_t bytes);

/* Counted over all cases; main turns it into the exit status. */
static int failures;

/* Needs a variable called name in scope, which is why each case takes one. A failed check is
   printed and counted, and the case carries on. */
#define CHECK(cond)                                                         \
  do {                                                                      \
    if (!(cond)) {                                                          \
      fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, name, #cond); \
      ++failures;                                                           \
    }                                                                       \
  } while (0)

/* An LZMA2 stream of one stored chunk holding "hello", and its end byte. */
static const uint8_t kHelloLzma2[] = {0x01, 0x00, 0x04, 'h', 'e', 'l', 'l', 'o', 0x00};
/* LZMA2 dictionary property bytes: 0 is 4 KiB, 18 is 2 MiB. */
enum { kDict4K = 0, kDict2M = 18 };

static void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

/* A one-block .xz stream with a CRC32 check around kHelloLzma2; answers its size. */
static size_t hello_xz(uint8_t *out, uint8_t dict_prop) {
  size_t n = 0;
  const uint8_t magic[] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x00, 0x01};
  memcpy(out, magic, sizeof magic);
  /* The CRC covers only the two flag bytes at offset 6, not the magic before them. */
  put_le32(out + 8, lzma_crc32(out + 6, 2, 0));
  n = 12;
  /* Block header: size byte, flags (one filter), LZMA2 with one property byte, padding, CRC32. */
  const uint8_t header[8] = {0x02, 0x00, 0x21, 0x01, dict_prop, 0x00, 0x00, 0x00};
  /* The size byte 0x02 stands for (2 + 1) * 4 = 12 bytes, which includes the CRC32 written next. */
  memcpy(out + n, header, sizeof header);
  put_le32(out + n + 8, lzma_crc32(out + n, 8, 0));
  n += 12;
  memcpy(out + n, kHelloLzma2, sizeof kHelloLzma2);
  /* The nine chunk bytes take n from 24 to 33, and three zeros then bring it to 36. Padding on n
     itself works because the block starts at a multiple of 4. */
  n += sizeof kHelloLzma2;
  while (n % 4 != 0) out[n++] = 0;
  /* The check is over the unpacked bytes, not the chunk that holds them. */
  put_le32(out + n, lzma_crc32((const uint8_t *)"hello", 5, 0));
  n += 4;
  /* Index: indicator, one record (unpadded size, uncompressed size), padding, CRC32. */
  const size_t index_start = n;
  /* The unpadded size is 12 + 9 + 4 = 25: header, chunk and check, without the three padding
     bytes. Both sizes are below 128, so each fits one byte, and the four index bytes need no
     padding. */
  const uint8_t index[4] = {0x00, 0x01, (uint8_t)(12 + sizeof kHelloLzma2 + 4), 0x05};
  memcpy(out + n, index, sizeof index);
  n += 4;
  put_le32(out + n, lzma_crc32(out + index_start, 4, 0));
  /* With its CRC the index is 8 bytes, which the footer's backward size stores as 8 / 4 - 1 = 1. */
  n += 4;
  /* Footer: CRC32, backward size, flags, magic. */
  put_le32(out + n + 4, 1);
  /* These two bytes must repeat the flags of the stream header. */
  out[n + 8] = 0x00;
  out[n + 9] = 0x01;
  /* Covers the backward size and the flags, so both have to be in place before this line. */
  put_le32(out + n, lzma_crc32(out + n + 4, 6, 0));
  out[n + 10] = 'Y';
  out[n + 11] = 'Z';
  /* The total is 60 bytes: 12 of stream header, 28 of block, 8 of index and 12 of footer. The
     callers' buffers of 128 hold it. */
  return n + 12;
}

/* Leaves the totals and the decoder alone, so a stream can be fed in pieces by calling this
   between lzma_code calls. */
static void set_io(lzma_stream *s, const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size) {
  s->next_in = in;
  s->avail_in = in_size;
  s->next_out = out;
  s->avail_out = out_size;
}

/* Decodes the property byte and attaches a raw LZMA2 decoder. If the property step fails the
   answer is LZMA_PROG_ERROR, which no caller expects, so the caller's check reports it. */
static lzma_ret attach_lzma2(lzma_stream *s, uint8_t dict_prop) {
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, NULL}, {LZMA_VLI_UNKNOWN, NULL}};
  if (lzma_properties_decode(&filters[0], NULL, &dict_prop, 1) != LZMA_OK) return LZMA_PROG_ERROR;
  const lzma_ret ret = lzma_raw_decoder(s, filters);
  /* The options are the caller's to free. Freeing them before any lzma_code call also means the
     decoder must not go on using them. */
  free(filters[0].options);
  return ret;
}

static void zeroed_and_ended_records(const char *name) {
  lzma_stream s;
  memset(&s, 0, sizeof s);
  /* A zeroed record has no decoder attached, and running it must be refused, just as after
     lzma_end below. */
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_PROG_ERROR);
  CHECK(lzma_code(NULL, LZMA_RUN) == LZMA_PROG_ERROR);
  CHECK(attach_lzma2(&s, kDict4K) == LZMA_OK);
  lzma_end(&s);
  CHECK(s.handle == NULL);
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_PROG_ERROR);
  lzma_end(&s); /* harmless again */
  lzma_end(NULL);
  CHECK(lzma_stream_decoder(NULL, UINT64_MAX, 0) == LZMA_PROG_ERROR);
  CHECK(lzma_alone_decoder(NULL, UINT64_MAX) == LZMA_PROG_ERROR);
}

static void unknown_actions(const char *name) {
  lzma_stream s;
  memset(&s, 0, sizeof s);
  uint8_t out[16];
  CHECK(attach_lzma2(&s, kDict4K) == LZMA_OK);
  set_io(&s, kHelloLzma2, sizeof kHelloLzma2, out, sizeof out);
  /* The header declares only actions 0 and 3, so 1 and 2 need a cast. */
  CHECK(lzma_code(&s, (lzma_action)1) == LZMA_PROG_ERROR);
  CHECK(lzma_code(&s, (lzma_action)2) == LZMA_PROG_ERROR);
  /* A refused action must take no input and leave the decoder usable: the next call still decodes
     the whole stream. */
  CHECK(s.avail_in == sizeof kHelloLzma2);
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_STREAM_END);
  CHECK(s.total_out == 5 && memcmp(out, "hello", 5) == 0);
  /* Once the stream has ended, a further call must repeat that answer. */
  CHECK(lzma_code(&s, LZMA_FINISH) == LZMA_STREAM_END);
  lzma_end(&s);
}

static void no_progress_twice(const char *name) {
  lzma_stream s;
  memset(&s, 0, sizeof s);
  uint8_t out[16];
  CHECK(attach_lzma2(&s, kDict4K) == LZMA_OK);
  set_io(&s, NULL, 0, out, sizeof out);
  /* One call without input or output is tolerated; the second in a row is a buffer error. */
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_OK);
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_BUF_ERROR);
  set_io(&s, kHelloLzma2, sizeof kHelloLzma2, out, sizeof out);
  /* The buffer error must not stick: given input, the same decoder finishes, and the totals count
     only real progress. */
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_STREAM_END);
  CHECK(s.total_in == sizeof kHelloLzma2 && s.total_out == 5);
  lzma_end(&s);
}

static void latched_data_error(const char *name) {
  /* 0x03 is not a valid LZMA2 control byte, so decoding fails on the first byte. */
  static const uint8_t bad[] = {0x03, 0x00, 0x00};
  lzma_stream s;
  memset(&s, 0, sizeof s);
  uint8_t out[16];
  CHECK(attach_lzma2(&s, kDict4K) == LZMA_OK);
  set_io(&s, bad, sizeof bad, out, sizeof out);
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_DATA_ERROR);
  /* The failing call must not count the bad byte as consumed. */
  CHECK(s.avail_in == sizeof bad && s.total_in == 0);
  set_io(&s, kHelloLzma2, sizeof kHelloLzma2, out, sizeof out);
  /* A data error is final for this decoder: good input gets the same answer and is left untouched. */
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_DATA_ERROR);
  CHECK(lzma_code(&s, LZMA_FINISH) == LZMA_DATA_ERROR);
  CHECK(s.avail_in == sizeof kHelloLzma2 && s.total_out == 0);
  lzma_end(&s);
}

static void stream_decoder_flags(const char *name) {
  lzma_stream s;
  memset(&s, 0, sizeof s);
  uint8_t xz[128];
  uint8_t out[16];
  const size_t size = hello_xz(xz, kDict4K);
  /* Each value sets a single bit outside the two declared flags. */
  const uint32_t refused[] = {0x01, 0x02, 0x04, 0x20, 0x80000000u};
  for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    CHECK(lzma_stream_decoder(&s, UINT64_MAX, refused[i]) == LZMA_OPTIONS_ERROR);
    CHECK(s.handle == NULL);
  }
  /* 0x18 is both declared flags together, 0x08 and 0x10. */
  CHECK(lzma_stream_decoder(&s, UINT64_MAX, 0x18) == LZMA_OK);
  set_io(&s, xz, size, out, sizeof out);
  /* With concatenated streams allowed, another could follow the first, so the end is reported only
     under LZMA_FINISH. */
  CHECK(lzma_code(&s, LZMA_FINISH) == LZMA_STREAM_END);
  CHECK(s.total_in == size && s.total_out == 5 && memcmp(out, "hello", 5) == 0);
  lzma_end(&s);
}

/* Each row is a filter array with the answer it must get. The rows cover the length limit of four,
   the delta distance range of 1 to 256, missing options, and the rule that an LZMA filter comes
   last. */
static void raw_filter_arrays(const char *name) {
  lzma_stream s;
  memset(&s, 0, sizeof s);
  uint8_t dict = kDict4K;
  lzma_filter lzma2 = {LZMA_FILTER_LZMA2, NULL};
  /* One decoded options record is shared by the rows that use lzma2, so it is freed only after the
     loop. */
  CHECK(lzma_properties_decode(&lzma2, NULL, &dict, 1) == LZMA_OK);
  lzma_options_delta delta = {LZMA_DELTA_TYPE_BYTE, 4};
  lzma_options_delta delta0 = {LZMA_DELTA_TYPE_BYTE, 0};
  lzma_options_delta delta257 = {LZMA_DELTA_TYPE_BYTE, 257};
  lzma_options_delta delta_type = {1, 4};
  const lzma_filter end = {LZMA_VLI_UNKNOWN, NULL};
  const lzma_filter d = {LZMA_FILTER_DELTA, &delta};
  const lzma_filter x86 = {LZMA_FILTER_X86, NULL};

  /* Six slots hold five filters and the terminator. Slots left out are zero, which is not the
     terminator's id, so each row has to spell out its end. */
  struct {
    const char *what;
    lzma_filter filters[6];
    lzma_ret ret;
  } cases[] = {
      {"terminator first", {end}, LZMA_OPTIONS_ERROR},
      {"five filters", {d, d, d, d, lzma2, end}, LZMA_OPTIONS_ERROR},
      {"four filters", {d, d, d, lzma2, end}, LZMA_OK},
      {"delta dist 0", {{LZMA_FILTER_DELTA, &delta0}, lzma2, end}, LZMA_OPTIONS_ERROR},
      {"delta dist 257", {{LZMA_FILTER_DELTA, &delta257}, lzma2, end}, LZMA_OPTIONS_ERROR},
      {"delta of another type", {{LZMA_FILTER_DELTA, &delta_type}, lzma2, end}, LZMA_OPTIONS_ERROR},
      {"delta without options", {{LZMA_FILTER_DELTA, NULL}, lzma2, end}, LZMA_OPTIONS_ERROR},
      {"LZMA2 without options", {{LZMA_FILTER_LZMA2, NULL}, end}, LZMA_OPTIONS_ERROR},
      {"unknown id", {{0x42, NULL}, lzma2, end}, LZMA_OPTIONS_ERROR},
      {"no LZMA at the end", {x86, end}, LZMA_OPTIONS_ERROR},
      {"branch with null options", {x86, lzma2, end}, LZMA_OK},
      {"delta then branch", {d, x86, lzma2, end}, LZMA_OK},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const lzma_ret ret = lzma_raw_decoder(&s, cases[i].filters);
    /* CHECK prints only the case name, so the row's own label is printed here. */
    if (ret != cases[i].ret) fprintf(stderr, "%s: %s answered %d\n", name, cases[i].what, (int)ret);
    CHECK(ret == cases[i].ret);
    /* Called after refused rows as well as accepted ones, so that each row starts with nothing
       attached. */
    lzma_end(&s);
  }
  CHECK(lzma_raw_decoder(&s, NULL) == LZMA_PROG_ERROR);
  free(lzma2.options);
}

static void properties(const char *name) {
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  /* Little-endian 0x1000. */
  static const uint8_t offset[4] = {0x00, 0x10, 0x00, 0x00};
  /* 0x5D is 93 = (2 * 5 + 0) * 9 + 3, so lc is 3, lp 0 and pb 2. The other four bytes are a 1 MiB
     dictionary. */
  static const uint8_t lzma1[5] = {0x5D, 0x00, 0x00, 0x10, 0x00};
  /* One above 40, the largest LZMA2 dictionary byte. */
  static const uint8_t too_big[1] = {41};
  static const uint8_t dist[1] = {0x07};
  /* The options start as a non-null dummy, so finding NULL afterwards proves that the call cleared
     them. */
  lzma_filter f = {LZMA_FILTER_X86, (void *)&f};
  /* A start offset of zero is the default and must give no options record, the same as empty
     properties. */
  CHECK(lzma_properties_decode(&f, NULL, zeros, 4) == LZMA_OK);
  CHECK(f.options == NULL);
  CHECK(lzma_properties_decode(&f, NULL, NULL, 0) == LZMA_OK && f.options == NULL);
  CHECK(lzma_properties_decode(&f, NULL, offset, 4) == LZMA_OK);
  CHECK(f.options != NULL && ((lzma_options_bcj *)f.options)->start_offset == 0x1000);
  free(f.options);
  f.id = LZMA_FILTER_DELTA;
  /* The byte is the distance less one, so 7 becomes 8. */
  CHECK(lzma_properties_decode(&f, NULL, dist, 1) == LZMA_OK);
  CHECK(f.options != NULL && ((lzma_options_delta *)f.options)->type == LZMA_DELTA_TYPE_BYTE &&
        ((lzma_options_delta *)f.options)->dist == 8);
  free(f.options);
  f.id = LZMA_FILTER_LZMA1;
  CHECK(lzma_properties_decode(&f, NULL, lzma1, 5) == LZMA_OK && f.options != NULL);
  free(f.options);
  f.id = LZMA_FILTER_LZMA2;
  /* The dummy again: a refused call must also clear the pointer, or a caller might free something
     it does not own. */
  f.options = (void *)&f;
  CHECK(lzma_properties_decode(&f, NULL, too_big, 1) == LZMA_OPTIONS_ERROR && f.options == NULL);
  CHECK(lzma_properties_decode(&f, NULL, lzma1, 5) == LZMA_OPTIONS_ERROR);
  /* A null pointer with a non-zero size is a misuse by the caller, not a bad property, hence the
     different code. */
  CHECK(lzma_properties_decode(&f, NULL, NULL, 1) == LZMA_PROG_ERROR);
  CHECK(lzma_properties_decode(NULL, NULL, too_big, 1) == LZMA_PROG_ERROR);
  f.id = 0x42;
  CHECK(lzma_properties_decode(&f, NULL, NULL, 0) == LZMA_OPTIONS_ERROR);
}

static void limits(const char *name) {
  lzma_stream s;
  memset(&s, 0, sizeof s);
  uint8_t out[16];
  uint8_t xz[128];
  const size_t xz_size = hello_xz(xz, kDict2M);
  /* A .lzma header asking for a 2 MiB dictionary. */
  static const uint8_t alone[13] = {0x5D, 0x00, 0x00, 0x20, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

  /* A limit of 1 MiB lies between the two dictionaries used here, 2 MiB and 4 KiB. */
  lzma_entry_test_set_mem_limit(1u << 20);
  /* The raw decoder learns its dictionary size when it is attached, so the refusal comes there and
     not from lzma_code. */
  CHECK(attach_lzma2(&s, kDict2M) == LZMA_MEMLIMIT_ERROR);
  CHECK(s.handle == NULL);
  CHECK(attach_lzma2(&s, kDict4K) == LZMA_OK);
  lzma_end(&s);

  /* The .lzma decoder takes the smaller limit and shows it when the header is complete. */
  CHECK(lzma_alone_decoder(&s, UINT64_MAX) == LZMA_OK);
  /* One byte short of the 13-byte header, so the limit cannot be reported yet; the next byte
     completes it. */
  set_io(&s, alone, 12, out, sizeof out);
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_OK);
  set_io(&s, alone + 12, 1, out, sizeof out);
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_MEMLIMIT_ERROR);
  lzma_end(&s);

  /* The .xz decoder shows it at the first block header. */
  CHECK(lzma_stream_decoder(&s, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK);
  /* The first 12 bytes are the stream header, which says nothing of the dictionary. The size comes
     with the block header. */
  set_io(&s, xz, 12, out, sizeof out);
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_OK);
  set_io(&s, xz + 12, xz_size - 12, out, sizeof out);
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_MEMLIMIT_ERROR);
  lzma_end(&s);
  /* Lifts the global limit, so the refusals below can come only from the limit passed to the
     constructor. */
  lzma_entry_test_set_mem_limit(UINT64_MAX);

  /* The caller's own limit, below the global one. */
  CHECK(lzma_alone_decoder(&s, 1u << 20) == LZMA_OK);
  set_io(&s, alone, 13, out, sizeof out);
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_MEMLIMIT_ERROR);
  /* Attached over the failed .lzma decoder without lzma_end, so the old error must not carry over. */
  CHECK(lzma_stream_decoder(&s, 1u << 20, 0) == LZMA_OK);
  set_io(&s, xz, xz_size, out, sizeof out);
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_MEMLIMIT_ERROR);
  lzma_end(&s);
}

static void reattach(const char *name) {
  lzma_stream s;
  memset(&s, 0, sizeof s);
  uint8_t out[16];
  uint8_t xz[128];
  const size_t size = hello_xz(xz, kDict4K);
  CHECK(attach_lzma2(&s, kDict4K) == LZMA_OK);
  set_io(&s, kHelloLzma2, sizeof kHelloLzma2, out, sizeof out);
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_STREAM_END);
  CHECK(s.total_in > 0 && s.total_out > 0);
  /* No lzma_end in between: the old decoder is released (the leak checker watches). */
  set_io(&s, xz, size, out, sizeof out);
  /* Attaching must reset the totals but keep the buffers, which were set before the call. */
  CHECK(lzma_stream_decoder(&s, UINT64_MAX, 0) == LZMA_OK);
  CHECK(s.total_in == 0 && s.total_out == 0);
  CHECK(s.next_in == xz && s.avail_in == size && s.next_out == out && s.avail_out == sizeof out);
  /* No flags were passed, so the end is reported under LZMA_RUN too. */
  CHECK(lzma_code(&s, LZMA_RUN) == LZMA_STREAM_END);
  CHECK(s.total_out == 5);
  CHECK(lzma_alone_decoder(&s, UINT64_MAX) == LZMA_OK);
  CHECK(s.total_in == 0 && s.total_out == 0);
  lzma_end(&s);
}

static void crc32_entry(const char *name) {
  const uint8_t *nine = (const uint8_t *)"123456789";
  /* With a null buffer or a size of zero the starting value must come back unchanged. */
  CHECK(lzma_crc32(NULL, 10, 0x1234u) == 0x1234u);
  CHECK(lzma_crc32(nine, 0, 0x1234u) == 0x1234u);
  /* The standard check value of this CRC for the digits 1 to 9. */
  CHECK(lzma_crc32(nine, 9, 0) == 0xCBF43926u);
  /* Passing one call's result to the next must equal a single pass: here 4 bytes and then 5. */
  CHECK(lzma_crc32(nine + 4, 5, lzma_crc32(nine, 4, 0)) == 0xCBF43926u);
}

int main(void) {
  static const struct {
    const char *name;
    void (*run)(const char *name);
  } cases[] = {
      {"zeroed and ended records", zeroed_and_ended_records},
      {"unknown actions", unknown_actions},
      {"no progress twice", no_progress_twice},
      {"latched data error", latched_data_error},
      {"stream decoder flags", stream_decoder_flags},
      {"raw filter arrays", raw_filter_arrays},
      {"properties", properties},
      {"limits", limits},
      {"re-attach", reattach},
      {"lzma_crc32", crc32_entry},
  };
  /* The cases share one process and run in table order, and a failed one does not stop the others. */
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) cases[i].run(cases[i].name);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("%zu cases passed\n", sizeof cases / sizeof cases[0]);
  return 0;
}
