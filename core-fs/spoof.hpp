#pragma once

// ICU's spoof checker, the one part of ICU's i18n library the programs call. That library is
// large (thousands of relocations at every start) and only an extraction's name checks need it,
// so the programs do not link it: it is loaded the first time a checker is made, and stays
// loaded.

#include <unicode/uspoof.h>

namespace core_fs::spoof {

// The entry points the name checks call, looked up by name in the loaded library.
struct Library {
  decltype(&uspoof_open) open = nullptr;
  decltype(&uspoof_close) close = nullptr;
  decltype(&uspoof_setChecks) set_checks = nullptr;
  decltype(&uspoof_setRestrictionLevel) set_restriction_level = nullptr;
  decltype(&uspoof_getSkeletonUTF8) skeleton_utf8 = nullptr;
  decltype(&uspoof_openCheckResult) open_check_result = nullptr;
  decltype(&uspoof_closeCheckResult) close_check_result = nullptr;
  decltype(&uspoof_check2UTF8) check2_utf8 = nullptr;
  decltype(&uspoof_getCheckResultRestrictionLevel) check_result_restriction_level = nullptr;
};

// The library, loaded on the first call (any thread); nullptr when the system lacks it or one of
// its entry points. Never unloaded, so the pointer stays good for the life of the process.
[[nodiscard]] const Library* library();

}  // namespace core_fs::spoof
