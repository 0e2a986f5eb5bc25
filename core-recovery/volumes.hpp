#pragma once

// Parity volumes: each whole volume file is one data shard and each parity volume's data region
// one parity shard of the Reed–Solomon code, so any k of the k + n files rebuild every lost
// volume. Finding the files and their heads is the caller's business; this is the coding.

#include <cstdint>
#include <vector>

#include "core-recovery/config.hpp"
#include "core-recovery/error.hpp"
#include "core-recovery/io.hpp"
#include "sys/result.hpp"

namespace core_recovery::volumes {

struct VolumeSource {
  const ReadAt* reader = nullptr;
  std::uint64_t len = 0;
};

struct RestoreTarget {
  std::uint64_t volume = 0;  // index in the volume set
  const WriteAt* writer = nullptr;
};

// The longest volume rounded up to the block alignment: every shard's length for the code.
sys::Result<std::uint64_t, RecError> shard_len(const RecConfig& config, const std::vector<std::uint64_t>& lengths);

// Writes each parity shard at offset 0 … shard_len of its writer; returns shard_len.
sys::Result<std::uint64_t, RecError> build_parity(const RecConfig& config, const std::vector<VolumeSource>& volumes,
                                                  const std::vector<const WriteAt*>& parity,
                                                  const Progress& progress);

// `volumes` and `parity` hold a reader for each file that is present and intact (null for a lost
// one); `lengths` are the volume lengths as written, for present and lost volumes alike. Each
// target whose volume is lost receives exactly that volume's bytes; others are skipped.
sys::Result<void, RecError> restore(const RecConfig& config, const std::vector<const ReadAt*>& volumes,
                                    const std::vector<std::uint64_t>& lengths,
                                    const std::vector<const ReadAt*>& parity,
                                    const std::vector<RestoreTarget>& targets, const Progress& progress);

}  // namespace core_recovery::volumes
