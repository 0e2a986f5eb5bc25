/*
 * Writes what happens in a running operation to standard error and turns a key press into the
 * answer to a name collision. Notices get lines of their own; progress and unlock texts redraw one
 * line through a carriage return. drawn_ links them: drawing stores the width on screen, and a
 * notice or clear_line uses it to blank leftovers and then resets it. The mutex covers that state
 * and the writes, but not the wait for a key.
 */
#include "cli/events.hpp"

#include "cli/term.hpp"
#include "sys/visible.hpp"
#include "registry/text.hpp"

#include <unicode/uchar.h>

#include <limits>
#include <type_traits>

namespace cli {

namespace {

bool upper_case(char32_t c) {
  if (c >= U'A' && c <= U'Z') return true;
  return c >= 0xC0 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0;
}

}  // namespace

CliEvents::CliEvents(const Ui& ui, std::chrono::milliseconds interval, bool tty, Clock now, KeyReader keys)
    : ui_(ui), interval_(interval), tty_(tty), now_(std::move(now)), keys_(std::move(keys)) {
  // Calling an empty std::function throws, so both get a default. The key reader refers to ui,
  // which must outlive this object.
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
  if (!keys_) keys_ = [&ui](std::string_view prompt) { return term::read_key(prompt, ui.err()); };
}

void CliEvents::event(const core_ops::Event& event) {
  if (ui_.json()) return;
  if (const auto* ref = std::get_if<core_ops::event::NoticeRef>(&event)) {
    const core_ops::Notice& notice = ref->get();
    // The notice that ends a run is the failed report's, printed once when the run is over.
    if (notice.level == core_log::LogLevel::Info || notice.level == core_log::LogLevel::Fatal) return;
    std::string line = tty_ ? "\r" : "";
    line += sys::visible(notice.text);
    const std::lock_guard lock(mutex_);
    // The notice ends its line over the progress text; a shorter one blanks what is left.
    const std::size_t width = registry::text::characters(sys::visible(notice.text)).size();
    if (tty_ && width < drawn_) line.append(drawn_ - width, ' ');
    drawn_ = 0;
    line += '\n';
    (void)ui_.err().write(line);
    return;
  }
  if (const auto* unlock = std::get_if<core_ops::event::Unlock>(&event)) {
    // Each slot may take long: the line says which one is tried, whatever the throttle says.
    if (!tty_) return;
    // draw takes the lock itself and leaves last_ alone, so a slot line does not delay the next
    // progress line.
    draw(ui_.r("cli.unlock_slot", {{"slot", unlock->slot}, {"count", unlock->count}}));
    return;
  }
  const auto* progress = std::get_if<core_ops::event::Progress>(&event);
  // A total of zero would divide by zero below.
  if (progress == nullptr || !tty_ || progress->total == 0) return;
  const std::lock_guard lock(mutex_);
  const auto now = now_();
  if (last_ && now - *last_ < interval_) return;
  last_ = now;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Above kMax / 100 the product would wrap, so it is held at kMax. The division rounds down: 999
  // of 1000 gives 99.
  const std::uint64_t scaled = progress->done > kMax / 100 ? kMax : progress->done * 100;
  const std::uint64_t pct = scaled / progress->total;
  draw_locked(ui_.r("cli.progress", {{"pct", pct}}));
}

void CliEvents::draw(const std::string& text) {
  const std::lock_guard lock(mutex_);
  draw_locked(text);
}

void CliEvents::draw_locked(const std::string& text) {
  const std::size_t width = registry::text::characters(text).size();
  std::string line = "\r" + text;
  // A shorter text than the last leaves none of the longer one behind.
  if (width < drawn_) line.append(drawn_ - width, ' ');
  // Stores the width without the padding, as blanks need no second wiping.
  drawn_ = width;
  (void)ui_.err().write(line);
  (void)ui_.err().flush();
}

void CliEvents::clear_line() {
  const std::lock_guard lock(mutex_);
  if (drawn_ == 0) return;
  (void)ui_.err().write("\r" + std::string(drawn_, ' ') + "\r");
  drawn_ = 0;
}

core_ops::CollisionAnswer CliEvents::ask_collision(std::string_view path, bool) {
  using core_ops::CollisionChoice;
  const std::string prompt =
      ui_.r("cli.collision", {{"name", sys::visible(path)}, {"keys", ui_.t("cli.collision_keys")}});
  const auto key = keys_(prompt);
  // Skips this one file only, so the next collision asks again.
  if (!key) return {false, CollisionChoice::Skip};
  const bool all = upper_case(*key);
  // The case has already decided about "all"; the key lists come from the catalogue and differ by
  // language.
  const std::string lowered = registry::text::lower(term::utf8(*key));
  auto in = [&](std::string_view list_key) { return ui_.t(list_key).find(lowered) != std::string::npos; };
  // Stays Skip for a key found in none of the three lists, Escape included.
  CollisionChoice choice = CollisionChoice::Skip;
  if (in("cli.keys_overwrite")) {
    choice = CollisionChoice::Overwrite;
  } else if (in("cli.keys_rename")) {
    choice = CollisionChoice::Rename;
  } else if (in("cli.keys_newer")) {
    choice = CollisionChoice::Newer;
  }
  return {all, choice};
}

}  // namespace cli
