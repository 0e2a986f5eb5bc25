/* The 7-Zip writer of this program streams without a temporary file and is not in this build
 * yet; until then the format refuses. This file replaces libarchive's own writer. */
#include "archive_platform.h"

#include "archive.h"
#include "archive_private.h"
#include "archive_write_private.h"

int
archive_write_set_format_7zip(struct archive *a)
{
	archive_set_error(a, ARCHIVE_ERRNO_MISC,
	    "7-Zip writing not supported on this platform");
	return (ARCHIVE_FATAL);
}
