// The PPMd entry tables libarchive's readers call. Until the PPMd models exist every stream fails
// at its allocation, which the readers report as out of memory and stop.
#include "clean-codecs/ffi/archive_ppmd7_private.h"
#include "clean-codecs/ffi/archive_ppmd8_private.h"

namespace {

void ppmd7_construct(CPpmd7* p) {
  if (p != nullptr) p->model = nullptr;
}
int ppmd7_alloc(CPpmd7* /*p*/, uint32_t /*size*/) { return 0; }
void ppmd7_free(CPpmd7* p) {
  if (p != nullptr) p->model = nullptr;
}
void ppmd7_init(CPpmd7* /*p*/, unsigned /*max_order*/) {}
int ppmd7_decode_symbol(CPpmd7* /*p*/, IPpmd7_RangeDec* /*rc*/) { return -2; }
void range_dec_7z_create(CPpmd7z_RangeDec* p) {
  if (p != nullptr) p->p.kind = 1;
}
void range_dec_rar_create(CPpmd7z_RangeDec* p) {
  if (p != nullptr) p->p.kind = 2;
}
int range_dec_init(CPpmd7z_RangeDec* /*p*/) { return 0; }

void ppmd8_construct(CPpmd8* p) {
  if (p == nullptr) return;
  p->model = nullptr;
  p->Range = 0;
  p->Code = 0;
  p->Low = 0;
}
int ppmd8_alloc(CPpmd8* /*p*/, uint32_t /*size*/) { return 0; }
void ppmd8_free(CPpmd8* p) {
  if (p != nullptr) p->model = nullptr;
}
void ppmd8_init(CPpmd8* /*p*/, unsigned /*max_order*/, unsigned /*restore_method*/) {}
int ppmd8_decode_symbol(CPpmd8* /*p*/) { return -2; }
int ppmd8_range_dec_init(CPpmd8* /*p*/) { return 0; }

}  // namespace

extern "C" {

const IPpmd7 __archive_ppmd7_functions = {
    ppmd7_construct,    ppmd7_alloc,    ppmd7_free,           ppmd7_init,     ppmd7_decode_symbol,
    range_dec_7z_create, range_dec_rar_create, range_dec_init, range_dec_init,
};

const IPpmd8 __archive_ppmd8_functions = {
    ppmd8_construct, ppmd8_alloc,         ppmd8_free,
    ppmd8_init,      ppmd8_decode_symbol, ppmd8_range_dec_init,
};

}
