/* The program has no LZMA encoder: the xz, lzma and lzip write filters refuse. This file replaces
 * libarchive's own, which would call liblzma's encoders. */
#include "archive_platform.h"

#include "archive.h"
#include "archive_private.h"
#include "archive_write_private.h"

static int
refuse(struct archive *a, const char *what)
{
	archive_set_error(a, ARCHIVE_ERRNO_MISC,
	    "%s compression not supported on this platform", what);
	return (ARCHIVE_FATAL);
}

#if ARCHIVE_VERSION_NUMBER < 4000000
int
archive_write_set_compression_lzip(struct archive *a)
{
	__archive_write_filters_free(a);
	return (archive_write_add_filter_lzip(a));
}

int
archive_write_set_compression_lzma(struct archive *a)
{
	__archive_write_filters_free(a);
	return (archive_write_add_filter_lzma(a));
}

int
archive_write_set_compression_xz(struct archive *a)
{
	__archive_write_filters_free(a);
	return (archive_write_add_filter_xz(a));
}
#endif

int
archive_write_add_filter_xz(struct archive *a)
{
	return (refuse(a, "xz"));
}

int
archive_write_add_filter_lzma(struct archive *a)
{
	return (refuse(a, "lzma"));
}

int
archive_write_add_filter_lzip(struct archive *a)
{
	return (refuse(a, "lzip"));
}
