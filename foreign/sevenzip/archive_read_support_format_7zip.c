/*
 * The archive library's 7-Zip reading module, replacing the library's own: a thin layer over our
 * reader (foreign/sevenzip/reader_c.h), which parses the headers and decodes the folders with
 * this program's LZMA, PPMd and branch converters. Bytes come through the library's own input
 * by offset; names go through the library's UTF-16LE conversion.
 */
#include "archive_platform.h"

#ifdef HAVE_ERRNO_H
#include <errno.h>
#endif
#include <stdlib.h>
#include <string.h>

#include "archive.h"
#include "archive_entry.h"
#include "archive_entry_locale.h"
#include "archive_private.h"
#include "archive_read_private.h"
#include "archive_string.h"

#include "foreign/sevenzip/reader_c.h"

#define KX_7ZIP_BUFFER (64 * 1024)
#define KX_7ZIP_LINK_MAX (64 * 1024)

static const unsigned char kx_7zip_signature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

struct kx_7zip {
	kx_7z_reader *reader;
	int opened;
	size_t next;          /* the entry read_header hands out next */
	size_t current;
	int selected;         /* the current entry's data stream is set up */
	int has_encrypted;    /* ARCHIVE_READ_FORMAT_ENCRYPTION_DONT_KNOW until the header is read */
	int64_t offset;       /* of the data handed out next */
	unsigned char *buffer;
	struct archive_string_conv *utf16;
	unsigned threads;     /* the most a folder is decoded on; the "threads" option */
	int skip_link_targets; /* "link_targets" set to 0: links come without their targets */
};

/* Fills `length` bytes at `offset` from the library's input. */
static int
kx_7zip_read_at(void *context, uint64_t offset, void *bytes, size_t length)
{
	struct archive_read *a = (struct archive_read *)context;
	unsigned char *out = (unsigned char *)bytes;

	if (offset > INT64_MAX || __archive_read_seek(a, (int64_t)offset, SEEK_SET) < 0)
		return (-1);
	while (length > 0) {
		ssize_t avail;
		size_t n = length < KX_7ZIP_BUFFER ? length : KX_7ZIP_BUFFER;
		const void *p = __archive_read_ahead(a, n, &avail);

		if (p == NULL)
			return (-1);
		memcpy(out, p, n);
		__archive_read_consume(a, (int64_t)n);
		out += n;
		length -= n;
	}
	return (0);
}

static int
kx_7zip_result(struct archive_read *a, const struct kx_7zip *zip, int result)
{
	const char *text;

	if (result >= ARCHIVE_OK)
		return (result);
	text = kx_7z_reader_error_string(zip->reader);
	archive_set_error(&a->archive, kx_7z_reader_errno(zip->reader), "%s",
	    text != NULL ? text : "Damaged 7-Zip archive");
	return (result);
}

static int
kx_7zip_bid(struct archive_read *a, int best_bid)
{
	const unsigned char *p;

	if (best_bid > 32)
		return (-1);
	p = __archive_read_ahead(a, 6, NULL);
	if (p == NULL || memcmp(p, kx_7zip_signature, 6) != 0)
		return (0);
	return (48);
}

static int
kx_7zip_open(struct archive_read *a, struct kx_7zip *zip)
{
	int64_t size = __archive_read_seek(a, 0, SEEK_END);

	if (size < 0) {
		archive_set_error(&a->archive, ARCHIVE_ERRNO_MISC,
		    "The 7-Zip reader needs a seekable input");
		return (ARCHIVE_FATAL);
	}
	zip->reader = kx_7z_reader_new(kx_7zip_read_at, a);
	zip->buffer = malloc(KX_7ZIP_BUFFER);
	if (zip->reader == NULL || zip->buffer == NULL) {
		archive_set_error(&a->archive, ENOMEM, "Can't allocate 7zip data");
		return (ARCHIVE_FATAL);
	}
	kx_7z_reader_set_threads(zip->reader, zip->threads);
	if (kx_7zip_result(a, zip, kx_7z_reader_open(zip->reader, (uint64_t)size)) != ARCHIVE_OK)
		return (ARCHIVE_FATAL);
	zip->has_encrypted = kx_7z_reader_has_encrypted(zip->reader);
	zip->utf16 = archive_string_conversion_from_charset(&a->archive, "UTF-16LE", 1);
	if (zip->utf16 == NULL)
		return (ARCHIVE_FATAL);
	zip->opened = 1;
	return (ARCHIVE_OK);
}

/* A symbolic link's target is its content. */
static int
kx_7zip_read_link(struct archive_read *a, struct kx_7zip *zip, struct archive_entry *entry,
    uint64_t size)
{
	char *target;
	size_t have = 0;
	int r;

	if (size > KX_7ZIP_LINK_MAX) {
		archive_set_error(&a->archive, ARCHIVE_ERRNO_FILE_FORMAT, "Symbolic link too long");
		return (ARCHIVE_FAILED);
	}
	r = kx_7zip_result(a, zip, kx_7z_reader_select(zip->reader, zip->current));
	if (r != ARCHIVE_OK)
		return (r);
	target = malloc((size_t)size + 1);
	if (target == NULL) {
		archive_set_error(&a->archive, ENOMEM, "Can't allocate memory for Symname");
		return (ARCHIVE_FATAL);
	}
	while (have < size) {
		int64_t got = kx_7z_reader_data(zip->reader, target + have, (size_t)size - have);
		if (got <= 0) {
			free(target);
			return (got < 0 ? kx_7zip_result(a, zip, (int)got) : ARCHIVE_FATAL);
		}
		have += (size_t)got;
	}
	target[have] = '\0';
	archive_entry_set_size(entry, 0);
	archive_entry_copy_symlink(entry, target);
	free(target);
	zip->selected = 1;
	return (ARCHIVE_OK);
}

static int
kx_7zip_read_header(struct archive_read *a, struct archive_entry *entry)
{
	struct kx_7zip *zip = (struct kx_7zip *)a->format->data;
	kx_7z_read_entry e;
	int r = ARCHIVE_OK;

	a->archive.archive_format = ARCHIVE_FORMAT_7ZIP;
	if (a->archive.archive_format_name == NULL)
		a->archive.archive_format_name = "7-Zip";
	if (!zip->opened && kx_7zip_open(a, zip) != ARCHIVE_OK)
		return (ARCHIVE_FATAL);
	if (zip->next >= kx_7z_reader_count(zip->reader))
		return (ARCHIVE_EOF);
	zip->current = zip->next++;
	zip->selected = 0;
	zip->offset = 0;
	if (kx_7z_reader_entry(zip->reader, zip->current, &e) != KX_7Z_OK)
		return (ARCHIVE_FATAL);

	if (archive_entry_copy_pathname_l(entry, (const char *)e.name_utf16le, e.name_bytes,
	    zip->utf16) != 0) {
		if (errno == ENOMEM) {
			archive_set_error(&a->archive, ENOMEM, "Can't allocate memory for Pathname");
			return (ARCHIVE_FATAL);
		}
		archive_set_error(&a->archive, ARCHIVE_ERRNO_FILE_FORMAT,
		    "Pathname cannot be converted from %s to current locale.",
		    archive_string_conversion_charset_name(zip->utf16));
		r = ARCHIVE_WARN;
	}
	archive_entry_set_mode(entry, (mode_t)e.mode);
	archive_entry_set_size(entry, e.is_dir ? 0 : (la_int64_t)e.size);
	if (e.has_mtime)
		archive_entry_set_mtime(entry, e.mtime_sec, e.mtime_nsec);
	if (e.has_atime)
		archive_entry_set_atime(entry, e.atime_sec, e.atime_nsec);
	if (e.has_ctime)
		archive_entry_set_ctime(entry, e.ctime_sec, e.ctime_nsec);
	if (e.encrypted) {
		archive_entry_set_is_data_encrypted(entry, 1);
		archive_entry_set_is_metadata_encrypted(entry, 1);
	}
	/* A target is read from the folder's data, decoding all that comes before it: a listing
	 * that needs no targets leaves them out and reads the header alone. */
	if ((e.mode & AE_IFMT) == AE_IFLNK && e.has_stream && !e.encrypted && zip->skip_link_targets) {
		archive_entry_set_size(entry, 0);
	} else if ((e.mode & AE_IFMT) == AE_IFLNK && e.has_stream && !e.encrypted) {
		int l = kx_7zip_read_link(a, zip, entry, e.size);
		if (l < r)
			r = l;
	}
	return (r);
}

static int
kx_7zip_read_data(struct archive_read *a, const void **buff, size_t *size, int64_t *offset)
{
	struct kx_7zip *zip = (struct kx_7zip *)a->format->data;
	int64_t got;

	*buff = NULL;
	*size = 0;
	*offset = zip->offset;
	if (!zip->opened)
		return (ARCHIVE_EOF);
	if (!zip->selected) {
		int r = kx_7zip_result(a, zip, kx_7z_reader_select(zip->reader, zip->current));
		if (r != ARCHIVE_OK)
			return (r);
		zip->selected = 1;
	}
	got = kx_7z_reader_data(zip->reader, zip->buffer, KX_7ZIP_BUFFER);
	if (got < 0)
		return (kx_7zip_result(a, zip, (int)got));
	if (got == 0)
		return (ARCHIVE_EOF);
	*buff = zip->buffer;
	*size = (size_t)got;
	zip->offset += got;
	return (ARCHIVE_OK);
}

/* The next header selects its own entry; the reader skips what lies between. */
static int
kx_7zip_read_data_skip(struct archive_read *a)
{
	(void)a;
	return (ARCHIVE_OK);
}

static int
kx_7zip_cleanup(struct archive_read *a)
{
	struct kx_7zip *zip = (struct kx_7zip *)a->format->data;

	kx_7z_reader_free(zip->reader);
	free(zip->buffer);
	free(zip);
	a->format->data = NULL;
	return (ARCHIVE_OK);
}

static int
kx_7zip_capabilities(struct archive_read *a)
{
	(void)a;
	return (ARCHIVE_READ_FORMAT_CAPS_ENCRYPT_DATA | ARCHIVE_READ_FORMAT_CAPS_ENCRYPT_METADATA);
}

static int
kx_7zip_has_encrypted_entries(struct archive_read *a)
{
	const struct kx_7zip *zip;

	if (a == NULL || a->format == NULL || a->format->data == NULL)
		return (ARCHIVE_READ_FORMAT_ENCRYPTION_DONT_KNOW);
	zip = (const struct kx_7zip *)a->format->data;
	return (zip->opened ? zip->has_encrypted : ARCHIVE_READ_FORMAT_ENCRYPTION_DONT_KNOW);
}

/* "threads": the most threads a folder is decoded on, a decimal count of at least 1.
 * "link_targets": "0" leaves symbolic links' targets out, "1" (the default) reads them. */
static int
kx_7zip_options(struct archive_read *a, const char *key, const char *val)
{
	struct kx_7zip *zip = (struct kx_7zip *)a->format->data;
	unsigned long n;
	char *end;

	if (strcmp(key, "link_targets") == 0) {
		if (val == NULL || (strcmp(val, "0") != 0 && strcmp(val, "1") != 0))
			return (ARCHIVE_FAILED);
		zip->skip_link_targets = strcmp(val, "0") == 0;
		return (ARCHIVE_OK);
	}
	if (strcmp(key, "threads") != 0)
		return (ARCHIVE_WARN);
	if (val == NULL || *val < '0' || *val > '9')
		return (ARCHIVE_FAILED);
	errno = 0;
	n = strtoul(val, &end, 10);
	if (*end != '\0' || errno != 0 || n == 0 || n > 1024)
		return (ARCHIVE_FAILED);
	zip->threads = (unsigned)n;
	return (ARCHIVE_OK);
}

int
archive_read_support_format_7zip(struct archive *_a)
{
	struct archive_read *a = (struct archive_read *)_a;
	struct kx_7zip *zip;
	int r;

	archive_check_magic(_a, ARCHIVE_READ_MAGIC, ARCHIVE_STATE_NEW,
	    "archive_read_support_format_7zip");
	zip = calloc(1, sizeof(*zip));
	if (zip == NULL) {
		archive_set_error(&a->archive, ENOMEM, "Can't allocate 7zip data");
		return (ARCHIVE_FATAL);
	}
	zip->threads = 1;
	r = __archive_read_register_format(a, zip, "7zip", kx_7zip_bid, kx_7zip_options,
	    kx_7zip_read_header, kx_7zip_read_data, kx_7zip_read_data_skip, NULL,
	    kx_7zip_cleanup, kx_7zip_capabilities, kx_7zip_has_encrypted_entries);
	if (r != ARCHIVE_OK)
		free(zip);
	return (ARCHIVE_OK);
}
