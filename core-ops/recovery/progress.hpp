#pragma once

// The run's cancel flag and byte counter as the recovery workers see them. Copies share both,
// so any number of workers can count into one total.

#include "core-ops/event.hpp"
#include "core-recovery/io.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace core_ops::recovery {

class RecProgress final : public core_recovery::Progress {
 public:
  explicit RecProgress(CancelToken cancel,
                       std::shared_ptr<std::atomic<std::uint64_t>> done = std::make_shared<std::atomic<std::uint64_t>>(0))
      : cancel_(std::move(cancel)), done_(std::move(done)) {}

  // The phase does not matter to a run: it shows one byte total.
  void advance(core_recovery::ProgressPhase, std::uint64_t bytes) const override {
    done_->fetch_add(bytes, std::memory_order_relaxed);
  }
  [[nodiscard]] bool cancelled() const override { return cancel_.is_cancelled(); }

  [[nodiscard]] std::uint64_t done() const { return done_->load(std::memory_order_relaxed); }
  [[nodiscard]] const CancelToken& cancel() const { return cancel_; }

 private:
  CancelToken cancel_;
  std::shared_ptr<std::atomic<std::uint64_t>> done_;
};

}  // namespace core_ops::recovery
