#pragma once

// A stable copy of the interface language's messages. A log renders every text through its own
// copy, so switching the language later does not change an operation already running, and
// threads without the registry can still render.

#include "registry/messages.hpp"

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace core_log {

using registry::messages::Arg;

// The arguments of one message, borrowed for the length of a call.
class Args {
 public:
  Args() = default;
  Args(std::initializer_list<Arg> list) : args_(list.begin(), list.size()) {}
  Args(std::span<const Arg> args) : args_(args) {}

  [[nodiscard]] std::span<const Arg> span() const { return args_; }

 private:
  std::span<const Arg> args_;
};

class Catalog {
 public:
  // The messages are immutable; holding them is holding a snapshot.
  explicit Catalog(registry::Messages messages) : messages_(std::move(messages)) {}

  // The key itself when the table lacks it; otherwise "{product}" and then each argument.
  [[nodiscard]] std::string render(std::string_view key, Args args) const {
    return messages_.render(key, args.span());
  }
  [[nodiscard]] std::string text(std::string_view key) const { return render(key, {}); }

  [[nodiscard]] const registry::Messages& messages() const { return messages_; }

 private:
  registry::Messages messages_;
};

}  // namespace core_log
