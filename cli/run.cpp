#include "cli/run.hpp"

#include "cli/command.hpp"
#include "cli/events.hpp"
#include "cli/json_out.hpp"
#include "cli/prompt.hpp"
#include "cli/request.hpp"
#include "cli/result.hpp"
#include "cli/term.hpp"
#include "sys/visible.hpp"
#include "core-format/constants.hpp"
#include "core-ops/env.hpp"
#include "core-ops/plan.hpp"
#include "embedded/defaults.hpp"
#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"
#include "foreign/adapter.hpp"
#include "registry/user_settings.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace cli {

namespace {

using core_ops::Op;

constexpr std::array<std::pair<std::string_view, Op>, 9> kOps{{
    {"pack", Op::Create},
    {"unpack", Op::Extract},
    {"list", Op::List},
    {"test", Op::Test},
    {"repair", Op::Repair},
    {"info", Op::Info},
    {"undo", Op::Undo},
    {"join", Op::Join},
    {"split", Op::Split},
}};

std::optional<Op> op_of(std::string_view command) {
  for (const auto& [name, op] : kOps) {
    if (name == command) return op;
  }
  return std::nullopt;
}

void localize(registry::Registry& registry, const registry::EnvLookup& env) {
  registry.localize(registry.system_language(env));
}

// Which operations a password typed after a failed plan can help.
bool reads_archive(Op op) {
  return op == Op::Extract || op == Op::List || op == Op::Test || op == Op::Repair || op == Op::Info;
}

// Refusals for the want of a password none was given for.
bool wants_password(std::string_view msg_id) {
  return msg_id == "error.password_needed" || msg_id == "error.unknown_or_hidden" ||
         msg_id == "error.foreign_needs_password" || msg_id == "ops.password_required" ||
         msg_id == "ops.hidden_needs_password";
}

std::uint8_t plan_failed(const Ui& ui, const std::vector<core_ops::SpecIssue>& issues, bool password_given) {
  const std::uint8_t code = plan_exit(issues, ui.registry());
  if (ui.json()) {
    (void)ui.out().write(json_out::line(json_out::plan_failed(code, issues)));
    (void)ui.out().flush();
  } else {
    for (const auto& issue : issues) ui.line_err(issue.notice.text);
    const bool wanted = std::any_of(issues.begin(), issues.end(), [](const core_ops::SpecIssue& issue) {
      return issue.level == core_ops::plan::IssueLevel::Block && wants_password(issue.notice.msg_id);
    });
    // How to give one here, after the refusal.
    if (wanted && !password_given) ui.line_err(ui.t("cli.password_how"));
  }
  return code;
}

// A table error as one line: its excerpt of the faulty text (the lines drawn with "|" and the
// caret) is left out, the lines around it are joined.
std::string one_line(std::string_view text) {
  std::string joined;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto bar = line.find('|');
    const bool excerpt =
        bar != std::string_view::npos && line.substr(0, bar).find_first_not_of("0123456789 ") == std::string_view::npos;
    if (excerpt || line.find_first_not_of(' ') == std::string_view::npos) continue;
    if (!joined.empty()) joined += ": ";
    joined += line;
  }
  return joined;
}

}  // namespace

registry::LoadInput embedded_texts() {
  registry::LoadInput texts;
  texts.format = registry::embedded::format();
  texts.defaults = registry::embedded::defaults();
  texts.messages_uk = registry::embedded::messages_uk();
  return texts;
}

std::uint8_t run(const RunInput& input) {
  Stream& out = input.out != nullptr ? *input.out : standard_output();
  Stream& err = input.err != nullptr ? *input.err : standard_error();
  auto line_err = [&err](std::string_view text) {
    std::string line = sys::visible(text);
    line += '\n';
    (void)err.write(line);
  };

  // The built-in tables alone, in the system's language.
  auto base = registry::Registry::load_from(std::nullopt, input.texts);
  if (!base) {
    line_err(one_line(base.error().display()));
    return 1;
  }
  localize(*base, input.env);
  const auto& base_codes = base->defaults().cli.exit;

  // The command line, with help texts from the built-in settings.
  Command tree = command(*base);
  auto parsed = tree.parse(input.args);
  if (const auto* show = std::get_if<ShowText>(&parsed)) {
    (void)out.write(show->text);
    (void)out.flush();
    return base_codes.ok;
  }
  if (const auto* error = std::get_if<ParseError>(&parsed)) {
    const Ui plain(*base, false, out, err);
    line_err(usage_error(plain, *error));
    return base_codes.usage;
  }
  const Matches& matches = std::get<Matches>(parsed);

  // The user's settings.
  std::optional<std::filesystem::path> settings;
  if (const auto given = matches.value("settings")) {
    settings = std::filesystem::path(*given);
    // The file in the configuration folder may be absent; a file named on the command line
    // must be there, or the user's choices would be dropped in silence.
    if (::access(settings->c_str(), F_OK) != 0) {
      const std::string reason = std::generic_category().message(errno);
      line_err(base->messages().text("error.settings_invalid"));
      line_err(registry::RegistryError::io(registry::display_path(*settings), reason).shown(base->messages()));
      return base_codes.usage;
    }
  } else {
    settings = base->dir_with(registry::DirKind::Config, base->defaults().cli.settings_name, input.env);
  }
  // Without a settings file the registry above stands: the tables are not read again.
  auto loaded = registry::load_if_settings(settings, input.texts);
  if (!loaded) {
    line_err(base->messages().text("error.settings_invalid"));
    line_err(one_line(loaded.error().shown(base->messages())));
    return base_codes.usage;
  }
  if (*loaded) localize(**loaded, input.env);
  const bool json = matches.flag("json");
  const bool yes = matches.flag("yes");
  const Ui ui(*loaded ? std::move(**loaded) : *base, json, out, err);
  const auto& registry = ui.registry();
  const auto& codes = registry.defaults().cli.exit;

  // The request.
  const auto op = op_of(matches.command());
  if (!op) return codes.usage;
  auto built = build_spec(ui, *op, matches);
  if (!built) return fail(json, ui, built.error());
  core_ops::OpSpec spec = std::move(*built);

  // The environment, with foreign formats when the helper's client can be made.
  auto env = core_ops::Env::create(registry, core_format::spec::program_version());
  if (auto adapter = foreign::ForeignAdapter::beside_current_exe(registry, input.env("TZ"))) {
    env = core_ops::Env::with_foreign(std::move(env),
                                      std::make_shared<const foreign::ForeignAdapter>(std::move(*adapter)));
  }

  // From here on the first interrupt cancels: planning may already unlock an archive, which
  // can take long (the questions above still end the program at once).
  const core_ops::CancelToken cancel;
  term::install_cancel(cancel);
  const bool tty = term::stderr_is_tty();
  CliEvents events(ui, std::chrono::milliseconds(static_cast<std::int64_t>(registry.defaults().cli.progress_ms)), tty);
  const auto cancelled = [&] {
    events.clear_line();
    if (json) {
      (void)out.write(json_out::line(json_out::plan_failed(codes.cancelled, {})));
      (void)out.flush();
    }
    return codes.cancelled;
  };

  // Planning, and once more with a password typed at the terminal when the first plan
  // failed for the want of one.
  auto planned = core_ops::plan::plan(spec, env, events, cancel);
  if (!planned && cancel.is_cancelled()) return cancelled();
  if (!planned) {
    const auto* fatal = first_fatal(planned.error());
    if (fatal != nullptr && fatal->kind == core_ops::FailKind::WrongPassword && reads_archive(*op) &&
        !spec.protect.password && term::stdin_is_tty()) {
      auto entered = prompt_password(ui, false);
      if (!entered) return fail(json, ui, entered.error());
      spec.protect.password = std::make_shared<const core_crypto::Password>(std::move(*entered));
      planned = core_ops::plan::plan(spec, env, events, cancel);
      if (!planned && cancel.is_cancelled()) return cancelled();
    }
  }
  events.clear_line();
  if (!planned) return plan_failed(ui, planned.error(), spec.protect.password != nullptr);
  core_ops::Plan plan = std::move(*planned);

  // What planning found, and the confirmation it may need.
  for (const auto& issue : plan.issues) ui.warn(issue.notice.text);
  if (plan.needs_confirmation() && (yes || (!json && confirm(ui)))) plan.confirm();
  plan.answers_all = yes;
  // An interrupt during the question (the first only sets the flag) ends the program before
  // anything is done; a second one ends it at once.
  if (cancel.is_cancelled()) return cancelled();

  // The run.
  const core_ops::Report report = core_ops::plan::run(std::move(plan), events, cancel);

  // The result.
  events.clear_line();
  const std::uint8_t code = exit_of(registry, report);
  // A result cut short on its way out (a full disk, a closed pipe) is no success: the caller did
  // not get it. A run that failed keeps its own, more telling code.
  const auto unwritten = [&] {
    ui.line_err(ui.t("cli.output_failed"));
    return code == codes.ok || code == codes.partial ? codes.failed : code;
  };
  if (json) {
    const bool written = json_out::write_run_finished(out, code, report);
    if (!out.flush() || !written) return unwritten();
    return code;
  }
  const bool written = print_result(ui, report);
  if (const auto* failed = std::get_if<core_ops::status::Failed>(&report.status)) {
    ui.line_err(failed->notice.text);
    if (!spec.protect.password && wants_password(failed->notice.msg_id)) ui.line_err(ui.t("cli.password_how"));
  }
  if (!report.ok() && report.log_path()) {
    ui.line_err(ui.r("cli.log", {{"path", registry::display_path(*report.log_path())}}));
  }
  return written ? code : unwritten();
}

}  // namespace cli
