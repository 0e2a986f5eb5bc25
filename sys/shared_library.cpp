#include "sys/shared_library.hpp"

#include <dlfcn.h>

namespace sys {

std::optional<SharedLibrary> SharedLibrary::open(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) return std::nullopt;
  return SharedLibrary(handle);
}

SharedLibrary::~SharedLibrary() {
  // With RTLD_NODELETE this only drops the handle: the library stays mapped.
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* SharedLibrary::address(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace sys
