#pragma once
// File paths from an open-documents event: the system hands over a list of descriptors, each of
// which may carry a file address. Reading a descriptor goes through an accessor, so the walk is
// the same for the macOS Apple-event descriptors and for the fakes of the tests.

#include <optional>
#include <span>
#include <string>

namespace app::open_with {

// Reads the descriptors of an open-documents event. Objects are the platform's references
// (descriptors and file addresses), opaque here.
class DescriptorAccessor {
 public:
  using Object = const void*;

  virtual ~DescriptorAccessor() = default;
  // The descriptor's file address (its "fileURLValue"); nullptr when it has none.
  [[nodiscard]] virtual Object file_url(Object descriptor) const = 0;
  // The address's path; none when it has none.
  [[nodiscard]] virtual std::optional<std::string> url_path(Object url) const = 0;
};

// Takes descriptors from the front of `remaining` until one yields a path, skipping those without
// a file address or whose address has no path; none when the list is exhausted.
[[nodiscard]] std::optional<std::string> next_file_path(std::span<const DescriptorAccessor::Object>& remaining,
                                                        const DescriptorAccessor& accessor);

#ifdef __APPLE__
// The Apple-event descriptors (NSAppleEventDescriptor) and file addresses (NSURL), read through
// the object runtime.
class AppleEventAccessor final : public DescriptorAccessor {
 public:
  [[nodiscard]] Object file_url(Object descriptor) const override;
  [[nodiscard]] std::optional<std::string> url_path(Object url) const override;
};
#endif

}  // namespace app::open_with
