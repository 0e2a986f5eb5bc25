/*
 * Draws the profiles page from the model and turns clicks and typing into dialog messages. Widgets
 * are made once or kept in pools, and a render fits the pools to the model's lists before filling
 * them by index. ProfilesSection::render leads: it shows the editor while the model holds an edit,
 * resizes the card lists through keep_cards, then hands each card a request to sum up. No choice
 * is stored in the widgets: a click sends a message, and the new state shows only at the next
 * render. The row layouts end in a stretch, and the insert positions count on it.
 */
#include "app/shell/profiles_view.hpp"

#include "app/shell/fonts.hpp"
#include "app/shell/names.hpp"
#include "app/shell/overlay.hpp"
#include "core-ops/util.hpp"

#include <QBoxLayout>
#include <QScrollArea>

namespace app::ui {

namespace {

using model::Ctl;
using model::CtlKind;
namespace dm = model::dialog_msg;

// PasswordSwitch::render picks between these two ids. The editor's test compares the shown icon
// with the same numbers, so the two places change together.
constexpr std::uint8_t kCheckIcon = 9;
constexpr std::uint8_t kCloseIcon = 10;

model::Msg profile_dialog(model::DialogMsg message) { return model::Msg(model::msg::Dialog{std::move(message)}); }

// The cast is unchecked: `widget` must already carry a box layout, as the rows made with
// kit::bare_row do. A widget without a layout would give a null reference.
QBoxLayout& profile_box(QWidget& widget) { return *static_cast<QBoxLayout*>(widget.layout()); }

// The card's padding on every side: a small gap and a gap.
int card_padding(const Ctx& ctx) { return layer::px(ctx.layout.gap_small + ctx.layout.gap); }

// Keeps `pool` at `count` pills, the first items of `row`, shown at once.
void keep_pills(std::vector<kit::Pill*>& pool, std::size_t count, QWidget& row, const Emit& emit) {
  // Pills go from the back, so pill i keeps its place and its index. Deleting a widget also takes
  // it out of its parent and its layout, so the row needs no clean-up of its own.
  while (pool.size() > count) {
    delete pool.back();
    pool.pop_back();
  }
  while (pool.size() < count) {
    pool.push_back(new kit::Pill(emit));
    // The pool has already grown here, so its size minus one is the new pill's index. Growing from
    // two pills to three inserts at 2, which pushes the row's closing stretch from 2 to 3.
    profile_box(row).insertWidget(static_cast<int>(pool.size()) - 1, pool.back());
    pool.back()->show();  // at once, not when the toolkit next runs its queue
  }
}

// The object name is set on each render because `control` carries the pill's index. Passing no
// message is how a caller shows a pill that cannot be chosen.
void render_pill(const Ctx& ctx, kit::Pill& pill, std::string_view label, bool chosen, Ctl control,
                 std::optional<model::Msg> message) {
  pill.setObjectName(object_name(control));
  pill.render(ctx, label, chosen, control, std::move(message));
}

// A preset is named through the message catalog, a free size is written out from its bytes. Any
// further alternative added to the variant would make the std::get below throw, so it needs a
// branch here first.
std::string volume_text(const Ctx& ctx, const core_ops::VolumeChoice& volume) {
  if (const auto* preset = std::get_if<core_ops::VolumeChoice::Preset>(&volume.choice)) {
    return ctx.model.registry.messages().text("volume." + preset->name);
  }
  return core_ops::util::human(std::get<core_ops::VolumeChoice::Size>(volume.choice).bytes, ctx.model.catalog);
}

}  // namespace

// ProfileCard::render and the tests find these facts by position, so a new order here moves the
// texts on every card. Recovery 0 is written as a percentage like any other value, unlike in the
// editor, where its pill reads as off.
std::array<ProfileFact, 4> profile_summary(const Ctx& ctx, const core_ops::OpSpec& spec) {
  const auto& messages = ctx.model.registry.messages();
  const text::Tr tr = ctx.tr();
  return {{
      {messages.text("ui.advanced.profile_mode"), messages.text("mode." + spec.how.mode)},
      {messages.text("ui.advanced.profile_recovery"),
       tr.r("ui.wizard.pct", {{"pct", int{spec.protect.recovery_pct}}})},
      {messages.text("ui.advanced.profile_volume"), volume_text(ctx, spec.deliver.volume)},
      {messages.text("ui.advanced.profile_password"),
       messages.text(spec.protect.password_required ? "ui.yes" : "ui.no")},
  }};
}

// Keeps the sequence of `order` but can return fewer entries than it has ids, so positions in the
// result are not positions in `order`. With fast, ghost and mail, where ghost is unknown, mail
// ends up at index 1. Callers must take the id from the entry itself.
std::vector<BuiltInProfile> built_in_profiles(const registry::Registry& registry,
                                              const std::vector<std::string>& order) {
  std::vector<BuiltInProfile> found;
  for (const auto& id : order) {
    if (auto spec = core_ops::OpSpec::from_profile(core_ops::Op::Create, registry, id)) {
      found.push_back({id, std::move(*spec)});
    }
  }
  return found;
}

// ---- a card

ProfileCard::ProfileCard(QWidget* parent) : BoxWidget(parent), head_(new QWidget), title_(new kit::Text), facts_(new QWidget) {
  auto* column = kit::bare_column(*this);
  auto* head = kit::bare_row(*head_);
  head->addWidget(title_, 0, Qt::AlignVCenter);
  // This stretch has to stay the last item of the head: add() places its elements just before it,
  // which pushes them to the far side from the title.
  head->addStretch(1);
  column->addWidget(head_);
  column->addWidget(facts_);
  auto* facts = kit::bare_row(*facts_);
  // Each label and value pair gets a small widget of its own. render() reaches that widget again
  // as the label's parent to set the gap between the two.
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    auto* fact = new QWidget;
    auto* pair = kit::bare_column(*fact);
    labels_[i] = new kit::Text;
    values_[i] = new kit::Text;
    pair->addWidget(labels_[i]);
    pair->addWidget(values_[i]);
    facts->addWidget(fact);
  }
  facts->addStretch(1);
  // The fixed height keeps a card at the height its content asks for, so spare room in the list
  // goes to the stretch at its end and not into the cards.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProfileCard::add(QWidget* element) {
  auto& head = profile_box(*head_);
  // The last item is the stretch, so count() - 1 is the place right before it. With only the title
  // and the stretch the count is 2 and the element goes to 1; the next one goes to 2, so elements
  // stand in the order they were added.
  head.insertWidget(head.count() - 1, element, 0, Qt::AlignVCenter);
}

// A card is reused for whichever profile now stands at its position, so the title and all facts
// are written anew on each call and nothing may be left over from the profile before.
void ProfileCard::render(const Ctx& ctx, const core_ops::OpSpec& spec, std::string_view title) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  set_box(style::card(ctx.look()));
  const int padding = card_padding(ctx);
  layout()->setContentsMargins(padding, padding, padding, padding);
  layout()->setSpacing(layer::px(l.gap_small));
  head_->layout()->setSpacing(layer::px(l.gap));
  facts_->layout()->setSpacing(layer::px(l.pad));
  title_->render(ctx, title, p.ink, ctx.font_medium, l.text_large);
  const auto facts = profile_summary(ctx, spec);
  // The facts array and the two widget arrays all have four entries; a fifth fact needs all three
  // enlarged, as this loop runs over the facts alone.
  for (std::size_t i = 0; i < facts.size(); ++i) {
    labels_[i]->parentWidget()->layout()->setSpacing(layer::px(l.xs));
    labels_[i]->render(ctx, facts[i].label, p.muted, ctx.font_regular, l.text_small);
    values_[i]->render(ctx, facts[i].value, p.ink, ctx.font_regular, l.text);
  }
}

// ---- the password switch

PasswordSwitch::PasswordSwitch(Emit emit, QWidget* parent)
    : ui::Button(std::move(emit), parent), icon_(new kit::Icon), label_(new kit::Text) {
  auto* row = kit::bare_row(*this);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addWidget(label_, 0, Qt::AlignVCenter);
  // Maximum lets the switch shrink below its preferred width but not grow past it, so the
  // clickable area ends with the label.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  setObjectName(object_name(Ctl(CtlKind::ProfilePassword)));
}

void PasswordSwitch::render(const Ctx& ctx, bool on) {
  const auto& l = ctx.layout;
  setFixedHeight(layer::px(l.target));
  layout()->setContentsMargins(layer::px(l.gap_small), 0, layer::px(l.gap), 0);
  layout()->setSpacing(layer::px(l.gap_small));
  set_style(ctx.look(), style::Button::Ghost,
            style::Flags{on, kit::is_focused(ctx, Ctl(CtlKind::ProfilePassword))});
  // The message carries no value: the model flips its own flag, and the switch follows at the next
  // render through `on`.
  set_message(profile_dialog(dm::ProfilePassword{}));
  icon_->render(ctx, on ? kCheckIcon : kCloseIcon, on ? ctx.pal.accent : ctx.pal.faint, l.icon);
  label_->render(ctx, ctx.model.registry.messages().text("ui.profiles.password"), ctx.pal.ink, ctx.font_regular,
                 l.text);
}

// ---- the editor

ProfileEditor::Choice ProfileEditor::choice_row() {
  Choice choice;
  choice.box = new QWidget;
  choice.label = new kit::Text;
  choice.pills = new QWidget;
  auto* column = kit::bare_column(*choice.box);
  column->addWidget(choice.label);
  column->addWidget(choice.pills);
  // The stretch is the row's only item at first. keep_pills inserts in front of it, so the pills
  // gather at the start of the row.
  kit::bare_row(*choice.pills)->addStretch(1);
  return choice;
}

// `emit` is copied into each control and not moved, since later initialisers still read it.
// choice_row() is static and touches no member, so it can be called while the editor is still
// being built.
ProfileEditor::ProfileEditor(Emit emit, QWidget* parent)
    : BoxWidget(parent),
      emit_(emit),
      title_(new kit::Text),
      name_(new TextInput),
      mode_row_(choice_row()),
      recovery_row_(choice_row()),
      volume_row_(choice_row()),
      password_(new PasswordSwitch(emit)),
      error_(new kit::Text),
      buttons_(new QWidget),
      cancel_(new kit::Button(emit)),
      save_(new kit::Button(emit)) {
  auto* column = kit::bare_column(*this);
  column->addWidget(title_);
  column->addWidget(name_);
  column->addWidget(mode_row_.box);
  column->addWidget(recovery_row_.box);
  column->addWidget(volume_row_.box);
  // Leading alignment keeps the switch at its own width at the start of the column, and it follows
  // the layout direction, so it sits on the right in a right-to-left language.
  column->addWidget(password_, 0, Qt::AlignLeading);
  column->addWidget(error_);
  column->addWidget(buttons_);
  auto* buttons = kit::bare_row(*buttons_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  const Ctl input = Ctl::input(model::Field::ProfileName);
  name_->setObjectName(object_name(input));
  cancel_->setObjectName(object_name(Ctl(CtlKind::ProfileCancel)));
  save_->setObjectName(object_name(Ctl(CtlKind::ProfileSave)));
  // textEdited fires for the user's changes only, not for setText. With textChanged, the setText
  // in render() would send a message back to the model each time the model had changed the name.
  connect(name_, &QLineEdit::textEdited, this,
          [this](const QString& text) { emit_(profile_dialog(dm::ProfileName{text.toStdString()})); });
  // Enter sends the same message as the save button, so both ways meet the same checks.
  connect(name_, &QLineEdit::returnPressed, this, [this] { emit_(profile_dialog(dm::ProfileSave{})); });
  // `input` is captured by value because the callback outlives this constructor.
  name_->on_press([this, input] { emit_(model::msg::Focus{input}); });
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProfileEditor::render(const Ctx& ctx, const model::ProfileEdit& editor) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const auto& settings = ctx.model.registry.defaults();
  const auto& messages = ctx.model.registry.messages();
  const text::Tr tr = ctx.tr();
  set_box(style::card(ctx.look()));
  const int padding = card_padding(ctx);
  layout()->setContentsMargins(padding, padding, padding, padding);
  layout()->setSpacing(layer::px(l.gap));

  // A set old_name means an existing profile is being changed. The title shows that name and not
  // the one being typed, so it stays put while the field changes.
  title_->render(ctx,
                 editor.old_name ? tr.r("ui.profiles.editing", {{"name", *editor.old_name}})
                                 : messages.text("ui.profiles.new"),
                 p.ink, ctx.font_medium, l.text_large);

  const QString value = QString::fromStdString(editor.name);
  // setText moves the cursor to the end, so it is called only when the model's text differs. After
  // a typed letter the model usually holds the same text already, and the cursor stays in the
  // middle of a word if it was there.
  if (name_->text() != value) name_->setText(value);
  name_->setPlaceholderText(QString::fromStdString(messages.text("ui.profiles.name")));
  name_->setFont(sized(ctx.font_regular, l.text_large));
  name_->setFixedHeight(layer::px(l.target));
  name_->setTextMargins(layer::px(l.gap), 0, layer::px(l.gap), 0);
  // In a right-to-left widget Qt mirrors AlignRight to the left. AlignAbsolute switches that off,
  // so the text really stands on the right.
  name_->setAlignment(ctx.rtl() ? Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter
                                : Qt::AlignLeft | Qt::AlignVCenter);
  name_->set_style(ctx.look(), TextInput::Kind::Field, true);

  for (Choice* row : {&mode_row_, &recovery_row_, &volume_row_}) {
    row->box->layout()->setSpacing(layer::px(l.gap_small));
    row->pills->layout()->setSpacing(layer::px(l.gap_compact));
  }
  mode_row_.label->render(ctx, messages.text("ui.advanced.profile_mode"), p.ink, ctx.font_regular, l.text);
  recovery_row_.label->render(ctx, messages.text("ui.advanced.profile_recovery"), p.ink, ctx.font_regular, l.text);
  volume_row_.label->render(ctx, messages.text("ui.advanced.profile_volume"), p.ink, ctx.font_regular, l.text);

  const auto& modes = settings.mode.order;
  // The pool must have its new size before the loop below, which indexes it by the position in the
  // settings. The same holds for recovery and volumes.
  keep_pills(modes_, modes.size(), *mode_row_.pills, emit_);
  for (std::size_t i = 0; i < modes.size(); ++i) {
    // A mode the settings switch off is shown, but cannot be chosen.
    const auto found = settings.modes.find(modes[i]);
    // A mode that is in the order but has no entry in the settings counts as switched off too. The
    // test against end() must come first, as the entry is read right after it.
    const bool enabled = found != settings.modes.end() && found->second.enabled;
    // Chosen and enabled are independent: a profile that already uses a switched-off mode still
    // shows it as chosen, though its pill sends nothing.
    render_pill(ctx, *modes_[i], messages.text("mode." + modes[i]), editor.mode == modes[i],
                Ctl(CtlKind::ProfileMode, i),
                enabled ? std::optional(profile_dialog(dm::ProfileMode{modes[i]})) : std::nullopt);
  }
  const auto& presets = settings.recovery.presets_pct;
  keep_pills(recoveries_, presets.size(), *recovery_row_.pills, emit_);
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const std::uint8_t pct = presets[i];
    // Zero reads as off and other values as a percentage. A profile whose percentage is not among
    // the presets, say 7 beside 0, 5 and 10, leaves the whole row without a chosen pill.
    render_pill(ctx, *recoveries_[i], pct == 0 ? messages.text("ui.wizard.off") : tr.r("ui.wizard.pct", {{"pct", int{pct}}}),
                editor.recovery_pct == pct, Ctl(CtlKind::ProfileRecovery, i),
                profile_dialog(dm::ProfileRecovery{pct}));
  }
  const auto& volumes = settings.volumes.order;
  keep_pills(volumes_, volumes.size(), *volume_row_.pills, emit_);
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    // The control is known by its index, but the message carries the volume's name, so the model
    // does not depend on the order of the pills.
    render_pill(ctx, *volumes_[i], messages.text("volume." + volumes[i]), editor.volume == volumes[i],
                Ctl(CtlKind::ProfileVolume, i), profile_dialog(dm::ProfileVolume{volumes[i]}));
  }

  password_->render(ctx, editor.password);
  kit::show_if(*error_, editor.error.has_value());
  // editor.error holds a message key, not a finished text. It is read only when set, since reading
  // an empty optional is undefined; the widget is hidden in that case and may keep its old text.
  if (editor.error) error_->render(ctx, messages.text(*editor.error), p.danger, ctx.font_regular, l.text_small);

  buttons_->layout()->setSpacing(layer::px(l.gap_small));
  cancel_->render(ctx, messages.text("ui.cancel"), Ctl(CtlKind::ProfileCancel), profile_dialog(dm::ProfileCancel{}),
                  kit::Tone::Secondary, kit::Size::Back, kit::Width::shrink());
  save_->render(ctx, messages.text("ui.profiles.save"), Ctl(CtlKind::ProfileSave), profile_dialog(dm::ProfileSave{}),
                kit::Tone::Primary, kit::Size::Back, kit::Width::shrink());
}

// ---- the section

ProfilesSection::ProfilesSection(Emit emit, QWidget* parent)
    : QWidget(parent),
      emit_(emit),
      header_(new SectionHeader),
      new_(new kit::Button(emit)),
      scroll_(new QScrollArea),
      list_(nullptr),
      editor_(new ProfileEditor(emit)) {
  auto* column = kit::bare_column(*this);
  header_->add(new_);
  column->addWidget(header_);
  column->addWidget(scroll_, 1);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Keeps the scroll area itself out of the Tab order, which then runs over the controls alone.
  scroll_->setFocusPolicy(Qt::NoFocus);
  auto* body = new QWidget;
  list_ = kit::bare_column(*body);
  // keep_cards counts on this frame: the editor is item 0, even while hidden, and the stretch is
  // last. Cards are inserted between them.
  list_->addWidget(editor_);
  list_->addStretch(1);
  scroll_->setWidget(body);
  body->setAutoFillBackground(false);  // after setWidget, which fills it
  scroll_->viewport()->setAutoFillBackground(false);
  new_->setObjectName(object_name(Ctl(CtlKind::ProfileNew)));
}

// The user cards are settled first because the place of a built-in card depends on how many there
// are. With two user and three built-in cards the list holds the editor at 0, users at 1 and 2,
// built-ins at 3 to 5 and the stretch at 6.
void ProfilesSection::keep_cards(std::size_t users, std::size_t built_ins) {
  // The user profiles' cards sit after the editor, the built-in ones after those.
  while (users_.size() > users) {
    // The card is the Qt ancestor of its buttons, so this deletes them as well. The entry with
    // their pointers has to leave the vector right after.
    delete users_.back().card;
    users_.pop_back();
  }
  while (users_.size() < users) {
    UserCard made{new ProfileCard, new kit::Button(emit_), new kit::Button(emit_)};
    auto* buttons = new QWidget;
    auto* row = kit::bare_row(*buttons);
    row->addWidget(made.edit);
    row->addWidget(made.remove);
    made.card->add(buttons);
    // Goes behind the last user card and moves the built-in ones down by one. With two user cards
    // present the new one lands at 3, after the editor and both cards.
    list_->insertWidget(static_cast<int>(1 + users_.size()), made.card);
    made.card->show();
    users_.push_back(made);
  }
  while (built_ins_.size() > built_ins) {
    delete built_ins_.back().card;
    built_ins_.pop_back();
  }
  while (built_ins_.size() < built_ins) {
    BuiltInCard made{new ProfileCard, new kit::Text};
    made.card->add(made.mark);
    // Read before push_back, so built_ins_.size() is still the new card's own index: the first one
    // after two user cards goes to 3.
    list_->insertWidget(static_cast<int>(1 + users_.size() + built_ins_.size()), made.card);
    made.card->show();
    built_ins_.push_back(made);
  }
}

void ProfilesSection::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& registry = ctx.model.registry;
  const auto& messages = registry.messages();
  static_cast<QBoxLayout*>(layout())->setSpacing(layer::px(l.gap));
  list_->setSpacing(layer::px(l.gap));
  apply_scroller(*scroll_, style::scroller(ctx.pal.line));
  header_->render(ctx, 3);
  const bool editing = ctx.model.profile_edit.has_value();
  // With no message the button is disabled, so a new profile cannot be started over an open edit.
  // The cards' own edit and delete buttons stay usable meanwhile.
  new_->render(ctx, messages.text("ui.profiles.new"), Ctl(CtlKind::ProfileNew),
               editing ? std::nullopt : std::optional(profile_dialog(dm::ProfileNew{})), kit::Tone::Secondary,
               kit::Size::Back, kit::Width::shrink());
  kit::show_if(*editor_, editing);
  if (editing) editor_->render(ctx, *ctx.model.profile_edit);

  const auto built_ins = built_in_profiles(registry, registry.defaults().profile.order);
  const auto& users = ctx.model.profiles.list();
  keep_cards(users.size(), built_ins.size());
  // Rebuilt from nothing on each render, after keep_cards: that call may have deleted cards this
  // list still points to.
  cards_.clear();
  for (std::size_t i = 0; i < users.size(); ++i) {
    const UserCard& card = users_[i];
    // The index is the profile's position in the model's list, both in the name and in the
    // message. When the first of two profiles is deleted, the second card goes and the first is
    // drawn again for the profile that is left, now with index 0.
    const Ctl edit(CtlKind::ProfileEdit, i);
    const Ctl remove(CtlKind::ProfileDelete, i);
    card.edit->setObjectName(object_name(edit));
    card.remove->setObjectName(object_name(remove));
    card.edit->parentWidget()->layout()->setSpacing(layer::px(l.gap_small));
    card.edit->render(ctx, messages.text("ui.profiles.edit"), edit, profile_dialog(dm::ProfileEdit{i}),
                      kit::Tone::Secondary, kit::Size::Back, kit::Width::shrink());
    card.remove->render(ctx, messages.text("ui.profiles.delete"), remove, profile_dialog(dm::ProfileDelete{i}),
                        kit::Tone::Quiet, kit::Size::Bar, kit::Width::shrink());
    // A user profile is handed over with its name and content, while a built-in one is looked up
    // by its id in the registry. Either way the card gets a full request, so both kinds are summed
    // up alike.
    const auto spec = core_ops::OpSpec::with_profile(core_ops::Op::Create, registry, users[i].name,
                                                     users[i].to_profile());
    card.card->render(ctx, spec, users[i].name);
    cards_.push_back(card.card);
  }
  for (std::size_t i = 0; i < built_ins.size(); ++i) {
    const BuiltInCard& card = built_ins_[i];
    card.mark->render(ctx, messages.text("ui.profiles.builtin"), ctx.pal.muted, ctx.font_regular, l.text_small);
    // A built-in title is a message looked up by id, so it follows the language; a user profile
    // shows the name as it was given.
    card.card->render(ctx, built_ins[i].spec, messages.text("profile." + built_ins[i].id));
    cards_.push_back(card.card);
  }
}

}  // namespace app::ui
