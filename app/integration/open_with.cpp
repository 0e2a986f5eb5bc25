/*
 * Turns what macOS hands the application, open-documents events and Services pasteboards, into
 * lists of paths and sends them on as open, compress or extract requests. The two functions at the
 * top hold the selection logic; they reach the system only through accessors and compile on every
 * platform. The rest exists on Apple systems only and talks to Cocoa through the Objective-C
 * runtime. `install` comes first and registers the Services class and an observer; `on_launch`
 * then attaches the handlers, and from there each event runs through its handler and an accessor
 * to `send`.
 */
#include "app/integration/open_with.hpp"

#include "app/integration/requests.hpp"

#ifdef __APPLE__
#include <objc/message.h>
#include <objc/runtime.h>
#endif

namespace app::open_with {

// Takes descriptors off the front of the caller's span until one yields a path, so repeated calls
// walk the whole list. With an unusable descriptor followed by A and B, the calls return A, then
// B, then nothing; an empty answer therefore means the end, not a bad element.
std::optional<std::string> next_file_path(std::span<const DescriptorAccessor::Object>& remaining,
                                          const DescriptorAccessor& accessor) {
  while (!remaining.empty()) {
    const DescriptorAccessor::Object descriptor = remaining.front();
    // The span advances before the checks; otherwise a descriptor without a URL would be looked at
    // again for ever.
    remaining = remaining.subspan(1);
    const DescriptorAccessor::Object url = accessor.file_url(descriptor);
    if (url == nullptr) continue;
    if (auto path = accessor.url_path(url)) return path;
  }
  return std::nullopt;
}

// An item without a file URL, or whose URL gives no path, is dropped and the others keep their
// order. A null pasteboard gives an empty list.
std::vector<std::filesystem::path> pasteboard_paths(PasteboardAccessor::Object pasteboard,
                                                    const PasteboardAccessor& accessor) {
  std::vector<std::filesystem::path> paths;
  if (pasteboard == nullptr) return paths;
  for (const PasteboardAccessor::Object item : accessor.items(pasteboard)) {
    if (item == nullptr) continue;
    const auto text = accessor.file_url_text(item);
    if (!text) continue;
    if (auto path = accessor.url_text_path(*text)) paths.emplace_back(std::move(*path));
  }
  return paths;
}

#ifdef __APPLE__
namespace {

// A message without arguments answering an object, sent through the runtime's one entry point.
id send(DescriptorAccessor::Object receiver, const char* selector) {
  using Send = id (*)(id, SEL);
  // `objc_msgSend` has to be called through a pointer of the method's exact signature, as
  // arguments and result travel by the platform's calling convention. A message to nil answers
  // nil, so nested sends need no check at each step.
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
  // The characters belong to the Objective-C string, so they are copied into a `std::string`
  // before returning.
  const char* text = reinterpret_cast<Utf8>(objc_msgSend)(path, sel_registerName("UTF8String"));
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

namespace {

id object_class(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }

id send_with(id receiver, const char* selector, id argument) {
  using Send = id (*)(id, SEL, id);
  return reinterpret_cast<Send>(objc_msgSend)(receiver, sel_registerName(selector), argument);
}

// The convenience constructor returns an object the caller does not own, so nothing here has to
// release it.
id ns_string(const char* text) {
  using Make = id (*)(id, SEL, const char*);
  return reinterpret_cast<Make>(objc_msgSend)(object_class("NSString"), sel_registerName("stringWithUTF8String:"), text);
}

std::optional<std::string> utf8_of(id string) {
  if (string == nullptr) return std::nullopt;
  using Utf8 = const char* (*)(id, SEL);
  const char* text = reinterpret_cast<Utf8>(objc_msgSend)(string, sel_registerName("UTF8String"));
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// The direct object of an open-documents event: a list of descriptors, or one descriptor alone.
std::vector<DescriptorAccessor::Object> event_descriptors(id event) {
  constexpr std::uint32_t kDirectObject = 0x2D2D2D2D;  // '----'
  using Param = id (*)(id, SEL, std::uint32_t);
  const id direct = reinterpret_cast<Param>(objc_msgSend)(event, sel_registerName("paramDescriptorForKeyword:"), kDirectObject);
  std::vector<DescriptorAccessor::Object> descriptors;
  if (direct == nullptr) return descriptors;
  using Count = long (*)(id, SEL);
  const long count = reinterpret_cast<Count>(objc_msgSend)(direct, sel_registerName("numberOfItems"));
  // A descriptor that is not a list reports no items; it is then the single document itself.
  if (count <= 0) {
    descriptors.push_back(direct);
    return descriptors;
  }
  using At = id (*)(id, SEL, long);
  // Descriptor lists count from 1: for two items the loop asks for 1 and 2.
  for (long index = 1; index <= count; ++index) {
    const id item = reinterpret_cast<At>(objc_msgSend)(direct, sel_registerName("descriptorAtIndex:"), index);
    if (item != nullptr) descriptors.push_back(item);
  }
  return descriptors;
}

// The parameters follow the runtime's layout: receiver, selector, event, reply. This must stay in
// step with the type string "v@:@@" given when the method is added.
void handle_open(id, SEL, id event, id) {
  const auto descriptors = event_descriptors(event);
  // The span only views `descriptors`, which therefore has to live until the loop ends. The span
  // shrinks with each call; the vector does not change.
  std::span<const DescriptorAccessor::Object> remaining(descriptors);
  const AppleEventAccessor accessor;
  std::vector<std::filesystem::path> paths;
  while (auto path = next_file_path(remaining, accessor)) paths.emplace_back(std::move(*path));
  // Sent even when no descriptor gave a path, so the receiver can get an empty list.
  send(model::OsAsk::Open, std::move(paths));
}

void handle_services(model::OsAsk kind, id pasteboard) {
  const NSPasteboardAccessor accessor;
  send(kind, pasteboard_paths(pasteboard, accessor));
}
// Both Services methods take the pasteboard, the user data and a place for an error text, encoded
// as "v@:@@^@". The last two are ignored, so no error text is ever handed back.
void handle_compress(id, SEL, id pasteboard, id, id*) { handle_services(model::OsAsk::Compress, pasteboard); }
void handle_extract(id, SEL, id pasteboard, id, id*) { handle_services(model::OsAsk::Extract, pasteboard); }

extern "C" id NSApplicationWillFinishLaunchingNotification;
extern "C" void NSUpdateDynamicServices(void);

// Installs the open-documents handler and the Services provider, when the application is about
// to finish launching.
void on_launch(Class provider) {
  // A class name can be registered only once per process, so the class is made in a static
  // initializer and reused if this runs again.
  static Class handler_class = [] {
    Class made = objc_allocateClassPair(objc_getClass("NSObject"), "KestrixOpenDocuments", 0);
    if (made != nullptr) {
      class_addMethod(made, sel_registerName("handleOpen:withReply:"), reinterpret_cast<IMP>(handle_open), "v@:@@");
      objc_registerClassPair(made);
    }
    return made;
  }();
  if (handler_class != nullptr) {
    // Nothing here releases the handler, so it stays alive for events that arrive later.
    const id handler = send(send(reinterpret_cast<id>(handler_class), "alloc"), "init");
    constexpr std::uint32_t kCoreSuite = 0x61657674;    // 'aevt'
    constexpr std::uint32_t kOpenDocuments = 0x6F646F63;  // 'odoc'
    using Install = void (*)(id, SEL, id, SEL, std::uint32_t, std::uint32_t);
    reinterpret_cast<Install>(objc_msgSend)(send(object_class("NSAppleEventManager"), "sharedAppleEventManager"),
                                            sel_registerName("setEventHandler:andSelector:forEventClass:andEventID:"),
                                            handler, sel_registerName("handleOpen:withReply:"), kCoreSuite,
                                            kOpenDocuments);
  }
  // The provider is null when its class could not be created; the open-documents handler above
  // works without it.
  if (provider != nullptr) {
    const id instance = send(reinterpret_cast<id>(provider), "new");
    const id application = send(object_class("NSApplication"), "sharedApplication");
    if (instance != nullptr && application != nullptr) send_with(application, "setServicesProvider:", instance);
  }
  // Asks the system to refresh its list of services.
  NSUpdateDynamicServices();
}

}  // namespace

// Unlike descriptor lists, arrays count from 0. The items are not retained here, so the pointers
// are meant for immediate use, as in `pasteboard_paths`.
std::vector<PasteboardAccessor::Object> NSPasteboardAccessor::items(Object pasteboard) const {
  const id list = send(pasteboard, "pasteboardItems");
  std::vector<Object> out;
  if (list == nullptr) return out;
  using Count = unsigned long (*)(id, SEL);
  using At = id (*)(id, SEL, unsigned long);
  const unsigned long count = reinterpret_cast<Count>(objc_msgSend)(list, sel_registerName("count"));
  for (unsigned long index = 0; index < count; ++index) {
    out.push_back(reinterpret_cast<At>(objc_msgSend)(list, sel_registerName("objectAtIndex:"), index));
  }
  return out;
}

std::optional<std::string> NSPasteboardAccessor::file_url_text(Object item) const {
  // An item without this type answers nil, which `utf8_of` turns into no value.
  return utf8_of(send_with(static_cast<id>(const_cast<void*>(item)), "stringForType:", ns_string("public.file-url")));
}

std::optional<std::string> NSPasteboardAccessor::url_text_path(const std::string& text) const {
  const id url = send_with(object_class("NSURL"), "URLWithString:", ns_string(text.c_str()));
  if (url == nullptr) return std::nullopt;
  const id file = send(url, "filePathURL");
  if (file == nullptr) return std::nullopt;
  return utf8_of(send(file, "path"));
}

// Has to be called before the application finishes launching, because the notification it waits
// for comes just before that moment.
void install(const registry::Registry& registry) {
  const auto& menu = registry.defaults().menu;
  Class provider = objc_allocateClassPair(objc_getClass("NSObject"), "KestrixServices", 0);
  if (provider != nullptr) {
    // Services calls a method named after the message in the application's property list, followed
    // by ":userData:error:". The two settings therefore have to match the messages declared there.
    const std::string compress = menu.macos_compress + ":userData:error:";
    const std::string extract = menu.macos_extract + ":userData:error:";
    class_addMethod(provider, sel_registerName(compress.c_str()), reinterpret_cast<IMP>(handle_compress), "v@:@@^@");
    class_addMethod(provider, sel_registerName(extract.c_str()), reinterpret_cast<IMP>(handle_extract), "v@:@@^@");
    objc_registerClassPair(provider);
  }
  using Observe = id (*)(id, SEL, id, id, id, void (^)(id));
  // With no queue given, the block runs on the posting thread while the notification is being
  // delivered, so the handlers are in place before launching goes on. The block captures
  // `provider` by value, null included.
  reinterpret_cast<Observe>(objc_msgSend)(send(object_class("NSNotificationCenter"), "defaultCenter"),
                                          sel_registerName("addObserverForName:object:queue:usingBlock:"),
                                          NSApplicationWillFinishLaunchingNotification, nullptr, nullptr,
                                          ^(id) { on_launch(provider); });
}
#endif

}  // namespace app::open_with
