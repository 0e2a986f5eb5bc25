/*
 * Decodes raw LZMA data into a ring window and the caller's buffer, and resumes where it stopped
 * when input or output ran out. LzmaDecoder::decode picks between two engines: run_direct, a loop
 * with no input checks while enough bytes are at hand, and run_staged, which tries one symbol from
 * a staging buffer and takes it back if the input ends inside it. Both work on the same
 * probabilities, registers, window and counters, so they must agree bit for bit. The range coder
 * is primed before either runs, and a match cut by full output is finished before the next symbol.
 */
#include "clean-codecs/lzma/decoder.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace clean_codecs::lzma {

namespace {

// States 0 to 6 follow a literal, 7 to 11 a match or repeat. The state selects probabilities by
// what the last few symbols were.
constexpr std::uint32_t kStates = 12;
constexpr std::uint32_t kLiteralStates = 7;  // states below this follow a literal
constexpr std::uint32_t kPosStatesMax = 16;
// Match lengths 2, 3 and 4 have their own distance slot tree, and all longer ones share the
// fourth.
constexpr std::uint32_t kLenStates = 4;
constexpr std::uint32_t kEndPosModel = 14;  // distance slots below this use adaptive extra bits
constexpr std::uint32_t kAlignBits = 4;
constexpr std::uint32_t kMatchMinLen = 2;
// Distances are stored less one, so this value would mean 2^32 bytes back. It is what slot 63
// gives when all its extra bits are set.
constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;
constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kProbBits = 11;
// 1024 of 2048: both bit values equally likely.
constexpr std::uint16_t kProbInit = 1u << (kProbBits - 1);
constexpr std::uint32_t kMoveBits = 5;

// The length coder: two choice bits, 8 low and 8 middle lengths per position state, 256 high.
constexpr std::size_t kLenChoice = 0;
constexpr std::size_t kLenChoice2 = 1;
constexpr std::size_t kLenLow = 2;
// Three bits per position state, so 16 states take 128 entries: low starts at 2, middle at 130,
// high at 258, and a whole coder is 514 entries.
constexpr std::size_t kLenMid = kLenLow + (kPosStatesMax << 3);
constexpr std::size_t kLenHigh = kLenMid + (kPosStatesMax << 3);
constexpr std::size_t kLenSize = kLenHigh + 256;

// Where each context's probabilities sit in the one table. Bit trees are indexed from 1, so the
// first entry of each tree (and of the extra distance bits) is never read.
constexpr std::size_t kIsMatch = 0;
constexpr std::size_t kIsRep = kIsMatch + kStates * kPosStatesMax;
constexpr std::size_t kIsRepG0 = kIsRep + kStates;
constexpr std::size_t kIsRepG1 = kIsRepG0 + kStates;
constexpr std::size_t kIsRepG2 = kIsRepG1 + kStates;
constexpr std::size_t kIsRep0Long = kIsRepG2 + kStates;
constexpr std::size_t kPosSlot = kIsRep0Long + kStates * kPosStatesMax;
constexpr std::size_t kSpecPos = kPosSlot + (kLenStates << 6);
// The last slot with adaptive extra bits is 13: its distance base is 96, so its tree starts at 96
// - 13 = 83 and its five bits reach index 83 + 31 = 114. That makes 115 entries, which is 1 + 128
// - 14.
constexpr std::size_t kAlign = kSpecPos + 1 + 128 - kEndPosModel;
constexpr std::size_t kLenCoder = kAlign + (1u << kAlignBits);
constexpr std::size_t kRepLenCoder = kLenCoder + kLenSize;
constexpr std::size_t kLiteral = kRepLenCoder + kLenSize;
static_assert(kLiteral == kFixedProbs);

// Successive literals lead back to state 0, for example 7 to 4 to 1 to 0, so the effect of a match
// fades over three literals.
constexpr std::uint32_t after_literal(std::uint32_t s) { return s < 4 ? 0 : s < 10 ? s - 3 : s - 6; }
constexpr std::uint32_t after_match(std::uint32_t s) { return s < kLiteralStates ? 7 : 10; }
constexpr std::uint32_t after_rep(std::uint32_t s) { return s < kLiteralStates ? 8 : 11; }
constexpr std::uint32_t after_short_rep(std::uint32_t s) { return s < kLiteralStates ? 9 : 11; }

}  // namespace

namespace detail {

// What one decoded symbol asks for, before anything is written. A match's distance is not here but
// in the first repeat register, and its length already includes the minimum of 2.
struct Symbol {
  enum class Kind : std::uint8_t { Literal, ShortRep, Match, End };
  Kind kind = Kind::Literal;
  std::uint8_t byte = 0;     // Literal
  std::uint32_t length = 0;  // Match
};

// The range decoder over one run of input bytes, the registers it changes and the probability
// table it updates. In the logged form every probability is recorded before it changes, so a
// symbol cut short can be undone. An index outside the table or a full log sets `fault`; neither
// happens for data the published algorithm produces.
template <bool kLogged>
struct Cursor {
  // The registers below are copies, so dropping a cursor undoes them; the probabilities are
  // changed in place and need the log.
  std::uint16_t* probs;
  std::size_t prob_size;
  UndoLog* log;
  const std::uint8_t* next;
  const std::uint8_t* end;
  std::uint32_t range;
  std::uint32_t code;
  std::uint32_t state;
  std::array<std::uint32_t, 4> rep;
  // Once set, zeros stand in for the missing bytes and decoding runs on to the end of the symbol,
  // so the result has to be thrown away.
  bool short_input = false;
  bool fault = false;

  // Called after a bit, which leaves range at 2^24 or more for the next one. One shift is enough:
  // probabilities stay between 31 and 2017, so a bit keeps at least 2^13 * 31 of the range, and
  // shifting that by eight passes 2^24 again.
  void normalize() {
    if (range < kTop) {
      range <<= 8;
      std::uint32_t byte = 0;
      if (next != end) {
        byte = *next++;
      } else {
        short_input = true;
      }
      code = (code << 8) | byte;
    }
  }

  std::uint32_t bit(std::size_t index) {
    if (index >= prob_size) {
      fault = true;
      return 0;
    }
    std::uint16_t& p = probs[index];
    if constexpr (kLogged) {
      if (log->count == UndoLog::kMax) {
        fault = true;
        return 0;
      }
      log->entries[log->count++] = {static_cast<std::uint32_t>(index), p};
    }
    // Splits the range in proportion to the chance of a 0. With range 0xFFFFFFFF and p 1024 the
    // bound is 0x1FFFFF * 1024 = 0x7FFFFC00; a 0 then moves p to 1056, a 1 moves it to 992.
    const std::uint32_t bound = (range >> kProbBits) * p;
    if (code < bound) {
      range = bound;
      p = static_cast<std::uint16_t>(p + (((1u << kProbBits) - p) >> kMoveBits));
      normalize();
      return 0;
    }
    range -= bound;
    code -= bound;
    p = static_cast<std::uint16_t>(p - (p >> kMoveBits));
    normalize();
    return 1;
  }

  // Reads bits high first, with m as both the path so far and the index of the next node. The
  // leading 1 marks the depth: bits 1, 0, 1 take m through 3 and 6 to 13, and 13 - 8 = 5.
  std::uint32_t tree(std::size_t base, unsigned bits) {
    std::uint32_t m = 1;
    for (unsigned i = 0; i < bits; ++i) m = (m << 1) | bit(base + m);
    return m - (1u << bits);
  }

  // The same walk through a tree, but the first bit read is the lowest of the result: bits 1, 0, 0
  // give 1, not 4.
  std::uint32_t reverse_tree(std::size_t base, unsigned bits) {
    std::uint32_t m = 1;
    std::uint32_t symbol = 0;
    for (unsigned i = 0; i < bits; ++i) {
      const std::uint32_t b = bit(base + m);
      m = (m << 1) | b;
      symbol |= b << i;
    }
    return symbol;
  }

  // Equally likely bits with no probability behind them. Half the range is subtracted from code;
  // if code was smaller it wraps, its top bit is set and the mask adds the half back.
  std::uint32_t direct(unsigned bits) {
    std::uint32_t result = 0;
    for (unsigned i = 0; i < bits; ++i) {
      range >>= 1;
      code -= range;
      const std::uint32_t mask = 0u - (code >> 31);  // all ones when the bit is 0
      code += range & mask;
      normalize();
      // The mask is 0 for a 1 bit and all ones for a 0 bit, so mask + 1 is the bit itself.
      result = (result << 1) + (mask + 1);
    }
    return result;
  }

  // Returns the length less 2: 0 to 7 from the low tree, 8 to 15 from the middle, 16 to 271 from
  // the high one. Real lengths therefore run from 2 to 273, and the high tree ignores the position
  // state.
  std::uint32_t length(std::size_t base, std::uint32_t pos_state) {
    if (bit(base + kLenChoice) == 0) return tree(base + kLenLow + (pos_state << 3), 3);
    if (bit(base + kLenChoice2) == 0) return 8 + tree(base + kLenMid + (pos_state << 3), 3);
    return 16 + tree(base + kLenHigh, 8);
  }

  std::uint32_t distance(std::uint32_t len) {
    const std::uint32_t len_state = std::min(len, kLenStates - 1);
    // The slot gives the distance's top two bits and its number of extra bits. Slot 10 has 4 extra
    // bits on a base of 2 << 4 = 32, covering 32 to 47; slot 20 has 9 on a base of 1024, of which
    // five are direct and four come from the align tree.
    const std::uint32_t slot = tree(kPosSlot + (len_state << 6), 6);
    if (slot < 4) return slot;
    const unsigned extra = (slot >> 1) - 1;
    const std::uint32_t dist = (2 | (slot & 1)) << extra;
    if (slot < kEndPosModel) return dist + reverse_tree(kSpecPos + dist - slot, extra);
    return dist + (direct(extra - kAlignBits) << kAlignBits) + reverse_tree(kAlign, kAlignBits);
  }
};

}  // namespace detail

using detail::Cursor;
using detail::Symbol;

// The byte is (pb * 5 + lp) * 9 + lc, taken apart from the inside out: 93 gives lc 3, then 10
// gives lp 0 and pb 2.
std::optional<Properties> Properties::from_byte(std::uint8_t byte) {
  if (byte > kMaxByte) return std::nullopt;
  Properties p;
  p.lc = static_cast<std::uint8_t>(byte % 9);
  byte = static_cast<std::uint8_t>(byte / 9);
  p.lp = static_cast<std::uint8_t>(byte % 5);
  p.pb = static_cast<std::uint8_t>(byte / 5);
  return p;
}

Result<LzmaDecoder> LzmaDecoder::create(Properties props, std::uint32_t dict_size,
                                        std::optional<std::uint64_t> expected_size) {
  // Checked again because a Properties need not come from from_byte. The shifts and the table size
  // below depend on these bounds.
  if (props.lc > 8 || props.lp > 4 || props.pb > 4) return sys::fail(CodecFailure::options());
  auto dict = Dictionary::create(dict_size);
  if (!dict) return sys::fail(dict.error());
  const std::size_t count = prob_count(props);
  // The memory arrives unset; reset_state fills it before any symbol is decoded.
  Probs probs(static_cast<std::uint16_t*>(std::malloc(count * sizeof(std::uint16_t))));
  if (!probs) return sys::fail(CodecFailure::alloc());
  LzmaDecoder decoder(std::move(*dict), std::move(probs), count);
  decoder.remaining_ = expected_size;
  // Has to be set before reset_state, which fills exactly this many entries.
  decoder.prob_size_ = count;
  decoder.set_masks(props);
  decoder.reset_state();
  return decoder;
}

LzmaDecoder::LzmaDecoder(Dictionary dict, Probs probs, std::size_t prob_capacity)
    : dict_(std::move(dict)),
      probs_(std::move(probs)),
      prob_capacity_(prob_capacity),
      undo_(std::make_unique<detail::UndoLog>()) {}

// The masks pick the low bits of the stream position: pb 2 gives mask 3, so four position states
// are in use.
void LzmaDecoder::set_masks(Properties props) {
  props_ = props;
  lp_mask_ = (1u << props.lp) - 1;
  pb_mask_ = (1u << props.pb) - 1;
}

// Forgets what was learned about the data but leaves the window and the range coder's code and
// range alone.
void LzmaDecoder::reset_state() {
  std::fill_n(probs_.get(), prob_size_, kProbInit);
  regs_.state = 0;
  regs_.rep = {};
}

Result<void> LzmaDecoder::set_properties(Properties props) {
  if (props.lc > 8 || props.lp > 4 || props.pb > 4) return sys::fail(CodecFailure::options());
  const std::size_t count = prob_count(props);
  // The table only ever grows, so going back to smaller properties reuses it, with prob_size_
  // marking the part in use. Nothing is copied to a larger one, as reset_state overwrites it all,
  // and if the allocation fails the old properties and table remain in force.
  if (count > prob_capacity_) {
    Probs grown(static_cast<std::uint16_t*>(std::malloc(count * sizeof(std::uint16_t))));
    if (!grown) return sys::fail(CodecFailure::alloc());
    probs_ = std::move(grown);
    prob_capacity_ = count;
  }
  prob_size_ = count;
  set_masks(props);
  reset_state();
  return {};
}

// Begins a run of known plain size with its own five priming bytes. The window, probabilities,
// state and repeat distances carry over from before. From here on an end marker is an error, and
// the run must finish with its input fully used.
void LzmaDecoder::start_chunk(std::uint64_t expected_size) {
  remaining_ = expected_size;
  strict_end_ = true;
  rc_ready_ = false;
  init_count_ = 0;
  staged_ = 0;
  pending_ = 0;
  ended_ = false;
}

template <bool kLogged>
Symbol LzmaDecoder::decode_symbol(Cursor<kLogged>& c) const {
  // Writes neither to the window nor to the decoder's own registers: all changes go through the
  // cursor and its log, which is what lets a caller undo a whole symbol.
  const std::uint64_t total = dict_.total();
  const auto pos_state = static_cast<std::uint32_t>(total) & pb_mask_;
  if (c.bit(kIsMatch + (c.state << 4) + pos_state) == 0) {
    // Before the first byte there is no previous one, and 0 takes its place. The context joins lp
    // low bits of the position to the top lc bits of this byte: with lc 3 and lp 0, a previous
    // byte 0xB4 gives context 5.
    const std::uint32_t prev = dict_.empty() ? 0 : dict_.back(1);
    const std::uint32_t context =
        ((static_cast<std::uint32_t>(total) & lp_mask_) << props_.lc) + (prev >> (8 - props_.lc));
    const std::size_t base = kLiteral + kLiteralProbs * context;
    std::uint32_t symbol = 1;
    if (c.state >= kLiteralStates) {
      // After a match the byte at rep0 steers the first bits, until one differs from it.
      std::uint32_t match_byte = 0;
      // rep0 is one less than the distance, so a value below the ring size keeps the lookup inside
      // the ring.
      if (c.rep[0] < dict_.ring_size()) {
        match_byte = dict_.back(std::size_t{c.rep[0]} + 1);
      } else {
        c.fault = true;
      }
      do {
        // The literal table has three parts of 0x100 entries: plain bits use the first, and a
        // match bit of 0 or 1 selects the second or third.
        const std::uint32_t match_bit = (match_byte >> 7) & 1;
        match_byte <<= 1;
        const std::uint32_t b = c.bit(base + ((1 + match_bit) << 8) + symbol);
        symbol = (symbol << 1) | b;
        if (match_bit != b) break;
      } while (symbol < 0x100);
    }
    while (symbol < 0x100) symbol = (symbol << 1) | c.bit(base + symbol);
    c.state = after_literal(c.state);
    return {Symbol::Kind::Literal, static_cast<std::uint8_t>(symbol - 0x100), 0};
  }
  if (c.bit(kIsRep + c.state) == 0) {
    // The length is read before the distance because it chooses the slot tree.
    const std::uint32_t len = c.length(kLenCoder, pos_state);
    c.state = after_match(c.state);
    const std::uint32_t dist = c.distance(len);
    c.rep = {dist, c.rep[0], c.rep[1], c.rep[2]};
    if (dist == kEndMarker) return {Symbol::Kind::End, 0, 0};
    return {Symbol::Kind::Match, 0, len + kMatchMinLen};
  }
  if (c.bit(kIsRepG0 + c.state) == 0) {
    // A 0 here is a single byte repeated from rep0, which has no length of its own; a 1 goes on to
    // the shared length below with rep0 unchanged.
    if (c.bit(kIsRep0Long + (c.state << 4) + pos_state) == 0) {
      c.state = after_short_rep(c.state);
      return {Symbol::Kind::ShortRep, 0, 1};
    }
  } else {
    // The chosen distance moves to the front and those before it step back one place: from A, B,
    // C, D, picking C gives C, A, B, D and picking D gives D, A, B, C.
    std::uint32_t dist = 0;
    if (c.bit(kIsRepG1 + c.state) == 0) {
      dist = c.rep[1];
    } else {
      if (c.bit(kIsRepG2 + c.state) == 0) {
        dist = c.rep[2];
      } else {
        dist = c.rep[3];
        c.rep[3] = c.rep[2];
      }
      c.rep[2] = c.rep[1];
    }
    c.rep[1] = c.rep[0];
    c.rep[0] = dist;
  }
  const std::uint32_t len = c.length(kRepLenCoder, pos_state);
  c.state = after_rep(c.state);
  return {Symbol::Kind::Match, 0, len + kMatchMinLen};
}

// Writes as much of the open match as the output holds: with 273 bytes pending and room for 100,
// 173 stay for the next call. rep0 must not change until pending_ is 0, since it is the only
// record of the distance.
void LzmaDecoder::copy_pending(OutBytes out, std::size_t& out_pos, std::uint32_t rep0) {
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(pending_, out.size() - out_pos));
  dict_.copy_match(std::size_t{rep0} + 1, n, out.data() + out_pos);
  out_pos += n;
  pending_ -= n;
}

// Carries out a symbol whose registers are already accepted. A literal or short repeat writes one
// byte without looking at the room, so the caller must have at least one byte of output free.
LzmaDecoder::Applied LzmaDecoder::apply(const Symbol& s, OutBytes out, std::size_t& out_pos,
                                        Registers& regs) {
  switch (s.kind) {
    case Symbol::Kind::Literal:
      if (remaining_) {
        if (*remaining_ == 0) return Applied::Corrupt;
        --*remaining_;
      }
      dict_.put(s.byte);
      out[out_pos++] = s.byte;
      return Applied::Continue;
    case Symbol::Kind::ShortRep: {
      // The sum is made in 64 bits so that the largest stored distance does not wrap to 0.
      if (!dict_.reaches(std::uint64_t{regs.rep[0]} + 1)) return Applied::Corrupt;
      if (remaining_) {
        if (*remaining_ == 0) return Applied::Corrupt;
        --*remaining_;
      }
      const std::uint8_t byte = dict_.back(std::size_t{regs.rep[0]} + 1);
      dict_.put(byte);
      out[out_pos++] = byte;
      return Applied::Continue;
    }
    case Symbol::Kind::Match:
      if (!dict_.reaches(std::uint64_t{regs.rep[0]} + 1)) return Applied::Corrupt;
      if (remaining_) {
        // The whole length is charged at once, even if part of it stays pending. remaining_ can
        // therefore be 0 while bytes are still owed, which is why decode deals with pending_
        // first.
        if (*remaining_ < s.length) return Applied::Corrupt;
        *remaining_ -= s.length;
      }
      pending_ = s.length;
      copy_pending(out, out_pos, regs.rep[0]);
      return Applied::Continue;
    case Symbol::Kind::End:
      // A marker is accepted only where markers are allowed, with the code register run down to 0
      // and any known size used up.
      if (strict_end_ || regs.code != 0 || (remaining_ && *remaining_ != 0)) return Applied::Corrupt;
      ended_ = true;
      return Applied::Ended;
  }
  return Applied::Corrupt;
}

// Collects the five priming bytes, over several calls if need be, with init_count_ keeping the
// place. Returns false with `corrupt` unset when it is merely waiting for input.
bool LzmaDecoder::initialize_range_coder(InBytes in, std::size_t& in_pos, bool final_input,
                                         bool& corrupt) {
  while (init_count_ < init_bytes_.size() && in_pos < in.size()) init_bytes_[init_count_++] = in[in_pos++];
  if (init_count_ < init_bytes_.size()) {
    corrupt = final_input;
    return false;
  }
  const std::uint32_t code = (std::uint32_t{init_bytes_[1]} << 24) | (std::uint32_t{init_bytes_[2]} << 16) |
                             (std::uint32_t{init_bytes_[3]} << 8) | std::uint32_t{init_bytes_[4]};
  // The code must lie below the starting range of 0xFFFFFFFF, so all ones cannot be valid.
  if (init_bytes_[0] != 0 || code == 0xFFFFFFFF) {
    corrupt = true;
    return false;
  }
  regs_.code = code;
  regs_.range = 0xFFFFFFFF;
  rc_ready_ = true;
  return true;
}

namespace {

// The range decoder of the direct path: no input check and no index check. Every index it is
// given is inside the table by construction, and the caller keeps kDirectMin (32) bytes ahead:
// a byte is read only once the range has lost eight bits, an adaptive bit takes at most about
// six (no probability goes below 31/2048) and a direct bit one, so the longest symbol (22
// adaptive and 26 direct bits) reads about 21 bytes, well under 32. Kept in locals so the
// compiler holds it in registers.
struct FastCoder {
  std::uint32_t range;
  std::uint32_t code;
  const std::uint8_t* next;

  [[gnu::always_inline]] void normalize() {
    if (range < kTop) {
      range <<= 8;
      code = (code << 8) | *next++;
    }
  }

  // The arithmetic has to match Cursor::bit exactly, because decoding passes from one to the other
  // in mid-stream with the same registers and table.
  [[gnu::always_inline]] std::uint32_t bit(std::uint16_t* p) {
    const std::uint32_t prob = *p;
    const std::uint32_t bound = (range >> kProbBits) * prob;
    if (code < bound) {
      range = bound;
      *p = static_cast<std::uint16_t>(prob + (((1u << kProbBits) - prob) >> kMoveBits));
      normalize();
      return 0;
    }
    range -= bound;
    code -= bound;
    *p = static_cast<std::uint16_t>(prob - (prob >> kMoveBits));
    normalize();
    return 1;
  }

  // The same bit without a branch on its value, for the literal coder whose bits are the least
  // predictable.
  [[gnu::always_inline]] std::uint32_t bit_select(std::uint16_t* p) {
    const std::uint32_t prob = *p;
    const std::uint32_t bound = (range >> kProbBits) * prob;
    const std::uint32_t b = code >= bound ? 1u : 0u;
    // All ones for a 1 bit, 0 for a 0 bit. Both outcomes are worked out and the mask keeps one:
    // for a 1, range becomes range - bound, code loses bound and the probability goes down.
    const std::uint32_t mask = 0u - b;
    range = (bound & ~mask) | ((range - bound) & mask);
    code -= bound & mask;
    const std::uint32_t up = prob + (((1u << kProbBits) - prob) >> kMoveBits);
    const std::uint32_t down = prob - (prob >> kMoveBits);
    *p = static_cast<std::uint16_t>((up & ~mask) | (down & mask));
    normalize();
    return b;
  }

  template <unsigned kBits>
  [[gnu::always_inline]] std::uint32_t tree(std::uint16_t* probs) {
    std::uint32_t m = 1;
    for (unsigned i = 0; i < kBits; ++i) m = (m << 1) | bit_select(probs + m);
    return m - (1u << kBits);
  }

  std::uint32_t reverse_tree(std::uint16_t* probs, unsigned bits) {
    std::uint32_t m = 1;
    std::uint32_t symbol = 0;
    for (unsigned i = 0; i < bits; ++i) {
      const std::uint32_t b = bit_select(probs + m);
      m = (m << 1) | b;
      symbol |= b << i;
    }
    return symbol;
  }

  std::uint32_t direct(unsigned bits) {
    std::uint32_t result = 0;
    for (unsigned i = 0; i < bits; ++i) {
      range >>= 1;
      code -= range;
      const std::uint32_t mask = 0u - (code >> 31);  // all ones when the bit is 0
      code += range & mask;
      normalize();
      result = (result << 1) + (mask + 1);
    }
    return result;
  }

  [[gnu::always_inline]] std::uint32_t length(std::uint16_t* base, std::uint32_t pos_state) {
    if (bit(base + kLenChoice) == 0) return tree<3>(base + kLenLow + (pos_state << 3));
    if (bit(base + kLenChoice2) == 0) return 8 + tree<3>(base + kLenMid + (pos_state << 3));
    return 16 + tree<8>(base + kLenHigh);
  }

  std::uint32_t distance(std::uint16_t* probs, std::uint32_t len) {
    const std::uint32_t len_state = std::min(len, kLenStates - 1);
    const std::uint32_t slot = tree<6>(probs + kPosSlot + (len_state << 6));
    if (slot < 4) return slot;
    const unsigned extra = (slot >> 1) - 1;
    const std::uint32_t dist = (2 | (slot & 1)) << extra;
    if (slot < kEndPosModel) return dist + reverse_tree(probs + kSpecPos + dist - slot, extra);
    // The direct bits precede the align bits in the stream, so they are read in a statement of
    // their own.
    const std::uint32_t high = direct(extra - kAlignBits) << kAlignBits;
    return dist + high + reverse_tree(probs + kAlign, kAlignBits);
  }
};

// Copies `n` bytes from `src` to `dst` (both inside the window, no wrap on either side) the way
// LZ77 means it: a source that overlaps the bytes being written repeats its period.
[[gnu::always_inline]] inline void copy_in_window(std::uint8_t* dst, const std::uint8_t* src, std::size_t n,
                                                  std::size_t distance) {
  if (distance >= n) {
    // Apart: fixed-size moves that may overlap each other but not the source.
    if (n >= 8 && n <= 16) {
      // Two moves cover any length from 8 to 16, one from each end: for 11 bytes they write 0 to 7
      // and 3 to 10, and the shared bytes get the same values twice.
      std::uint64_t a = 0;
      std::uint64_t b = 0;
      std::memcpy(&a, src, 8);
      std::memcpy(&b, src + n - 8, 8);
      std::memcpy(dst, &a, 8);
      std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
      std::uint32_t a = 0;
      std::uint32_t b = 0;
      std::memcpy(&a, src, 4);
      std::memcpy(&b, src + n - 4, 4);
      std::memcpy(dst, &a, 4);
      std::memcpy(dst + n - 4, &b, 4);
    } else if (n > 16) {
      std::memcpy(dst, src, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
    }
    return;
  }
  // One byte repeated, the commonest form of a run.
  if (distance == 1) {
    std::memset(dst, *src, n);
    return;
  }
  std::size_t i = 0;
  if (distance >= 8) {
    // Each eight-byte step reads only bytes already in place.
    for (; i + 8 <= n; i += 8) {
      std::uint64_t v = 0;
      std::memcpy(&v, src + i, 8);
      std::memcpy(dst + i, &v, 8);
    }
  }
  // Finishes the tail of the loop above and does all the work for distances 2 to 7. Going byte by
  // byte lets the copy read what it has just written: distance 3 turns abc into abcabc.
  for (; i < n; ++i) dst[i] = src[i];
}

}  // namespace

// Decodes straight from the caller's bytes into the window while at least kDirectMin input bytes
// remain, up to the ring's end, the output's room or the known size, then hands what it wrote to
// `out` in one copy.
LzmaDecoder::Applied LzmaDecoder::run_direct(InBytes in, std::size_t& in_pos, OutBytes out,
                                             std::size_t& out_pos) {
  // The decoder's fields are worked on as locals and written back after the loop, so the loop must
  // be left by break, never by return.
  std::uint8_t* const buf = dict_.data();
  std::uint16_t* const probs = probs_.get();
  const std::size_t ring = dict_.ring_size();
  const std::size_t start = dict_.pos();
  const std::uint64_t total0 = dict_.total();
  // An unknown size becomes all ones, which never wins the minimum below.
  const std::uint64_t rem0 = remaining_ ? *remaining_ : ~std::uint64_t{0};
  // One past the last window offset this call may write. With a ring of 65536, a start of 65000
  // and plenty of output, it stops at the ring's end after 536 bytes and the caller's loop comes
  // round again.
  const std::size_t limit =
      start + static_cast<std::size_t>(std::min<std::uint64_t>({ring - start, out.size() - out_pos, rem0}));
  // The low bits of the stream position at window offset `pos` are those of `pos + pos_bias`.
  const auto pos_bias = static_cast<std::uint32_t>(total0) - static_cast<std::uint32_t>(start);
  const std::uint32_t lc = props_.lc;
  const std::uint32_t lp_mask = lp_mask_;
  const std::uint32_t pb_mask = pb_mask_;
  const std::uint8_t* const in_end = in.data() + in.size();

  FastCoder rc{regs_.range, regs_.code, in.data() + in_pos};
  std::uint32_t state = regs_.state;
  std::uint32_t rep0 = regs_.rep[0];
  std::uint32_t rep1 = regs_.rep[1];
  std::uint32_t rep2 = regs_.rep[2];
  std::uint32_t rep3 = regs_.rep[3];
  std::size_t pos = start;
  std::uint32_t pending = 0;
  Applied result = Applied::Continue;
  bool end_marker = false;

  // Whether a copy may start `distance` bytes back from window offset `at`.
  const auto reaches = [&](std::uint64_t distance, std::size_t at) {
    return distance <= ring && distance <= total0 + (at - start);
  };
  // Offset of the byte `distance` back, wrapping at most once: in a ring of 4096, 20 back from
  // offset 10 is 4086.
  const auto source = [&](std::size_t distance, std::size_t at) {
    return at >= distance ? at - distance : at + ring - distance;
  };

  while (pos < limit && static_cast<std::size_t>(in_end - rc.next) >= kDirectMin) {
    const std::uint32_t position = static_cast<std::uint32_t>(pos) + pos_bias;
    const std::uint32_t pos_state = position & pb_mask;
    if (rc.bit(probs + kIsMatch + (state << 4) + pos_state) == 0) {
      // At offset 0 the previous byte is the last one in the ring, or 0 if nothing has been
      // written yet.
      std::uint32_t prev = 0;
      if (pos > 0) {
        prev = buf[pos - 1];
      } else if (total0 > 0) {
        prev = buf[ring - 1];
      }
      std::uint16_t* const lit =
          probs + kLiteral + kLiteralProbs * (((position & lp_mask) << lc) + (prev >> (8 - lc)));
      std::uint32_t symbol = 1;
      if (state < kLiteralStates) {
        do {
          symbol = (symbol << 1) | rc.bit_select(lit + symbol);
        } while (symbol < 0x100);
      } else {
        // After a match the byte at rep0 steers the bits while they agree with it: `offset` is
        // 0x100 as long as they do, 0 from the first that differs.
        if (rep0 >= ring) {
          result = Applied::Corrupt;
          break;
        }
        // Each shift brings the next match bit to position 0x100, so offset + match_bit is 0x100
        // or 0x200 and selects the table part. After the first bit that differs, offset is 0,
        // match_bit stays 0 and the index is the plain symbol.
        std::uint32_t match_byte = buf[source(std::size_t{rep0} + 1, pos)];
        std::uint32_t offset = 0x100;
        do {
          match_byte <<= 1;
          const std::uint32_t match_bit = match_byte & offset;
          const std::uint32_t b = rc.bit_select(lit + offset + match_bit + symbol);
          symbol = (symbol << 1) | b;
          offset &= b != 0 ? match_bit : ~match_bit;
        } while (symbol < 0x100);
      }
      state = after_literal(state);
      // The symbol still carries its leading 0x100, which the cast drops.
      buf[pos++] = static_cast<std::uint8_t>(symbol);
      continue;
    }

    std::uint32_t len = 0;
    if (rc.bit(probs + kIsRep + state) == 0) {
      len = rc.length(probs + kLenCoder, pos_state);
      state = after_match(state);
      const std::uint32_t dist = rc.distance(probs, len);
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = dist;
      // Leaves before the distance check, which this value would fail; the marker is judged after
      // the loop, once the registers are stored.
      if (dist == kEndMarker) {
        end_marker = true;
        break;
      }
    } else {
      if (rc.bit(probs + kIsRepG0 + state) == 0) {
        if (rc.bit(probs + kIsRep0Long + (state << 4) + pos_state) == 0) {
          state = after_short_rep(state);
          if (!reaches(std::uint64_t{rep0} + 1, pos)) {
            result = Applied::Corrupt;
            break;
          }
          buf[pos] = buf[source(std::size_t{rep0} + 1, pos)];
          ++pos;
          continue;
        }
      } else {
        std::uint32_t dist = 0;
        if (rc.bit(probs + kIsRepG1 + state) == 0) {
          dist = rep1;
        } else {
          if (rc.bit(probs + kIsRepG2 + state) == 0) {
            dist = rep2;
          } else {
            dist = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = dist;
      }
      len = rc.length(probs + kRepLenCoder, pos_state);
      state = after_rep(state);
    }

    len += kMatchMinLen;
    const std::size_t distance = std::size_t{rep0} + 1;
    // A match that runs past the known size is an error. One that only runs past the ring's end or
    // the output is cut short below and finished later.
    if (!reaches(distance, pos) || len > rem0 - (pos - start)) {
      result = Applied::Corrupt;
      break;
    }
    const std::size_t n = std::min<std::size_t>(len, limit - pos);
    const std::size_t src = source(distance, pos);
    // Three layouts: the source behind the target, ahead of it, or running over the ring's end. In
    // the last, say ring 4096, pos 10, distance 20 and 30 bytes, the copy starts at 4086 and
    // wraps, so each source offset is worked out anew.
    if (src < pos) {
      copy_in_window(buf + pos, buf + src, n, distance);
    } else if (src + n <= ring) {
      // The source lies ahead in the ring (a distance near the window size); reading forward
      // takes every byte before it is overwritten.
      std::memmove(buf + pos, buf + src, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) buf[pos + i] = buf[source(distance, pos + i)];
    }
    pos += n;
    if (n < len) {
      pending = static_cast<std::uint32_t>(len - n);
      break;
    }
  }

  const std::size_t produced = pos - start;
  // The bytes went only to the window, so the caller's copy is made here, also when the loop
  // stopped on an error or a marker.
  std::memcpy(out.data() + out_pos, buf + start, produced);
  out_pos += produced;
  dict_.commit(produced);
  // Pending bytes are charged now, as apply does, because copy_pending does not touch remaining_.
  if (remaining_) *remaining_ -= produced + pending;
  pending_ = pending;
  regs_ = {rc.range, rc.code, state, {rep0, rep1, rep2, rep3}};
  in_pos = static_cast<std::size_t>(rc.next - in.data());
  if (end_marker && result == Applied::Continue) {
    if (strict_end_ || rc.code != 0 || (remaining_ && *remaining_ != 0)) return Applied::Corrupt;
    ended_ = true;
    return Applied::Ended;
  }
  return result;
}

// One symbol decoded from the staging buffer but not yet taken. Its outcome is settled by accept
// or by roll_back, the latter with keep_staged if the bytes are to be held.
struct LzmaDecoder::Trial {
  Symbol symbol;
  Cursor<true> cursor;
  std::size_t old;    // bytes staged before this call
  std::size_t left;   // the caller's bytes not yet taken
  std::size_t taken;  // the caller's bytes copied behind them
};

// Appends the caller's bytes to the staged ones and decodes a single symbol from the result.
// staged_, in_pos and regs_ stay as they were, so a trial that is rolled back can be repeated from
// the same point.
LzmaDecoder::Trial LzmaDecoder::try_staged(InBytes in, std::size_t in_pos) {
  const std::size_t old = staged_;
  const std::size_t left = in.size() - in_pos;
  const std::size_t taken = std::min(kStageSize - old, left);
  if (taken > 0) std::memcpy(stage_.data() + old, in.data() + in_pos, taken);
  undo_->count = 0;
  Cursor<true> c{probs_.get(), prob_size_, undo_.get(), stage_.data(), stage_.data() + old + taken,
                 regs_.range, regs_.code, regs_.state, regs_.rep};
  const Symbol s = decode_symbol(c);
  return Trial{s, c, old, left, taken};
}

void LzmaDecoder::roll_back() {
  // Undone from the newest entry back, so a probability logged twice would end at its oldest
  // value.
  for (std::size_t i = undo_->count; i-- > 0;) probs_[undo_->entries[i].index] = undo_->entries[i].value;
  undo_->count = 0;
}

// The bytes now belong to the decoder and count as consumed, although no symbol has come of them
// yet.
void LzmaDecoder::keep_staged(const Trial& t, std::size_t& in_pos) {
  staged_ = t.old + t.taken;
  in_pos += t.taken;
}

void LzmaDecoder::accept(const Trial& t, std::size_t& in_pos) {
  // Counts from the front of the stage. With 3 old bytes and 5 used, 2 are charged to the caller
  // and the stage is empty; with 10 old and 4 used, the other 6 move to the front and the caller
  // is charged nothing.
  const auto used = static_cast<std::size_t>(t.cursor.next - stage_.data());
  if (used >= t.old) {
    in_pos += used - t.old;
    staged_ = 0;
  } else {
    std::memmove(stage_.data(), stage_.data() + used, t.old - used);
    staged_ = t.old - used;
  }
  regs_ = {t.cursor.range, t.cursor.code, t.cursor.state, t.cursor.rep};
}

LzmaDecoder::Applied LzmaDecoder::run_staged(InBytes in, std::size_t& in_pos, bool final_input,
                                             OutBytes out, std::size_t& out_pos, bool& waiting) {
  const Trial t = try_staged(in, in_pos);
  if (t.cursor.fault) return Applied::Corrupt;
  if (t.cursor.short_input) {
    roll_back();
    // Short input is an error if no more will come, or if the caller had bytes left that did not
    // fit, since then even a full stage did not hold one symbol.
    if (final_input || t.left > t.taken) return Applied::Corrupt;
    keep_staged(t, in_pos);
    // Continue alone would send decode round its loop again with no new input; this tells it to
    // return.
    waiting = true;
    return Applied::Continue;
  }
  accept(t, in_pos);
  return apply(t.symbol, out, out_pos, regs_);
}

// Looks one symbol ahead when the output is full and the size unknown, so that the call that
// delivers the last byte can also report the end.
LzmaDecoder::Applied LzmaDecoder::take_end_marker(InBytes in, std::size_t& in_pos, bool final_input) {
  const Trial t = try_staged(in, in_pos);
  if (t.cursor.fault || t.cursor.short_input || t.symbol.kind != Symbol::Kind::End) {
    // Not an end marker (or not yet whole): the model goes back to where it was and the symbol
    // is decoded for real once there is room. Input too short to tell is kept for next time.
    roll_back();
    if (t.cursor.short_input && !t.cursor.fault && !final_input && t.left <= t.taken) keep_staged(t, in_pos);
    return Applied::Continue;
  }
  accept(t, in_pos);
  // An end marker writes nothing, so an empty output is enough for apply.
  std::size_t no_room = 0;
  return apply(t.symbol, OutBytes(), no_room, regs_);
}

StepResult LzmaDecoder::decode(InBytes in, bool final_input, OutBytes out) {
  if (ended_) return Step{0, 0, true};
  std::size_t in_pos = 0;
  std::size_t out_pos = 0;
  for (;;) {
    // Has to come first: decoding another symbol would replace rep0, and the size check below
    // would end the stream with bytes still owed.
    if (pending_ > 0) {
      copy_pending(out, out_pos, regs_.rep[0]);
      if (pending_ > 0) return Step{in_pos, out_pos, false};
    }
    if (remaining_ && *remaining_ == 0) {
      // A chunk of known size must come out even: no staged bytes left, the range coder primed and
      // its code at 0.
      if (strict_end_ && (staged_ != 0 || !rc_ready_ || regs_.code != 0)) return sys::fail(CodecFailure::data());
      ended_ = true;
      return Step{in_pos, out_pos, true};
    }
    if (out_pos == out.size()) {
      // Callers that cap the output at the size they know still expect the end marker read.
      if (remaining_) return Step{in_pos, out_pos, false};
      if (!rc_ready_) {
        bool corrupt = false;
        if (!initialize_range_coder(in, in_pos, final_input, corrupt)) {
          if (corrupt) return sys::fail(CodecFailure::data());
          return Step{in_pos, out_pos, false};
        }
      }
      const Applied applied = take_end_marker(in, in_pos, final_input);
      if (applied == Applied::Corrupt) return sys::fail(CodecFailure::data());
      return Step{in_pos, out_pos, applied == Applied::Ended};
    }
    if (!rc_ready_) {
      bool corrupt = false;
      if (!initialize_range_coder(in, in_pos, final_input, corrupt)) {
        if (corrupt) return sys::fail(CodecFailure::data());
        return Step{in_pos, out_pos, false};
      }
    }
    Applied applied = Applied::Continue;
    // Staged bytes come before those in `in`, so the direct path has to wait until they are used
    // up. Once a staged symbol reaches into the caller's bytes the stage is empty, and the direct
    // path can take over again.
    if (staged_ == 0 && in.size() - in_pos >= kDirectMin) {
      applied = run_direct(in, in_pos, out, out_pos);
    } else {
      bool waiting = false;
      applied = run_staged(in, in_pos, final_input, out, out_pos, waiting);
      if (waiting) return Step{in_pos, out_pos, false};
    }
    if (applied == Applied::Corrupt) return sys::fail(CodecFailure::data());
    if (applied == Applied::Ended) return Step{in_pos, out_pos, true};
  }
}

}  // namespace clean_codecs::lzma
