/* The PPMd8 model lives in clean-codecs (clean-codecs/ffi/ppmd_entry.cpp); this file replaces
 * libarchive's own so its code stays out of the program. */
