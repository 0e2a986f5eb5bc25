#pragma once

// PPMd variant I revision 1 decoding, the model of ZIP method 98: orders 2 to 16, contexts that
// carry flags, and a choice of what happens when memory runs out (restore method 0 restarts the
// model, 1 cuts it down; 2 is decoded like 1). Decoding only, with the carry-less range decoder.
//
// Same arena, bounds discipline and results as clean-codecs/ppmd7/ppmd7.hpp.

#include <array>
#include <cstdint>

#include "clean-codecs/ppmd7/arena.hpp"
#include "clean-codecs/ppmd7/ppmd7.hpp"
#include "sys/result.hpp"

namespace clean_codecs::ppmd8 {

using ppmd7::ByteReader;
using ppmd7::kEndMark;
using ppmd7::kError;
using ppmd7::NewError;
using ppmd7::RangeRegs;

inline constexpr unsigned kMinOrder = 2;
inline constexpr unsigned kMaxOrder = 16;
inline constexpr unsigned kMaxRestoreMethod = 2;

class Ppmd8 {
 public:
  static sys::Result<Ppmd8, NewError> create(std::uint32_t model_size, std::uint64_t mem_limit);

  [[nodiscard]] std::uint32_t model_size() const { return size_; }
  [[nodiscard]] bool ready() const { return ready_; }
  void set_not_ready() { ready_ = false; }

  // Starts afresh with `max_order` (2–16) and `restore_method` (0–2); else leaves it not ready.
  bool restart(unsigned max_order, unsigned restore_method);

  // One symbol: a byte 0–255, kEndMark or kError. An error leaves the model not ready.
  int decode_symbol(RangeRegs& regs, ByteReader in);

 private:
  Ppmd8(ppmd7::Arena arena, std::uint32_t size);

  int decode(ppmd7::RangeDecoderRar& rc);

  // A state is symbol, frequency, successor (6 bytes); a context is state count − 1 (8 bits),
  // flags (8 bits), total frequency, state array (or one inline state at +2), suffix.
  std::uint32_t sym(std::uint32_t s) { return a_.u8(s); }
  std::uint32_t freq(std::uint32_t s) { return a_.u8(s + 1); }
  std::uint32_t successor(std::uint32_t s) { return a_.u32(s + 2); }
  void set_sym(std::uint32_t s, std::uint32_t v) { a_.set_u8(s, v); }
  void set_freq(std::uint32_t s, std::uint32_t v) { a_.set_u8(s + 1, v); }
  void set_successor(std::uint32_t s, std::uint32_t v) { a_.set_u32(s + 2, v); }
  std::uint32_t num_stats(std::uint32_t c) { return a_.u8(c); }
  std::uint32_t flags(std::uint32_t c) { return a_.u8(c + 1); }
  std::uint32_t summ(std::uint32_t c) { return a_.u16(c + 2); }
  std::uint32_t stats(std::uint32_t c) { return a_.u32(c + 4); }
  std::uint32_t suffix(std::uint32_t c) { return a_.u32(c + 8); }
  void set_num_stats(std::uint32_t c, std::uint32_t v) { a_.set_u8(c, v); }
  void set_flags(std::uint32_t c, std::uint32_t v) { a_.set_u8(c + 1, v); }
  void set_summ(std::uint32_t c, std::uint32_t v) { a_.set_u16(c + 2, v); }
  void set_stats(std::uint32_t c, std::uint32_t v) { a_.set_u32(c + 4, v); }
  void set_suffix(std::uint32_t c, std::uint32_t v) { a_.set_u32(c + 8, v); }
  static std::uint32_t one_state(std::uint32_t c) { return c + 2; }
  void copy_state(std::uint32_t dst, std::uint32_t src) { a_.move_state(dst, src); }
  void swap_states(std::uint32_t x, std::uint32_t y) { a_.swap_states(x, y); }

  // Unit allocator; free nodes are stamp 32, next 32, unit count 32, and the lists keep counts.
  void insert_node(std::uint32_t node, unsigned indx);
  std::uint32_t remove_node(unsigned indx);
  void split_block(std::uint32_t ptr, unsigned old_indx, unsigned new_indx);
  void glue_free_blocks();
  std::uint32_t alloc_units_rare(unsigned indx);
  std::uint32_t alloc_units(unsigned indx);
  std::uint32_t alloc_context();
  std::uint32_t shrink_units(std::uint32_t old_ptr, unsigned old_nu, unsigned new_nu);
  void free_units(std::uint32_t ptr, unsigned nu);
  // Frees one unit; the lowest unit of the units area goes back to the text area instead.
  void release_unit(std::uint32_t ptr);
  std::uint32_t move_units_up(std::uint32_t old_ptr, unsigned nu);
  void expand_text_area();
  std::uint32_t used_memory();
  static unsigned u2i(unsigned nu) { return ppmd7::kUnits.units2indx[nu - 1]; }
  static unsigned i2u(unsigned indx) { return ppmd7::kUnits.indx2units[indx]; }

  // Model.
  void restart_model();
  std::uint32_t create_successors(bool skip, std::uint32_t s1, std::uint32_t c);
  std::uint32_t reduce_order(std::uint32_t s1, std::uint32_t c);
  void restore_model(std::uint32_t c1);
  void refresh(std::uint32_t ctx, unsigned old_nu, unsigned scale);
  std::uint32_t cut_off(std::uint32_t ctx, unsigned order);
  void update_model();
  void rescale();
  void next_context();
  void update1();
  void update1_0();
  void update2();
  void update_bin();
  ppmd7::See& make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq);

  ppmd7::Arena a_;
  std::uint32_t size_;
  bool ready_ = false;

  std::uint32_t min_context_ = 0, max_context_ = 0, found_state_ = 0;
  unsigned order_fall_ = 0, init_esc_ = 0, prev_success_ = 0, max_order_ = 0, restore_method_ = 0;
  std::int32_t run_length_ = 0, init_rl_ = 0;
  std::uint32_t glue_count_ = 0;
  std::uint32_t lo_unit_ = 0, hi_unit_ = 0, text_ = 0, units_start_ = 0;
  std::array<std::uint32_t, ppmd7::kNumIndexes> free_list_{};
  std::array<std::uint32_t, ppmd7::kNumIndexes> stamps_{};
  std::array<std::array<ppmd7::See, 32>, 24> see_{};
  ppmd7::See dummy_see_{};
  std::array<std::array<std::uint16_t, 64>, 25> bin_summ_{};
};

}  // namespace clean_codecs::ppmd8
