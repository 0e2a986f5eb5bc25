#include "core-fs/spoof.hpp"

#include "sys/shared_library.hpp"

#include <unicode/uvernum.h>

#include <memory>

namespace core_fs::spoof {
namespace {

// ICU's headers rename every entry point after the version they belong to (uspoof_open is
// uspoof_open_72): the library is asked for the names the headers give.
#define KX_ICU_NAME_TEXT(name) #name
#define KX_ICU_NAME(name) KX_ICU_NAME_TEXT(name)

// The soname of the i18n library of the ICU the program was built with.
constexpr const char* kLibrary = "libicui18n.so." U_ICU_VERSION_SHORT;

std::unique_ptr<const Library> load() {
  const auto lib = sys::SharedLibrary::open(kLibrary);
  if (!lib) return nullptr;
  auto library = std::make_unique<Library>();
  const bool bound = lib->bind(KX_ICU_NAME(uspoof_open), library->open) &&
                     lib->bind(KX_ICU_NAME(uspoof_close), library->close) &&
                     lib->bind(KX_ICU_NAME(uspoof_setChecks), library->set_checks) &&
                     lib->bind(KX_ICU_NAME(uspoof_setRestrictionLevel), library->set_restriction_level) &&
                     lib->bind(KX_ICU_NAME(uspoof_getSkeletonUTF8), library->skeleton_utf8) &&
                     lib->bind(KX_ICU_NAME(uspoof_openCheckResult), library->open_check_result) &&
                     lib->bind(KX_ICU_NAME(uspoof_closeCheckResult), library->close_check_result) &&
                     lib->bind(KX_ICU_NAME(uspoof_check2UTF8), library->check2_utf8) &&
                     lib->bind(KX_ICU_NAME(uspoof_getCheckResultRestrictionLevel),
                               library->check_result_restriction_level);
  if (!bound) return nullptr;
  return library;
}

#undef KX_ICU_NAME
#undef KX_ICU_NAME_TEXT

}  // namespace

const Library* library() {
  // Loaded once, then only read: the loader's own table of the library, in effect.
  static const std::unique_ptr<const Library> loaded = load();
  return loaded.get();
}

}  // namespace core_fs::spoof
