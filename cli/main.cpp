// The command-line program: the arguments as the system gave them, one run, its exit code.

#include "cli/run.hpp"

#include <csignal>

int main(int argc, char** argv) {
  // A closed pipe is a failed write to report, not a reason to die silently.
  std::signal(SIGPIPE, SIG_IGN);
  cli::RunInput input;
  for (int i = 1; i < argc; ++i) input.args.emplace_back(argv[i]);
  input.env = registry::process_env();
  input.texts = cli::embedded_texts();
  return cli::run(input);
}
