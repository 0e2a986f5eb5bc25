#pragma once
// The advanced view's profiles section: a card per user profile (with edit and delete) and per
// built-in profile, each summing up the request the profile makes, and the editor in which a
// user profile is made or changed; saving goes through the model, which writes the profiles file.

#include "app/shell/history_view.hpp"
#include "app/shell/widgets.hpp"
#include "core-ops/spec.hpp"

#include <QWidget>

class QVBoxLayout;

#include <array>
#include <string>
#include <vector>

namespace app::ui {

// One fact of a profile's card: its label and its value, both as shown.
struct ProfileFact {
  std::string label;
  std::string value;
};
// Mode, recovery, volumes and password of a request, in that order.
[[nodiscard]] std::array<ProfileFact, 4> profile_summary(const Ctx& ctx, const core_ops::OpSpec& spec);

// The built-in profiles of `order` with the requests they make; an id the settings have no
// profile for is left out.
struct BuiltInProfile {
  std::string id;
  core_ops::OpSpec spec;
};
[[nodiscard]] std::vector<BuiltInProfile> built_in_profiles(const registry::Registry& registry,
                                                            const std::vector<std::string>& order);

// A card of one profile: the title and the header elements its maker adds, above the facts.
class ProfileCard : public BoxWidget {
 public:
  explicit ProfileCard(QWidget* parent = nullptr);
  void render(const Ctx& ctx, const core_ops::OpSpec& spec, std::string_view title);
  // Appends an element after the title; its maker renders it.
  void add(QWidget* element);
  [[nodiscard]] kit::Text& title() { return *title_; }
  [[nodiscard]] kit::Text& label(std::size_t fact) { return *labels_[fact]; }
  [[nodiscard]] kit::Text& value(std::size_t fact) { return *values_[fact]; }

 private:
  QWidget* head_;
  kit::Text* title_;
  QWidget* facts_;
  std::array<kit::Text*, 4> labels_{};
  std::array<kit::Text*, 4> values_{};
};

// The switch of the editor that asks for a password: a check or a cross, then the label.
class PasswordSwitch : public ui::Button {
 public:
  explicit PasswordSwitch(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, bool on);
  [[nodiscard]] kit::Icon& icon() { return *icon_; }
  [[nodiscard]] kit::Text& label() { return *label_; }

 private:
  kit::Icon* icon_;
  kit::Text* label_;
};

// The editor of one user profile, while the model holds one.
class ProfileEditor : public BoxWidget {
 public:
  explicit ProfileEditor(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, const model::ProfileEdit& editor);

  [[nodiscard]] kit::Text& title() { return *title_; }
  [[nodiscard]] TextInput& name() { return *name_; }
  [[nodiscard]] const std::vector<kit::Pill*>& modes() const { return modes_; }
  [[nodiscard]] const std::vector<kit::Pill*>& recoveries() const { return recoveries_; }
  [[nodiscard]] const std::vector<kit::Pill*>& volumes() const { return volumes_; }
  [[nodiscard]] PasswordSwitch& password() { return *password_; }
  [[nodiscard]] kit::Text& error() { return *error_; }

 private:
  struct Choice {
    QWidget* box = nullptr;
    kit::Text* label = nullptr;
    QWidget* pills = nullptr;
  };
  static Choice choice_row();

  Emit emit_;
  kit::Text* title_;
  TextInput* name_;
  Choice mode_row_;
  Choice recovery_row_;
  Choice volume_row_;
  std::vector<kit::Pill*> modes_;
  std::vector<kit::Pill*> recoveries_;
  std::vector<kit::Pill*> volumes_;
  PasswordSwitch* password_;
  kit::Text* error_;
  QWidget* buttons_;
  kit::Button* cancel_;
  kit::Button* save_;
};

class ProfilesSection : public QWidget {
 public:
  explicit ProfilesSection(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);

  [[nodiscard]] SectionHeader& header() { return *header_; }
  [[nodiscard]] kit::Button& add() { return *new_; }
  [[nodiscard]] ProfileEditor& editor() { return *editor_; }
  // The user profiles' cards, then the built-in ones', in the order shown.
  [[nodiscard]] const std::vector<ProfileCard*>& cards() const { return cards_; }
  [[nodiscard]] bool shows(const QWidget& part) const { return part.isVisibleTo(this); }

 private:
  struct UserCard {
    ProfileCard* card = nullptr;
    kit::Button* edit = nullptr;
    kit::Button* remove = nullptr;
  };
  struct BuiltInCard {
    ProfileCard* card = nullptr;
    kit::Text* mark = nullptr;
  };
  void keep_cards(std::size_t users, std::size_t built_ins);

  Emit emit_;
  SectionHeader* header_;
  kit::Button* new_;
  QScrollArea* scroll_;
  QVBoxLayout* list_;
  ProfileEditor* editor_;
  std::vector<UserCard> users_;
  std::vector<BuiltInCard> built_ins_;
  std::vector<ProfileCard*> cards_;
};

}  // namespace app::ui
