/*
 * The archive library's zstd write filter, replacing the library's own, which writes frames
 * without a content checksum: damage in a .tar.zst could then never be found. Here every frame
 * carries zstd's checksum of its content (XXH64), which zstd -t and every reader check. Options:
 * "compression-level" (zstd's own range) and "threads"; others are not known to this filter.
 */
#include "archive_platform.h"

#ifdef HAVE_ERRNO_H
#include <errno.h>
#endif
#include <stdlib.h>
#include <string.h>
#include <zstd.h>

#include "archive.h"
#include "archive_private.h"
#include "archive_string.h"
#include "archive_write_private.h"

struct kx_zstd {
	ZSTD_CCtx *cctx;
	int level;
	int threads;
	unsigned char *out;
	size_t out_size;
};

static int
kx_zstd_failed(struct archive_write_filter *f, size_t code)
{
	archive_set_error(f->archive, ARCHIVE_ERRNO_MISC, "zstd compression failed: %s", ZSTD_getErrorName(code));
	return (ARCHIVE_FATAL);
}

/* A decimal number, whole text; 0 when it is not one. */
static int
kx_zstd_number(const char *text, long *out)
{
	char *end = NULL;
	long value;

	if (text == NULL || *text == '\0')
		return (0);
	errno = 0;
	value = strtol(text, &end, 10);
	if (errno != 0 || end == NULL || *end != '\0')
		return (0);
	*out = value;
	return (1);
}

static int
kx_zstd_options(struct archive_write_filter *f, const char *key, const char *value)
{
	struct kx_zstd *data = (struct kx_zstd *)f->data;
	long number;

	if (strcmp(key, "compression-level") == 0) {
		if (!kx_zstd_number(value, &number) || number < ZSTD_minCLevel() || number > ZSTD_maxCLevel())
			return (ARCHIVE_WARN);
		data->level = (int)number;
		return (ARCHIVE_OK);
	}
	if (strcmp(key, "threads") == 0) {
		if (!kx_zstd_number(value, &number) || number < 0 || number > 256)
			return (ARCHIVE_WARN);
		data->threads = (int)number;
		return (ARCHIVE_OK);
	}
	/* Not known to this filter. */
	return (ARCHIVE_WARN);
}

/* Compresses `length` bytes (or, with ZSTD_e_end, ends the frame) and hands on what comes out. */
static int
kx_zstd_pump(struct archive_write_filter *f, const void *buffer, size_t length, ZSTD_EndDirective mode)
{
	struct kx_zstd *data = (struct kx_zstd *)f->data;
	ZSTD_inBuffer in = {buffer, length, 0};

	for (;;) {
		ZSTD_outBuffer out = {data->out, data->out_size, 0};
		const size_t left = ZSTD_compressStream2(data->cctx, &out, &in, mode);

		if (ZSTD_isError(left))
			return (kx_zstd_failed(f, left));
		if (out.pos > 0) {
			const int ret = __archive_write_filter(f->next_filter, data->out, out.pos);
			if (ret != ARCHIVE_OK)
				return (ARCHIVE_FATAL);
		}
		if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size)
			return (ARCHIVE_OK);
	}
}

static int
kx_zstd_write(struct archive_write_filter *f, const void *buffer, size_t length)
{
	return (kx_zstd_pump(f, buffer, length, ZSTD_e_continue));
}

static int
kx_zstd_open(struct archive_write_filter *f)
{
	struct kx_zstd *data = (struct kx_zstd *)f->data;
	size_t ret;

	if (data->out == NULL) {
		data->out_size = ZSTD_CStreamOutSize();
		data->out = (unsigned char *)malloc(data->out_size);
		if (data->out == NULL) {
			archive_set_error(f->archive, ENOMEM, "Can't allocate data for compression buffer");
			return (ARCHIVE_FATAL);
		}
	}
	ret = ZSTD_CCtx_reset(data->cctx, ZSTD_reset_session_and_parameters);
	if (!ZSTD_isError(ret))
		ret = ZSTD_CCtx_setParameter(data->cctx, ZSTD_c_compressionLevel, data->level);
	if (!ZSTD_isError(ret))
		ret = ZSTD_CCtx_setParameter(data->cctx, ZSTD_c_checksumFlag, 1);
	if (ZSTD_isError(ret))
		return (kx_zstd_failed(f, ret));
	/* A library built without threads refuses workers; one thread does the same work. */
	if (data->threads > 0)
		(void)ZSTD_CCtx_setParameter(data->cctx, ZSTD_c_nbWorkers, data->threads);
	f->write = kx_zstd_write;
	return (ARCHIVE_OK);
}

static int
kx_zstd_close(struct archive_write_filter *f)
{
	return (kx_zstd_pump(f, NULL, 0, ZSTD_e_end));
}

static int
kx_zstd_free(struct archive_write_filter *f)
{
	struct kx_zstd *data = (struct kx_zstd *)f->data;

	ZSTD_freeCCtx(data->cctx);
	free(data->out);
	free(data);
	f->data = NULL;
	return (ARCHIVE_OK);
}

int
archive_write_add_filter_zstd(struct archive *_a)
{
	struct archive_write_filter *f;
	struct kx_zstd *data;

	archive_check_magic(_a, ARCHIVE_WRITE_MAGIC, ARCHIVE_STATE_NEW, "archive_write_add_filter_zstd");
	f = __archive_write_allocate_filter(_a);
	data = (struct kx_zstd *)calloc(1, sizeof(*data));
	if (data == NULL) {
		archive_set_error(_a, ENOMEM, "Out of memory");
		return (ARCHIVE_FATAL);
	}
	data->cctx = ZSTD_createCCtx();
	if (data->cctx == NULL) {
		free(data);
		archive_set_error(_a, ENOMEM, "Failed to allocate zstd compressor object");
		return (ARCHIVE_FATAL);
	}
	data->level = 3; /* zstd's own default */
	f->data = data;
	f->open = kx_zstd_open;
	f->options = kx_zstd_options;
	f->close = kx_zstd_close;
	f->free = kx_zstd_free;
	f->code = ARCHIVE_FILTER_ZSTD;
	f->name = "zstd";
	return (ARCHIVE_OK);
}
