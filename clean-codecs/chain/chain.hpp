#pragma once

// A raw filter chain: up to three delta or branch stages in front of the one LZMA1 or LZMA2
// decoder that reads the compressed input. The chain pulls: each stage asks the one beneath it
// for bytes, and only the last decoder consumes input. Everything is allocated when the chain is
// built; decoding allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "clean-codecs/bcj/bcj.hpp"
#include "clean-codecs/chain/filter_spec.hpp"
#include "clean-codecs/lzma/decoder.hpp"
#include "clean-codecs/lzma2/decoder.hpp"
#include "clean-codecs/step.hpp"

namespace clean_codecs::chain {

inline constexpr std::size_t kMaxFilters = 4;

// Undoes byte-wise differences at a fixed distance, in place over decoded bytes.
class DeltaStage {
 public:
  explicit DeltaStage(std::uint32_t distance) : distance_(static_cast<std::uint8_t>(distance)) {}
  void decode(OutBytes bytes);

 private:
  static constexpr std::size_t kRun = 32;
  void decode_run(std::uint8_t* bytes);

  std::uint8_t distance_;  // 256 is held as 0: the byte written 256 positions before
  std::uint8_t pos_ = 0;
  std::array<std::uint8_t, 256> history_{};
};

// Holds decoded bytes until a branch converter has seen whole instructions.
struct BranchStage {
  static constexpr std::size_t kBufferSize = 4096;
  struct Free {
    void operator()(std::uint8_t* p) const { delete[] p; }
  };

  bcj::Kind arch;
  bcj::State state;
  std::unique_ptr<std::uint8_t[], Free> buffer;
  std::size_t next = 0;       // first byte not handed out yet
  std::size_t converted = 0;  // end of the bytes the converter has finished
  std::size_t filled = 0;     // end of the bytes decoded into the buffer
  bool inner_ended = false;
};

using Stage = std::variant<DeltaStage, BranchStage>;

class Chain {
 public:
  // The memory the chain needs: its stages, the last decoder's window and tables.
  static std::uint64_t memory_estimate(const FilterList& filters);

  // Options for a chain of the wrong shape, MemLimit (with the estimate) above `mem_limit`,
  // Alloc when a window, table or buffer cannot be had.
  static Result<Chain> create(const FilterList& filters, std::uint64_t mem_limit);

  StepResult decode(InBytes in, OutBytes out);

 private:
  using Last = std::variant<lzma::LzmaDecoder, lzma2::Lzma2Decoder>;
  Chain(Last last, std::vector<Stage> stages) : last_(std::move(last)), stages_(std::move(stages)) {}

  StepResult decode_from(std::size_t stage, InBytes in, OutBytes out);
  StepResult decode_branch(std::size_t stage, InBytes in, OutBytes out);
  StepResult decode_last(InBytes in, OutBytes out);

  Last last_;
  std::vector<Stage> stages_;  // the first is the one nearest the output
};

}  // namespace clean_codecs::chain
