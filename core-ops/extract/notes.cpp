/*
 * Puts the log records of several entries into the order in which their slots were opened, even
 * when the entries are worked on at the same time. Notes packs each message into a function that
 * owns its texts and hands it to a Ledger slot. Records of the front slot run at once; those of
 * later slots wait until every slot before them is closed.
 */
#include "core-ops/extract/notes.hpp"

namespace core_ops::extract {

using core_log::LogStep;

// Slot numbers keep counting as slots leave the front: with head_ at 5 and two slots open, the new
// one is 7.
std::uint64_t Ledger::open() {
  const std::lock_guard lock(mutex_);
  slots_.emplace_back();
  return head_ + slots_.size() - 1;
}

void Ledger::add(std::uint64_t slot, std::function<void(RunCtx&)> record) {
  const std::lock_guard lock(mutex_);
  // Nothing of the front slot is still waiting, as catch_up ran it when the slot came to the
  // front, so writing directly keeps the order.
  if (slot == head_) {
    record(ctx_);
    return;
  }
  if (slot < head_ || slot - head_ >= slots_.size()) return;  // not open: nothing is said for it
  slots_[slot - head_].waiting.push_back(std::move(record));
}

void Ledger::close(std::uint64_t slot) {
  const std::lock_guard lock(mutex_);
  if (slot < head_ || slot - head_ >= slots_.size()) return;
  slots_[slot - head_].closed = true;
  catch_up();
}

// Runs under the caller's lock. With slots 5, 6 and 7 open and 6 already closed, closing 5 runs
// the records of 6, drops both, then runs what 7 has so far and stops there, leaving head_ at 7.
void Ledger::catch_up() {
  while (!slots_.empty()) {
    Slot& front = slots_.front();
    for (const auto& record : front.waiting) record(ctx_);
    front.waiting.clear();
    if (!front.closed) return;
    slots_.pop_front();
    ++head_;
  }
}

// Copies the names and texts, because a record may run long after the caller's strings are gone.
Notes::OwnedArgs::OwnedArgs(core_log::Args args) {
  for (const auto& arg : args.span()) pairs.emplace_back(std::string(arg.name), arg.text);
}

std::vector<core_log::Arg> Notes::OwnedArgs::view() const {
  std::vector<core_log::Arg> args;
  args.reserve(pairs.size());
  for (const auto& [name, text] : pairs) args.emplace_back(name, text);
  return args;
}

void Notes::say(std::function<void(RunCtx&)> record) {
  if (ledger_ != nullptr && !closed_) ledger_->add(slot_, std::move(record));
}

void Notes::warn(LogStep step, std::optional<std::string_view> entry, std::string_view msg_id, core_log::Args args) {
  say([step, entry = std::optional<std::string>(entry), msg_id = std::string(msg_id),
       owned = OwnedArgs(args)](RunCtx& ctx) {
    const auto view = owned.view();
    ctx.warn(step, entry, msg_id, core_log::Args(view));
  });
}

void Notes::entry_error(LogStep step, std::optional<std::string_view> entry, std::string_view msg_id,
                        core_log::Args args, std::optional<std::string_view> raw) {
  say([step, entry = std::optional<std::string>(entry), msg_id = std::string(msg_id), owned = OwnedArgs(args),
       raw = std::optional<std::string>(raw)](RunCtx& ctx) {
    const auto view = owned.view();
    ctx.entry_error(step, entry, msg_id, core_log::Args(view), raw);
  });
}

void Notes::raw(LogStep step, std::string_view label, std::string_view text) {
  say([step, label = std::string(label), text = std::string(text)](RunCtx& ctx) { ctx.log().raw(step, label, text); });
}

void Notes::skipped() {
  say([](RunCtx& ctx) { ctx.log().entry_skipped(); });
}

void Notes::done(std::uint64_t bytes) {
  say([bytes](RunCtx& ctx) { ctx.log().entry_done(bytes); });
}

void Notes::close() {
  if (ledger_ == nullptr || closed_) return;
  closed_ = true;
  ledger_->close(slot_);
}

}  // namespace core_ops::extract
