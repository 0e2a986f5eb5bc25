/*
 * Turns the registry's translated texts and defaults into a command line, renders its help and
 * parses arguments into matches, a text to show or an error. The constructor first describes each
 * command as a Level holding Decls, then registers them with CLI11 and keeps the option pointers
 * it gets back. Help is laid out from the Decls alone, while parse lets CLI11 sort the words and
 * then reads counts and results through those pointers. Checks for repeats across levels, number
 * ranges and required arguments are made here after CLI11 has finished.
 */
#include "cli/command.hpp"

#include "core-format/constants.hpp"
#include "registry/text.hpp"
#include "sys/utf8.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iterator>
#include <charconv>
#include <limits>

namespace cli {

namespace {

// Decides both how declare registers an argument with CLI11 and how many values parse lets
// through.
enum class Takes : std::uint8_t {
  Flag,
  One,          // one value, once
  Repeat,       // one value per occurrence, collected in order
  Positional,   // exactly one value
  Positionals,  // one or more values
};

// Checked in parse: Text must be valid UTF-8, U8 and U32 must be decimal and in range, and Path is
// taken as raw bytes because a file name need not be UTF-8.
enum class Type : std::uint8_t { Text, Path, U8, U32 };

// One argument of one command. Help and error texts are made from it, and parse stores the values
// it finds under its id.
struct Decl {
  // The key in Matches, and for a positional also the name given to CLI11.
  std::string id;
  std::string long_name;  // without dashes; empty for a positional
  // Zero means there is no short form.
  char short_name = 0;
  Takes takes = Takes::Flag;
  Type type = Type::Text;
  std::string value_name;
  std::string help;
  // Enforced at the end of parse, not by CLI11, so that asking for help works without the required
  // arguments.
  bool required = false;
  // Also accepted before the command word; parse then joins both places.
  bool global = false;
  // Owned by the CLI11 app and null until declare has run. Moving the Decl leaves it valid.
  CLI::Option* option = nullptr;

  [[nodiscard]] bool positional() const {
    return takes == Takes::Positional || takes == Takes::Positionals;
  }
  // How help lines and error texts name it: "--out <PATH>", "<PATH>...", "--hidden".
  [[nodiscard]] std::string shown() const {
    // Must be tested first, since a positional has no long name to show.
    if (positional()) {
      return "<" + value_name + ">" + (takes == Takes::Positionals ? "..." : "");
    }
    std::string text = "--" + long_name;
    if (takes != Takes::Flag) text += " <" + value_name + ">";
    return text;
  }
};

// The root or one command, with its help texts and its arguments in the order help lists them.
struct Level {
  // Not owned: the root app is held by Impl and the others by the root app.
  CLI::App* app = nullptr;
  std::string name;  // empty for the root
  std::string about;
  std::string usage;
  std::vector<Decl> decls;
};

// Counts characters instead of bytes, so that translated names with multi-byte letters still line
// up in the help columns.
std::size_t width(std::string_view text) { return registry::text::characters(text).size(); }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// Expects non-negative numbers, since the cast to unsigned would wrap a negative one.
template <class T>
std::vector<std::string> decimal(const std::vector<T>& numbers) {
  std::vector<std::string> out;
  out.reserve(numbers.size());
  for (const T n : numbers) out.push_back(std::to_string(static_cast<std::uint64_t>(n)));
  return out;
}

// Decimal digits only, at most `max`.
std::optional<std::uint64_t> number_in(std::string_view text, std::uint64_t max) {
  // The empty text needs its own test because all_of holds for an empty range. Signs and spaces
  // are refused; leading zeros pass, so "007" is 7.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits that do not fit 64 bits give an error from from_chars; smaller numbers are held against
  // max, so "256" fails for a max of 255.
  if (error != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct Command::Impl {
  // Owns all CLI11 apps and options that the Levels and Decls point into, so it must live as long
  // as they are used.
  std::unique_ptr<CLI::App> root;
  Level top;
  // Growing this vector moves its elements, so pointers to a Level may be kept only once every
  // command has been added.
  std::vector<Level> subs;
  std::string cli_name;
  std::string usage_label;
  std::string h_commands;
  std::string h_args;
  std::string h_options;
  // Set by the first parse, successful or not.
  bool parsed = false;

  // Finds the description that belongs to a CLI11 app by address; null for an app that is not one
  // of ours.
  [[nodiscard]] const Level* level_of(const CLI::App* app) const {
    if (app == top.app) return &top;
    for (const auto& sub : subs) {
      if (sub.app == app) return &sub;
    }
    return nullptr;
  }
  [[nodiscard]] std::string help_of(const Level& level) const;
};

namespace {

// The translated layout: about, an empty line, "Usage: " and the usage line, an empty line,
// then the sections of commands, arguments and options, with one column for every name.
class Layout final : public CLI::Formatter {
 public:
  // The pointer is not owned. The root app holds this formatter and is itself a member of that
  // Impl, so the Impl outlives it.
  explicit Layout(const Command::Impl* impl) : impl_(impl) {}

  // Ignores the name CLI11 passes, because the stored usage line already starts with the program
  // name.
  std::string make_usage(const CLI::App* app, std::string) const override {
    const Level* level = impl_->level_of(app);
    return level == nullptr ? std::string{} : level->usage;
  }
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    const Level* level = impl_->level_of(app);
    return level == nullptr ? std::string{} : impl_->help_of(*level);
  }

 private:
  const Command::Impl* impl_;
};

}  // namespace

// Collects all rows first and prints them afterwards, since the column width depends on the
// longest name in any section.
std::string Command::Impl::help_of(const Level& level) const {
  struct Row {
    std::string name;
    std::string help;
  };
  struct Section {
    std::string heading;
    std::vector<Row> rows;
  };
  std::vector<Section> sections;
  // Compared by address: a copy of the root level would lose its list of commands.
  if (&level == &top) {
    Section commands{h_commands, {}};
    for (const auto& sub : subs) commands.rows.push_back({"  " + sub.name, sub.about});
    sections.push_back(std::move(commands));
  }
  Section args{h_args, {}};
  Section options{h_options, {}};
  for (const auto& decl : level.decls) {
    if (decl.positional()) {
      args.rows.push_back({"  " + decl.shown(), decl.help});
    } else {
      // Four spaces stand in for a missing short form, the width of "-o, ", so the long names
      // start in the same column.
      const std::string flag = decl.short_name != 0 ? std::string("-") + decl.short_name + ", " : "    ";
      options.rows.push_back({"  " + flag + decl.shown(), decl.help});
    }
  }
  // A section without rows is dropped so that no bare heading is printed.
  if (!args.rows.empty()) sections.push_back(std::move(args));
  if (!options.rows.empty()) sections.push_back(std::move(options));

  std::size_t column = 0;
  for (const auto& section : sections) {
    for (const auto& row : section.rows) column = std::max(column, width(row.name));
  }
  std::string out = level.about + "\n\n" + usage_label + ": " + level.usage + "\n";
  for (const auto& section : sections) {
    out += "\n" + section.heading + ":\n";
    for (const auto& row : section.rows) {
      out += row.name;
      // The longest name gets two spaces after it. With a column of 20, a name 12 wide gets 20 -
      // 12 + 2 = 10. No name is wider than the column, so the subtraction cannot wrap.
      out.append(column - width(row.name) + 2, ' ');
      out += row.help + "\n";
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Makes the Decls while the constructor runs. It holds references to the registry and its messages
// and must not outlive them.
struct Builder {
  const registry::Registry& registry;
  const registry::Messages& messages;

  [[nodiscard]] std::string t(std::string_view key) const { return messages.text(key); }
  // Renders a message whose "list" placeholder receives the items, separated by commas.
  [[nodiscard]] std::string listed(std::string_view key, const std::vector<std::string>& list) const {
    return messages.render(key, {{"list", joined(list)}});
  }

  // The defaults of Decl make this an optional flag without a value; the other option makers start
  // from it.
  [[nodiscard]] Decl option_arg(std::string id, std::string long_name, std::string help) const {
    Decl decl;
    decl.id = std::move(id);
    decl.long_name = std::move(long_name);
    decl.help = std::move(help);
    return decl;
  }
  // The help comes in already translated, but value_key is a message key that is looked up here.
  [[nodiscard]] Decl valued(std::string id, std::string long_name, std::string help,
                            std::string_view value_key, Type type) const {
    Decl decl = option_arg(std::move(id), std::move(long_name), std::move(help));
    decl.takes = Takes::One;
    decl.type = type;
    decl.value_name = t(value_key);
    return decl;
  }
  [[nodiscard]] Decl archive_arg() const {
    Decl decl;
    decl.id = "archive";
    decl.takes = Takes::Positional;
    decl.type = Type::Path;
    decl.value_name = t("cli.v_archive");
    decl.help = t("cli.arg_archive");
    decl.required = true;
    return decl;
  }
  // Starts from the archive argument and so inherits that it is required and a path.
  [[nodiscard]] Decl sources_arg() const {
    Decl decl = archive_arg();
    decl.id = "sources";
    decl.takes = Takes::Positionals;
    decl.value_name = t("cli.v_path");
    decl.help = t("cli.arg_sources");
    return decl;
  }
  [[nodiscard]] Decl out_arg() const {
    Decl decl = valued("out", "out", t("cli.opt_out"), "cli.v_path", Type::Path);
    decl.short_name = 'o';
    return decl;
  }
  [[nodiscard]] Decl overwrite_arg() const {
    return valued("overwrite", "overwrite", t("cli.opt_overwrite"), "cli.v_policy", Type::Text);
  }
  [[nodiscard]] Decl parity_arg(const std::vector<std::string>& list) const {
    return valued("parity", "parity", listed("cli.opt_parity", list), "cli.v_count", Type::U32);
  }
  // Kept as Text: parse checks its encoding but does not read the size.
  [[nodiscard]] Decl volume_arg(const std::vector<std::string>& list) const {
    return valued("volume", "volume", listed("cli.opt_volume", list), "cli.v_size", Type::Text);
  }
  [[nodiscard]] Decl repair_arg() const { return option_arg("repair", "repair", t("cli.opt_repair")); }

  // The seven options every command takes, in their order.
  [[nodiscard]] std::vector<Decl> globals() const {
    // Built anew on each call, because every level needs its own Decls with its own option
    // pointers.
    std::vector<Decl> out;
    out.push_back(valued("password_file", "password-file", t("cli.opt_password_file"), "cli.v_path", Type::Path));
    out.push_back(option_arg("ask_password", "ask-password", t("cli.opt_ask_password")));
    out.back().short_name = 'p';
    out.push_back(option_arg("use_saved", "use-saved-password", t("cli.opt_use_saved_password")));
    out.push_back(option_arg("json", "json", t("cli.opt_json")));
    out.push_back(option_arg("yes", "yes", t("cli.opt_yes")));
    out.back().short_name = 'y';
    out.push_back(valued("settings", "settings", t("cli.opt_settings"), "cli.v_path", Type::Path));
    out.push_back(option_arg("help", "help", t("cli.opt_help")));
    out.back().short_name = 'h';
    // The mark that makes parse add what was given before the command word.
    for (auto& decl : out) decl.global = true;
    return out;
  }
};

// Registers one argument and stores the CLI11 option in it. The Decl passed must be the one kept
// in a Level, or parse would later meet a null pointer.
void declare(CLI::App& app, Decl& decl) {
  std::string names;
  if (decl.positional()) {
    // A name without dashes is what makes CLI11 treat the option as positional.
    names = decl.id;
  } else {
    if (decl.short_name != 0) names = std::string("-") + decl.short_name + ",";
    names += "--" + decl.long_name;
  }
  switch (decl.takes) {
    case Takes::Flag:
      decl.option = app.add_flag(names);
      break;
    case Takes::One:
    case Takes::Positional:
      decl.option = app.add_option(names)->expected(1);
      break;
    case Takes::Repeat:
      // One value per occurrence, all of them kept: in "--exclude a b" the word b is left for the
      // positional.
      decl.option = app.add_option(names)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      break;
    case Takes::Positionals:
      // Without extra arguments allowed an unbound positional stops after its first value.
      decl.option = app.add_option(names)->expected(1, -1)->allow_extra_args();
      break;
  }
}

}  // namespace

// Works in two passes. The commands are described first, while the vector of levels still grows;
// only then is each one registered with CLI11.
Command::Command(const registry::Registry& registry, const core_ops::UserProfiles& profiles)
    : impl_(std::make_unique<Impl>()) {
  const auto& d = registry.defaults();
  const Builder b{registry, registry.messages()};
  Impl& impl = *impl_;
  impl.cli_name = registry.format().product.cli_name;
  impl.usage_label = b.t("cli.usage");
  impl.h_commands = b.t("cli.h_commands");
  impl.h_args = b.t("cli.h_args");
  impl.h_options = b.t("cli.h_options");
  const std::string options = "[" + b.t("cli.v_options") + "]";

  // The lists the help texts offer.
  std::vector<std::string> profile_names = d.profile.order;
  // Quotes set the user's own profiles apart from the built-in ids.
  for (const auto& profile : profiles.list()) profile_names.push_back("\"" + profile.name + "\"");
  std::vector<std::string> modes;
  for (const auto& id : d.mode.order) {
    const auto* mode = d.find_mode(id);
    // Modes that are unknown or switched off are not offered in the help.
    if (mode != nullptr && mode->enabled) modes.push_back(id);
  }
  const std::vector<std::string> recovery = decimal(d.recovery.presets_pct);
  const std::vector<std::string> parity = decimal(d.volumes.parity_presets);
  const std::vector<std::string>& volumes = d.volumes.order;
  // The product's own extension comes first, then the formats in their order, then the planned
  // ones.
  std::vector<std::string> formats{registry.format().product.extension};
  formats.insert(formats.end(), d.formats.order.begin(), d.formats.order.end());
  formats.insert(formats.end(), d.formats.planned.begin(), d.formats.planned.end());
  // Each format with the methods it writes, so no format is offered a method it lacks.
  std::string methods;
  for (const auto& id : d.formats.order) {
    const auto* format = d.formats.write_format(id);
    if (format == nullptr || format->methods.empty()) continue;
    if (!methods.empty()) methods += "; ";
    // Gives text such as "x: a, b; y: c" for two formats x and y.
    methods += id + ": " + joined(format->methods);
  }

  impl.root = std::make_unique<CLI::App>(b.t("cli.about"), impl.cli_name);
  CLI::App& root = *impl.root;
  // The Impl lives on the heap, so this pointer stays valid when the Command is moved.
  root.formatter(std::make_shared<Layout>(impl_.get()));
  // CLI11's own help and version flags are removed, since ours are ordinary Decls with translated
  // texts that parse answers itself.
  root.set_help_flag();
  root.set_help_all_flag();
  root.set_version_flag();
  // Unknown words are collected instead of raising an exception, which lets parse name the first
  // one in its error.
  root.allow_extras();
  impl.top.app = &root;
  impl.top.about = root.get_description();
  impl.top.usage = impl.cli_name + " " + options + " <" + b.t("cli.v_command") + ">";

  Decl version = b.option_arg("version", "version", b.t("cli.opt_version"));
  version.short_name = 'V';
  impl.top.decls.push_back(std::move(version));

  const std::string path_tail = "<" + b.t("cli.v_path") + ">...";
  const std::string archive_tail = "<" + b.t("cli.v_archive") + ">";
  // Adds a level and returns a reference to it that lasts until the next call, so each command
  // below is completed before the next begins.
  auto subcommand = [&](std::string name, std::string_view about_key, std::string tail) -> Level& {
    Level level;
    level.name = std::move(name);
    level.about = b.t(about_key);
    level.usage = impl.cli_name + " " + level.name + " " + options + " " + tail;
    impl.subs.push_back(std::move(level));
    return impl.subs.back();
  };

  {
    Level& pack = subcommand("pack", "cli.cmd_pack", path_tail);
    pack.decls.push_back(b.sources_arg());
    pack.decls.push_back(b.out_arg());
    pack.decls.push_back(b.valued("profile", "profile", b.listed("cli.opt_profile", profile_names), "cli.v_id", Type::Text));
    pack.decls.push_back(b.valued("mode", "mode", b.listed("cli.opt_mode", modes), "cli.v_id", Type::Text));
    pack.decls.push_back(b.option_arg("hidden", "hidden", b.t("cli.opt_hidden")));
    pack.decls.push_back(b.valued("recovery", "recovery", b.listed("cli.opt_recovery", recovery), "cli.v_pct", Type::U8));
    pack.decls.push_back(b.volume_arg(volumes));
    pack.decls.push_back(b.parity_arg(parity));
    Decl exclude = b.valued("exclude", "exclude", b.t("cli.opt_exclude"), "cli.v_mask", Type::Text);
    // Turns the single value into one that may be given many times.
    exclude.takes = Takes::Repeat;
    pack.decls.push_back(std::move(exclude));
    pack.decls.push_back(b.option_arg("keep_junk", "keep-junk", b.t("cli.opt_keep_junk")));
    pack.decls.push_back(b.valued("format", "format", b.t("cli.opt_format") + ": " + joined(formats), "cli.v_format", Type::Text));
    // The braces make a list of one item, as the methods are already joined into a single text.
    pack.decls.push_back(b.valued("method", "method", b.listed("cli.opt_method", {methods}), "cli.v_id", Type::Text));
    pack.decls.push_back(b.overwrite_arg());
  }
  {
    Level& unpack = subcommand("unpack", "cli.cmd_unpack", archive_tail);
    unpack.decls.push_back(b.archive_arg());
    unpack.decls.push_back(b.out_arg());
    unpack.decls.push_back(b.overwrite_arg());
    unpack.decls.push_back(b.option_arg("flatten", "flatten", b.t("cli.opt_flatten")));
    unpack.decls.push_back(b.option_arg("no_smart", "no-smart", b.t("cli.opt_no_smart")));
    unpack.decls.push_back(b.repair_arg());
  }
  // These three commands take the same arguments and differ in name and description.
  for (const auto& [name, key] : {std::pair{"list", "cli.cmd_list"}, std::pair{"test", "cli.cmd_test"},
                                  std::pair{"info", "cli.cmd_info"}}) {
    Level& level = subcommand(name, key, archive_tail);
    level.decls.push_back(b.archive_arg());
    level.decls.push_back(b.repair_arg());
  }
  subcommand("repair", "cli.cmd_repair", archive_tail).decls.push_back(b.archive_arg());
  {
    Level& join = subcommand("join", "cli.cmd_join", archive_tail);
    join.decls.push_back(b.archive_arg());
    join.decls.push_back(b.out_arg());
    join.decls.push_back(b.overwrite_arg());
  }
  {
    Level& split = subcommand("split", "cli.cmd_split", archive_tail);
    split.decls.push_back(b.archive_arg());
    split.decls.push_back(b.volume_arg(volumes));
    // Applies to the volume option just added, so it must stay directly after that line.
    split.decls.back().required = true;
    split.decls.push_back(b.parity_arg(parity));
    split.decls.push_back(b.out_arg());
    split.decls.push_back(b.overwrite_arg());
  }
  subcommand("undo", "cli.cmd_undo", "");

  // The version option comes before the commands, the globals after them.
  declare(root, impl.top.decls.front());
  // No level is added from here on, so the addresses of the levels stay fixed. The loop must go by
  // reference for app and option to be stored in them.
  for (auto& level : impl.subs) {
    level.app = root.add_subcommand(level.name, level.about);
    level.app->set_help_flag();
    level.app->set_help_all_flag();
    level.app->allow_extras();
    // Added before the loop that declares, so a command's own arguments come first and the shared
    // ones follow.
    for (auto& decl : b.globals()) level.decls.push_back(std::move(decl));
    for (auto& decl : level.decls) declare(*level.app, decl);
  }
  for (auto& decl : b.globals()) {
    // Stored first and declared afterwards, so that the option pointer lands in the kept element
    // and not in the one moved from.
    impl.top.decls.push_back(std::move(decl));
    declare(root, impl.top.decls.back());
  }
}

// Defined here because destroying the unique_ptr needs the complete Impl.
Command::~Command() = default;
// Hands over the Impl without changing its address. The moved-from Command holds a null pointer
// and may only be destroyed or assigned to.
Command::Command(Command&&) noexcept = default;
Command& Command::operator=(Command&&) noexcept = default;

// An empty name means the root; a name that is no command gives nothing.
std::optional<std::string> Command::help(std::string_view command) const {
  if (command.empty()) return impl_->help_of(impl_->top);
  for (const auto& sub : impl_->subs) {
    if (sub.name == command) return impl_->help_of(sub);
  }
  return std::nullopt;
}

std::string Command::version() const {
  return impl_->cli_name + " " + std::string(core_format::spec::program_version()) + "\n";
}

// Answers in a fixed order: CLI11's own errors, help and version, unknown words, a missing
// command, bad values, and last a missing required argument. The first that applies is returned.
Parsed Command::parse(const std::vector<std::string>& args) {
  using Kind = ParseError::Kind;
  Impl& impl = *impl_;
  // A Command parses once: a second call gets a usage error whatever its arguments are.
  if (impl.parsed) return ParseError{Kind::Usage, {}};
  impl.parsed = true;

  // After the first "--" every word is a path, one that looks like an option included. The
  // parser's own end of options ends a command's positionals once they hold a value and hands
  // the rest to the level above, so the words after it are taken here instead.
  const auto end_of_options = std::find(args.begin(), args.end(), std::string_view("--"));
  // For "pack a -- -b" this holds "-b", and the parser below sees "pack a". Without a "--" it is
  // empty.
  const std::vector<std::string> trailing(end_of_options == args.end() ? args.end() : end_of_options + 1, args.end());
  // CLI11 takes its words from the back of the vector, so they are passed in reverse, starting
  // with the word just before the "--".
  std::vector<std::string> reversed(std::make_reverse_iterator(end_of_options), args.rend());
  try {
    impl.root->parse(reversed);
  } catch (const CLI::ParseError& error) {
    // Which argument the parser meant is not in its state: the line falls back to the plain
    // usage text, whatever the class.
    return ParseError{kind_of(error), {}};
  }

  const Level* chosen = nullptr;
  for (const auto& sub : impl.subs) {
    if (sub.app->parsed()) chosen = &sub;
  }
  // Null for an unknown id. The results below are used unchecked because help exists on every
  // level, version on the root, and each global on both.
  auto find = [](const Level& level, std::string_view id) -> const Decl* {
    for (const auto& decl : level.decls) {
      if (decl.id == id) return &decl;
    }
    return nullptr;
  };

  // Help and version first: they stop the program before anything is checked.
  if (chosen != nullptr && find(*chosen, "help")->option->count() > 0) {
    return ShowText{impl.help_of(*chosen)};
  }
  // Reached when the command itself was not asked for help: "--help pack" shows the root's text,
  // "pack --help" that of pack.
  if (find(impl.top, "help")->option->count() > 0) return ShowText{impl.help_of(impl.top)};
  if (find(impl.top, "version")->option->count() > 0) return ShowText{version()};

  // Words come as raw bytes, so they are decoded with replacement before they go into an error.
  auto unknown = [](const std::string& word) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
    return ParseError{Kind::Unknown, sys::utf8::decode_lossy({bytes, word.size()})};
  };
  // What the tree does not know.
  if (const auto extras = impl.root->remaining(true); !extras.empty()) return unknown(extras.front());
  // Checked after the leftovers, so a mistyped command is reported as an unknown word and not as a
  // missing command.
  if (chosen == nullptr) return ParseError{Kind::Missing, {}};
  // No command declares more than one positional, so the loop finds the one that takes the words
  // after "--". It stays null for undo.
  const Decl* takes_paths = nullptr;
  for (const auto& decl : chosen->decls) {
    if (decl.positional()) takes_paths = &decl;
  }
  if (!trailing.empty() && takes_paths == nullptr) return unknown(trailing.front());
  if (takes_paths != nullptr && takes_paths->takes == Takes::Positional && !trailing.empty()) {
    // An archive argument has room for one word in total. In "test a -- b" the room is 0 and b is
    // refused; in "test -- a b" it is 1 and again b is refused.
    const std::size_t room = takes_paths->option->count() == 0 ? 1 : 0;
    if (trailing.size() > room) return unknown(trailing[room]);
  }

  Matches matches;
  matches.command_ = chosen->name;
  for (const auto& decl : chosen->decls) {
    std::vector<std::string> values = decl.option->results();
    std::size_t count = decl.option->count();
    // Compared by address, which works because both refer to the same element of the command's
    // list.
    if (&decl == takes_paths) {
      values.insert(values.end(), trailing.begin(), trailing.end());
      count += trailing.size();
    }
    if (decl.global) {
      const Decl* before = find(impl.top, decl.id);
      const auto& earlier = before->option->results();
      // What stood before the command word goes in front, which keeps the values in the order they
      // were typed.
      values.insert(values.begin(), earlier.begin(), earlier.end());
      // Adding both counts is what catches a repeat across levels: "--json pack --json" counts 2
      // and is refused below.
      count += before->option->count();
    }
    // Arguments that were not given leave no entry in the matches.
    if (count == 0) continue;
    if (count > 1 && decl.takes != Takes::Repeat && decl.takes != Takes::Positionals) {
      return ParseError{Kind::Usage, decl.shown()};
    }
    if (decl.takes == Takes::Flag) {
      matches.flags_.insert(decl.id);
      continue;
    }
    for (const auto& value : values) {
      if (decl.type == Type::Text && !sys::utf8::is_valid(value)) return ParseError{Kind::Usage, decl.shown()};
      // Zero stands for no numeric check and is what Text and Path get.
      const std::uint64_t max = decl.type == Type::U8    ? std::numeric_limits<std::uint8_t>::max()
                                : decl.type == Type::U32 ? std::numeric_limits<std::uint32_t>::max()
                                                         : 0;
      // For example "--recovery 256" is over the U8 limit of 255 and returns the option's name
      // along with the offending text.
      if (max != 0 && !number_in(value, max)) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
        return ParseError{Kind::Value, "--" + decl.long_name, sys::utf8::decode_lossy({bytes, value.size()})};
      }
    }
    matches.values_[decl.id] = std::move(values);
  }
  for (const auto& decl : chosen->decls) {
    // Reports the first gap in declaration order: split with no arguments names the archive before
    // the volume.
    if (decl.required && !matches.has(decl.id)) return ParseError{Kind::Missing, decl.shown()};
  }
  return matches;
}

// Loads the user's saved profiles so that their names can appear in the help of pack.
Command command(const registry::Registry& registry) {
  return Command(registry, core_ops::UserProfiles::load(core_ops::UserProfiles::path(registry), registry));
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> Matches::value(std::string_view id) const {
  const auto found = values_.find(id);
  // An id that was not given and one without values look the same to the caller.
  if (found == values_.end() || found->second.empty()) return std::nullopt;
  return found->second.front();
}

// Returns a copy in the order typed; an id that was not given yields an empty list.
std::vector<std::string> Matches::values(std::string_view id) const {
  const auto found = values_.find(id);
  return found == values_.end() ? std::vector<std::string>{} : found->second;
}

std::optional<std::uint64_t> Matches::number(std::string_view id) const {
  const auto text = value(id);
  if (!text) return std::nullopt;
  // Takes the full 64-bit range, as parse has already held U8 and U32 values to their limits. A
  // text that is not all digits gives nothing.
  return number_in(*text, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace cli
