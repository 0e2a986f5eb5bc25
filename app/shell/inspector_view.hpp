#pragma once
// The inspector beside a listed archive in the advanced view: three tabs — state (the test
// badge and date, the warning about misleading names, recovery record, size, checksum, test
// again), protection (encryption, mode, volumes, parity, creator, saved password, join and
// re-split) and history (this archive's operations) — and under them the suggestion to add a
// password to an archive that has none.

#include "app/services/risk_rows.hpp"
#include "app/shell/kit.hpp"

#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app::ui {

class PropertyRows;

// The recovery record's share of the data in whole percent, rounded to the nearest:
// (r × 100 + (t − r) / 2) / (t − r) for r recovery bytes of t; none when the archive has no
// record (no areas, or r not below t). Exact for any 64-bit counts.
[[nodiscard]] std::optional<std::uint64_t> recovery_percent(const core_ops::InfoOut& info);
// A SHA-256 as the inspector shows it: the first and the last `chars` characters around "…",
// or the whole text when it is not longer than both.
[[nodiscard]] std::string short_hash(std::string_view hex, std::size_t chars);
// Whether two paths name the same file, compared component by component.
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The warning about the first misleading name among the listed files.
class RiskBox : public BoxWidget {
 public:
  explicit RiskBox(QWidget* parent = nullptr);
  void render(const Ctx& ctx, const model::ArchiveView& archive);
  [[nodiscard]] kit::Text& title() { return *title_; }
  // The texts under the title in order, the hidden ones left out.
  [[nodiscard]] std::vector<QString> lines() const;
  [[nodiscard]] kit::Text& count() { return *count_; }

 private:
  // The risk rows are found once per listing: a render after a progress event walks nothing.
  std::uint64_t scanned_listing_ = 0;  // `ArchiveView::listing`: tells listings apart whatever their memory
  const void* scanned_ = nullptr;
  std::size_t scanned_count_ = 0;
  std::size_t risky_ = 0;
  std::optional<text::EntryRisks> first_;

  kit::Text* title_;
  std::vector<kit::Text*> texts_;
  QWidget* texts_box_;
  kit::Text* count_;
};

// One operation of this archive: its label and time, and its status.
class InspectorHistoryRow : public QWidget {
 public:
  explicit InspectorHistoryRow(QWidget* parent = nullptr);
  void render(const Ctx& ctx, const core_log::history::Item& item);
  [[nodiscard]] kit::Text& op() { return *op_; }
  [[nodiscard]] kit::Text& when() { return *when_; }
  [[nodiscard]] kit::Text& status() { return *status_; }

 private:
  kit::Text* op_;
  kit::Text* when_;
  kit::Text* status_;
};

class ArchiveInspector : public BoxWidget {
 public:
  explicit ArchiveInspector(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, const model::ArchiveView& archive);

  [[nodiscard]] ui::Button& tab(std::size_t index) { return *tabs_.at(index); }
  // State.
  [[nodiscard]] QWidget& state() { return *state_; }
  [[nodiscard]] kit::Text& health() { return *health_text_; }
  [[nodiscard]] kit::Text& checked_on() { return *checked_on_; }
  [[nodiscard]] RiskBox& risks() { return *risks_; }
  [[nodiscard]] PropertyRows& state_rows() { return *state_rows_; }
  [[nodiscard]] kit::Text& recovery() { return *recovery_; }
  [[nodiscard]] kit::Text& size() { return *size_; }
  [[nodiscard]] kit::Mono& sha256() { return *sha256_; }
  // Protection.
  [[nodiscard]] QWidget& protection() { return *protection_; }
  [[nodiscard]] PropertyRows& protection_rows() { return *protection_rows_; }
  [[nodiscard]] kit::Text& protection_value(std::size_t row) { return *protection_values_.at(row); }
  // History.
  [[nodiscard]] QWidget& history() { return *history_; }
  [[nodiscard]] const std::vector<InspectorHistoryRow*>& history_rows() const { return history_rows_; }
  [[nodiscard]] kit::Text& no_history() { return *no_history_; }
  [[nodiscard]] QWidget& suggestion() { return *suggestion_; }

  // The rows of the protection tab, in order.
  enum ProtectionRow : std::size_t { Encrypted, Mode, Volumes, Parity, Creator, Saved };

 private:
  void render_tabs(const Ctx& ctx);
  void render_state(const Ctx& ctx, const model::ArchiveView& archive);
  void render_protection(const Ctx& ctx, const model::ArchiveView& archive);
  void render_history(const Ctx& ctx, const model::ArchiveView& archive);
  void render_suggestion(const Ctx& ctx);

  Emit emit_;
  BoxWidget* tab_bar_;
  std::array<ui::Button*, 3> tabs_{};
  std::array<kit::Text*, 3> tab_labels_{};

  QWidget* state_;
  BoxWidget* badge_;
  kit::Icon* badge_icon_;
  kit::Text* health_text_;
  kit::Text* checked_on_;
  RiskBox* risks_;
  PropertyRows* state_rows_;
  kit::Text* recovery_;
  kit::Text* size_;
  kit::Mono* sha256_;
  kit::Button* check_again_;

  QWidget* protection_;
  PropertyRows* protection_rows_;
  std::array<kit::Text*, 6> protection_values_{};
  kit::Button* join_;
  kit::Button* resplit_;

  QWidget* history_;
  std::vector<InspectorHistoryRow*> history_rows_;
  kit::Text* no_history_;

  BoxWidget* suggestion_;
  kit::Text* suggestion_text_;
  kit::Button* suggest_add_;
  kit::Button* suggest_dismiss_;
};

// The view-kit form.
[[nodiscard]] ArchiveInspector* archive_inspector(const Ctx& ctx, Emit emit, const model::ArchiveView& archive,
                                                  QWidget* parent = nullptr);

}  // namespace app::ui
