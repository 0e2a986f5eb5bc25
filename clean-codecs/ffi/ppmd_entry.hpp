#pragma once

// The functions behind libarchive's two PPMd entry tables (__archive_ppmd7_functions and
// __archive_ppmd8_functions), in their slot order. Each accepts a null record.

#include <cstdint>

#include "clean-codecs/ffi/archive_ppmd7_private.h"
#include "clean-codecs/ffi/archive_ppmd8_private.h"

namespace clean_codecs::ffi {

void ppmd7_construct(CPpmd7* p);
// 1 when a model of `size` bytes is present afterwards (kept when the size is unchanged).
int ppmd7_alloc(CPpmd7* p, std::uint32_t size);
void ppmd7_free(CPpmd7* p);
// Takes over InitEsc and restarts with `max_order`; an order outside 2–64 leaves it not ready.
void ppmd7_init(CPpmd7* p, unsigned max_order);
// A byte, -1 at the end mark, -2 on an error or when not ready.
int ppmd7_decode_symbol(CPpmd7* p, IPpmd7_RangeDec* rc);
void range_dec_7z_create(CPpmd7z_RangeDec* p);
void range_dec_rar_create(CPpmd7z_RangeDec* p);
int range_dec_7z_init(CPpmd7z_RangeDec* p);
int range_dec_rar_init(CPpmd7z_RangeDec* p);

void ppmd8_construct(CPpmd8* p);
int ppmd8_alloc(CPpmd8* p, std::uint32_t size);
void ppmd8_free(CPpmd8* p);
// Order 2–16 and restore method 0–2, else the model is left not ready.
void ppmd8_init(CPpmd8* p, unsigned max_order, unsigned restore_method);
int ppmd8_decode_symbol(CPpmd8* p);
int ppmd8_range_dec_init(CPpmd8* p);

}  // namespace clean_codecs::ffi
