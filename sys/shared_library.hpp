#pragma once

// A system library loaded when first needed rather than linked: every library a program links
// is mapped and relocated at each start, whether the run calls it or not.

#include <optional>

namespace sys {

class SharedLibrary {
 public:
  // The library by its soname; none when the system lacks it. It stays loaded for the rest of
  // the process even after this handle is gone (libraries that register types or threads, such
  // as GLib, cannot be unloaded safely).
  static std::optional<SharedLibrary> open(const char* soname);

  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  SharedLibrary& operator=(SharedLibrary&&) = delete;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // Sets `slot` to the entry point `name` (searched in the library and in those it depends
  // on); false, and `slot` null, when there is none.
  template <class Fn>
  bool bind(const char* name, Fn& slot) const {
    slot = reinterpret_cast<Fn>(address(name));
    return slot != nullptr;
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  [[nodiscard]] void* address(const char* name) const;

  void* handle_;
};

}  // namespace sys
