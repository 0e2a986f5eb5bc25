#include "app/integration/open_with.hpp"

#ifdef __APPLE__
#include <objc/message.h>
#include <objc/runtime.h>
#endif

namespace app::open_with {

std::optional<std::string> next_file_path(std::span<const DescriptorAccessor::Object>& remaining,
                                          const DescriptorAccessor& accessor) {
  while (!remaining.empty()) {
    const DescriptorAccessor::Object descriptor = remaining.front();
    remaining = remaining.subspan(1);
    const DescriptorAccessor::Object url = accessor.file_url(descriptor);
    if (url == nullptr) continue;
    if (auto path = accessor.url_path(url)) return path;
  }
  return std::nullopt;
}

#ifdef __APPLE__
namespace {

// A message without arguments answering an object, sent through the runtime's one entry point.
id send(DescriptorAccessor::Object receiver, const char* selector) {
  using Send = id (*)(id, SEL);
  return reinterpret_cast<Send>(objc_msgSend)(static_cast<id>(const_cast<void*>(receiver)), sel_registerName(selector));
}

}  // namespace

DescriptorAccessor::Object AppleEventAccessor::file_url(Object descriptor) const {
  if (descriptor == nullptr) return nullptr;
  return send(descriptor, "fileURLValue");
}

std::optional<std::string> AppleEventAccessor::url_path(Object url) const {
  const id path = send(url, "path");
  if (path == nullptr) return std::nullopt;
  using Utf8 = const char* (*)(id, SEL);
  const char* text = reinterpret_cast<Utf8>(objc_msgSend)(path, sel_registerName("UTF8String"));
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}
#endif

}  // namespace app::open_with
