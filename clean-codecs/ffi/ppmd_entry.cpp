// The PPMd entry tables libarchive's 7-Zip, RAR and ZIP readers call. libarchive holds only a
// pointer to each model; the models, their memory and their failures stay on this side: no
// exception and no fault crosses back into the readers' C code.
#include "clean-codecs/ffi/ppmd_entry.hpp"

#include <new>

#include "clean-codecs/ffi/mem_limit.hpp"
#include "clean-codecs/ppmd7/ppmd7.hpp"
#include "clean-codecs/ppmd8/ppmd8.hpp"

namespace clean_codecs::ffi {
namespace {

using ppmd7::Ppmd7;
using ppmd8::Ppmd8;

constexpr std::uint32_t kKind7z = 1;
constexpr std::uint32_t kKindRar = 2;

std::uint8_t read_byte_in(void* ctx) {
  auto* in = static_cast<IByteIn*>(ctx);
  return in->Read == nullptr ? std::uint8_t{0} : in->Read(in);
}

ppmd7::ByteReader reader(IByteIn* in) {
  if (in == nullptr) return {};
  return ppmd7::ByteReader{&read_byte_in, in};
}

Ppmd7* model7(CPpmd7* p) { return static_cast<Ppmd7*>(p->model); }
Ppmd8* model8(CPpmd8* p) { return static_cast<Ppmd8*>(p->model); }

// Keeps a model of the requested size, or replaces it; null `model` on any failure.
template <class Model, class Ctx>
int alloc_model(Ctx* p, std::uint32_t size) {
  if (p == nullptr) return 0;
  try {
    if (auto* present = static_cast<Model*>(p->model); present != nullptr) {
      if (present->model_size() == size) return 1;
      delete present;
      p->model = nullptr;
    }
    auto created = Model::create(size, mem_limit());
    if (!created) return 0;
    p->model = new (std::nothrow) Model(std::move(*created));
    return p->model != nullptr ? 1 : 0;
  } catch (...) {
    p->model = nullptr;
    return 0;
  }
}

// 7-Zip priming wants a zero first byte; the four code bytes must not be all ones.
int prime(std::uint32_t& range, std::uint32_t& code, std::uint32_t& low, IByteIn* stream, bool seven_zip) {
  const auto in = reader(stream);
  range = 0xFFFFFFFFu;
  low = 0;
  code = 0;
  if (seven_zip && in.next() != 0) return 0;
  for (int i = 0; i < 4; ++i) code = (code << 8) | in.next();
  return code != 0xFFFFFFFFu ? 1 : 0;
}

}  // namespace

void ppmd7_construct(CPpmd7* p) {
  if (p != nullptr) p->model = nullptr;
}

int ppmd7_alloc(CPpmd7* p, std::uint32_t size) { return alloc_model<Ppmd7>(p, size); }

void ppmd7_free(CPpmd7* p) {
  if (p == nullptr || p->model == nullptr) return;
  delete model7(p);
  p->model = nullptr;
}

void ppmd7_init(CPpmd7* p, unsigned max_order) {
  if (p == nullptr || p->model == nullptr) return;
  try {
    Ppmd7* m = model7(p);
    m->set_init_esc(p->InitEsc);
    m->restart(max_order);
  } catch (...) {
    model7(p)->set_not_ready();
  }
}

int ppmd7_decode_symbol(CPpmd7* p, IPpmd7_RangeDec* rc) {
  if (p == nullptr || p->model == nullptr || rc == nullptr) return -2;
  if (rc->kind != kKind7z && rc->kind != kKindRar) return -2;
  // The readers hand over the first member of their range-decoder record.
  auto* dec = reinterpret_cast<CPpmd7z_RangeDec*>(rc);
  try {
    ppmd7::RangeRegs regs{dec->Range, dec->Code, dec->Low};
    const int r = model7(p)->decode_symbol(rc->kind == kKind7z ? ppmd7::Coder::SevenZip : ppmd7::Coder::Rar, regs,
                                           reader(dec->Stream));
    dec->Range = regs.range;
    dec->Code = regs.code;
    dec->Low = regs.low;
    return r;
  } catch (...) {
    model7(p)->set_not_ready();
    return -2;
  }
}

void range_dec_7z_create(CPpmd7z_RangeDec* p) {
  if (p != nullptr) p->p.kind = kKind7z;
}

void range_dec_rar_create(CPpmd7z_RangeDec* p) {
  if (p != nullptr) p->p.kind = kKindRar;
}

int range_dec_7z_init(CPpmd7z_RangeDec* p) {
  if (p == nullptr) return 0;
  return prime(p->Range, p->Code, p->Low, p->Stream, true);
}

int range_dec_rar_init(CPpmd7z_RangeDec* p) {
  if (p == nullptr) return 0;
  return prime(p->Range, p->Code, p->Low, p->Stream, false);
}

void ppmd8_construct(CPpmd8* p) {
  if (p == nullptr) return;
  p->model = nullptr;
  p->Range = 0;
  p->Code = 0;
  p->Low = 0;
}

int ppmd8_alloc(CPpmd8* p, std::uint32_t size) { return alloc_model<Ppmd8>(p, size); }

void ppmd8_free(CPpmd8* p) {
  if (p == nullptr || p->model == nullptr) return;
  delete model8(p);
  p->model = nullptr;
}

void ppmd8_init(CPpmd8* p, unsigned max_order, unsigned restore_method) {
  if (p == nullptr || p->model == nullptr) return;
  try {
    model8(p)->restart(max_order, restore_method);
  } catch (...) {
    model8(p)->set_not_ready();
  }
}

int ppmd8_decode_symbol(CPpmd8* p) {
  if (p == nullptr || p->model == nullptr) return -2;
  try {
    ppmd7::RangeRegs regs{p->Range, p->Code, p->Low};
    const int r = model8(p)->decode_symbol(regs, reader(p->Stream.In));
    p->Range = regs.range;
    p->Code = regs.code;
    p->Low = regs.low;
    return r;
  } catch (...) {
    model8(p)->set_not_ready();
    return -2;
  }
}

int ppmd8_range_dec_init(CPpmd8* p) {
  if (p == nullptr) return 0;
  return prime(p->Range, p->Code, p->Low, p->Stream.In, false);
}

}  // namespace clean_codecs::ffi

extern "C" {

const IPpmd7 __archive_ppmd7_functions = {
    clean_codecs::ffi::ppmd7_construct,     clean_codecs::ffi::ppmd7_alloc,
    clean_codecs::ffi::ppmd7_free,          clean_codecs::ffi::ppmd7_init,
    clean_codecs::ffi::ppmd7_decode_symbol, clean_codecs::ffi::range_dec_7z_create,
    clean_codecs::ffi::range_dec_rar_create, clean_codecs::ffi::range_dec_7z_init,
    clean_codecs::ffi::range_dec_rar_init,
};

const IPpmd8 __archive_ppmd8_functions = {
    clean_codecs::ffi::ppmd8_construct, clean_codecs::ffi::ppmd8_alloc,
    clean_codecs::ffi::ppmd8_free,      clean_codecs::ffi::ppmd8_init,
    clean_codecs::ffi::ppmd8_decode_symbol, clean_codecs::ffi::ppmd8_range_dec_init,
};

}
