#ifndef KESTRIX_FOREIGN_SEVENZIP_ARCHIVE_7ZIP_HEAD_H
#define KESTRIX_FOREIGN_SEVENZIP_ARCHIVE_7ZIP_HEAD_H

/* What this program's 7-Zip format module adds to the archive library's writer. */

#ifdef __cplusplus
extern "C" {
#endif

struct archive;

/* Copies the 32-byte start header of a closed 7-Zip archive into `head`, for the owner of the
   output to write over the 32 zero bytes at its start. ARCHIVE_OK after a successful close;
   ARCHIVE_WARN when nothing was written before the start header (it is already in place);
   ARCHIVE_FAILED for a null argument, a writer of another format, or an archive whose output has
   begun but which is not closed. */
int archive_write_7zip_get_head(struct archive *archive, unsigned char head[32]);

#ifdef __cplusplus
}
#endif

#endif
