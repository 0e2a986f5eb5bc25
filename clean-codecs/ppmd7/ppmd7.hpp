#pragma once

// PPMd variant H decoding, the model of 7z PPMd folders and of RAR 2.9/3.x PPMd blocks: context
// modelling up to order 64 with secondary escape estimation and binary contexts, restarting
// from scratch when the model's memory runs out. Decoding only.
//
// The model lives in one arena (clean-codecs/ppmd7/arena.hpp); nothing is allocated after
// creation. A decode on a model that was never restarted, or that failed, answers kError.

#include <array>
#include <cstdint>

#include "clean-codecs/ppmd7/arena.hpp"
#include "sys/result.hpp"

namespace clean_codecs::ppmd7 {

inline constexpr std::uint32_t kMinModelSize = 2048;
inline constexpr std::uint32_t kMaxModelSize = 0xFFFFFFFFu - 36;  // 4,294,967,259
inline constexpr unsigned kMinOrder = 2;
inline constexpr unsigned kMaxOrder = 64;

// Results of one decoding step besides a byte.
inline constexpr int kEndMark = -1;
inline constexpr int kError = -2;

enum class NewError : std::uint8_t {
  SizeOutOfRange,  // outside kMinModelSize..kMaxModelSize
  AboveLimit,      // the model size exceeds the codec memory limit
  NoMemory,        // the arena could not be allocated
};

// Which range decoder a symbol is read with.
enum class Coder : std::uint8_t { SevenZip, Rar };

// Whether a model of `model_size` bytes may be created under `mem_limit` (equal is allowed).
[[nodiscard]] sys::Result<void, NewError> check_model_size(std::uint32_t model_size, std::uint64_t mem_limit);

class Ppmd7 {
 public:
  // A model of `model_size` bytes, not ready until restart().
  static sys::Result<Ppmd7, NewError> create(std::uint32_t model_size, std::uint64_t mem_limit);

  [[nodiscard]] std::uint32_t model_size() const { return size_; }
  [[nodiscard]] bool ready() const { return ready_; }
  void set_not_ready() { ready_ = false; }
  // The escape seed RAR blocks carry; taken over by the next restart's model.
  void set_init_esc(std::uint32_t v) { init_esc_ = v; }

  // Starts the model afresh with `max_order` (2 to 64); anything else leaves it not ready.
  bool restart(unsigned max_order);

  // One symbol: a byte 0–255, kEndMark or kError. An error leaves the model not ready.
  int decode_symbol(Coder coder, RangeRegs& regs, ByteReader in);

 private:
  explicit Ppmd7(Arena arena, std::uint32_t size);

  template <class Rc>
  int decode(Rc& rc);

  // Arena records: a state is symbol, frequency, successor (6 bytes); a context is state count,
  // total frequency, state array (or one inline state at +2), suffix (12 bytes).
  std::uint32_t sym(std::uint32_t s) { return a_.u8(s); }
  std::uint32_t freq(std::uint32_t s) { return a_.u8(s + 1); }
  std::uint32_t successor(std::uint32_t s) { return a_.u32(s + 2); }
  void set_sym(std::uint32_t s, std::uint32_t v) { a_.set_u8(s, v); }
  void set_freq(std::uint32_t s, std::uint32_t v) { a_.set_u8(s + 1, v); }
  void set_successor(std::uint32_t s, std::uint32_t v) { a_.set_u32(s + 2, v); }
  std::uint32_t num_stats(std::uint32_t c) { return a_.u16(c); }
  std::uint32_t summ(std::uint32_t c) { return a_.u16(c + 2); }
  std::uint32_t stats(std::uint32_t c) { return a_.u32(c + 4); }
  std::uint32_t suffix(std::uint32_t c) { return a_.u32(c + 8); }
  void set_num_stats(std::uint32_t c, std::uint32_t v) { a_.set_u16(c, v); }
  void set_summ(std::uint32_t c, std::uint32_t v) { a_.set_u16(c + 2, v); }
  void set_stats(std::uint32_t c, std::uint32_t v) { a_.set_u32(c + 4, v); }
  void set_suffix(std::uint32_t c, std::uint32_t v) { a_.set_u32(c + 8, v); }
  static std::uint32_t one_state(std::uint32_t c) { return c + 2; }
  void copy_state(std::uint32_t dst, std::uint32_t src) { a_.move_state(dst, src); }
  void swap_states(std::uint32_t x, std::uint32_t y) { a_.swap_states(x, y); }

  // Unit allocator.
  void insert_node(std::uint32_t node, unsigned indx);
  std::uint32_t remove_node(unsigned indx);
  void split_block(std::uint32_t ptr, unsigned old_indx, unsigned new_indx);
  void glue_free_blocks();
  std::uint32_t alloc_units_rare(unsigned indx);
  std::uint32_t alloc_units(unsigned indx);
  std::uint32_t alloc_context();
  std::uint32_t shrink_units(std::uint32_t old_ptr, unsigned old_nu, unsigned new_nu);
  static unsigned u2i(unsigned nu) { return kUnits.units2indx[nu - 1]; }
  static unsigned i2u(unsigned indx) { return kUnits.indx2units[indx]; }

  // Model.
  // The state of `symbol` among the `ns` states at `states`, looked for from index `from`; 0 (and
  // a fault) when it is not there.
  std::uint32_t find_state(std::uint32_t states, std::uint32_t ns, std::uint32_t symbol, unsigned from);
  void restart_model();
  std::uint32_t create_successors(bool skip);
  void update_model();
  void rescale();
  [[gnu::always_inline]] inline void next_context();
  [[gnu::always_inline]] inline void update1();
  [[gnu::always_inline]] inline void update1_0();
  void update2();
  [[gnu::always_inline]] inline void update_bin();
  [[gnu::always_inline]] inline See& make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq);
  [[gnu::always_inline]] inline std::uint16_t& bin_summ();

  Arena a_;
  std::uint32_t size_;
  bool ready_ = false;

  std::uint32_t min_context_ = 0, max_context_ = 0, found_state_ = 0;
  unsigned order_fall_ = 0, init_esc_ = 0, prev_success_ = 0, max_order_ = 0, hi_bits_flag_ = 0;
  std::int32_t run_length_ = 0, init_rl_ = 0;
  std::uint32_t glue_count_ = 0;
  std::uint32_t lo_unit_ = 0, hi_unit_ = 0, text_ = 0, units_start_ = 0;
  std::array<std::uint32_t, kNumIndexes> free_list_{};
  std::array<std::array<See, 16>, 25> see_{};
  See dummy_see_{};
  std::array<std::array<std::uint16_t, 64>, 128> bin_summ_{};
};

}  // namespace clean_codecs::ppmd7
