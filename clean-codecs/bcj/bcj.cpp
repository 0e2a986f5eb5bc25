/*
 * Turns converted branch targets back into relative ones, in place, for eight instruction sets.
 * decode() picks one routine per kind; each scans from the front, recognises its branch
 * instructions by their fixed bits, subtracts the instruction's stream position from the stored
 * target and returns how many bytes are final. That position is State::ip plus the offset in the
 * buffer, so ip must advance by exactly the returned count between calls. Only x86 also carries a
 * mask of recent opcodes over to the next buffer. Two lookups map container ids to kinds.
 */
#include "clean-codecs/bcj/bcj.hpp"

#include <array>

namespace clean_codecs::bcj {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Narrowing is harmless here because all address arithmetic in these routines is modulo 2^32.
std::uint32_t at(std::size_t i) { return static_cast<std::uint32_t>(i); }

// x86: an E8 (call) or E9 (jump) whose 4-byte operand has a top byte of 00 or FF. The mask
// records which of the last three bytes were such opcodes that were left alone; it rules out
// operands that overlap a previous candidate, exactly as the encoder decided.
bool is_sign_byte(std::uint8_t b) { return b == 0x00 || b == 0xFF; }
// Indexed by the mask: only values with at most one bit set (0, 1, 2, 4) let a candidate be
// converted.
constexpr std::array<bool, 8> kMaskAllowed = {true, true, true, false, true, false, false, false};
// Index of the mask's highest set bit plus one, or 0 for an empty mask. It picks the operand byte
// to examine: mask 2 gives 2, so p[4 - 2].
constexpr std::array<std::uint32_t, 8> kMaskByte = {0, 1, 2, 2, 3, 3, 3, 3};

std::size_t x86(State& st, std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  // An x86 branch is relative to the end of its five-byte instruction, hence the 5 added to the
  // buffer's position.
  const std::uint32_t base = st.ip + 5;
  std::uint32_t mask = st.state & 7;
  std::size_t pos = 0;
  std::size_t last_opcode = ~std::size_t{0};  // one before the buffer: a distance of at least 4
  // An opcode needs its four operand bytes behind it, so the scan ends four bytes before the end;
  // without branches, 100 bytes give 96.
  const std::size_t limit = size - 4;
  for (;;) {
    while (pos < limit && (data[pos] & 0xFE) != 0xE8) ++pos;
    if (pos >= limit) break;
    std::uint8_t* p = data + pos;
    // Before any opcode was found in this buffer the subtraction wraps to pos + 1. The mask from
    // the previous call therefore still counts for an opcode at offsets 0 to 2 and is dropped from
    // offset 3 on.
    const std::size_t distance = pos - last_opcode;
    if (distance > 3) {
      mask = 0;
    } else {
      // Ages the mask by the bytes passed since the last opcode, so that each bit keeps standing
      // for a fixed distance back from the current one.
      mask = (mask << (distance - 1)) & 7;
      if (mask != 0 && (!kMaskAllowed[mask] || is_sign_byte(p[4 - kMaskByte[mask]]))) {
        last_opcode = pos;
        // The opcode is left alone but remembered as the newest bit. The scan moves on by one
        // byte, not five, since the operand bytes may themselves hold an opcode.
        mask = ((mask << 1) & 7) | 1;
        ++pos;
        continue;
      }
    }
    last_opcode = pos;
    if (!is_sign_byte(p[4])) {
      mask = ((mask << 1) & 7) | 1;
      ++pos;
      continue;
    }
    std::uint32_t src = le32(p + 1);
    std::uint32_t dest = 0;
    // With an empty mask one subtraction is enough. Otherwise, if the result has 00 or FF in the
    // very byte that was tested above, the bits below the top shift bits are flipped and the
    // subtraction is repeated, until that byte is something else.
    for (;;) {
      dest = src - (base + at(pos));
      if (mask == 0) break;
      const std::uint32_t shift = kMaskByte[mask] * 8;
      if (!is_sign_byte(static_cast<std::uint8_t>(dest >> (24 - shift)))) break;
      src = dest ^ ((std::uint32_t{1} << (32 - shift)) - 1);
    }
    // Bit 24 is spread over the whole top byte, so the operand written always ends in 00 or FF:
    // 0x01234567 becomes 0xFF234567.
    dest = (dest & 0x00FFFFFF) | (((dest >> 24) & 1) != 0 ? 0xFF000000 : 0);
    put_le32(p + 1, dest);
    pos += 5;
  }
  // Re-bases the mask on the first byte of the next buffer, using the same shift as in the loop.
  // After a converted branch the distance is at least 5, so the state becomes 0.
  const std::size_t since = pos - last_opcode;
  st.state = since > 3 ? 0 : (mask << (since - 1)) & 7;
  st.ip += at(pos);
  return pos;
}

std::size_t arm(std::uint32_t ip, std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    if (data[i + 3] != 0xEB) continue;
    const std::uint32_t src = (le32(data + i) & 0x00FFFFFF) << 2;
    // ARM reads its program counter eight bytes ahead, and the 24-bit field counts words: at
    // position 0 a stored 2 becomes (8 - 8) >> 2 = 0.
    const std::uint32_t dest = (src - (ip + at(i) + 8)) >> 2;
    put_le32(data + i, (dest & 0x00FFFFFF) | 0xEB000000);
  }
  return i;
}

std::size_t arm_thumb(std::uint32_t ip, std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t i = 0;
  for (; i + 4 <= size; i += 2) {
    // A Thumb BL is a pair of little-endian halfwords, so the identifying bits lie in the odd
    // bytes. The pair may start at any even offset, which is why the loop steps by two and skips
    // two more after a match.
    if ((data[i + 1] & 0xF8) != 0xF0 || (data[i + 3] & 0xF8) != 0xF8) continue;
    const std::uint32_t src = ((std::uint32_t{data[i + 1]} & 7) << 19) | (std::uint32_t{data[i]} << 11) |
                              ((std::uint32_t{data[i + 3]} & 7) << 8) | std::uint32_t{data[i + 2]};
    // The 22-bit target counts halfwords, and Thumb's program counter is four bytes ahead of the
    // instruction.
    const std::uint32_t dest = ((src << 1) - (ip + at(i) + 4)) >> 1;
    data[i + 1] = static_cast<std::uint8_t>(0xF0 | ((dest >> 19) & 7));
    data[i] = static_cast<std::uint8_t>(dest >> 11);
    data[i + 3] = static_cast<std::uint8_t>(0xF8 | ((dest >> 8) & 7));
    data[i + 2] = static_cast<std::uint8_t>(dest);
    i += 2;
  }
  return i;
}

std::size_t arm64(std::uint32_t ip, std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    std::uint32_t instr = le32(data + i);
    const std::uint32_t pc = ip + at(i);
    if ((instr >> 26) == 0x25) {  // BL
      instr = 0x94000000 | ((instr - (pc >> 2)) & 0x03FFFFFF);
      put_le32(data + i, instr);
    } else if ((instr & 0x9F000000) == 0x90000000) {  // ADRP
      // Joins ADRP's split 21-bit page number: the two low bits come from bits 29 and 30, the
      // other 19 from bits 5 to 23.
      const std::uint32_t src = ((instr >> 29) & 3) | ((instr >> 3) & 0x001FFFFC);
      // Only pages within ±2^17 were converted: the rest are not addresses of this program.
      if (((src + 0x00020000) & 0x001C0000) != 0) continue;
      const std::uint32_t dest = src - (pc >> 12);
      instr &= 0x9000001F;
      instr |= (dest & 3) << 29;
      instr |= (dest & 0x0003FFFC) << 3;
      // Only 18 bits of the result are kept, and bit 17 is copied into the top three bits of the
      // field as the sign. The mask on instr above had kept just the opcode and the register.
      instr |= (0U - (dest & 0x00020000)) & 0x00E00000;
      put_le32(data + i, instr);
    }
  }
  return i;
}

std::size_t power_pc(std::uint32_t ip, std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    const std::uint32_t instr = be32(data + i);
    // Matches only a relative branch that sets the link register; absolute branches and those
    // without a link stay as they are.
    if ((instr & 0xFC000003) != 0x48000001) continue;
    const std::uint32_t dest = (instr & 0x03FFFFFC) - (ip + at(i));
    put_be32(data + i, 0x48000001 | (dest & 0x03FFFFFF));
  }
  return i;
}

std::size_t sparc(std::uint32_t ip, std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    // Takes only calls whose displacement bits 22 to 29 are all equal, that is, a small signed
    // word distance.
    const bool forward = data[i] == 0x40 && (data[i + 1] & 0xC0) == 0x00;
    const bool backward = data[i] == 0x7F && (data[i + 1] & 0xC0) == 0xC0;
    if (!forward && !backward) continue;
    std::uint32_t dest = ((be32(data + i) << 2) - (ip + at(i))) >> 2;
    // Rebuilds the same shape: bit 22 is spread over bits 22 to 29, the low 22 bits are kept and
    // the call opcode goes back into the top two bits.
    dest = (((0U - ((dest >> 22) & 1)) << 22) & 0x3FFFFFFF) | (dest & 0x003FFFFF) | 0x40000000;
    put_be32(data + i, dest);
  }
  return i;
}

// IA-64: a bundle is a 5-bit template and three 41-bit slots; the template says which slots
// hold branch units (bit n set: slot n).
constexpr std::array<std::uint32_t, 32> kIa64BranchSlots = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                            4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

std::size_t ia64(std::uint32_t ip, std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const std::uint32_t slots = kIa64BranchSlots[data[i] & 0x1F];
    for (std::uint32_t slot = 0; slot < 3; ++slot) {
      if (((slots >> slot) & 1) == 0) continue;
      // The slots start at bits 5, 46 and 87. Six bytes always cover one: the third starts at byte
      // 10 with a shift of 7, and 7 + 41 is exactly 48 bits.
      const std::uint32_t bit_pos = 5 + 41 * slot;
      const std::size_t byte_pos = i + bit_pos / 8;
      const std::uint32_t bit_shift = bit_pos % 8;
      std::uint64_t raw = 0;
      for (std::size_t j = 0; j < 6; ++j) raw |= std::uint64_t{data[byte_pos + j]} << (8 * j);
      std::uint64_t instr = raw >> bit_shift;
      // Opcode 5 with a zero three-bit field at bit 9 is the form that holds a relative target;
      // other instructions in a branch slot are left alone.
      if (((instr >> 37) & 0xF) != 0x5 || ((instr >> 9) & 0x7) != 0) continue;
      std::uint32_t src = static_cast<std::uint32_t>((instr >> 13) & 0xFFFFF);
      src |= static_cast<std::uint32_t>((instr >> 36) & 1) << 20;
      const std::uint32_t dest = ((src << 4) - (ip + at(i))) >> 4;
      // Clears the 20 target bits at 13 and the sign bit at 36, the two places src was gathered
      // from. Targets count 16-byte bundles, hence the shifts by 4.
      instr &= ~(std::uint64_t{0x8FFFFF} << 13);
      instr |= std::uint64_t{dest & 0xFFFFF} << 13;
      instr |= std::uint64_t{dest & 0x100000} << (36 - 20);
      // Keeps the bits below the slot, which belong to its neighbour; those above it travel along
      // inside instr.
      raw &= (std::uint64_t{1} << bit_shift) - 1;
      raw |= instr << bit_shift;
      for (std::size_t j = 0; j < 6; ++j) data[byte_pos + j] = static_cast<std::uint8_t>(raw >> (8 * j));
    }
  }
  return i;
}

// RISC-V: JAL linking through x1 or x5 gets its target in big-endian bit order. An AUIPC whose
// next instruction (JALR or a load/store) uses its register gets the pair's full target
// big-endian after a marker AUIPC with rd x2 that carries the second instruction's low bits; a
// pair that would look like such a marker was swapped by the encoder and is swapped back here.
std::size_t risc_v(std::uint32_t ip, std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 2) {
    std::uint32_t inst = data[i];
    if (inst == 0xEF) {  // JAL
      const std::uint32_t b1 = data[i + 1];
      if ((b1 & 0x0D) != 0) continue;  // rd other than x1 and x5
      const std::uint32_t b2 = data[i + 2];
      const std::uint32_t b3 = data[i + 3];
      // Bits 20 to 17 come from the high half of b1, 16 to 9 from b2 and 8 to 1 from b3. The
      // writes below scatter them into JAL's own immediate order.
      const std::uint32_t addr = (((b1 & 0xF0) << 13) | (b2 << 9) | (b3 << 1)) - (ip + at(i));
      data[i + 1] = static_cast<std::uint8_t>((b1 & 0x0F) | ((addr >> 8) & 0xF0));
      data[i + 2] = static_cast<std::uint8_t>(((addr >> 16) & 0x0F) | ((addr >> 7) & 0x10) | ((addr << 4) & 0xE0));
      data[i + 3] = static_cast<std::uint8_t>(((addr >> 4) & 0x7F) | ((addr >> 13) & 0x80));
      // The loop adds the other two, so this steps over the whole four-byte instruction; the other
      // skips are written the same way.
      i += 4 - 2;
      continue;
    }
    if ((inst & 0x7F) != 0x17) continue;  // not AUIPC
    inst = le32(data + i);
    std::uint32_t inst2 = 0;
    if ((inst & 0xE80) != 0) {  // rd other than x0 and x2: a plain pair, or one the encoder swapped
      inst2 = le32(data + i + 4);
      // Tests two things at once: the second instruction's base register equals the AUIPC's rd,
      // and its two low bits are 11, which marks a 32-bit instruction.
      if ((((inst << 8) ^ (inst2 - 3)) & 0xF8003) != 0) {
        i += 6 - 2;
        continue;
      }
      const std::uint32_t addr = (inst & 0xFFFFF000) + (inst2 >> 20);
      inst = 0x17 | (2 << 7) | (inst2 << 12);
      inst2 = addr;
    } else {  // the marker form, carrying the second instruction's register in its top bits
      const std::uint32_t rs1 = inst >> 27;
      // One comparison checks that rd is x2, that the carried instruction's low bits are 11, and
      // that its register is neither x0 nor x2. Any mismatch in the low 14 bits makes the left
      // side far larger than 0x1D.
      if (static_cast<std::uint32_t>((inst - 0x3117) << 18) >= (rs1 & 0x1D)) {
        i += 4 - 2;
        continue;
      }
      const std::uint32_t addr = be32(data + i + 4) - (ip + at(i));
      inst2 = (inst >> 12) | (addr << 20);
      // The second instruction sign-extends its low 12 bits, so 0x800 is added first: for 0x1800
      // the upper part becomes 0x2000 and the low part counts as -0x800.
      inst = 0x17 | (rs1 << 7) | ((addr + 0x800) & 0xFFFFF000);
    }
    put_le32(data + i, inst);
    put_le32(data + i + 4, inst2);
    i += 8 - 2;
  }
  return i;
}

}  // namespace

std::optional<Kind> kind_from_method(std::uint64_t method_id) {
  switch (method_id) {
    case 0x03030103: return Kind::X86;
    case 0x03030501: return Kind::Arm;
    case 0x03030701: return Kind::ArmThumb;
    case 0x0A: return Kind::Arm64;
    case 0x03030205: return Kind::PowerPc;
    case 0x03030805: return Kind::Sparc;
    case 0x03030401: return Kind::Ia64;
    case 0x0B: return Kind::RiscV;
    default: return std::nullopt;
  }
}

// The ids do not follow the order of Kind, so they cannot be converted by subtraction: 0x05 is
// PowerPc and 0x07 is Arm.
std::optional<Kind> kind_from_filter(std::uint64_t filter_id) {
  switch (filter_id) {
    case 0x04: return Kind::X86;
    case 0x05: return Kind::PowerPc;
    case 0x06: return Kind::Ia64;
    case 0x07: return Kind::Arm;
    case 0x08: return Kind::ArmThumb;
    case 0x09: return Kind::Sparc;
    case 0x0A: return Kind::Arm64;
    case 0x0B: return Kind::RiscV;
    default: return std::nullopt;
  }
}

std::size_t decode(Kind kind, State& state, std::span<std::uint8_t> buf) noexcept {
  std::uint8_t* data = buf.data();
  const std::size_t size = buf.size();
  std::size_t done = 0;
  switch (kind) {
    // Returns directly because x86() has already advanced ip; passing through the shared line
    // below would count the bytes twice.
    case Kind::X86: return x86(state, data, size);
    case Kind::Arm: done = arm(state.ip, data, size); break;
    case Kind::ArmThumb: done = arm_thumb(state.ip, data, size); break;
    case Kind::Arm64: done = arm64(state.ip, data, size); break;
    case Kind::PowerPc: done = power_pc(state.ip, data, size); break;
    case Kind::Sparc: done = sparc(state.ip, data, size); break;
    case Kind::Ia64: done = ia64(state.ip, data, size); break;
    case Kind::RiscV: done = risc_v(state.ip, data, size); break;
  }
  state.ip += at(done);
  return done;
}

}  // namespace clean_codecs::bcj
