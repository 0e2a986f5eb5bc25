/*
 * Lets a starting process hand its request to the same user's running window over a Unix socket,
 * or become the one that listens. `install` takes a lock in a private folder and tries to connect;
 * it then either forwards the encoded request and waits for a confirming byte, or returns a bound
 * `Server`. `Server::serve` starts a thread that polls the clients, feeds their bytes to `decode`
 * and passes requests with paths to the `Channel`. `Server::stop` wakes that thread through an
 * eventfd and joins it.
 */
#include "app/integration/single_instance.hpp"

#include "registry/dirs.hpp"
#include "sys/lock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace app::open_with {

namespace {

constexpr std::string_view kMagic = "KXSI";
constexpr char kVersion = 1;
// Four bytes of magic, one of version, one of kind and a four-byte path count make 10.
constexpr std::size_t kHeaderBytes = kMagic.size() + 2 + 4;
constexpr char kConfirmed = 1;

void put_u32(std::string& out, std::uint32_t value) {
  // Lowest byte first, whatever the machine's own order: 258 becomes 02 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

// `encode` writes the enumerator's own value, so these numbers must stay in step with
// `model::OsAsk`; `decode` refuses a message with another byte here.
std::optional<model::OsAsk> kind_of(char byte) {
  switch (static_cast<unsigned char>(byte)) {
    case 0: return model::OsAsk::Open;
    case 1: return model::OsAsk::Compress;
    case 2: return model::OsAsk::Extract;
    default: return std::nullopt;
  }
}

// The socket's address; none when the path does not fit.
std::optional<sockaddr_un> address_of(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = socket.native();
  // `>=` keeps a byte free for the terminating zero, which the copy below includes.
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The user the other end of a connected socket runs as (for a listener: who called listen).
std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

sys::UniqueFd new_socket() {
  return sys::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

// Waits until `fd` is ready for `events` or the deadline passes; false on time-out or error.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each pass, so an interrupted or capped `poll` does not push the deadline
    // back.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready > 0) return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which ends a
    // process by default. MSG_DONTWAIT leaves the waiting to `wait_for`, where the deadline
    // applies.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

enum class Connect : std::uint8_t { Connected, NoWindow, Failed };

struct Connection {
  Connect state = Connect::Failed;
  sys::UniqueFd fd;
};

// Connects to the socket; a missing socket and one nobody listens on both mean no window.
Connection connect_to(const std::filesystem::path& socket) {
  const auto address = address_of(socket);
  if (!address) return {};
  sys::UniqueFd fd = new_socket();
  if (!fd) return {};
  const int result = sys::retry_on_eintr([&] {
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  });
  if (result == 0) return {Connect::Connected, std::move(fd)};
  // Kept apart from other failures, because on `NoWindow` `Server::listen` unlinks the socket file
  // and `install` goes on to listen, while `Failed` leaves the file alone.
  if (errno == ENOENT || errno == ECONNREFUSED) return {Connect::NoWindow, {}};
  return {};
}

Forwarded forward_on(int fd, const Request& request, uid_t uid, std::chrono::milliseconds answer_deadline) {
  // Checked before a byte is sent, so the paths do not go to another user's listener. Credentials
  // that cannot be read compare unequal and are refused too.
  if (peer_uid(fd) != uid) return Forwarded::Refused;
  // One deadline covers both the sending and the wait for the answer.
  const auto deadline = std::chrono::steady_clock::now() + answer_deadline;
  if (!send_all(fd, encode(request), deadline)) return Forwarded::Unanswered;
  if (!wait_for(fd, POLLIN, deadline)) return Forwarded::Unanswered;
  char answer = 0;
  const ssize_t got = sys::retry_on_eintr([&] { return ::recv(fd, &answer, 1, MSG_DONTWAIT); });
  return got == 1 && answer == kConfirmed ? Forwarded::Delivered : Forwarded::Unanswered;
}

// One client being read.
struct Client {
  sys::UniqueFd fd;
  std::string bytes;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::steady_clock::time_point silent_until;  // dropped unless it has sent something by then
};

// Reads what the client has sent; false when it hung up or broke the connection.
bool read_available(Client& client) {
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    const ssize_t got = ::recv(client.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0) {
      client.bytes.append(buffer.data(), static_cast<std::size_t>(got));
      if (client.bytes.size() > kMaxMessageBytes) return true;  // decode refuses it
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

// A request for the single path "/a" takes 10 + 4 + 2 = 16 bytes. One without paths is the bare
// header, which makes `Server::run` call `raise`.
std::string encode(const Request& request) {
  std::string out(kMagic);
  out.push_back(kVersion);
  out.push_back(static_cast<char>(request.kind));
  put_u32(out, static_cast<std::uint32_t>(request.paths.size()));
  for (const auto& path : request.paths) {
    const std::string& text = path.native();
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
  }
  return out;
}

// Judges the message received so far; `Server::run` calls it again on the whole buffer after more
// has come in. A refusal is final, since further bytes could not mend what was refused. Bytes
// after the last path are not looked at.
Decoded decode(std::string_view bytes) {
  const auto refused = [] { return Decoded{Decoded::State::Refused, {}, 0}; };
  // Compares as much of the magic as has arrived: "KX" may go on, "KZ" is refused at once.
  const std::size_t known = std::min(bytes.size(), kMagic.size());
  if (bytes.substr(0, known) != kMagic.substr(0, known)) return refused();
  if (bytes.size() > kMagic.size() && bytes[kMagic.size()] != kVersion) return refused();
  if (bytes.size() > kMagic.size() + 1 && !kind_of(bytes[kMagic.size() + 1])) return refused();
  if (bytes.size() < kHeaderBytes) return {};
  const std::uint32_t count = get_u32(bytes, kMagic.size() + 2);
  if (count > kMaxPaths) return refused();
  // The lengths are checked first, without copying: a big message arrives in many reads.
  std::size_t at = kHeaderBytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes.size() < at + 4) return {};
    const std::uint32_t length = get_u32(bytes, at);
    at += 4;
    if (length == 0 || length > kMaxPathBytes || at + length > kMaxMessageBytes) return refused();
    if (bytes.size() < at + length) return {};
    // A zero byte would cut the path short in system calls that take C strings.
    if (bytes.substr(at, length).find('\0') != std::string_view::npos) return refused();
    at += length;
  }
  Decoded out{Decoded::State::Complete, {*kind_of(bytes[kMagic.size() + 1]), {}}, at};
  out.request.paths.reserve(count);
  for (std::size_t from = kHeaderBytes; from < at;) {
    const std::uint32_t length = get_u32(bytes, from);
    out.request.paths.emplace_back(std::string(bytes.substr(from + 4, length)));
    from += 4 + length;
  }
  return out;
}

Request absolute_against(Request request, const std::filesystem::path& folder) {
  for (auto& path : request.paths) {
    // A relative path is meant from the sender's folder, and the window may run in another:
    // "a.zip" against "/home/u" becomes "/home/u/a.zip".
    if (!path.empty() && path.is_relative()) path = folder / path;
  }
  return request;
}

bool private_folder(const std::filesystem::path& folder, uid_t uid) {
  // An existing entry passes here and is judged below by `lstat`, which does not follow links. A
  // link, another user's folder or a mode such as 0750 (0750 & 077 is 050) is turned down.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0;
}

std::optional<std::filesystem::path> runtime_folder(const registry::Registry& registry,
                                                    const registry::EnvLookup& env, uid_t uid) {
  const auto base = registry::dirs::resolve(registry.defaults().platform.linux.runtime_base, env);
  if (!base) return std::nullopt;
  auto folder = *base / registry.format().product.name;
  if (!private_folder(folder, uid)) return std::nullopt;
  return folder;
}

Server::Server(std::filesystem::path path, sys::UniqueFd listener, sys::UniqueFd wake, uid_t uid, ino_t inode)
    : socket_(std::move(path)), listener_(std::move(listener)), wake_(std::move(wake)), uid_(uid), inode_(inode) {}

Server::~Server() { stop(); }

sys::IoResult<std::unique_ptr<Server>> Server::listen(std::filesystem::path path, uid_t uid) {
  const auto address = address_of(path);
  if (!address) return tl::unexpected(sys::error_of(ENAMETOOLONG));
  sys::UniqueFd listener = new_socket();
  if (!listener) return tl::unexpected(sys::last_error());
  // A socket file nobody answers on is what a window left that ended without cleaning up.
  struct stat old {};
  if (::lstat(path.c_str(), &old) == 0 && S_ISSOCK(old.st_mode) && connect_to(path).state == Connect::NoWindow) {
    (void)::unlink(path.c_str());
  }
  // `bind` does not replace an existing file, so whatever was not unlinked above makes it fail.
  // Once listening, clients queue in the kernel until `serve` starts the thread.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    return tl::unexpected(sys::last_error());
  }
  struct stat bound {};
  if (::lstat(path.c_str(), &bound) != 0) return tl::unexpected(sys::last_error());
  sys::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    (void)::unlink(path.c_str());
    return tl::unexpected(sys::last_error());
  }
  return std::unique_ptr<Server>(new Server(std::move(path), std::move(listener), std::move(wake), uid, bound.st_ino));
}

void Server::serve(Channel& channel, std::function<void()> raise) {
  if (thread_.joinable() || !listener_) return;
  // The thread holds `channel` by reference, so the channel must live until `stop` has joined it.
  // `raise` runs on this thread and so must not call `stop`, which would join itself.
  thread_ = std::thread([this, &channel, raise = std::move(raise)] { run(channel, raise); });
}

void Server::stop() {
  if (!listener_) return;
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof(one));
    thread_.join();
  }
  listener_.reset();
  // A later window may have taken the name over already; its socket stays.
  struct stat now {};
  if (::lstat(socket_.c_str(), &now) == 0 && now.st_ino == inode_) (void)::unlink(socket_.c_str());
}

// `watched` holds the eventfd at 0, the listener at 1 and client i at i + 2. `clients` must
// therefore keep its order and size from the filling of `watched` until the results are read,
// which is why survivors go to `kept` and a new client is added last.
void Server::run(Channel& channel, const std::function<void()>& raise) {
  std::vector<Client> clients;
  std::vector<pollfd> watched;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // Clients past their deadline are dropped without an answer; their senders open a window.
    // So are those that have sent nothing a short while after connecting.
    std::erase_if(clients, [now](const Client& client) {
      return client.deadline <= now || (client.bytes.empty() && client.silent_until <= now);
    });
    const auto silent = std::find_if(clients.begin(), clients.end(), [](const Client& c) { return c.bytes.empty(); });
    const bool room = clients.size() < kMaxClients || silent != clients.end();
    watched.clear();
    watched.push_back({wake_.get(), POLLIN, 0});
    // Without room the listener is not polled for input; a waiting connection would otherwise make
    // `poll` return at once, over and over. It stays in the kernel's queue meanwhile.
    watched.push_back({listener_.get(), static_cast<short>(room ? POLLIN : 0), 0});
    auto next = now + kReadDeadline;
    for (const Client& client : clients) {
      watched.push_back({client.fd.get(), POLLIN, 0});
      next = std::min(next, client.bytes.empty() ? std::min(client.deadline, client.silent_until) : client.deadline);
    }
    // The cast rounds down, so one is added to wake after the deadline: 2.4 ms left gives 2 and
    // waits 3, and 0.4 ms waits 1 instead of spinning on 0.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if (watched[0].revents != 0) return;
    std::vector<Client> kept;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      if (watched[i + 2].revents == 0) {
        kept.push_back(std::move(client));
        continue;
      }
      const bool open = read_available(client);
      // Decoded whether or not the client is still open, so a sender that wrote its whole message
      // and then closed its side is still served.
      const Decoded message = decode(client.bytes);
      if (message.state == Decoded::State::Complete) {
        if (message.request.paths.empty()) {
          if (raise) raise();
        } else {
          // Handed over before the confirming byte goes out, so a sender that reads the byte can
          // leave the request to this window.
          channel.send(message.request.kind, message.request.paths);
        }
        (void)::send(client.fd.get(), &kConfirmed, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      } else if (message.state == Decoded::State::Incomplete && open) {
        // A refused or broken-off client is not kept; its descriptor closes with the old vector,
        // and the sender finds the connection ended without an answer.
        kept.push_back(std::move(client));
      }
    }
    clients = std::move(kept);
    if ((watched[1].revents & POLLIN) != 0) {
      sys::UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      // Only this user's programs may hand the window work.
      if (accepted && peer_uid(accepted.get()) == uid_) {
        if (clients.size() >= kMaxClients) {
          // Full: the oldest client that has sent nothing makes room (clients are kept in the
          // order they came).
          const auto idle = std::find_if(clients.begin(), clients.end(), [](const Client& c) { return c.bytes.empty(); });
          if (idle != clients.end()) clients.erase(idle);
        }
        // Read afresh, because `now` dates from before the wait in `poll` and would shorten the
        // new client's deadlines.
        const auto at = std::chrono::steady_clock::now();
        clients.push_back({std::move(accepted), {}, at + kReadDeadline, at + kFirstByteDeadline});
      }
    }
  }
}

Forwarded forward(const std::filesystem::path& socket, const Request& request, uid_t uid,
                  std::chrono::milliseconds answer_deadline) {
  Connection connection = connect_to(socket);
  if (connection.state == Connect::NoWindow) return Forwarded::NoWindow;
  if (connection.state == Connect::Failed) return Forwarded::Unanswered;
  return forward_on(connection.fd.get(), request, uid, answer_deadline);
}

Instance install(const registry::Registry& registry, const registry::EnvLookup& env, const Request& ask,
                 const std::filesystem::path& folder, uid_t uid) {
  const auto place = runtime_folder(registry, env, uid);
  if (!place) return {};
  const auto lock_path = *place / std::string(kLockName);
  sys::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  // Held through the connection attempt and `Server::listen`: two processes starting together
  // could otherwise both find no window and both try to bind.
  if (!lock || !sys::lock_exclusive(lock.get())) return {};
  const auto socket = *place / std::string(kSocketName);
  Connection connection = connect_to(socket);
  if (connection.state == Connect::Connected) {
    // Released before the wait for an answer, so a slow window does not hold up other processes
    // that are starting.
    lock.reset();
    const Forwarded outcome = forward_on(connection.fd.get(), absolute_against(ask, folder), uid, kAnswerDeadline);
    return {outcome == Forwarded::Delivered, nullptr};
  }
  if (connection.state == Connect::Failed) return {};
  auto server = Server::listen(socket, uid);
  if (!server) return {};
  return {false, std::move(*server)};
}

bool window_running(const registry::Registry& registry, const registry::EnvLookup& env, uid_t uid) {
  const auto place = runtime_folder(registry, env, uid);
  if (!place) return false;
  // Connects and closes without sending. The server reads a hang-up with no bytes, which decodes
  // as incomplete, and drops the client without raising the window.
  Connection connection = connect_to(*place / std::string(kSocketName));
  return connection.state == Connect::Connected && peer_uid(connection.fd.get()) == uid;
}

}  // namespace app::open_with
