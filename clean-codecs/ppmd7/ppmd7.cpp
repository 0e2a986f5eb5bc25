/*
 * Decodes symbols with a PPMd variant H style context model whose contexts, states and raw text
 * all live in one Arena. restart() builds the model and has to come before decode_symbol(), which
 * runs decode() with the range coder of the chosen kind. decode() finds the symbol in the current
 * context or escapes to ever shorter suffix contexts, then one of the update functions adjusts
 * frequencies and next_context() or update_model() picks the context for the next symbol. Growing
 * the model takes units from the allocator; when they run out the model starts afresh, while a
 * broken reference sets the arena fault and ends decoding until the next restart().
 */
#include "clean-codecs/ppmd7/ppmd7.hpp"

#include <utility>

namespace clean_codecs::ppmd7 {
namespace {

// Maps counts and symbols to rows and columns of the probability tables, computed at compile time.
struct Tables {
  std::uint8_t ns2indx[256]{};
  std::uint8_t ns2bsindx[256]{};
  std::uint8_t hb2flag[256]{};
  constexpr Tables() {
    ns2bsindx[0] = 0;
    ns2bsindx[1] = 2;
    // bin_summ() looks this up with the suffix's state count minus one, so 1 state gives 0, 2 give
    // 2, 3 to 11 give 4 and more give 6. The values are even because prev_success_ fills bit 0.
    for (unsigned i = 2; i < 11; ++i) ns2bsindx[i] = 4;
    for (unsigned i = 11; i < 256; ++i) ns2bsindx[i] = 6;
    unsigned i = 0;
    for (; i < 3; ++i) ns2indx[i] = static_cast<std::uint8_t>(i);
    // From 3 on, value m covers m - 2 entries: 3 gives 3, 4 and 5 give 4, 6 to 8 give 5. The last
    // run, 234 to 255, gives 24, which matches the 25 rows of see_.
    for (unsigned m = i, k = 1; i < 256; ++i) {
      ns2indx[i] = static_cast<std::uint8_t>(m);
      if (--k == 0) k = (++m) - 2;
    }
    // The flag is 8, not 1, so that it can be added straight into a column number above the three
    // low bits.
    for (unsigned j = 0x40; j < 256; ++j) hb2flag[j] = 8;
  }
};
constexpr Tables kTables{};

// Longest suffix chain a model of order 64 can hold, with room for the root.
constexpr unsigned kMaxChain = kMaxOrder + 2;

// Symbols already ruled out by an escape hold 0 and the others 0xFF, so a byte can serve as a 0 or
// 1 step without a branch.
struct CharMask {
  std::uint8_t bits[256];
  void reset() { std::memset(bits, 0xFF, sizeof bits); }
};

}  // namespace

sys::Result<void, NewError> check_model_size(std::uint32_t model_size, std::uint64_t mem_limit) {
  if (model_size < kMinModelSize || model_size > kMaxModelSize) return sys::fail(NewError::SizeOutOfRange);
  if (model_size > mem_limit) return sys::fail(NewError::AboveLimit);
  return {};
}

// The size is checked before the arena is requested, so a refused size costs no memory. The result
// has no model in it yet; restart() builds that.
sys::Result<Ppmd7, NewError> Ppmd7::create(std::uint32_t model_size, std::uint64_t mem_limit) {
  if (auto ok = check_model_size(model_size, mem_limit); !ok) return sys::fail(ok.error());
  auto arena = Arena::create(model_size);
  if (!arena) return sys::fail(NewError::NoMemory);
  return Ppmd7(std::move(*arena), model_size);
}

Ppmd7::Ppmd7(Arena arena, std::uint32_t size) : a_(std::move(arena)), size_(size) {}

// Clears ready_ first, so a refused order or a fault during the set-up leaves the decoder unusable
// rather than half built.
bool Ppmd7::restart(unsigned max_order) {
  ready_ = false;
  if (max_order < kMinOrder || max_order > kMaxOrder) return false;
  max_order_ = max_order;
  a_.clear_fault();
  restart_model();
  // A shift of 7 makes See::update() leave this entry alone; it stands in where no escape estimate
  // is kept.
  dummy_see_ = See{0, 7, 64};
  if (a_.fault()) return false;
  ready_ = true;
  return true;
}

// ---- unit allocator ----

void Ppmd7::insert_node(std::uint32_t node, unsigned indx) {
  // The link to the next free block overwrites the first four bytes of the block, so whatever the
  // caller still needs from there must be read beforehand.
  a_.set_u32(node, free_list_[indx]);
  free_list_[indx] = node;
}

// The list must not be empty, which callers test first: 0 means none and is no block to take.
std::uint32_t Ppmd7::remove_node(unsigned indx) {
  const std::uint32_t node = free_list_[indx];
  free_list_[indx] = a_.u32(node);
  return node;
}

// Keeps the first i2u(new_indx) units for the caller and frees the rest. Cutting 15 units down to
// 6 leaves 9, which is no list size, so 8 go to one list and 1 to another.
void Ppmd7::split_block(std::uint32_t ptr, unsigned old_indx, unsigned new_indx) {
  const unsigned nu = i2u(old_indx) - i2u(new_indx);
  ptr += i2u(new_indx) * kUnitSize;
  unsigned i = u2i(nu);
  if (i2u(i) != nu) {
    const unsigned k = i2u(--i);
    // The piece left over is 1 to 3 units, and for sizes that small the list index is the unit
    // count minus one.
    insert_node(ptr + k * kUnitSize, nu - k - 1);
  }
  insert_node(ptr, i);
}

// Free blocks become one doubly linked list (node: stamp 16, unit count 16, next 32, prev 32),
// neighbours in memory are merged, and the merged blocks go back into the lists by size. The
// scratch unit above the units area is the list's head; used units never carry a zero stamp.
void Ppmd7::glue_free_blocks() {
  const std::uint32_t head = 1 + size_;
  std::uint32_t n = head;
  glue_count_ = 255;
  // There cannot be more free blocks than units in the arena, so a longer walk means the links
  // form a loop.
  const std::uint64_t max_steps = a_.length() / kUnitSize + 2;

  auto node_nu = [&](std::uint32_t x) { return a_.u16(x + 2); };
  auto node_next = [&](std::uint32_t x) { return a_.u32(x + 4); };
  auto node_prev = [&](std::uint32_t x) { return a_.u32(x + 8); };
  auto set_next = [&](std::uint32_t x, std::uint32_t v) { a_.set_u32(x + 4, v); };
  auto set_prev = [&](std::uint32_t x, std::uint32_t v) { a_.set_u32(x + 8, v); };

  std::uint64_t steps = 0;
  for (unsigned i = 0; i < kNumIndexes; ++i) {
    const std::uint32_t nu = i2u(i);
    std::uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      if (++steps > max_steps || a_.fault()) return a_.set_fault();
      const std::uint32_t node = next;
      set_next(node, n);
      set_prev(n, node);
      n = node;
      // The old link has to be read before the stamp and the unit count are written, as those two
      // share its four bytes.
      next = a_.u32(node);
      a_.set_u16(node, 0);
      a_.set_u16(node + 2, nu);
    }
  }
  // The nonzero stamp stops a block at the very top of the units area from being merged with the
  // scratch unit.
  a_.set_u16(head, 1);
  set_next(head, n);
  set_prev(n, head);
  // The gap between lo_unit_ and hi_unit_ belongs to no list; the stamp keeps a free block that
  // ends at lo_unit_ from absorbing it.
  if (lo_unit_ != hi_unit_) a_.set_u16(lo_unit_, 1);

  steps = 0;
  while (n != head) {
    if (++steps > max_steps || a_.fault()) return a_.set_fault();
    const std::uint32_t node = n;
    std::uint32_t nu = node_nu(node);
    for (;;) {
      const std::uint32_t node2 = node + nu * kUnitSize;
      const std::uint32_t nu2 = node_nu(node2);
      nu += nu2;
      // The count field has 16 bits, so a merge that would reach 0x10000 units is not made. The
      // stored count changes only after this test, which makes the sum in nu harmless on leaving.
      if (a_.u16(node2) != 0 || nu >= 0x10000) break;
      // A neighbour of zero units would be looked at again and again without progress.
      if (nu2 == 0 || a_.fault()) return a_.set_fault();
      set_next(node_prev(node2), node_next(node2));
      set_prev(node_next(node2), node_prev(node2));
      a_.set_u16(node + 2, nu);
    }
    n = node_next(node);
  }

  steps = 0;
  for (n = node_next(head); n != head;) {
    if (++steps > max_steps || a_.fault()) return a_.set_fault();
    std::uint32_t node = n;
    const std::uint32_t next = node_next(node);
    unsigned nu = node_nu(node);
    if (nu == 0) return a_.set_fault();
    // The largest list holds 128 units, so a run of 301 units gives two blocks of 128 and leaves
    // 45, which the code below splits into 44 and 1.
    for (; nu > 128; nu -= 128, node += 128 * kUnitSize) insert_node(node, kNumIndexes - 1);
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
      const unsigned k = i2u(--i);
      insert_node(node + k * kUnitSize, nu - k - 1);
    }
    insert_node(node, i);
    n = next;
  }
}

// Last resort once the exact list and the gap are empty: merge free blocks if it is time, then
// split a larger block, then take space from below units_start_. A result of 0 without a fault
// means memory is used up, and the callers restart the model.
std::uint32_t Ppmd7::alloc_units_rare(unsigned indx) {
  if (glue_count_ == 0) {
    glue_free_blocks();
    if (a_.fault()) return 0;
    if (free_list_[indx] != 0) return remove_node(indx);
  }
  unsigned i = indx;
  do {
    if (++i == kNumIndexes) {
      const std::uint32_t bytes = i2u(indx) * kUnitSize;
      // Gluing sets the count to 255 and it falls only when no larger list has a block, so the
      // costly merge is repeated after 255 such requests at the earliest.
      --glue_count_;
      // The strict comparison keeps at least one byte between the text and the units area.
      if (units_start_ - text_ > bytes) {
        units_start_ -= bytes;
        return units_start_;
      }
      return 0;
    }
  } while (free_list_[i] == 0);
  const std::uint32_t block = remove_node(i);
  split_block(block, i, indx);
  return block;
}

std::uint32_t Ppmd7::alloc_units(unsigned indx) {
  if (free_list_[indx] != 0) return remove_node(indx);
  const std::uint32_t bytes = i2u(indx) * kUnitSize;
  // State arrays are cut from the low end of the gap and contexts from the high end in
  // alloc_context(). Both take whole units, so the gap stays a multiple of 12 bytes.
  if (bytes <= hi_unit_ - lo_unit_) {
    const std::uint32_t block = lo_unit_;
    lo_unit_ += bytes;
    return block;
  }
  return alloc_units_rare(indx);
}

std::uint32_t Ppmd7::alloc_context() {
  if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
  if (free_list_[0] != 0) return remove_node(0);
  return alloc_units_rare(0);
}

// The block may move, so the caller must store the returned offset. A free block of the smaller
// size is preferred, since the old block can then be freed whole; otherwise its tail is split off
// in place.
std::uint32_t Ppmd7::shrink_units(std::uint32_t old_ptr, unsigned old_nu, unsigned new_nu) {
  const unsigned i0 = u2i(old_nu);
  const unsigned i1 = u2i(new_nu);
  if (i0 == i1) return old_ptr;
  // Equal size classes were handled above, so the block taken here is smaller than the one given
  // back.
  if (free_list_[i1] != 0) {
    const std::uint32_t block = remove_node(i1);
    a_.move(block, old_ptr, new_nu * kUnitSize);
    insert_node(old_ptr, i0);
    return block;
  }
  split_block(old_ptr, i0, i1);
  return old_ptr;
}

// ---- model ----

std::uint32_t Ppmd7::find_state(std::uint32_t states, std::uint32_t ns, std::uint32_t symbol, unsigned from) {
  // The whole array is checked once here and then read directly. The search expects the symbol to
  // be present, so a miss is a fault and not an ordinary answer.
  const std::uint8_t* v = a_.view(states, ns * 6);
  if (v == nullptr) return 0;
  for (unsigned j = from; j < ns; ++j)
    if (v[j * 6] == symbol) return states + j * 6;
  a_.set_fault();
  return 0;
}

void Ppmd7::restart_model() {
  free_list_.fill(0);
  text_ = 1;
  hi_unit_ = text_ + size_;
  // About seven eighths of the memory go to units, rounded to whole units: a size of 1048576 gives
  // 10922 * 7 * 12 = 917448 bytes, and the text gets the 131128 below them.
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glue_count_ = 0;

  order_fall_ = max_order_;
  // The run length starts below zero, at -7 for order 6 and at -13 for order 12 and above;
  // bin_summ() tests its sign.
  run_length_ = init_rl_ = -static_cast<std::int32_t>(max_order_ < 12 ? max_order_ : 12) - 1;
  prev_success_ = 0;

  hi_unit_ -= kUnitSize;
  min_context_ = max_context_ = hi_unit_;
  set_suffix(min_context_, 0);
  set_num_stats(min_context_, 256);
  // 256 states of frequency 1 plus 1 for the escape.
  set_summ(min_context_, 256 + 1);
  found_state_ = lo_unit_;
  set_stats(min_context_, lo_unit_);
  for (unsigned i = 0; i < 256; ++i) {
    const std::uint32_t s = lo_unit_ + i * 6;
    set_sym(s, i);
    set_freq(s, 1);
    set_successor(s, 0);
  }
  // 256 states of 6 bytes fill 128 units.
  lo_unit_ += 256 / 2 * kUnitSize;

  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 8; ++k) {
      // Row i belongs to frequency i + 1. For i = 0 and k = 0 this is 16384 - 15581 / 2 = 8594, a
      // bit over one half of kBinScale.
      const auto val = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
      for (unsigned m = 0; m < 64; m += 8) bin_summ_[i][k + m] = val;
    }
  for (unsigned i = 0; i < 25; ++i)
    for (auto& s : see_[i]) {
      s.shift = 7 - 4;
      // The sum is the estimate scaled by 2 to the shift, so row 0 starts at 80 and its first
      // mean() answers 10.
      s.summ = static_cast<std::uint16_t>((5 * i + 10) << s.shift);
      s.count = 4;
    }
}

// Turns a successor that is still a text position into real contexts of one state each, and
// returns the longest. With skip set, the found state is left to the caller to link. A result of 0
// means no memory, or a fault if that flag is set.
std::uint32_t Ppmd7::create_successors(bool skip) {
  std::uint32_t c = min_context_;
  const std::uint32_t up_branch = successor(found_state_);
  const std::uint32_t fsym = sym(found_state_);
  std::uint32_t ps[kMaxOrder];
  unsigned num_ps = 0;
  if (!skip) ps[num_ps++] = found_state_;

  while (suffix(c) != 0) {
    c = suffix(c);
    std::uint32_t s;
    if (num_stats(c) != 1) {
      s = find_state(stats(c), num_stats(c), fsym, 0);
      if (s == 0) return 0;
    } else {
      s = one_state(c);
    }
    const std::uint32_t succ = successor(s);
    // A different successor means this shorter context already has a real one; it becomes the
    // suffix of the chain to be built. States that share the text position are collected in ps and
    // linked later.
    if (succ != up_branch) {
      c = succ;
      if (num_ps == 0) return c;
      break;
    }
    if (num_ps >= kMaxOrder || a_.fault()) return a_.set_fault(), 0;
    ps[num_ps++] = s;
  }

  // The new contexts predict the byte that followed in the text, and their successor is the text
  // position after it.
  const std::uint32_t up_sym = a_.u8(up_branch);
  const std::uint32_t up_succ = up_branch + 1;
  std::uint32_t up_freq;
  if (num_stats(c) == 1) {
    up_freq = freq(one_state(c));
  } else {
    const std::uint32_t ns = num_stats(c);
    const std::uint32_t s = find_state(stats(c), ns, up_sym, 0);
    if (s == 0) return 0;
    const std::uint32_t cf = freq(s) - 1;
    const std::uint32_t s0 = summ(c) - ns - cf;
    // Scales the symbol's weight in the shorter context to a starting frequency. With s0 = 20, cf
    // = 2 gives 1, cf = 6 gives 2 since 30 > 20, and cf = 15 gives 1 + 89 / 40 = 3.
    up_freq = 1 + ((2 * cf <= s0) ? (5 * cf > s0 ? 1u : 0u) : ((2 * cf + 3 * s0 - 1) / (2 * s0)));
  }

  // Runs from the shortest context to the longest, since each new one needs the one before it as
  // its suffix.
  do {
    const std::uint32_t c1 = alloc_context();
    if (c1 == 0 || a_.fault()) return 0;
    set_num_stats(c1, 1);
    const std::uint32_t os = one_state(c1);
    set_sym(os, up_sym);
    set_freq(os, up_freq);
    set_successor(os, up_succ);
    set_suffix(c1, c);
    set_successor(ps[--num_ps], c1);
    c = c1;
  } while (num_ps != 0);
  return c;
}

// Raises the symbol's weight in the suffix context, settles where the found state leads, and adds
// the symbol to the contexts from max_context_ down to, but not including, min_context_, which
// lacked it.
void Ppmd7::update_model() {
  // These are copied now because create_successors() and the state moves below can change what the
  // model holds.
  std::uint32_t f_successor = successor(found_state_);
  const std::uint32_t fsym = sym(found_state_);
  const std::uint32_t ffreq = freq(found_state_);

  if (ffreq < kMaxFreq / 4 && suffix(min_context_) != 0) {
    const std::uint32_t c = suffix(min_context_);
    if (num_stats(c) == 1) {
      const std::uint32_t s = one_state(c);
      if (freq(s) < 32) set_freq(s, freq(s) + 1);
    } else {
      std::uint32_t s = stats(c);
      if (sym(s) != fsym) {
        // The first state was just compared, so the search starts at the second, which also
        // guarantees that s - 6 is still a state of this array.
        s = find_state(s, num_stats(c), fsym, 1);
        if (s == 0) return;
        if (freq(s) >= freq(s - 6)) {
          swap_states(s, s - 6);
          s -= 6;
        }
      }
      if (freq(s) < kMaxFreq - 9) {
        set_freq(s, freq(s) + 2);
        set_summ(c, summ(c) + 2);
      }
    }
  }

  if (order_fall_ == 0) {
    min_context_ = max_context_ = create_successors(true);
    if (min_context_ == 0) {
      if (!a_.fault()) restart_model();
      return;
    }
    set_successor(found_state_, min_context_);
    return;
  }

  a_.set_u8(text_++, fsym);
  std::uint32_t succ = text_;
  if (text_ >= units_start_) return restart_model();

  if (f_successor != 0) {
    // Text lies below the units area, so a successor not above the current text end is a raw
    // position and needs real contexts first.
    if (f_successor <= succ) {
      const std::uint32_t cs = create_successors(false);
      if (cs == 0) {
        if (!a_.fault()) restart_model();
        return;
      }
      f_successor = cs;
    }
    // At full order the added states can point to the real context itself, so the byte just
    // appended is taken back when there are contexts to extend.
    if (--order_fall_ == 0) {
      succ = f_successor;
      text_ -= (max_context_ != min_context_) ? 1 : 0;
    }
  } else {
    // First time this symbol is followed from here: only the text position is noted, and contexts
    // are built if it comes up again.
    set_successor(found_state_, succ);
    f_successor = min_context_;
  }

  const std::uint32_t ns = num_stats(min_context_);
  const std::uint32_t s0 = summ(min_context_) - ns - (ffreq - 1);

  unsigned chain = 0;
  for (std::uint32_t c = max_context_; c != min_context_; c = suffix(c)) {
    if (++chain > kMaxChain || a_.fault()) return a_.set_fault();
    const std::uint32_t ns1 = num_stats(c);
    if (ns1 != 1) {
      // Two states share a unit, so only an even count has no free slot. Even then the block may
      // have spare units: 8 states fill 4 units and must move to a block of 6, while 10 states
      // need 5 and already sit in one of 6.
      if ((ns1 & 1) == 0) {
        const unsigned old_nu = ns1 >> 1;
        if (old_nu == 0 || old_nu >= 128) return a_.set_fault();
        const unsigned i = u2i(old_nu);
        if (i != u2i(old_nu + 1)) {
          const std::uint32_t block = alloc_units(i + 1);
          if (block == 0 || a_.fault()) {
            if (!a_.fault()) restart_model();
            return;
          }
          const std::uint32_t old_ptr = stats(c);
          a_.move(block, old_ptr, old_nu * kUnitSize);
          insert_node(old_ptr, i);
          set_stats(c, block);
        }
      }
      const std::uint32_t sf = summ(c);
      // Adds escape weight to contexts with few states compared with min_context_. For ns1 = 3, ns
      // = 12 and sf = 20 both conditions hold, adding 1 + 2.
      set_summ(c, sf + (2 * ns1 < ns ? 1u : 0u) + 2 * ((4 * ns1 <= ns ? 1u : 0u) & (sf <= 8 * ns1 ? 1u : 0u)));
    } else {
      const std::uint32_t s = alloc_units(0);
      if (s == 0 || a_.fault()) {
        if (!a_.fault()) restart_model();
        return;
      }
      copy_state(s, one_state(c));
      set_stats(c, s);
      std::uint32_t f = freq(s);
      // Frequencies below 30 are doubled and larger ones become 120, so 29 gives 58 and 30 gives
      // 120.
      f = f < kMaxFreq / 4 - 1 ? f << 1 : kMaxFreq - 4;
      set_freq(s, f);
      set_summ(c, f + init_esc_ + (ns > 3 ? 1u : 0u));
    }
    // The new state's frequency, 1 to 7, follows its weight in min_context_. With ffreq = 5, a sum
    // of 10 and s0 = 20, cf = 160 and sf = 30: below 180 but at least 120, so the frequency is 3
    // and the sum grows by 3.
    std::uint32_t cf = 2 * ffreq * (summ(c) + 6);
    const std::uint32_t sf = s0 + summ(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1u : 0u) + (cf >= 4 * sf ? 1u : 0u);
      set_summ(c, summ(c) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf ? 1u : 0u) + (cf >= 12 * sf ? 1u : 0u) + (cf >= 15 * sf ? 1u : 0u);
      set_summ(c, summ(c) + cf);
    }
    const std::uint32_t s = stats(c) + ns1 * 6;
    set_successor(s, succ);
    set_sym(s, fsym);
    set_freq(s, cf);
    set_num_stats(c, ns1 + 1);
  }
  a_.prefetch(f_successor);
  max_context_ = min_context_ = f_successor;
}

// Halves the frequencies of min_context_, keeps its states sorted by falling frequency and drops
// those that reach zero. The states may move or shrink to a single one, so found_state_ is set
// anew before returning.
void Ppmd7::rescale() {
  const std::uint32_t st = stats(min_context_);
  std::uint32_t s = found_state_;
  const std::uint32_t ns = num_stats(min_context_);
  if (s < st || (s - st) / 6 >= ns || (s - st) % 6 != 0 || ns < 2) return a_.set_fault();
  // The found state moves to the front.
  {
    std::uint8_t tmp[6];
    for (unsigned i = 0; i < 6; ++i) tmp[i] = a_.u8(s + i);
    a_.move(st + 6, st, s - st);
    for (unsigned i = 0; i < 6; ++i) a_.set_u8(st + i, tmp[i]);
    s = st;
  }
  std::uint32_t esc_freq = summ(min_context_) - freq(s);
  // With the adder a frequency of 1 stays 1, so states can be dropped only when order_fall_ is 0.
  const unsigned adder = order_fall_ != 0 ? 1 : 0;
  set_freq(s, (freq(s) + 4 + adder) >> 1);
  std::uint32_t sum_freq = freq(s);

  unsigned i = ns - 1;
  do {
    s += 6;
    // The old frequencies are subtracted from the old sum, so what remains at the end is the
    // escape share.
    esc_freq -= freq(s);
    set_freq(s, (freq(s) + adder) >> 1);
    sum_freq += freq(s);
    if (freq(s) > freq(s - 6)) {
      std::uint32_t s1 = s;
      std::uint8_t tmp[6];
      for (unsigned b = 0; b < 6; ++b) tmp[b] = a_.u8(s1 + b);
      do {
        a_.move_state(s1, s1 - 6);
        s1 -= 6;
      } while (s1 != st && tmp[1] > freq(s1 - 6));
      for (unsigned b = 0; b < 6; ++b) a_.set_u8(s1 + b, tmp[b]);
    }
  } while (--i);

  // The array is sorted, so the zeros are all at its end. The counter i is 0 after the loop above
  // and now counts them; each dropped state adds 1 to the escape share.
  if (freq(s) == 0) {
    const unsigned old_ns = ns;
    do {
      ++i;
      s -= 6;
    } while (freq(s) == 0 && s != st);
    esc_freq += i;
    const unsigned new_ns = old_ns - i;
    set_num_stats(min_context_, new_ns);
    if (new_ns == 1) {
      std::uint8_t tmp[6];
      for (unsigned b = 0; b < 6; ++b) tmp[b] = a_.u8(st + b);
      // A lone state has no sum, so its frequency is halved along with the escape share: 60 with a
      // share of 5 becomes 30 and 2, then 15 and 1.
      do {
        tmp[1] = static_cast<std::uint8_t>(tmp[1] - (tmp[1] >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      insert_node(st, u2i((old_ns + 1) >> 1));
      found_state_ = one_state(min_context_);
      for (unsigned b = 0; b < 6; ++b) a_.set_u8(found_state_ + b, tmp[b]);
      return;
    }
    const unsigned n0 = (old_ns + 1) >> 1;
    const unsigned n1 = (new_ns + 1) >> 1;
    if (n0 != n1) set_stats(min_context_, shrink_units(st, n0, n1));
  }
  // The escape share is halved too, rounding up: 7 becomes 4.
  set_summ(min_context_, sum_freq + esc_freq - (esc_freq >> 1));
  found_state_ = stats(min_context_);
}

// Chooses the adaptive escape estimate for min_context_ by its number of unmasked states and a few
// comparisons. The entry is returned so that decode() can correct it once the outcome is known.
See& Ppmd7::make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq) {
  const std::uint32_t ns = num_stats(min_context_);
  if (ns == 256) {
    esc_freq = 1;
    return dummy_see_;
  }
  const unsigned non_masked = ns - num_masked;
  if (non_masked == 0 || non_masked > 255) {
    a_.set_fault();
    esc_freq = 1;
    return dummy_see_;
  }
  const std::uint32_t suffix_ns = num_stats(suffix(min_context_));
  // With 10 states, 3 masked, a suffix of 20 states and a sum of 90, the row is ns2indx[6] = 5 and
  // the column 1 + 2 + 0 plus the flag, as 7 < 10, 90 < 110 and 3 is not above 7.
  See& see = see_[kTables.ns2indx[non_masked - 1]]
                 [(non_masked < suffix_ns - ns ? 1u : 0u) + 2 * (summ(min_context_) < 11 * ns ? 1u : 0u) +
                  4 * (num_masked > non_masked ? 1u : 0u) + hi_bits_flag_];
  esc_freq = see.mean();
  return see;
}

std::uint16_t& Ppmd7::bin_summ() {
  const std::uint32_t os = one_state(min_context_);
  const std::uint32_t f = freq(os);
  // found_state_ still refers to the symbol decoded before this one.
  hi_bits_flag_ = kTables.hb2flag[sym(found_state_)];
  const std::uint32_t suffix_ns = num_stats(suffix(min_context_));
  if (f == 0 || f > 128 || suffix_ns == 0 || suffix_ns > 256) {
    a_.set_fault();
    return bin_summ_[0][0];
  }
  // The parts use separate bits: 1, 2 to 6, 8, 16, and 32 while run_length_ is negative. The
  // largest sum is 63, the last column.
  const unsigned col = prev_success_ + kTables.ns2bsindx[suffix_ns - 1] + hi_bits_flag_ +
                       2 * kTables.hb2flag[sym(os)] +
                       ((static_cast<std::uint32_t>(run_length_) >> 26) & 0x20);
  return bin_summ_[f - 1][col];
}

void Ppmd7::next_context() {
  const std::uint32_t c = successor(found_state_);
  // Above the text end the successor is a real context and can be used at once. Otherwise the
  // model has to grow or change first.
  if (order_fall_ == 0 && c > text_) {
    // The next symbol starts by reading this context, which is seldom in the cache.
    a_.prefetch(c);
    min_context_ = max_context_ = c;
  } else
    update_model();
}

void Ppmd7::update1() {
  std::uint32_t s = found_state_;
  set_freq(s, freq(s) + 4);
  set_summ(min_context_, summ(min_context_) + 4);
  // The found state is not the first one here, so s - 6 is valid. The limit is tested only after a
  // swap: with the state before it at or below kMaxFreq, a frequency beyond the limit always
  // swaps.
  if (freq(s) > freq(s - 6)) {
    swap_states(s, s - 6);
    found_state_ = s -= 6;
    if (freq(s) > kMaxFreq) rescale();
  }
  next_context();
}

void Ppmd7::update1_0() {
  // Compared before the increments: a success means that the symbol held more than half of the
  // sum, such as 30 of 50.
  prev_success_ = 2 * freq(found_state_) > summ(min_context_) ? 1 : 0;
  run_length_ += static_cast<std::int32_t>(prev_success_);
  set_summ(min_context_, summ(min_context_) + 4);
  set_freq(found_state_, freq(found_state_) + 4);
  if (freq(found_state_) > kMaxFreq) rescale();
  next_context();
}

void Ppmd7::update_bin() {
  const std::uint32_t f = freq(found_state_);
  // The cap of 128 keeps the frequency within the 128 rows of bin_summ_.
  set_freq(found_state_, f + (f < 128 ? 1 : 0));
  prev_success_ = 1;
  ++run_length_;
  next_context();
}

void Ppmd7::update2() {
  set_freq(found_state_, freq(found_state_) + 4);
  set_summ(min_context_, summ(min_context_) + 4);
  if (freq(found_state_) > kMaxFreq) rescale();
  run_length_ = init_rl_;
  // An escape has just raised order_fall_, so the shortcut in next_context() could not apply.
  update_model();
}

template <class Rc>
int Ppmd7::decode(Rc& rc) {
  CharMask mask;
  const std::uint32_t ns0 = num_stats(min_context_);
  if (ns0 != 1) {
    std::uint32_t s = stats(min_context_);
    const std::uint32_t total = summ(min_context_);
    const std::uint32_t count = rc.threshold(total);
    if (rc.bad() || ns0 == 0) return kError;
    std::uint32_t hi_cnt = freq(s);
    if (count < hi_cnt) {
      rc.decode(0, hi_cnt);
      found_state_ = s;
      // The symbol is read before the update, which may move the states or restart the model.
      const int symbol = static_cast<int>(sym(s));
      update1_0();
      return symbol;
    }
    prev_success_ = 0;
    const std::uint8_t* v = a_.view(s, ns0 * 6);
    if (v == nullptr) return kError;
    unsigned i = ns0 - 1;
    do {
      s += 6;
      v += 6;
      // hi_cnt is the running upper bound, so the found symbol's interval starts at hi_cnt - v[1].
      if ((hi_cnt += v[1]) > count) {
        rc.decode(hi_cnt - v[1], v[1]);
        found_state_ = s;
        const int symbol = v[0];
        update1();
        return symbol;
      }
    } while (--i);
    if (count >= total) return kError;
    hi_bits_flag_ = kTables.hb2flag[sym(found_state_)];
    // What lies above the last state, up to total, is the escape's interval.
    rc.decode(hi_cnt, total - hi_cnt);
    mask.reset();
    mask.bits[v[0]] = 0;
    i = ns0 - 1;
    do {
      v -= 6;
      mask.bits[v[0]] = 0;
    } while (--i);
  } else {
    std::uint16_t& prob = bin_summ();
    if (a_.fault()) return kError;
    // Bit 0 means the only symbol of this context was met. From 8594 the probability rises to 8655
    // in that case and falls to 8527 on an escape.
    if (rc.decode_bit(prob, kBinScale) == 0) {
      prob = bin_update0(prob);
      found_state_ = one_state(min_context_);
      const int symbol = static_cast<int>(sym(found_state_));
      update_bin();
      return symbol;
    }
    prob = bin_update1(prob);
    // After the fall to 8527 the index is 8 and the value 4. update_model() adds it to the sum
    // when a context of one state gains its second.
    init_esc_ = kExpEscape[prob >> 10];
    mask.reset();
    mask.bits[sym(one_state(min_context_))] = 0;
    prev_success_ = 0;
  }

  unsigned climbs = 0;
  // Each round moves to a shorter context that has further symbols and decodes among the unmasked
  // ones, until a symbol is found or no suffix is left, which is the end mark.
  for (;;) {
    if (rc.bad() || a_.fault()) return kError;
    const unsigned num_masked = num_stats(min_context_);
    do {
      ++order_fall_;
      if (suffix(min_context_) == 0) return kEndMark;
      if (++climbs > kMaxOrder + 1) return kError;
      min_context_ = suffix(min_context_);
    } while (num_stats(min_context_) == num_masked);
    const std::uint32_t ns = num_stats(min_context_);
    if (ns < num_masked || ns > 256) return kError;

    std::uint32_t ps[256];
    std::uint32_t hi_cnt = 0;
    std::uint32_t s = stats(min_context_);
    const unsigned num = ns - num_masked;
    const std::uint8_t* v = a_.view(s, ns * 6);
    if (v == nullptr) return kError;
    // Which states are masked follows the text, not a pattern: counting without branches
    // avoids a misprediction on most of them. A slot past the last one kept is overwritten or
    // unused.
    unsigned i = 0;
    // Stopping at num keeps i inside ps even when all 256 states are kept.
    for (unsigned j = 0; j < ns && i != num; ++j, s += 6, v += 6) {
      const unsigned keep = mask.bits[v[0]] & 1u;
      ps[i] = s;
      i += keep;
      hi_cnt += v[1] & (0u - keep);
    }
    // Fewer unmasked states than the counts promise means that the suffix lacks symbols of the
    // longer context.
    if (i != num) return kError;

    std::uint32_t freq_sum;
    See& see = make_esc_freq(num_masked, freq_sum);
    // make_esc_freq() supplied the escape share; with the unmasked frequencies it forms the total
    // for the coder.
    freq_sum += hi_cnt;
    const std::uint32_t count = rc.threshold(freq_sum);
    if (rc.bad() || a_.fault()) return kError;

    if (count < hi_cnt) {
      unsigned k = 0;
      hi_cnt = 0;
      while ((hi_cnt += freq(ps[k])) <= count) ++k;
      s = ps[k];
      rc.decode(hi_cnt - freq(s), freq(s));
      see.update();
      found_state_ = s;
      const int symbol = static_cast<int>(sym(s));
      update2();
      return symbol;
    }
    if (count >= freq_sum) return kError;
    rc.decode(hi_cnt, freq_sum - hi_cnt);
    // mean() had taken the estimate out, and an escape puts back the whole total: 80 falls to 70,
    // and a total of 40 makes it 110, so the next estimate is 13 instead of 10. After a decoded
    // symbol nothing is added and the estimate sinks.
    see.summ = static_cast<std::uint16_t>(see.summ + freq_sum);
    do {
      mask.bits[sym(ps[--i])] = 0;
    } while (i != 0);
  }
}

// The coder objects live for one symbol only; their registers stay in regs, which the caller must
// keep between calls.
int Ppmd7::decode_symbol(Coder coder, RangeRegs& regs, ByteReader in) {
  if (!ready_) return kError;
  int result;
  bool bad;
  if (coder == Coder::SevenZip) {
    RangeDecoder7z rc(regs, in);
    result = decode(rc);
    bad = rc.bad();
  } else {
    RangeDecoderRar rc(regs, in);
    result = decode(rc);
    bad = rc.bad();
  }
  // An update can fault after the symbol was already chosen, so the flags are tested as well as
  // the result. Once ready_ is cleared, each call fails until restart() succeeds.
  if (result == kError || bad || a_.fault()) {
    ready_ = false;
    return kError;
  }
  return result;
}

}  // namespace clean_codecs::ppmd7
