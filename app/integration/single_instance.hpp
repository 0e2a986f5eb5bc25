#pragma once
// One window per user: a start of the program that finds a window of the same user running hands
// its request over a local socket and ends, so archives opened from a file manager land in the
// window that is already there. The socket lives in a private folder below the user's runtime
// folder; both ends check that the other runs as the same user, and every message is framed and
// bounded, so nothing another user or a broken client sends can reach the window's requests.

#include "app/integration/requests.hpp"
#include "registry/lang.hpp"
#include "registry/registry.hpp"
#include "sys/io.hpp"
#include "sys/unique_fd.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace app::open_with {

// What one message may carry: enough for any selection a file manager hands over, little enough
// that a client cannot make the window hold much memory.
inline constexpr std::size_t kMaxPaths = 10'000;
inline constexpr std::size_t kMaxPathBytes = 4'096;
inline constexpr std::size_t kMaxMessageBytes = 4u << 20;
// A client has this long to deliver its whole message; one that stalls is dropped.
inline constexpr std::chrono::milliseconds kReadDeadline{5'000};
// How long a start waits for the window to confirm a request before it opens a window itself.
inline constexpr std::chrono::milliseconds kAnswerDeadline{10'000};
// A client that has sent nothing this long after connecting is dropped: a real start sends its
// message at once.
inline constexpr std::chrono::milliseconds kFirstByteDeadline{1'000};
// At most this many clients are read at once; a further one takes the place of the oldest that
// has sent nothing yet (or, with none silent, waits in the listen queue), so idle connections
// never hold up a real request.
inline constexpr std::size_t kMaxClients = 32;

// The message: magic "KXSI", version 1, the kind byte, the path count (32 bits, little endian),
// then each path as its length (32 bits, little endian) and its bytes.
[[nodiscard]] std::string encode(const Request& request);

struct Decoded {
  enum class State : std::uint8_t { Incomplete, Refused, Complete };
  State state = State::Incomplete;
  Request request;       // when complete
  std::size_t used = 0;  // bytes of the message, when complete
};
// Reads a message from the front of `bytes`: incomplete while more may follow, refused as soon as
// the bytes break the format or a limit.
[[nodiscard]] Decoded decode(std::string_view bytes);

// Relative paths made absolute against the sender's folder, links left as they are: the window
// runs in a folder of its own.
[[nodiscard]] Request absolute_against(Request request, const std::filesystem::path& folder);

// The private folder of the socket: `[platform.linux].runtime_base` joined with the product name,
// made 0700 when missing. None unless it is a real folder (no link) owned by `uid` that neither
// group nor others may enter; then there is no forwarding and each start runs alone.
[[nodiscard]] std::optional<std::filesystem::path> runtime_folder(const registry::Registry& registry,
                                                                  const registry::EnvLookup& env, uid_t uid);
// The same check for a folder given directly.
[[nodiscard]] bool private_folder(const std::filesystem::path& folder, uid_t uid);

inline constexpr std::string_view kSocketName = "window.socket";
inline constexpr std::string_view kLockName = "window.lock";

// The listening end, owned by the running window. Requests with paths go into a channel (and
// from there to the window as every other request); one without paths asks to raise the window.
class Server {
 public:
  // Binds and listens at `path`, taking over a socket file nobody answers on. Serving starts
  // with `serve`; until then clients wait in the listen queue.
  [[nodiscard]] static sys::IoResult<std::unique_ptr<Server>> listen(std::filesystem::path path, uid_t uid);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Serves on a thread of its own until `stop`. `raise` runs on that thread.
  void serve(Channel& channel, std::function<void()> raise);
  // Stops listening and removes the socket file, when it is still this server's.
  void stop();

  [[nodiscard]] const std::filesystem::path& socket() const { return socket_; }

 private:
  Server(std::filesystem::path path, sys::UniqueFd listener, sys::UniqueFd wake, uid_t uid, ino_t inode);
  void run(Channel& channel, const std::function<void()>& raise);

  std::filesystem::path socket_;
  sys::UniqueFd listener_;
  sys::UniqueFd wake_;  // an eventfd that ends the serving thread
  uid_t uid_;
  ino_t inode_;
  std::thread thread_;
};

// What became of a request handed to a running window.
enum class Forwarded : std::uint8_t {
  Delivered,   // the window confirmed it
  NoWindow,    // nobody listens (no socket, or a stale one)
  Refused,     // the socket belongs to another user
  Unanswered,  // the window did not confirm in time, or the connection broke
};
// Sends `request` to the window listening at `socket`.
[[nodiscard]] Forwarded forward(const std::filesystem::path& socket, const Request& request, uid_t uid,
                                std::chrono::milliseconds answer_deadline = kAnswerDeadline);

// The outcome of the start: either the request went to a running window (the start ends), or
// this start runs its own window, serving further starts when it could take the socket.
struct Instance {
  bool forwarded = false;
  std::unique_ptr<Server> server;  // none: no forwarding, this window runs alone
};
// Under the folder's lock, so that of two starts racing only one serves: forwards the command
// line's request (made absolute against `folder`) to a running window, or else listens.
[[nodiscard]] Instance install(const registry::Registry& registry, const registry::EnvLookup& env,
                               const Request& ask, const std::filesystem::path& folder, uid_t uid);

// A window of this user listens on its socket.
[[nodiscard]] bool window_running(const registry::Registry& registry, const registry::EnvLookup& env, uid_t uid);

}  // namespace app::open_with
