/*
 * Decodes a PPMd stream symbol by symbol, from a tree of contexts held in one arena and linked by
 * 32-bit offsets. A symbol is looked up in the current context; on an escape the search climbs to
 * shorter contexts, skipping symbols already ruled out. The matching update step then raises
 * frequencies and extends the tree, drawing units from the free lists and gaps. When units run
 * out, restoring either starts the model over or prunes it. A model must be restarted after
 * creation and after an error before it decodes; damage found deep inside is recorded as an arena
 * fault, which the callers turn into an error.
 */
#include "clean-codecs/ppmd8/ppmd8.hpp"

#include <cstring>
#include <utility>

namespace clean_codecs::ppmd8 {
namespace {

using ppmd7::kBinScale;
using ppmd7::kMaxFreq;
using ppmd7::kNumIndexes;
using ppmd7::kUnitSize;
using ppmd7::See;

// Written in the first word of a free block, so that glue_free_blocks and expand_text_area can
// recognise a free neighbour by reading memory alone, without searching the lists.
constexpr std::uint32_t kEmptyNode = 0xFFFFFFFFu;
// The longest suffix chain of an order-16 model, with room for the root and a spare.
constexpr unsigned kMaxChain = kMaxOrder + 3;
// Cut-off recursion starts at depth 0 at the root and never needs to go past this.
constexpr unsigned kMaxCutDepth = 17;
constexpr unsigned kMaxCutPasses = 65;

// Lookup tables that squeeze counts and frequencies into few rows and columns of the adaptive
// tables. The ns2bsindx values are even, which leaves bit 0 of the column in decode free for
// prev_success_.
struct Tables {
  std::uint8_t ns2indx[260]{};
  std::uint8_t ns2bsindx[256]{};
  constexpr Tables() {
    ns2bsindx[0] = 0;
    ns2bsindx[1] = 2;
    for (unsigned i = 2; i < 11; ++i) ns2bsindx[i] = 4;
    for (unsigned i = 11; i < 256; ++i) ns2bsindx[i] = 6;
    unsigned i = 0;
    for (; i < 5; ++i) ns2indx[i] = static_cast<std::uint8_t>(i);
    // From 5 on, each value covers one more index than the value before: 5 gives 5, 6 and 7 give
    // 6, 8 to 10 give 7, 11 to 14 give 8. Index 195 is the first to give 24, the last row of
    // bin_summ_.
    for (unsigned m = i, k = 1; i < 260; ++i) {
      ns2indx[i] = static_cast<std::uint8_t>(m);
      if (--k == 0) k = (++m) - 4;
    }
  }
};
constexpr Tables kTables{};

// The result sits at bit 3 so that it can be merged into a context's flags, which are in turn
// added unchanged into the column numbers of see_ and bin_summ_.
unsigned hi_bit(std::uint32_t symbol) { return symbol >= 0x40 ? 0x08u : 0u; }

}  // namespace

// The size is checked before the arena is requested, so a refused model costs no allocation. The
// new model still needs restart() before it can decode.
sys::Result<Ppmd8, NewError> Ppmd8::create(std::uint32_t model_size, std::uint64_t mem_limit) {
  if (auto ok = ppmd7::check_model_size(model_size, mem_limit); !ok) return sys::fail(ok.error());
  auto arena = ppmd7::Arena::create(model_size);
  if (!arena) return sys::fail(NewError::NoMemory);
  return Ppmd8(std::move(*arena), model_size);
}

Ppmd8::Ppmd8(ppmd7::Arena arena, std::uint32_t size) : a_(std::move(arena)), size_(size) {}

// Readiness is dropped first, so refused parameters leave a model that answers kError even if it
// was working before.
bool Ppmd8::restart(unsigned max_order, unsigned restore_method) {
  ready_ = false;
  if (max_order < kMinOrder || max_order > kMaxOrder || restore_method > kMaxRestoreMethod) return false;
  max_order_ = max_order;
  restore_method_ = restore_method;
  // A fault left by an earlier failed decode would otherwise make the check below reject a good
  // restart.
  a_.clear_fault();
  restart_model();
  // decode also adds to this entry when make_esc_freq hands it out in place of a table entry, so
  // it has to be reset with the rest of the model.
  dummy_see_ = See{0, 7, 64};
  if (a_.fault()) return false;
  ready_ = true;
  return true;
}

// ---- unit allocator ----

void Ppmd8::insert_node(std::uint32_t node, unsigned indx) {
  // A free block carries its own bookkeeping: the marker, the next block of the list and its size
  // in units. This overwrites the first 12 bytes, so callers must have copied out what they still
  // need. The stamps_ count must follow each list change, because used_memory relies on it.
  a_.set_u32(node, kEmptyNode);
  a_.set_u32(node + 4, free_list_[indx]);
  a_.set_u32(node + 8, i2u(indx));
  free_list_[indx] = node;
  ++stamps_[indx];
}

// The list must not be empty; callers test its head first. The marker stays in the block until its
// new owner writes over it.
std::uint32_t Ppmd8::remove_node(unsigned indx) {
  const std::uint32_t node = free_list_[indx];
  free_list_[indx] = a_.u32(node + 4);
  --stamps_[indx];
  return node;
}

// Keeps the front of the block at the size of new_indx and frees the tail. If no size class
// matches the tail, it is freed as two blocks: with neighbouring classes of 4 and 6 units, a tail
// of 5 becomes 4 and 1. The small rest is filed under its unit count minus 1, so the lowest
// classes must hold 1, 2, 3 units and so on.
void Ppmd8::split_block(std::uint32_t ptr, unsigned old_indx, unsigned new_indx) {
  const unsigned nu = i2u(old_indx) - i2u(new_indx);
  ptr += i2u(new_indx) * kUnitSize;
  unsigned i = u2i(nu);
  if (i2u(i) != nu) {
    const unsigned k = i2u(--i);
    insert_node(ptr + k * kUnitSize, nu - k - 1);
  }
  insert_node(ptr, i);
}

// Free blocks adjacent in memory are merged, then handed back to the lists by size. A merged-away
// node keeps its place in the chain with a unit count of 0 and is skipped.
void Ppmd8::glue_free_blocks() {
  std::uint32_t head = 0;
  std::uint32_t prev_link = 0;  // arena offset of the link to fill, 0 for `head`
  auto set_link = [&](std::uint32_t v) {
    if (prev_link == 0)
      head = v;
    else
      a_.set_u32(prev_link, v);
  };
  // A block takes at least one unit, so a walk longer than the arena has units must be going round
  // in a loop; it ends in a fault instead of hanging.
  const std::uint64_t max_steps = a_.length() / kUnitSize + 2;
  std::uint64_t steps = 0;

  // alloc_units_rare counts this down each time it finds no larger free block, and merges again at
  // 0. That spreads the cost of a full merge over many requests.
  glue_count_ = 1u << 13;
  // The lists are emptied below and refilled through insert_node, which counts the blocks anew.
  stamps_.fill(0);
  // The gap between lo_unit_ and hi_unit_ may still hold an old marker. A zero at its start stops
  // a merge from running into it.
  if (lo_unit_ != hi_unit_) a_.set_u32(lo_unit_, 0);

  for (unsigned i = 0; i < kNumIndexes; ++i) {
    std::uint32_t next = free_list_[i];
    free_list_[i] = 0;
    while (next != 0) {
      if (++steps > max_steps || a_.fault()) return a_.set_fault();
      const std::uint32_t node = next;
      std::uint32_t nu = a_.u32(node + 8);
      if (nu != 0) {
        set_link(node);
        prev_link = node + 4;
        for (;;) {
          const std::uint32_t node2 = node + nu * kUnitSize;
          if (a_.u32(node2) != kEmptyNode) break;
          const std::uint32_t nu2 = a_.u32(node2 + 8);
          if (nu + nu2 >= 0x10000) break;
          if (nu2 == 0 || a_.fault()) return a_.set_fault();
          nu += nu2;
          a_.set_u32(node + 8, nu);
          a_.set_u32(node2 + 8, 0);
        }
      }
      next = a_.u32(node + 4);
    }
  }
  set_link(0);

  steps = 0;
  while (head != 0) {
    if (++steps > max_steps || a_.fault()) return a_.set_fault();
    std::uint32_t node = head;
    // The link must be read before insert_node, which overwrites it with the link of the block's
    // new list.
    head = a_.u32(node + 4);
    unsigned nu = a_.u32(node + 8);
    if (nu == 0) continue;
    // The last size class holds 128 units, so a larger run is cut up: 300 units give two blocks of
    // 128 and a rest of 44, which is filed below like a split tail.
    for (; nu > 128; nu -= 128, node += 128 * kUnitSize) insert_node(node, kNumIndexes - 1);
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
      const unsigned k = i2u(--i);
      insert_node(node + k * kUnitSize, nu - k - 1);
    }
    insert_node(node, i);
  }
}

// Reached when neither the exact list nor the gap can serve the request. It merges free blocks if
// that is due, then splits the next larger free block, and at last takes space from below
// units_start_. It returns 0 when all of that fails, which update_model answers with
// restore_model.
std::uint32_t Ppmd8::alloc_units_rare(unsigned indx) {
  if (glue_count_ == 0) {
    glue_free_blocks();
    if (a_.fault()) return 0;
    if (free_list_[indx] != 0) return remove_node(indx);
  }
  unsigned i = indx;
  do {
    if (++i == kNumIndexes) {
      const std::uint32_t bytes = i2u(indx) * kUnitSize;
      --glue_count_;
      // The strict comparison keeps at least one byte between the text and the units after the
      // block is taken.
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

// Tries the cheap sources first. Blocks are cut from the low end of the gap while alloc_context
// cuts from its high end, so the gap is used up when lo_unit_ meets hi_unit_.
std::uint32_t Ppmd8::alloc_units(unsigned indx) {
  if (free_list_[indx] != 0) return remove_node(indx);
  const std::uint32_t bytes = i2u(indx) * kUnitSize;
  if (bytes <= hi_unit_ - lo_unit_) {
    const std::uint32_t block = lo_unit_;
    lo_unit_ += bytes;
    return block;
  }
  return alloc_units_rare(indx);
}

std::uint32_t Ppmd8::alloc_context() {
  if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
  if (free_list_[0] != 0) return remove_node(0);
  return alloc_units_rare(0);
}

// Sizes are in units. The array may move to a free block of the smaller class, which keeps the
// larger block whole for reuse, so the caller has to store the returned offset.
std::uint32_t Ppmd8::shrink_units(std::uint32_t old_ptr, unsigned old_nu, unsigned new_nu) {
  const unsigned i0 = u2i(old_nu);
  const unsigned i1 = u2i(new_nu);
  if (i0 == i1) return old_ptr;
  if (free_list_[i1] != 0) {
    const std::uint32_t block = remove_node(i1);
    a_.move(block, old_ptr, new_nu * kUnitSize);
    insert_node(old_ptr, i0);
    return block;
  }
  split_block(old_ptr, i0, i1);
  return old_ptr;
}

void Ppmd8::free_units(std::uint32_t ptr, unsigned nu) { insert_node(ptr, u2i(nu)); }

// A unit at the very bottom of the units area widens the text gap directly; anywhere else it goes
// on the free list for expand_text_area to find.
void Ppmd8::release_unit(std::uint32_t ptr) {
  if (ptr != units_start_)
    insert_node(ptr, 0);
  else
    units_start_ += kUnitSize;
}

// Moves a block lying within 16 KiB of units_start_ to a free block of the same class higher up,
// so that the bottom of the units area empties and can become text space. Only the head of the
// list is considered. An empty list has head 0, which is below any block, so nothing moves.
std::uint32_t Ppmd8::move_units_up(std::uint32_t old_ptr, unsigned nu) {
  const unsigned indx = u2i(nu);
  if (old_ptr > units_start_ + 16 * 1024 || old_ptr > free_list_[indx]) return old_ptr;
  const std::uint32_t block = remove_node(indx);
  a_.move(block, old_ptr, nu * kUnitSize);
  if (old_ptr != units_start_)
    insert_node(old_ptr, indx);
  else
    units_start_ += i2u(indx) * kUnitSize;
  return block;
}

// Free blocks at the bottom of the units area go back to the text area.
void Ppmd8::expand_text_area() {
  std::uint32_t count[kNumIndexes] = {};
  // As in glue_free_blocks, this zero stops the walk below at the gap.
  if (lo_unit_ != hi_unit_) a_.set_u32(lo_unit_, 0);
  const std::uint64_t max_steps = a_.length() / kUnitSize + 2;
  std::uint64_t steps = 0;

  std::uint32_t node = units_start_;
  while (a_.u32(node) == kEmptyNode) {
    const std::uint32_t nu = a_.u32(node + 8);
    if (nu == 0 || nu > 128 || ++steps > max_steps || a_.fault()) return a_.set_fault();
    // Clearing the marker tags the block as given up; the second pass unlinks the nodes whose
    // first word is 0.
    a_.set_u32(node, 0);
    ++count[u2i(nu)];
    node += nu * kUnitSize;
  }
  units_start_ = node;

  for (unsigned i = 0; i < kNumIndexes; ++i) {
    std::uint32_t link_at = 0;  // 0: the list head
    auto link = [&] { return link_at == 0 ? free_list_[i] : a_.u32(link_at); };
    auto set_link = [&](std::uint32_t v) {
      if (link_at == 0)
        free_list_[i] = v;
      else
        a_.set_u32(link_at, v);
    };
    // The counts from the first pass tell how many nodes each list must lose, so a list with none
    // is not walked and the others are left as soon as the last one is gone. A list that ends too
    // early is a fault.
    while (count[i] != 0) {
      if (++steps > 2 * max_steps || a_.fault()) return a_.set_fault();
      std::uint32_t n = link();
      if (n == 0) return a_.set_fault();
      while (a_.u32(n) == 0) {
        set_link(a_.u32(n + 4));
        n = link();
        --stamps_[i];
        if (--count[i] == 0) break;
        if (n == 0 || a_.fault()) return a_.set_fault();
      }
      link_at = n + 4;
    }
  }
}

// Starts from the whole model size and takes off both gaps and the free blocks, so text counts as
// used. restore_model resets text_ before asking, which leaves old text out of the figure.
std::uint32_t Ppmd8::used_memory() {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < kNumIndexes; ++i) v += stamps_[i] * i2u(i);
  return size_ - (hi_unit_ - lo_unit_) - (units_start_ - text_) - v * kUnitSize;
}

// ---- model ----

void Ppmd8::restart_model() {
  free_list_.fill(0);
  stamps_.fill(0);
  // Offset 0 serves as the null link throughout, so the text begins at 1.
  text_ = 1;
  hi_unit_ = text_ + size_;
  // About seven eighths of the memory go to units and the rest to text. For 2048 bytes, 2048 / 8 /
  // 12 is 21, and 21 * 7 * 12 is 1764, so units start at 2049 - 1764 = 285.
  lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glue_count_ = 0;

  order_fall_ = max_order_;
  // Order 6 gives -7, and orders of 12 and above give -13. While run_length_ is negative, decode
  // uses the upper half of the bin_summ_ columns.
  run_length_ = init_rl_ = -static_cast<std::int32_t>(max_order_ < 12 ? max_order_ : 12) - 1;
  prev_success_ = 0;

  hi_unit_ -= kUnitSize;
  min_context_ = max_context_ = hi_unit_;
  set_suffix(min_context_, 0);
  // The stored count is one less than the number of states: 255 means 256 symbols, and 0 means a
  // single state kept inside the context itself.
  set_num_stats(min_context_, 255);
  set_flags(min_context_, 0);
  // The 256 states have frequency 1 each; the extra 1 is the share left for an escape, without
  // which the end mark could not be coded.
  set_summ(min_context_, 256 + 1);
  found_state_ = lo_unit_;
  set_stats(min_context_, lo_unit_);
  for (unsigned i = 0; i < 256; ++i) {
    const std::uint32_t s = lo_unit_ + i * 6;
    set_sym(s, i);
    set_freq(s, 1);
    set_successor(s, 0);
  }
  lo_unit_ += 256 / 2 * kUnitSize;

  // For each row, i advances to just past the last index that ns2indx maps to it, so the divisor
  // grows with the frequencies the row covers: 2 for row 0, 3 for row 1. The same eight start
  // values repeat across the 64 columns.
  for (unsigned i = 0, m = 0; m < 25; ++m) {
    while (kTables.ns2indx[i] == m) ++i;
    for (unsigned k = 0; k < 8; ++k) {
      const auto val = static_cast<std::uint16_t>(kBinScale - ppmd7::kInitBinEsc[k] / (i + 1));
      for (unsigned r = 0; r < 64; r += 8) bin_summ_[m][k + r] = val;
    }
  }
  // Rows are offset by 3 to match the lookup in make_esc_freq. Row 0 ends with i at 1, so its
  // entries start with a sum of (2 * 1 + 5) << 3 = 56.
  for (unsigned i = 0, m = 0; m < 24; ++m) {
    while (kTables.ns2indx[i + 3] == m + 3) ++i;
    for (auto& s : see_[m]) {
      s.shift = 7 - 4;
      s.summ = static_cast<std::uint16_t>((2 * i + 5) << s.shift);
      s.count = 7;
    }
  }
}

// Turns a successor that still points into the text into real contexts. It climbs the suffixes,
// collecting states that share this successor, then builds one context for each. With skip set,
// found_state_ is left for the caller to link; s1, if not 0, is the already located state in the
// first suffix. Returns the longest context, or 0 when memory runs out or a fault is set.
std::uint32_t Ppmd8::create_successors(bool skip, std::uint32_t s1, std::uint32_t c) {
  const std::uint32_t up_branch = successor(found_state_);
  const std::uint32_t fsym = sym(found_state_);
  std::uint32_t ps[kMaxOrder + 1];
  unsigned num_ps = 0;
  if (!skip) ps[num_ps++] = found_state_;

  while (suffix(c) != 0) {
    c = suffix(c);
    std::uint32_t s;
    if (s1 != 0) {
      s = s1;
      s1 = 0;
    } else if (num_stats(c) != 0) {
      s = stats(c);
      const std::uint32_t ns = num_stats(c);
      std::uint32_t j = 0;
      while (sym(s) != fsym) {
        if (++j > ns || a_.fault()) return a_.set_fault(), 0;
        s += 6;
      }
      if (freq(s) < kMaxFreq - 9) {
        set_freq(s, freq(s) + 1);
        set_summ(c, summ(c) + 1);
      }
    } else {
      s = one_state(c);
      const std::uint32_t f = freq(s);
      // A single state gains frequency here only while it is below 24 and the next shorter context
      // also has a single state.
      set_freq(s, f + ((num_stats(suffix(c)) == 0 ? 1u : 0u) & (f < 24 ? 1u : 0u)));
    }
    const std::uint32_t succ = successor(s);
    // A different successor means this shorter context has already been extended, so it becomes
    // the parent of the new ones. If nothing was collected, it is itself the answer.
    if (succ != up_branch) {
      c = succ;
      if (num_ps == 0) return c;
      break;
    }
    if (num_ps > kMaxOrder || a_.fault()) return a_.set_fault(), 0;
    ps[num_ps++] = s;
  }

  // up_branch is a text position, and the byte there is the symbol that came next last time. The
  // new contexts start with that byte as their one state, whose successor is the text position
  // after it.
  const std::uint32_t up_sym = a_.u8(up_branch);
  const std::uint32_t up_succ = up_branch + 1;
  const std::uint32_t new_flags = (fsym >= 0x40 ? 0x10u : 0u) + hi_bit(up_sym);
  std::uint32_t up_freq;
  if (num_stats(c) == 0) {
    up_freq = freq(one_state(c));
  } else {
    std::uint32_t s = stats(c);
    const std::uint32_t ns = num_stats(c);
    std::uint32_t j = 0;
    while (sym(s) != up_sym) {
      if (++j > ns || a_.fault()) return a_.set_fault(), 0;
      s += 6;
    }
    const std::uint32_t cf = freq(s) - 1;
    const std::uint32_t s0 = summ(c) - ns - cf;
    if (s0 == 0) return a_.set_fault(), 0;
    // Scales the parent's statistics down to a start frequency for a single state. A frequency of
    // 11 in a context with sum 17 and stored count 3 gives cf 10 and s0 4, hence 1 + (10 + 8 - 3)
    // / 4 = 4.
    up_freq = 1 + ((2 * cf <= s0) ? (5 * cf > s0 ? 1u : 0u) : ((cf + 2 * s0 - 3) / s0));
  }

  // States are taken in reverse, from the shortest context to the longest, because each new
  // context needs the previous one as its suffix.
  do {
    const std::uint32_t c1 = alloc_context();
    if (c1 == 0 || a_.fault()) return 0;
    set_num_stats(c1, 0);
    set_flags(c1, new_flags);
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

// Handles a symbol whose state has no successor yet. That state and the ones for the same symbol
// in shorter contexts get the current text position as successor, and order_fall_ grows by one for
// each, until a state with a successor or the root is met. Returns the context to continue from,
// or 0 when creating it failed.
std::uint32_t Ppmd8::reduce_order(std::uint32_t s1, std::uint32_t c) {
  std::uint32_t s = 0;
  const std::uint32_t c1 = c;
  const std::uint32_t up_branch = text_;
  const std::uint32_t fsym = sym(found_state_);
  set_successor(found_state_, up_branch);
  ++order_fall_;

  unsigned chain = 0;
  for (;;) {
    if (++chain > kMaxChain || a_.fault()) return a_.set_fault(), 0;
    if (s1 != 0) {
      c = suffix(c);
      s = s1;
      s1 = 0;
    } else {
      if (suffix(c) == 0) return c;
      c = suffix(c);
      if (num_stats(c) != 0) {
        s = stats(c);
        const std::uint32_t ns = num_stats(c);
        std::uint32_t j = 0;
        while (sym(s) != fsym) {
          if (++j > ns || a_.fault()) return a_.set_fault(), 0;
          s += 6;
        }
        if (freq(s) < kMaxFreq - 9) {
          set_freq(s, freq(s) + 2);
          set_summ(c, summ(c) + 2);
        }
      } else {
        s = one_state(c);
        set_freq(s, freq(s) + (freq(s) < 32 ? 1u : 0u));
      }
    }
    if (successor(s) != 0) break;
    set_successor(s, up_branch);
    ++order_fall_;
  }

  // Values up to the current text position are text pointers, not contexts. create_successors
  // works on found_state_, so that is swapped for the state found here and put back afterwards.
  if (successor(s) <= up_branch) {
    const std::uint32_t s2 = found_state_;
    found_state_ = s;
    const std::uint32_t succ = create_successors(false, 0, c);
    set_successor(s, succ);
    found_state_ = s2;
  }
  // The real context is at hand at once, so the text byte just appended by update_model is not
  // needed and is taken back.
  if (order_fall_ == 1 && c1 == max_context_) {
    set_successor(found_state_, successor(s));
    --text_;
  }
  return successor(s);
}

// Repairs a context after states were dropped or its sum grew too large. It shrinks the array,
// halves the frequencies with rounding up if scale is 1 (5 becomes 3), and recomputes sum and
// flags. The escape share is what the old sum holds beyond the frequencies. At least two states
// must remain, or the loop counter would wrap.
void Ppmd8::refresh(std::uint32_t ctx, unsigned old_nu, unsigned scale) {
  unsigned i = num_stats(ctx);
  std::uint32_t s = shrink_units(stats(ctx), old_nu, (i + 2) >> 1);
  set_stats(ctx, s);
  std::uint32_t fl = (flags(ctx) & (0x10u + 0x04u * scale)) + hi_bit(sym(s));
  std::uint32_t esc_freq = summ(ctx) - freq(s);
  set_freq(s, (freq(s) + scale) >> scale);
  std::uint32_t sum_freq = freq(s);
  do {
    s += 6;
    esc_freq -= freq(s);
    set_freq(s, (freq(s) + scale) >> scale);
    sum_freq += freq(s);
    fl |= hi_bit(sym(s));
  } while (--i);
  set_summ(ctx, sum_freq + ((esc_freq + scale) >> scale));
  set_flags(ctx, fl);
}

// Prunes the tree below a context by following successors, with order as the depth. States that
// lead into the text lose their successor and are dropped, except at the root. Returns the context
// if it survives or 0 if its unit was released, and the caller stores that as the new successor.
std::uint32_t Ppmd8::cut_off(std::uint32_t ctx, unsigned order) {
  if (order > kMaxCutDepth || a_.fault()) return a_.set_fault(), 0;
  if (num_stats(ctx) == 0) {
    const std::uint32_t s = one_state(ctx);
    if (successor(s) >= units_start_) {
      if (order < max_order_)
        set_successor(s, cut_off(successor(s), order + 1));
      else
        set_successor(s, 0);
      // A single-state context whose continuation is gone is kept up to depth 9 and released
      // beyond that.
      if (successor(s) != 0 || order <= 9) return ctx;
    }
    release_unit(ctx);
    return 0;
  }

  const unsigned tmp = (num_stats(ctx) + 2) >> 1;
  set_stats(ctx, move_units_up(stats(ctx), tmp));
  const std::uint32_t st = stats(ctx);
  int i = static_cast<int>(num_stats(ctx));
  // Going from the last state to the first lets a dropped state trade places with the last kept
  // one, which has already been handled. In the end the kept states are at indexes 0 to i.
  for (std::uint32_t s = st + static_cast<std::uint32_t>(i) * 6;; s -= 6) {
    if (successor(s) < units_start_) {
      const std::uint32_t s2 = st + static_cast<std::uint32_t>(i--) * 6;
      set_successor(s, 0);
      swap_states(s, s2);
    } else if (order < max_order_) {
      set_successor(s, cut_off(successor(s), order + 1));
    } else {
      set_successor(s, 0);
    }
    if (s == st || a_.fault()) break;
  }

  // The root keeps its full set of symbols, since it must be able to code them after pruning.
  if (i != static_cast<int>(num_stats(ctx)) && order != 0) {
    set_num_stats(ctx, static_cast<std::uint32_t>(i));
    const std::uint32_t s = st;
    if (i < 0) {
      free_units(s, tmp);
      release_unit(ctx);
      return 0;
    }
    if (i == 0) {
      set_flags(ctx, (flags(ctx) & 0x10u) + hi_bit(sym(s)));
      copy_state(one_state(ctx), s);
      free_units(s, tmp);
      // A frequency from an array is too large for a single state, so it is cut to about an
      // eighth: 40 becomes 51 >> 3 = 6.
      set_freq(one_state(ctx), (freq(one_state(ctx)) + 11) >> 3);
    } else {
      refresh(ctx, tmp, summ(ctx) > 16 * static_cast<unsigned>(i) ? 1 : 0);
    }
  }
  return ctx;
}

// Called when update_model runs out of memory. Contexts from max_context_ up to c1 had already
// received the new symbol, and c1 is the first that had not. On return max_context_ is valid, and
// the callers copy it to min_context_.
void Ppmd8::restore_model(std::uint32_t c1) {
  // The text is given up at once, so successors that point into it no longer mean anything; the
  // pruning below removes them.
  text_ = 1;
  std::uint32_t c = max_context_;
  unsigned chain = 0;
  for (; c != c1; c = suffix(c)) {
    if (++chain > kMaxChain || a_.fault()) return a_.set_fault();
    const std::uint32_t ns = num_stats(c);
    if (ns == 0) return a_.set_fault();
    // Takes back the state that update_model appended last, whose successor may be a text
    // position.
    set_num_stats(c, ns - 1);
    if (ns - 1 == 0) {
      const std::uint32_t s = stats(c);
      set_flags(c, (flags(c) & 0x10u) + hi_bit(sym(s)));
      copy_state(one_state(c), s);
      release_unit(s);
      set_freq(one_state(c), (freq(one_state(c)) + 11) >> 3);
    } else {
      refresh(c, (ns - 1 + 3) >> 1, 0);
    }
  }
  // Contexts the failed update did not reach are aged instead: a single state's frequency is
  // halved, rounding up, and an array is rescaled once its sum passes the limit.
  for (; c != min_context_; c = suffix(c)) {
    if (++chain > kMaxChain || a_.fault()) return a_.set_fault();
    const std::uint32_t ns = num_stats(c);
    if (ns == 0) {
      const std::uint32_t os = one_state(c);
      set_freq(os, freq(os) - (freq(os) >> 1));
    } else {
      set_summ(c, summ(c) + 4);
      if (summ(c) > 128 + 4 * ns) refresh(c, (ns + 2) >> 1, 1);
    }
  }

  // Method 0 starts over, and so does a model less than half full. Otherwise pruning repeats from
  // the root until at most three quarters are in use: for 1 MiB, until 786432 bytes or less.
  if (restore_method_ == 0 || used_memory() < (size_ >> 1)) {
    restart_model();
    return;
  }
  chain = 0;
  while (suffix(max_context_) != 0) {
    if (++chain > kMaxChain || a_.fault()) return a_.set_fault();
    max_context_ = suffix(max_context_);
  }
  unsigned passes = 0;
  do {
    if (++passes > kMaxCutPasses) return a_.set_fault();
    cut_off(max_context_, 0);
    expand_text_area();
    if (a_.fault()) return;
  } while (used_memory() > 3 * (size_ >> 2));
  // Pruning leaves many scattered free blocks, and a count of 0 makes the next rare allocation
  // merge them. The model continues from the root, so order_fall_ is back at its maximum.
  glue_count_ = 0;
  order_fall_ = max_order_;
}

void Ppmd8::update_model() {
  std::uint32_t f_successor = successor(found_state_);
  const std::uint32_t fsym = sym(found_state_);
  const std::uint32_t ffreq = freq(found_state_);
  std::uint32_t s = 0;

  // The next shorter context also learns the symbol while its frequency is still low. The state
  // found here is passed on as s, which saves create_successors and reduce_order a second search.
  if (ffreq < kMaxFreq / 4 && suffix(min_context_) != 0) {
    const std::uint32_t c = suffix(min_context_);
    if (num_stats(c) == 0) {
      s = one_state(c);
      if (freq(s) < 32) set_freq(s, freq(s) + 1);
    } else {
      s = stats(c);
      if (sym(s) != fsym) {
        const std::uint32_t ns = num_stats(c);
        std::uint32_t j = 0;
        do {
          if (++j > ns || a_.fault()) return a_.set_fault();
          s += 6;
        } while (sym(s) != fsym);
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

  std::uint32_t c = max_context_;
  // next_context has already dealt with successors that are contexts, so here the successor is a
  // text position at full order. Building its contexts is enough, as no longer context lacks the
  // symbol.
  if (order_fall_ == 0 && f_successor != 0) {
    const std::uint32_t cs = create_successors(true, s, min_context_);
    if (a_.fault()) return;
    if (cs == 0) {
      set_successor(found_state_, 0);
      restore_model(c);
    } else {
      set_successor(found_state_, cs);
      max_context_ = cs;
    }
    return;
  }

  a_.set_u8(text_++, fsym);
  // New states point to the text just after this symbol until a context is built for them.
  std::uint32_t succ = text_;
  if (text_ >= units_start_) return restore_model(c);

  if (f_successor == 0) {
    const std::uint32_t cs = reduce_order(s, min_context_);
    if (a_.fault()) return;
    if (cs == 0) return restore_model(c);
    f_successor = cs;
  } else if (f_successor < units_start_) {
    const std::uint32_t cs = create_successors(false, s, min_context_);
    if (a_.fault()) return;
    if (cs == 0) return restore_model(c);
    f_successor = cs;
  }

  // Back at full order, new states can link straight to the real context and the text byte is
  // dropped. If both contexts are the same, there are no new states to link and the byte is not
  // taken back here.
  if (--order_fall_ == 0) {
    succ = f_successor;
    text_ -= (max_context_ != min_context_) ? 1 : 0;
  }

  const std::uint32_t ns = num_stats(min_context_);
  const std::uint32_t s0 = summ(min_context_) - ns - ffreq;
  const std::uint32_t flag = hi_bit(fsym);

  unsigned chain = 0;
  for (; c != min_context_; c = suffix(c)) {
    if (++chain > kMaxChain || a_.fault()) return a_.set_fault();
    const std::uint32_t ns1 = num_stats(c);
    if (ns1 != 0) {
      // Two states fit in a unit, so an odd stored count means the array is full: count 3 is 4
      // states in 2 units, and a fifth needs a third unit. The array moves only if that crosses
      // into another size class.
      if ((ns1 & 1) != 0) {
        const unsigned old_nu = (ns1 + 1) >> 1;
        if (old_nu >= 128) return a_.set_fault();
        const unsigned i = u2i(old_nu);
        if (i != u2i(old_nu + 1)) {
          const std::uint32_t block = alloc_units(i + 1);
          if (a_.fault()) return;
          if (block == 0) return restore_model(c);
          const std::uint32_t old_ptr = stats(c);
          a_.move(block, old_ptr, old_nu * kUnitSize);
          insert_node(old_ptr, i);
          set_stats(c, block);
        }
      }
      set_summ(c, summ(c) + (3 * ns1 + 1 < ns ? 1u : 0u));
    } else {
      const std::uint32_t s2 = alloc_units(0);
      if (a_.fault()) return;
      if (s2 == 0) return restore_model(c);
      copy_state(s2, one_state(c));
      set_stats(c, s2);
      std::uint32_t f = freq(s2);
      f = f < kMaxFreq / 4 - 1 ? f << 1 : kMaxFreq - 4;
      set_freq(s2, f);
      // A context growing from one state to an array has no sum yet. Its escape share comes from
      // init_esc_, which decode sets at the latest escape from a single-state context.
      set_summ(c, f + init_esc_ + (ns > 2 ? 1u : 0u));
    }
    // The new state's frequency follows from how likely the symbol was in min_context_. With ffreq
    // 10, a sum of 20 and s0 30, cf is 520 and sf is 50; 520 is above 9 * 50 but not 12 * 50, so
    // the state gets 5. With ffreq 1, cf is 52 and the state gets 2.
    std::uint32_t cf = 2 * ffreq * (summ(c) + 6);
    const std::uint32_t sf = s0 + summ(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1u : 0u) + (cf >= 4 * sf ? 1u : 0u);
      set_summ(c, summ(c) + 4);
    } else {
      cf = 4 + (cf > 9 * sf ? 1u : 0u) + (cf > 12 * sf ? 1u : 0u) + (cf > 15 * sf ? 1u : 0u);
      set_summ(c, summ(c) + cf);
    }
    const std::uint32_t s2 = stats(c) + (ns1 + 1) * 6;
    set_successor(s2, succ);
    set_sym(s2, fsym);
    set_freq(s2, cf);
    set_flags(c, flags(c) | flag);
    set_num_stats(c, ns1 + 1);
  }
  max_context_ = min_context_ = f_successor;
}

// Halves the frequencies once one passes kMaxFreq, after moving the found state to the front.
// States that drop to 0 are removed. The array may move or turn into a single inline state, so
// found_state_ is set again and offsets held from before are stale.
void Ppmd8::rescale() {
  const std::uint32_t st = stats(min_context_);
  std::uint32_t s = found_state_;
  const std::uint32_t ns = num_stats(min_context_);
  if (s < st || (s - st) % 6 != 0 || (s - st) / 6 > ns || ns == 0) return a_.set_fault();
  {
    std::uint8_t tmp[6];
    for (unsigned i = 0; i < 6; ++i) tmp[i] = a_.u8(s + i);
    a_.move(st + 6, st, s - st);
    for (unsigned i = 0; i < 6; ++i) a_.set_u8(st + i, tmp[i]);
    s = st;
  }
  std::uint32_t esc_freq = summ(min_context_) - freq(s);
  // With order_fall_ not 0, halving rounds up and no state is lost. At full order it rounds down,
  // so a frequency of 1 becomes 0 and its state is removed below.
  const unsigned adder = order_fall_ != 0 ? 1 : 0;
  set_freq(s, (freq(s) + 4 + adder) >> 1);
  std::uint32_t sum_freq = freq(s);

  unsigned i = ns;
  do {
    s += 6;
    esc_freq -= freq(s);
    set_freq(s, (freq(s) + adder) >> 1);
    sum_freq += freq(s);
    // Halving can upset the order, so a state that now exceeds its predecessor is inserted further
    // forward. That also gathers the zero frequencies at the end, where the next step looks for
    // them.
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

  if (freq(s) == 0) {
    const unsigned old_ns = ns;
    do {
      ++i;
      s -= 6;
    } while (freq(s) == 0 && s != st);
    esc_freq += i;
    const unsigned new_ns = old_ns - i;
    set_num_stats(min_context_, new_ns);
    if (new_ns == 0) {
      std::uint8_t tmp[6];
      for (unsigned b = 0; b < 6; ++b) tmp[b] = a_.u8(st + b);
      // Divides twice the frequency by the escape share, rounding up: 60 with an escape share of 7
      // gives 126 / 7 = 18. The state was copied to tmp first because insert_node overwrites the
      // start of the array.
      unsigned f = (2 * tmp[1] + esc_freq - 1) / esc_freq;
      if (f > kMaxFreq / 3) f = kMaxFreq / 3;
      tmp[1] = static_cast<std::uint8_t>(f);
      insert_node(st, u2i((old_ns + 2) >> 1));
      set_flags(min_context_, (flags(min_context_) & 0x10u) + hi_bit(tmp[0]));
      found_state_ = one_state(min_context_);
      for (unsigned b = 0; b < 6; ++b) a_.set_u8(found_state_ + b, tmp[b]);
      return;
    }
    const unsigned n0 = (old_ns + 2) >> 1;
    const unsigned n1 = (new_ns + 2) >> 1;
    if (n0 != n1) set_stats(min_context_, shrink_units(st, n0, n1));
    std::uint32_t fl = flags(min_context_) & ~0x08u;
    std::uint32_t t = stats(min_context_);
    fl |= hi_bit(sym(t));
    for (unsigned k = 0; k < new_ns; ++k) {
      t += 6;
      fl |= hi_bit(sym(t));
    }
    set_flags(min_context_, fl);
  }
  // The escape share is halved with rounding up, so 7 becomes 4 and a share above 0 does not
  // vanish.
  set_summ(min_context_, sum_freq + esc_freq - (esc_freq >> 1));
  set_flags(min_context_, flags(min_context_) | 0x04u);
  found_state_ = stats(min_context_);
}

// Picks the adaptive entry that estimates the escape frequency and returns it so that decode can
// adjust it afterwards. A context with the full 256 symbols gets a fixed frequency of 1.
See& Ppmd8::make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq) {
  const std::uint32_t ns = num_stats(min_context_);
  if (ns == 0xFF) {
    esc_freq = 1;
    return dummy_see_;
  }
  // The two comparisons fill bits 0 and 1, and the flags 0x04, 0x08 and 0x10 fill the rest, so the
  // column stays below 32. Stored counts 1 to 254 give rows 0 to 23.
  const std::uint32_t col = (summ(min_context_) > 11 * (ns + 1) ? 1u : 0u) +
                            2 * (2 * ns < num_stats(suffix(min_context_)) + num_masked ? 1u : 0u) +
                            flags(min_context_);
  const unsigned row = kTables.ns2indx[ns + 2] - 3u;
  if (col >= 32 || row >= 24) {
    a_.set_fault();
    esc_freq = 1;
    return dummy_see_;
  }
  See& see = see_[row][col];
  esc_freq = see.mean();
  return see;
}

// The quick path: at full order with a real context as successor, the tree needs no change.
void Ppmd8::next_context() {
  const std::uint32_t c = successor(found_state_);
  if (order_fall_ == 0 && c >= units_start_) {
    min_context_ = max_context_ = c;
  } else {
    update_model();
    min_context_ = max_context_;
  }
}

void Ppmd8::update1() {
  std::uint32_t s = found_state_;
  set_freq(s, freq(s) + 4);
  set_summ(min_context_, summ(min_context_) + 4);
  // A state over kMaxFreq must also have passed the one before it as long as that is within the
  // limit, so testing after the swap is enough.
  if (freq(s) > freq(s - 6)) {
    swap_states(s, s - 6);
    found_state_ = s -= 6;
    if (freq(s) > kMaxFreq) rescale();
  }
  next_context();
}

void Ppmd8::update1_0() {
  // This must come before the frequency is raised: it records whether the symbol held at least
  // half of the old sum, for instance 10 of 20.
  prev_success_ = 2 * freq(found_state_) >= summ(min_context_) ? 1 : 0;
  run_length_ += static_cast<std::int32_t>(prev_success_);
  set_summ(min_context_, summ(min_context_) + 4);
  set_freq(found_state_, freq(found_state_) + 4);
  if (freq(found_state_) > kMaxFreq) rescale();
  next_context();
}

void Ppmd8::update_bin() {
  const std::uint32_t f = freq(found_state_);
  // Stopping at 196 keeps f - 1 at 195 or less, which is as far as the 25 rows of bin_summ_ reach;
  // decode rejects larger values.
  set_freq(found_state_, f + (f < 196 ? 1 : 0));
  prev_success_ = 1;
  ++run_length_;
  next_context();
}

// Used after an escape. The climb has raised order_fall_, so the quick path of next_context cannot
// apply and the model is updated directly.
void Ppmd8::update2() {
  set_freq(found_state_, freq(found_state_) + 4);
  set_summ(min_context_, summ(min_context_) + 4);
  if (freq(found_state_) > kMaxFreq) rescale();
  run_length_ = init_rl_;
  update_model();
  min_context_ = max_context_;
}

int Ppmd8::decode(ppmd7::RangeDecoderRar& rc) {
  std::uint8_t mask[256];
  const std::uint32_t ns0 = num_stats(min_context_);
  // An array is searched by cumulative frequency; a single state is decoded as a yes-or-no bit
  // against an adaptive probability.
  if (ns0 != 0) {
    std::uint32_t s = stats(min_context_);
    const std::uint32_t total = summ(min_context_);
    const std::uint32_t count = rc.threshold(total);
    if (rc.bad()) return kError;
    std::uint32_t hi_cnt = freq(s);
    // The first state is tested apart from the others, as it has no predecessor to swap with and
    // goes through update1_0.
    if (count < hi_cnt) {
      rc.decode(0, hi_cnt);
      found_state_ = s;
      const int symbol = static_cast<int>(sym(s));
      update1_0();
      return symbol;
    }
    prev_success_ = 0;
    const std::uint8_t* v = a_.view(s, (ns0 + 1) * 6);
    if (v == nullptr) return kError;
    unsigned i = ns0;
    do {
      s += 6;
      v += 6;
      if ((hi_cnt += v[1]) > count) {
        rc.decode(hi_cnt - v[1], v[1]);
        found_state_ = s;
        const int symbol = v[0];
        update1();
        return symbol;
      }
    } while (--i);
    if (count >= total) return kError;
    rc.decode(hi_cnt, total - hi_cnt);
    // 0xFF marks a symbol as still possible and 0 as ruled out. The symbols of this context cannot
    // be the answer once it has escaped.
    std::memset(mask, 0xFF, sizeof mask);
    mask[v[0]] = 0;
    i = ns0;
    do {
      v -= 6;
      mask[v[0]] = 0;
    } while (--i);
  } else {
    const std::uint32_t os = one_state(min_context_);
    const std::uint32_t f = freq(os);
    // Bit 0 is prev_success_, bits 1 and 2 come from the suffix's count, 0x08 and 0x10 from the
    // flags, and 0x20 is the sign of run_length_. Together they reach 63 at most.
    const std::uint32_t col = kTables.ns2bsindx[num_stats(suffix(min_context_))] + prev_success_ +
                              flags(min_context_) + ((static_cast<std::uint32_t>(run_length_) >> 26) & 0x20);
    if (f == 0 || f > 196 || col >= 64 || a_.fault()) return kError;
    std::uint16_t& prob = bin_summ_[kTables.ns2indx[f - 1]][col];
    if (rc.decode_bit(prob, kBinScale) == 0) {
      prob = ppmd7::bin_update0(prob);
      found_state_ = os;
      const int symbol = static_cast<int>(sym(os));
      update_bin();
      return symbol;
    }
    prob = ppmd7::bin_update1(prob);
    init_esc_ = ppmd7::kExpEscape[prob >> 10];
    std::memset(mask, 0xFF, sizeof mask);
    mask[sym(os)] = 0;
    prev_success_ = 0;
  }

  unsigned climbs = 0;
  for (;;) {
    if (rc.bad() || a_.fault()) return kError;
    const unsigned num_masked = num_stats(min_context_);
    do {
      // order_fall_ counts how many steps the search has dropped, which update_model later uses to
      // tell when full order is reached again. An escape from the root is the end mark.
      ++order_fall_;
      if (suffix(min_context_) == 0) return kEndMark;
      if (++climbs > kMaxChain) return kError;
      min_context_ = suffix(min_context_);
    } while (num_stats(min_context_) == num_masked);
    const std::uint32_t ns = num_stats(min_context_);
    if (ns < num_masked) return kError;

    std::uint32_t ps[256];
    std::uint32_t hi_cnt = 0;
    std::uint32_t s = stats(min_context_);
    // Both counts are stored less one, so the difference is exact: 5 against 2 means 6 states, 3
    // of them ruled out and 3 left. Finding fewer in the array means damaged data.
    const unsigned num = ns - num_masked;
    const std::uint8_t* v = a_.view(s, (ns + 1) * 6);
    if (v == nullptr) return kError;
    unsigned i = 0;
    for (unsigned j = 0; j < (ns + 1) && i != num; ++j, s += 6, v += 6) {
      if (mask[v[0]] != 0) {
        ps[i++] = s;
        hi_cnt += v[1];
      }
    }
    if (i != num) return kError;

    std::uint32_t freq_sum;
    See& see = make_esc_freq(num_masked, freq_sum);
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
    // An escape adds the whole sum to the entry, which makes later escapes in similar contexts
    // look more likely.
    see.summ = static_cast<std::uint16_t>(see.summ + freq_sum);
    do {
      // The symbols just tried are ruled out as well before the search moves to a shorter context.
      mask[sym(ps[--i])] = 0;
    } while (i != 0);
  }
}

// Decodes one symbol and folds the error signals into one answer. A fault or a bad range turns
// even a decoded symbol into kError, and the model then refuses input until restart(). The end
// mark leaves it ready.
int Ppmd8::decode_symbol(RangeRegs& regs, ByteReader in) {
  if (!ready_) return kError;
  ppmd7::RangeDecoderRar rc(regs, in);
  const int result = decode(rc);
  if (result == kError || rc.bad() || a_.fault()) {
    ready_ = false;
    return kError;
  }
  return result;
}

}  // namespace clean_codecs::ppmd8
