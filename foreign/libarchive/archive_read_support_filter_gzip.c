/*
 * The archive library's gzip read filter, replacing the library's own, which never checks a
 * member's trailer: a flipped bit in the compressed data gave wrong bytes and no error. Here
 * ISA-L's inflater reads every member in its gzip mode, which checks the header (and its CRC-16
 * when the member has one) and the trailer's CRC-32 and length, so a member whose bytes do not
 * match its trailer fails as damaged. Members follow one another until the input ends or
 * something that is not a member follows (trailing bytes are left alone, as gzip itself does).
 * ISA-L rather than zlib: it inflates about twice as fast (measured on a tar.gz of a mixed
 * tree), and the listing that comes before an extraction inflates the whole archive.
 */
#include "archive_platform.h"

#ifdef HAVE_ERRNO_H
#include <errno.h>
#endif
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <isa-l/igzip_lib.h>

#include "archive.h"
#include "archive_entry.h"
#include "archive_private.h"
#include "archive_read_private.h"

#define KX_GZIP_OUT (64 * 1024)
/* The most of a member's header looked at for its name. */
#define KX_GZIP_HEADER_MAX (64 * 1024)

#define KX_GZIP_FHCRC 0x02
#define KX_GZIP_FEXTRA 0x04
#define KX_GZIP_FNAME 0x08
#define KX_GZIP_FCOMMENT 0x10
#define KX_GZIP_RESERVED 0xE0

struct kx_gzip {
	struct inflate_state inflater;
	int in_member;      /* inside a member: its trailer has not been checked yet */
	int eof;
	unsigned char *out;
	time_t mtime;       /* of the first member; 0 when it has none */
	char *name;         /* of the first member, when it has one */
};

/* The start of a member: the magic, deflate, and no reserved flag. */
static int
kx_gzip_is_member(const unsigned char *p, ssize_t avail)
{
	return avail >= 10 && p[0] == 0x1F && p[1] == 0x8B && p[2] == 8 && (p[3] & KX_GZIP_RESERVED) == 0;
}

static int
kx_gzip_bid(struct archive_read_filter_bidder *self, struct archive_read_filter *filter)
{
	ssize_t avail;
	const unsigned char *p;

	(void)self;
	p = __archive_read_filter_ahead(filter, 10, &avail);
	if (p == NULL || !kx_gzip_is_member(p, avail))
		return (0);
	/* Magic, method and the reserved flags. */
	return (27);
}

/* The name and time of the first member's header, for the raw format's entry. A header that
 * cannot be read here is left to the inflater, which says what is wrong with it. */
static void
kx_gzip_peek_name(struct archive_read_filter *self, struct kx_gzip *state)
{
	ssize_t avail;
	size_t at = 10, end;
	const unsigned char *p = __archive_read_filter_ahead(self->upstream, 10, &avail);

	if (p == NULL || !kx_gzip_is_member(p, avail))
		return;
	state->mtime = (time_t)((uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24);
	if ((p[3] & KX_GZIP_FNAME) == 0)
		return;
	/* As much of the header as is there, up to the limit. */
	for (size_t want = 4096;; want *= 2) {
		if (want > KX_GZIP_HEADER_MAX)
			want = KX_GZIP_HEADER_MAX;
		p = __archive_read_filter_ahead(self->upstream, want, &avail);
		if (p == NULL) {
			p = __archive_read_filter_ahead(self->upstream, 1, &avail);
			if (p == NULL)
				return;
			break;
		}
		if ((size_t)avail >= KX_GZIP_HEADER_MAX || want == KX_GZIP_HEADER_MAX)
			break;
	}
	end = (size_t)avail < KX_GZIP_HEADER_MAX ? (size_t)avail : KX_GZIP_HEADER_MAX;
	if (p[3] & KX_GZIP_FEXTRA) {
		if (at + 2 > end)
			return;
		at += 2 + ((size_t)p[at] | (size_t)p[at + 1] << 8);
	}
	for (size_t i = at; i < end; i++) {
		if (p[i] == 0) {
			state->name = strdup((const char *)p + at);
			return;
		}
	}
}

static int
kx_gzip_failed(struct archive_read_filter *self, const char *what, const char *detail)
{
	archive_set_error(&self->archive->archive, ARCHIVE_ERRNO_MISC, "gzip: %s%s%s", what,
	    detail != NULL ? ": " : "", detail != NULL ? detail : "");
	return (ARCHIVE_FATAL);
}

/* What went wrong, in the words zlib uses for the same faults. */
static const char *
kx_gzip_fault(int ret)
{
	switch (ret) {
	case ISAL_INVALID_BLOCK: return ("invalid block");
	case ISAL_INVALID_SYMBOL: return ("invalid code");
	case ISAL_INVALID_LOOKBACK: return ("invalid distance too far back");
	case ISAL_INVALID_WRAPPER: return ("incorrect header");
	case ISAL_UNSUPPORTED_METHOD: return ("unknown compression method");
	case ISAL_INCORRECT_CHECKSUM: return ("incorrect check value");
	case ISAL_NEED_DICT: return ("preset dictionary");
	default: return (NULL);
	}
}

static ssize_t
kx_gzip_read(struct archive_read_filter *self, const void **out)
{
	struct kx_gzip *state = (struct kx_gzip *)self->data;
	struct inflate_state *inflater = &state->inflater;
	/* More than the reader holds, when the inflater took nothing of what it was given. */
	size_t want = 1;

	inflater->next_out = state->out;
	inflater->avail_out = KX_GZIP_OUT;
	while (inflater->avail_out > 0 && !state->eof) {
		ssize_t avail;
		const unsigned char *p;
		uint32_t given, room;
		int ret;

		if (!state->in_member) {
			/* A further member, or the end. */
			p = __archive_read_filter_ahead(self->upstream, 10, &avail);
			if (p == NULL || !kx_gzip_is_member(p, avail)) {
				state->eof = 1;
				break;
			}
			isal_inflate_reset(inflater);
			inflater->crc_flag = ISAL_GZIP;
			state->in_member = 1;
		}
		p = __archive_read_filter_ahead(self->upstream, want, &avail);
		if (p == NULL)
			return (kx_gzip_failed(self, "truncated input", NULL));
		given = avail > (ssize_t)UINT32_MAX ? UINT32_MAX : (uint32_t)avail;
		room = inflater->avail_out;
		inflater->next_in = (uint8_t *)(uintptr_t)p;
		inflater->avail_in = given;
		ret = isal_inflate(inflater);
		__archive_read_filter_consume(self->upstream, (int64_t)(given - inflater->avail_in));
		if (ret != ISAL_DECOMP_OK)
			return (kx_gzip_failed(self, "damaged data", kx_gzip_fault(ret)));
		if (inflater->block_state == ISAL_BLOCK_FINISH) {
			/* The inflater has checked the trailer's CRC-32 and length. */
			state->in_member = 0;
			want = 1;
		} else if (inflater->avail_in == given && inflater->avail_out == room) {
			/* No progress with the input at hand: look further, or the member is cut short. */
			want = given + (size_t)1;
		} else {
			want = 1;
		}
	}
	{
		const size_t produced = KX_GZIP_OUT - inflater->avail_out;
		*out = produced == 0 ? NULL : state->out;
		return ((ssize_t)produced);
	}
}

static int
kx_gzip_close(struct archive_read_filter *self)
{
	struct kx_gzip *state = (struct kx_gzip *)self->data;

	free(state->out);
	free(state->name);
	free(state);
	return (ARCHIVE_OK);
}

static int
kx_gzip_read_header(struct archive_read_filter *self, struct archive_entry *entry)
{
	struct kx_gzip *state = (struct kx_gzip *)self->data;

	if (state->mtime != 0)
		archive_entry_set_mtime(entry, state->mtime, 0);
	if (state->name != NULL)
		archive_entry_set_pathname(entry, state->name);
	return (ARCHIVE_OK);
}

static const struct archive_read_filter_vtable kx_gzip_reader = {
	.read = kx_gzip_read,
	.close = kx_gzip_close,
	.read_header = kx_gzip_read_header,
};

static int
kx_gzip_init(struct archive_read_filter *self)
{
	struct kx_gzip *state;

	self->code = ARCHIVE_FILTER_GZIP;
	self->name = "gzip";
	state = (struct kx_gzip *)calloc(1, sizeof(*state));
	if (state != NULL)
		state->out = (unsigned char *)malloc(KX_GZIP_OUT);
	if (state == NULL || state->out == NULL) {
		free(state);
		archive_set_error(&self->archive->archive, ENOMEM, "Can't allocate data for gzip decompression");
		return (ARCHIVE_FATAL);
	}
	/* A gzip member with a 32 KiB window, header and trailer checked by the inflater. */
	isal_inflate_init(&state->inflater);
	state->inflater.crc_flag = ISAL_GZIP;
	state->in_member = 1;
	self->data = state;
	self->vtable = &kx_gzip_reader;
	kx_gzip_peek_name(self, state);
	return (ARCHIVE_OK);
}

static const struct archive_read_filter_bidder_vtable kx_gzip_bidder = {
	.bid = kx_gzip_bid,
	.init = kx_gzip_init,
};

#if ARCHIVE_VERSION_NUMBER < 4000000
/* Deprecated in the library; kept as it keeps it. */
int
archive_read_support_compression_gzip(struct archive *a)
{
	return archive_read_support_filter_gzip(a);
}
#endif

int
archive_read_support_filter_gzip(struct archive *_a)
{
	struct archive_read *a = (struct archive_read *)_a;

	if (__archive_read_register_bidder(a, NULL, "gzip", &kx_gzip_bidder) != ARCHIVE_OK)
		return (ARCHIVE_FATAL);
	return (ARCHIVE_OK);
}
