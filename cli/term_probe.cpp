// A small program for the terminal tests: it asks one question of the command line at its
// terminal and prints what it understood on standard output.
//
//   term-probe password | password2 | confirm | collision | cancel-collision

#include "cli/events.hpp"
#include "cli/prompt.hpp"
#include "cli/term.hpp"
#include "cli/ui.hpp"
#include "registry/registry.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

void say(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string answer(const core_ops::CollisionAnswer& a) {
  return "all=" + std::to_string(a.apply_to_all ? 1 : 0) + " choice=" + std::to_string(static_cast<int>(a.choice));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  const std::string_view mode = argv[1];
  auto registry = registry::Registry::fixed();
  registry.localize("en");
  const cli::Ui ui(registry, false);

  if (mode == "password" || mode == "password2") {
    const auto password = cli::prompt_password(ui, mode == "password2");
    say(password ? "password bytes=" + std::to_string(password->size()) : "error: " + password.error());
  } else if (mode == "confirm") {
    say(cli::confirm(ui) ? "yes" : "no");
  } else if (mode == "collision" || mode == "cancel-collision") {
    const core_ops::CancelToken token;
    if (mode == "cancel-collision") cli::term::install_cancel(token);
    cli::CliEvents events(ui, std::chrono::milliseconds(250), cli::term::stderr_is_tty());
    const auto a = events.ask_collision("dir/a.txt", false);
    say(answer(a) + " cancelled=" + std::to_string(token.is_cancelled() ? 1 : 0));
  } else {
    return 64;
  }
  return 0;
}
