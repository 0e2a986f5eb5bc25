#pragma once

// What an extraction reports about its entries, in the order of the listing although files are
// written on several threads at once. Every entry gets a slot when the run comes to it; what
// is said about it goes to that slot and reaches the log and the front end once every earlier
// entry has been told in full. Each slot is closed exactly once, when nothing more will be
// said about its entry.

#include "core-log/oplog.hpp"
#include "core-ops/run_ctx.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core_ops::extract {

class Ledger {
 public:
  explicit Ledger(RunCtx& ctx) : ctx_(ctx) {}

  // The next slot, in listing order; the run's thread opens them.
  [[nodiscard]] std::uint64_t open();
  // Says `record` about slot `slot`: at once when every earlier slot is closed, else later.
  void add(std::uint64_t slot, std::function<void(RunCtx&)> record);
  void close(std::uint64_t slot);

  [[nodiscard]] RunCtx& ctx() const { return ctx_; }

 private:
  void catch_up();  // under mutex_

  // A slot from the first one not yet told in full on; what was said about it while an earlier
  // one was still open waits in it.
  struct Slot {
    bool closed = false;
    std::vector<std::function<void(RunCtx&)>> waiting;
  };

  RunCtx& ctx_;
  std::mutex mutex_;
  std::uint64_t head_ = 0;  // the first slot not closed and told: the front of `slots_`
  std::deque<Slot> slots_;  // opened, from `head_` on
};

// What is said about one entry, as the run context says it, through the entry's slot. A Notes
// closes its slot when it goes, unless it was handed on (moved) to whoever finishes the entry.
class Notes {
 public:
  explicit Notes(Ledger& ledger) : ledger_(&ledger), slot_(ledger.open()) {}
  Notes(Notes&& other) noexcept
      : ledger_(std::exchange(other.ledger_, nullptr)), slot_(other.slot_), closed_(other.closed_) {}
  Notes& operator=(Notes&&) = delete;
  ~Notes() { close(); }

  void warn(core_log::LogStep step, std::optional<std::string_view> entry, std::string_view msg_id,
            core_log::Args args = {});
  void entry_error(core_log::LogStep step, std::optional<std::string_view> entry, std::string_view msg_id,
                   core_log::Args args = {}, std::optional<std::string_view> raw = std::nullopt);
  void raw(core_log::LogStep step, std::string_view label, std::string_view text);
  void skipped();
  void done(std::uint64_t bytes);
  // Nothing more will be said about the entry.
  void close();

 private:
  // The arguments copied, with the names they need.
  struct OwnedArgs {
    std::vector<std::pair<std::string, std::string>> pairs;
    explicit OwnedArgs(core_log::Args args);
    [[nodiscard]] std::vector<core_log::Arg> view() const;
  };
  void say(std::function<void(RunCtx&)> record);

  Ledger* ledger_ = nullptr;  // none once moved from
  std::uint64_t slot_ = 0;
  bool closed_ = false;
};

}  // namespace core_ops::extract
