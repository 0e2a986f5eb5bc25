#pragma once
// File paths from an open-documents event and from a Services call: the system hands over a list
// of descriptors or pasteboard items, each of which may carry a file address. Reading them goes through an accessor, so the walk is
// the same for the macOS objects and for the fakes of the tests.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#ifdef __APPLE__
#include "registry/registry.hpp"
#endif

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

// Reads the items of a pasteboard handed to a Services call: each item's file address as text,
// the address's file path. Objects are the platform's references, opaque here.
class PasteboardAccessor {
 public:
  using Object = const void*;

  virtual ~PasteboardAccessor() = default;
  // The pasteboard's items, in order ("pasteboardItems").
  [[nodiscard]] virtual std::vector<Object> items(Object pasteboard) const = 0;
  // The item's text of the file-address type; none when it has none.
  [[nodiscard]] virtual std::optional<std::string> file_url_text(Object item) const = 0;
  // The path of the file address that text names; none when it names none.
  [[nodiscard]] virtual std::optional<std::string> url_text_path(const std::string& text) const = 0;
};

// The file paths a Services pasteboard carries, in item order; items without a usable file
// address are left out, and an absent pasteboard carries none.
[[nodiscard]] std::vector<std::filesystem::path> pasteboard_paths(PasteboardAccessor::Object pasteboard,
                                                                  const PasteboardAccessor& accessor);

#ifdef __APPLE__
// The Apple-event descriptors (NSAppleEventDescriptor) and file addresses (NSURL), read through
// the object runtime.
class AppleEventAccessor final : public DescriptorAccessor {
 public:
  [[nodiscard]] Object file_url(Object descriptor) const override;
  [[nodiscard]] std::optional<std::string> url_path(Object url) const override;
};

// The Services pasteboard (NSPasteboard, its items and addresses), read through the object runtime.
class NSPasteboardAccessor final : public PasteboardAccessor {
 public:
  [[nodiscard]] std::vector<Object> items(Object pasteboard) const override;
  [[nodiscard]] std::optional<std::string> file_url_text(Object item) const override;
  [[nodiscard]] std::optional<std::string> url_text_path(const std::string& text) const override;
};

// Declares the Services provider ("KestrixServices", its compress and extract messages named by
// `[menu].macos_compress` and `[menu].macos_extract`) and, once the application is about to
// finish launching, installs the open-documents handler and the provider. Once per process.
void install(const registry::Registry& registry);
#endif

}  // namespace app::open_with
