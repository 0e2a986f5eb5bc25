/*
 * Builds the specification of one run from the command line. build_spec() starts from a profile,
 * lays the given options over it, and settles the password last through password_of_request(),
 * which reads the finished fields. That function tries a password file, an explicit prompt, the
 * saved passwords and finally a prompt if one is needed. A null SharedPassword means that no
 * password was obtained, which is not an error; errors are texts ready to show.
 */
#include "cli/request.hpp"

#include "cli/prompt.hpp"
#include "cli/term.hpp"
#include "core-keys/config.hpp"
#include "core-keys/keys.hpp"
#include "core-ops/open.hpp"
#include "core-ops/profiles.hpp"
#include "sys/unique_fd.hpp"
#include "sys/utf8.hpp"
#include "sys/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

using core_ops::Op;

std::string value_error(const Ui& ui, std::string_view option, std::string_view value) {
  return ui.r("cli.err_value", {{"option", option}, {"value", value}});
}

// An unknown name gives no value, which build_spec() reports as an error for --overwrite.
std::optional<core_fs::OnCollision> collision_named(std::string_view name) {
  using core_fs::OnCollision;
  if (name == "ask") return OnCollision::Ask;
  if (name == "skip") return OnCollision::Skip;
  if (name == "rename") return OnCollision::Rename;
  if (name == "newer") return OnCollision::Newer;
  return std::nullopt;
}

SharedPassword share(core_crypto::Password password) {
  return std::make_shared<const core_crypto::Password>(std::move(password));
}

// A password file is one short line; anything longer is not one, and a device such as /dev/zero
// would otherwise be read without end.
constexpr std::size_t kPasswordFileMax = 64 * 1024;

// The whole file into memory that is wiped when dropped; false when it cannot be opened or read,
// or holds more than kPasswordFileMax bytes. Any kind of file will do (a pipe from a shell's
// process substitution is a usual one), unlike the settings files.
bool read_secret_file(const std::filesystem::path& path, core_crypto::SecretText& into) {
  // O_NOCTTY keeps a terminal device given as the path from becoming the controlling terminal, and
  // O_CLOEXEC keeps the descriptor out of programs started later.
  const sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return false;
  const auto read = sys::read_limited(fd.get(), kPasswordFileMax, [&](std::string_view piece) {
    // Copied straight into the wiped buffer. A failed read may leave some bytes in it, so the
    // caller must not use it after false.
    for (const char c : piece) into.push_back(c);
  });
  return read.has_value();
}

std::string keys_warning(const core_keys::KeysError& error) {
  using Kind = core_keys::KeysError::Kind;
  // There is no default, so a compiler can point out a kind that is missing here; the return after
  // the switch covers values outside the enumeration.
  switch (error.kind()) {
    case Kind::Unavailable: return "keys.err_unavailable";
    case Kind::Locked:
    case Kind::NoMaster: return "keys.err_locked";
    case Kind::WrongMaster: return "keys.err_wrong_master";
    case Kind::File:
    case Kind::OsStore:
    case Kind::Crypto: return "keys.err_failed";
  }
  return "keys.err_failed";
}

// The order of the sources is the rule: a password file wins over --ask-password style prompting,
// and both win over saved passwords. Those first two also apply to operations that are otherwise
// not asked, such as Undo.
sys::Result<SharedPassword, std::string> password_of_request(const Ui& ui, Op op, const Matches& matches,
                                                            const core_ops::OpSpec& spec) {
  if (const auto file = matches.value("password_file")) return password_from_file(ui.registry(), *file);
  if (matches.flag("ask_password")) {
    // Only Create asks twice: a typing error there would lock the new archive with an unknown
    // password.
    auto entered = prompt_password(ui, op == Op::Create);
    if (!entered) return sys::fail(std::move(entered.error()));
    return share(std::move(*entered));
  }
  const bool tty = term::stdin_is_tty();
  const std::optional<std::filesystem::path> first =
      spec.what.sources.empty() ? std::nullopt : std::optional(spec.what.sources.front());
  if (op != Op::Create && op != Op::Undo && matches.flag("use_saved")) {
    // A null result is not final: control goes on to the prompt below when there is a terminal.
    if (auto saved = saved_password(ui, first, tty)) return saved;
  }
  // Without a terminal nobody can answer, so the run goes on with no password instead of waiting.
  if (!tty || op == Op::Undo || op == Op::Join || op == Op::Split) return SharedPassword{};
  bool ask = false;
  bool repeat = false;
  if (op == Op::Create) {
    ask = spec.protect.hidden || spec.protect.password_required;
    repeat = true;
  } else {
    // Only the first source is examined, and the user is not asked when it needs no password.
    ask = first && core_ops::open::needs_password(*first, ui.registry());
  }
  if (!ask) return SharedPassword{};
  auto entered = prompt_password(ui, repeat);
  if (!entered) return sys::fail(std::move(entered.error()));
  return share(std::move(*entered));
}

}  // namespace

sys::Result<SharedPassword, std::string> password_from_file(const registry::Registry& registry,
                                                            const std::filesystem::path& path) {
  core_crypto::SecretText bytes;
  // The read must succeed before the bytes are checked; both failures give the same message.
  if (!read_secret_file(path, bytes) || !sys::utf8::is_valid(bytes.view())) {
    return sys::fail(registry.messages().render("cli.password_file", {{"path", registry::display_path(path)}}));
  }
  std::string_view line = bytes.view();
  // Without a line break find() gives npos and the whole text is kept. For "abc\r\nxyz" this
  // leaves "abc\r", and the loop below makes it "abc". The view points into bytes, which must live
  // until password_of() returns.
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto password = password_of(registry, line);
  if (!password) return sys::fail(std::move(password.error()));
  return share(std::move(*password));
}

SharedPassword saved_password(const Ui& ui, const std::optional<std::filesystem::path>& archive, bool stdin_tty) {
  const auto& registry = ui.registry();
  // Silent return: with no archive, or one that needs no password, there is nothing to look up or
  // warn about.
  if (!archive || !core_ops::open::needs_password(*archive, registry)) return {};
  std::optional<std::string> id;
  // Saved passwords are looked up by the hex form of the archive's id; without an id the lookup is
  // skipped and the warning below is given.
  if (const auto bytes = core_ops::open::archive_id(*archive, registry)) id = core_keys::hex_id(*bytes);

  auto keys = core_keys::Keys::open(core_keys::config_of(registry));
  const auto view = keys.view();
  if (id && view.has(*id)) {
    // The master password is asked only when this archive has a saved entry and someone can
    // answer. A failure here only warns, and get() below decides the outcome.
    if (stdin_tty && view.locked) {
      auto master = term::read_secret(ui.t("cli.master_password"), ui.err());
      if (!master) {
        ui.warn(master.error());
      } else if (auto password = core_crypto::Password::create(master->view())) {
        if (auto unlocked = keys.unlock(*password); !unlocked) ui.warn(ui.t(keys_warning(unlocked.error())));
      }
    }
    // Two checks: the call succeeded, and it really holds a password.
    if (auto got = keys.get(*id); got && *got) return share(std::move(**got));
  }
  ui.warn(ui.t("cli.saved_none"));
  return {};
}

SpecResult build_spec(const Ui& ui, Op op, const Matches& matches) {
  const auto& registry = ui.registry();
  const auto profile = matches.value("profile");
  const auto user = core_ops::UserProfiles::load(core_ops::UserProfiles::path(registry), registry);
  // The profile gives the starting values; each option below changes a field only when it was
  // given.
  auto start = core_ops::OpSpec::from_any_profile(op, registry, user, profile);
  if (!start) return sys::fail(value_error(ui, "--profile", profile.value_or("")));
  core_ops::OpSpec spec = std::move(*start);

  if (matches.has("sources")) {
    // Given sources replace those of the profile and are not added to them.
    spec.what.sources.clear();
    for (const auto& source : matches.values("sources")) spec.what.sources.emplace_back(source);
  }
  // Comes after "sources", so a named archive becomes the only source.
  if (const auto archive = matches.value("archive")) spec.what.sources = {std::filesystem::path(*archive)};
  if (const auto out = matches.value("out")) spec.deliver.target = std::filesystem::path(*out);
  if (matches.has("exclude")) spec.what.exclude = matches.values("exclude");
  // Flags work in one direction: giving one sets the field, leaving it out keeps the profile's
  // value.
  if (matches.flag("keep_junk")) spec.what.skip_junk = false;
  if (const auto mode = matches.value("mode")) spec.how.mode = *mode;
  if (const auto format = matches.value("format")) spec.how.format = *format;
  if (const auto method = matches.value("method")) spec.how.method = *method;
  if (matches.flag("hidden")) spec.protect.hidden = true;
  if (const auto pct = matches.number("recovery")) {
    spec.protect.recovery_pct = static_cast<std::uint8_t>(*pct);
    // Records that the number was given on the command line and did not come from the profile.
    spec.protect.recovery_explicit = true;
  }
  if (matches.flag("repair")) spec.protect.repair_first = true;
  if (const auto parity = matches.number("parity")) {
    spec.deliver.parity = static_cast<std::uint32_t>(*parity);
    spec.deliver.parity_explicit = true;
  }
  if (const auto volume = matches.value("volume")) {
    auto parsed = core_ops::VolumeChoice::parse(*volume, registry);
    if (!parsed) return sys::fail(value_error(ui, "--volume", *volume));
    spec.deliver.volume = std::move(*parsed);
  }
  if (const auto overwrite = matches.value("overwrite")) {
    const auto policy = collision_named(*overwrite);
    if (!policy) return sys::fail(value_error(ui, "--overwrite", *overwrite));
    spec.deliver.overwrite = *policy;
  }
  if (matches.flag("flatten")) spec.deliver.flatten = true;
  if (matches.flag("no_smart")) spec.deliver.smart = false;

  // Must stay after the options: the choice to ask reads the sources and the hidden flag set
  // above, and a bad option value is reported before anyone is asked for a password.
  auto password = password_of_request(ui, op, matches, spec);
  if (!password) return sys::fail(std::move(password.error()));
  spec.protect.password = std::move(*password);
  return spec;
}

}  // namespace cli
