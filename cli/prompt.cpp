/*
 * Reads secrets and single keys through term, with the prompts going to the error stream. Entered
 * bytes become a Password only in password_of(), where empty and refused input turn into message
 * texts.
 */
#include "cli/prompt.hpp"

#include "cli/term.hpp"
#include "core-ops/error.hpp"
#include "registry/text.hpp"

namespace cli {

namespace {

// A blank stands in when the text is empty, as front() needs at least one character.
std::string first_character(std::string_view text) {
  const auto chars = registry::text::characters(text);
  return chars.empty() ? std::string(" ") : std::string(chars.front().bytes);
}

}  // namespace

PasswordResult password_of(const registry::Registry& registry, std::string_view bytes) {
  if (bytes.empty()) return sys::fail(registry.messages().text("cli.password_empty"));
  auto password = core_crypto::Password::create(bytes);
  if (!password) return sys::fail(registry.messages().text(core_ops::crypto_msg_id(password.error())));
  return std::move(*password);
}

PasswordResult prompt_password(const Ui& ui, bool repeat) {
  auto first = term::read_secret(ui.t("cli.password"), ui.err());
  if (!first) return sys::fail(first.error());
  if (repeat) {
    const auto second = term::read_secret(ui.t("cli.password_repeat"), ui.err());
    if (!second) return sys::fail(second.error());
    if (second->view() != first->view()) return sys::fail(ui.t("cli.password_mismatch"));
  }
  // Emptiness is checked last: two empty entries match each other and are then refused here.
  return password_of(ui.registry(), first->view());
}

bool confirm(const Ui& ui) {
  const std::string yes = ui.t("cli.keys_yes");
  const std::string prompt =
      ui.r("cli.confirm", {{"yes", first_character(yes)}, {"no", first_character(ui.t("cli.keys_no"))}});
  const auto key = term::read_key(prompt, ui.err());
  // A key that cannot be read counts as no.
  if (!key) return false;
  // Each character of the text is accepted, though the prompt shows only the first.
  for (const auto& c : registry::text::characters(yes)) {
    if (c.code == *key) return true;
  }
  return false;
}

}  // namespace cli
