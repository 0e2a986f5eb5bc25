/*
 * The archive library's 7-Zip format module, replacing the library's own: a thin layer over our
 * streaming writer (foreign/sevenzip/writer_c.h), which needs no temporary file and no
 * descriptor. Its output goes through the library's normal output path; the start header is
 * handed out by archive_write_7zip_get_head once the archive is closed.
 */
#include "archive_platform.h"

#ifdef HAVE_ERRNO_H
#include <errno.h>
#endif
#include <stdlib.h>
#include <string.h>

#include "archive.h"
#include "archive_entry.h"
#include "archive_private.h"
#include "archive_write_private.h"

#include "foreign/sevenzip/archive_7zip_head.h"
#include "foreign/sevenzip/writer_c.h"

struct kx_7zip {
	kx_7z_writer *writer;
};

static int
kx_7zip_output(void *context, const void *bytes, size_t length)
{
	/* The library sets its own error when the output fails. */
	return __archive_write_output((struct archive_write *)context, bytes, length) == ARCHIVE_OK
	    ? 0 : -1;
}

/* Passes the writer's failure on as the library's error; a failure without a text of its own
 * (the output's) keeps the error the library already has. */
static int
kx_7zip_result(struct archive_write *a, const struct kx_7zip *zip, int result)
{
	const char *text;

	if (result == KX_7Z_OK || result == KX_7Z_WARN)
		return (result);
	text = kx_7z_writer_error_string(zip->writer);
	if (text != NULL)
		archive_set_error(&a->archive, kx_7z_writer_errno(zip->writer), "%s", text);
	return (result);
}

static int
kx_7zip_options(struct archive_write *a, const char *key, const char *value)
{
	struct kx_7zip *zip = (struct kx_7zip *)a->format_data;

	/* WARN tells the library the key is not this module's. */
	return (kx_7zip_result(a, zip, kx_7z_writer_set_option(zip->writer, key, value)));
}

static int
kx_7zip_write_header(struct archive_write *a, struct archive_entry *entry)
{
	struct kx_7zip *zip = (struct kx_7zip *)a->format_data;
	kx_7z_entry e;

	memset(&e, 0, sizeof(e));
	e.path_utf8 = archive_entry_pathname_utf8(entry);
	if (e.path_utf8 == NULL) {
		archive_set_error(&a->archive, ARCHIVE_ERRNO_MISC,
		    "Can't translate pathname to UTF-8");
		return (ARCHIVE_FAILED);
	}
	e.mode = (unsigned int)archive_entry_mode(entry);
	if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
		e.size = (uint64_t)archive_entry_size(entry);
	if (archive_entry_filetype(entry) == AE_IFLNK) {
		e.link_utf8 = archive_entry_symlink_utf8(entry);
		if (e.link_utf8 == NULL && archive_entry_symlink(entry) != NULL) {
			archive_set_error(&a->archive, ARCHIVE_ERRNO_MISC,
			    "Can't translate symlink target to UTF-8");
			return (ARCHIVE_FAILED);
		}
	}
	if (archive_entry_mtime_is_set(entry)) {
		e.has_mtime = 1;
		e.mtime_sec = archive_entry_mtime(entry);
		e.mtime_nsec = (uint32_t)archive_entry_mtime_nsec(entry);
	}
	if (archive_entry_atime_is_set(entry)) {
		e.has_atime = 1;
		e.atime_sec = archive_entry_atime(entry);
		e.atime_nsec = (uint32_t)archive_entry_atime_nsec(entry);
	}
	if (archive_entry_ctime_is_set(entry)) {
		e.has_ctime = 1;
		e.ctime_sec = archive_entry_ctime(entry);
		e.ctime_nsec = (uint32_t)archive_entry_ctime_nsec(entry);
	}
	return (kx_7zip_result(a, zip, kx_7z_writer_header(zip->writer, &e)));
}

static ssize_t
kx_7zip_write_data(struct archive_write *a, const void *buff, size_t s)
{
	struct kx_7zip *zip = (struct kx_7zip *)a->format_data;
	int64_t taken = kx_7z_writer_data(zip->writer, buff, s);

	if (taken < 0)
		return (kx_7zip_result(a, zip, (int)taken));
	return ((ssize_t)taken);
}

static int
kx_7zip_finish_entry(struct archive_write *a)
{
	struct kx_7zip *zip = (struct kx_7zip *)a->format_data;

	return (kx_7zip_result(a, zip, kx_7z_writer_finish_entry(zip->writer)));
}

static int
kx_7zip_close(struct archive_write *a)
{
	struct kx_7zip *zip = (struct kx_7zip *)a->format_data;

	return (kx_7zip_result(a, zip, kx_7z_writer_close(zip->writer)));
}

static int
kx_7zip_free(struct archive_write *a)
{
	struct kx_7zip *zip = (struct kx_7zip *)a->format_data;

	if (zip != NULL) {
		kx_7z_writer_free(zip->writer);
		free(zip);
	}
	a->format_data = NULL;
	return (ARCHIVE_OK);
}

int
archive_write_set_format_7zip(struct archive *_a)
{
	struct archive_write *a = (struct archive_write *)_a;
	struct kx_7zip *zip;

	archive_check_magic(_a, ARCHIVE_WRITE_MAGIC,
	    ARCHIVE_STATE_NEW, "archive_write_set_format_7zip");

	/* If another format was set, it goes. */
	if (a->format_free != NULL)
		(a->format_free)(a);

	zip = calloc(1, sizeof(*zip));
	if (zip != NULL)
		zip->writer = kx_7z_writer_new(kx_7zip_output, a);
	if (zip == NULL || zip->writer == NULL) {
		free(zip);
		archive_set_error(&a->archive, ENOMEM, "Can't allocate 7-Zip data");
		return (ARCHIVE_FATAL);
	}
	a->format_data = zip;
	a->format_name = "7zip";
	a->format_options = kx_7zip_options;
	a->format_write_header = kx_7zip_write_header;
	a->format_write_data = kx_7zip_write_data;
	a->format_finish_entry = kx_7zip_finish_entry;
	a->format_close = kx_7zip_close;
	a->format_free = kx_7zip_free;
	a->archive.archive_format = ARCHIVE_FORMAT_7ZIP;
	a->archive.archive_format_name = "7zip";
	return (ARCHIVE_OK);
}

int
archive_write_7zip_get_head(struct archive *_a, unsigned char head[32])
{
	struct archive_write *a = (struct archive_write *)_a;
	struct kx_7zip *zip;

	if (_a == NULL || head == NULL || _a->magic != ARCHIVE_WRITE_MAGIC ||
	    _a->archive_format != ARCHIVE_FORMAT_7ZIP)
		return (ARCHIVE_FAILED);
	zip = (struct kx_7zip *)a->format_data;
	if (zip == NULL || a->format_free != kx_7zip_free)
		return (ARCHIVE_FAILED);
	return (kx_7z_writer_get_head(zip->writer, head));
}
