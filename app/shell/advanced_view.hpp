#pragma once
// The main window's body in the advanced view: a sidebar of five sections (archives, jobs,
// history, profiles, saved passwords) with a count of the unfinished jobs, and beside it the body
// of the chosen section. The archives section shows the archive panel, or with no archive open
// the two ways to open one; once the archive is listed the inspector stands on its right. Two
// pieces are shared by the sections: the header with a title and extra controls, and the two
// columns of labels and values.

#include "app/shell/kit.hpp"

#include <QWidget>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app::ui {

class ArchiveInspector;
class ArchivePanel;
class JobsSection;

// The sections in sidebar order; a section's number is its index.
inline constexpr std::size_t kSectionCount = 5;

// The jobs still waiting or working (queued, running or paused).
[[nodiscard]] std::size_t unfinished_jobs(const model::Model& model);

// One button of the sidebar: the section's label and, for jobs, the count badge.
class SectionButton : public ui::Button {
 public:
  explicit SectionButton(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::uint8_t section);
  [[nodiscard]] kit::Text& label() { return *label_; }
  // The count badge; hidden unless it counts something.
  [[nodiscard]] BoxWidget& badge() { return *badge_; }
  [[nodiscard]] kit::Text& badge_text() { return *badge_text_; }

 private:
  kit::Text* label_;
  BoxWidget* badge_;
  kit::Text* badge_text_;
};

class Sidebar : public BoxWidget {
 public:
  explicit Sidebar(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);
  [[nodiscard]] SectionButton& button(std::size_t section) { return *buttons_.at(section); }

 private:
  std::array<SectionButton*, kSectionCount> buttons_{};
};

// A section's title in the heading size, followed by the extra controls it was made with (the
// section draws them).
class SectionHeader : public QWidget {
 public:
  explicit SectionHeader(std::vector<QWidget*> extras = {}, QWidget* parent = nullptr);
  // `section` 2 to 4: history, profiles, saved passwords.
  void render(const Ctx& ctx, std::uint8_t section);
  // Appends an element after the title and the ones added before; the section renders it.
  void add(QWidget* element);
  [[nodiscard]] kit::Text& title() { return *title_; }

 private:
  kit::Text* title_;
};

// Labels in the muted colour on the left, their values on the right, one line each; a row can
// be left out at any pass. The values are the caller's widgets, drawn by the caller.
class PropertyRows : public QWidget {
 public:
  explicit PropertyRows(std::vector<QWidget*> values = {}, QWidget* parent = nullptr);
  // Adds a row for `value` (owned from then on) after the others; answers its index.
  std::size_t add(QWidget* value);
  // The label of each row in order; a row without one is hidden.
  void render(const Ctx& ctx, const std::vector<std::optional<std::string>>& labels);
  [[nodiscard]] std::size_t size() const { return labels_.size(); }
  [[nodiscard]] kit::Text& label(std::size_t row) { return *labels_.at(row); }
  [[nodiscard]] bool shown(std::size_t row) const;

 private:
  std::vector<kit::Text*> labels_;
  std::vector<QWidget*> boxes_;
};

// The archives section: the archive panel, with the inspector beside it once listed; with no
// archive the two ways to open one, centred.
class ArchivesSection : public QWidget {
 public:
  explicit ArchivesSection(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);
  [[nodiscard]] QWidget& empty() { return *empty_; }
  // Made when the first archive opens.
  [[nodiscard]] ArchivePanel* panel() { return panel_; }
  [[nodiscard]] ArchiveInspector* inspector() { return inspector_; }

 private:
  Emit emit_;
  QWidget* empty_;
  kit::Text* empty_text_;
  kit::Button* open_;
  kit::Button* pick_;
  ArchivePanel* panel_ = nullptr;
  kit::VRule* rule_ = nullptr;
  ArchiveInspector* inspector_ = nullptr;
};

class AdvancedView : public QWidget {
 public:
  explicit AdvancedView(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);
  [[nodiscard]] Sidebar& sidebar() { return *sidebar_; }
  [[nodiscard]] ArchivesSection& archives() { return *archives_; }
  [[nodiscard]] JobsSection& jobs() { return *jobs_; }
  // The body of a section; only the current one is shown.
  [[nodiscard]] QWidget& page(std::size_t section) { return *pages_.at(section); }

 private:
  // The bodies of the history, profiles and saved-passwords sections, each made once.
  QWidget* section_page(std::uint8_t section);
  // Keeps how a section's body is drawn and answers the body.
  template <typename Section>
  QWidget* plug(std::uint8_t section, Section* body) {
    draw_[section] = [body](const Ctx& ctx) { body->render(ctx); };
    return body;
  }
  // The same for a body that keeps the padding `pad` from the sidebar's rule and the window's
  // edges (the archives and jobs bodies bring their own).
  template <typename Section>
  QWidget* plug_padded(std::uint8_t section, Section* body) {
    draw_[section] = [body](const Ctx& ctx) {
      const int pad = static_cast<int>(std::lround(ctx.layout.pad));
      body->layout()->setContentsMargins(pad, pad, pad, pad);
      body->render(ctx);
    };
    return body;
  }

  Emit emit_;
  Sidebar* sidebar_;
  kit::VRule* rule_;
  ArchivesSection* archives_;
  JobsSection* jobs_;
  std::array<QWidget*, kSectionCount> pages_{};
  std::array<std::function<void(const Ctx&)>, kSectionCount> draw_{};
};

// The view-kit forms.
[[nodiscard]] AdvancedView* advanced_view(const Ctx& ctx, Emit emit, QWidget* parent = nullptr);
[[nodiscard]] SectionHeader* section_header(const Ctx& ctx, std::uint8_t section, std::vector<QWidget*> extras,
                                            QWidget* parent = nullptr);
[[nodiscard]] PropertyRows* property_rows(const Ctx& ctx,
                                          std::vector<std::pair<std::optional<std::string>, QWidget*>> rows,
                                          QWidget* parent = nullptr);

}  // namespace app::ui
