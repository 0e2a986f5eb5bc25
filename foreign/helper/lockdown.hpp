#pragma once

// Confinement of the helper after its request is read: afterwards it can open no file, create
// no descriptor and reach no other process or network endpoint, while descriptors 0 to 2 keep
// working.

#include <string>

#include "sys/result.hpp"

namespace foreign::helper {

// No new privileges, not dumpable, a rule-less Landlock ruleset where the kernel has one, an
// open-descriptor limit of 3, and a system-call allow-list whose default fails the call. The
// error text is "{call}: {system error}".
sys::Result<void, std::string> lock_down();

}  // namespace foreign::helper
