#pragma once
// The advanced view's saved-passwords section: the store's state (off, broken, locked, empty)
// or the list of saved passwords with forget and forget-all, the last error of the store, and a
// footer that says where the passwords are kept and offers the master-password commands of the
// encrypted store.

#include "app/shell/history_view.hpp"

#include <QWidget>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app::ui {

// The calendar date ("ui.date") of a time in nanoseconds since 1970 UTC, in the local offset
// `clock` gives for that very instant.
[[nodiscard]] std::string local_ymd(const registry::Registry& registry, const registry::Live& clock, std::int64_t at);
// "Saved on {date}" for a time in nanoseconds since 1970 UTC: the calendar date in the local
// offset `clock` gives for that very instant.
[[nodiscard]] std::string key_saved_on(const registry::Registry& registry, const registry::Live& clock,
                                       std::int64_t saved);

// What the section shows in place of, or as, its list.
enum class KeysNotice : std::uint8_t { Off, Broken, Locked, List, Empty };
[[nodiscard]] KeysNotice keys_notice(const core_keys::View& view);

// One saved password.
class KeyRow : public ui::Button {
 public:
  explicit KeyRow(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::size_t index, const core_keys::Saved& entry);
  [[nodiscard]] kit::Text& name() { return *name_; }
  [[nodiscard]] kit::Text& date() { return *date_; }

 private:
  kit::Icon* icon_;
  kit::Text* name_;
  kit::Text* date_;
};

class KeysSection : public QWidget {
 public:
  explicit KeysSection(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);

  [[nodiscard]] SectionHeader& header() { return *header_; }
  [[nodiscard]] kit::Button& lock() { return *lock_; }
  // The state's text (off, broken, locked, empty) and the hint under the empty one.
  [[nodiscard]] kit::Text& notice() { return *notice_; }
  [[nodiscard]] kit::Text& hint() { return *hint_; }
  [[nodiscard]] kit::Button& unlock() { return *unlock_; }
  [[nodiscard]] const std::vector<KeyRow*>& rows() const { return rows_; }
  [[nodiscard]] kit::Button& forget() { return *forget_; }
  [[nodiscard]] kit::Button& forget_all() { return *forget_all_; }
  [[nodiscard]] kit::Text& error() { return *error_; }
  [[nodiscard]] kit::Button& change() { return *change_; }
  [[nodiscard]] kit::Button& reset() { return *reset_; }
  [[nodiscard]] kit::Text& where() { return *where_; }
  // Whether a part is laid out now (shown once the section is).
  [[nodiscard]] bool shows(const QWidget& part) const { return part.isVisibleTo(this); }

 private:
  void render_list(const Ctx& ctx);
  void render_footer(const Ctx& ctx);

  Emit emit_;
  SectionHeader* header_;
  kit::Button* lock_;
  kit::Text* notice_;
  kit::Text* hint_;
  kit::Button* unlock_;
  BoxWidget* card_;
  ListScroll* scroll_;
  std::vector<KeyRow*> rows_;
  QWidget* list_buttons_;
  kit::Button* forget_;
  kit::Button* forget_all_;
  kit::Text* error_;
  QWidget* footer_;
  kit::Button* change_;
  kit::Button* reset_;
  kit::Text* where_;
};

}  // namespace app::ui
