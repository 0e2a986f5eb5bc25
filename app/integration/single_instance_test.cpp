/*
 * Runs the window's socket end to end inside the test process: a first start serves on a thread of
 * its own, and further starts, raw sockets or forked children act as its clients. Runtime gives a
 * test a runtime folder of its own, and Window starts the server there and counts what reaches its
 * channel and its raise callback. The raw helpers go around the real client to send bytes it would
 * not produce. Declare Runtime before Window, so that the server ends before the folder's owner
 * does. The last test needs root, because it runs peers under another user id.
 */
#include "app/integration/single_instance.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "app/integration/test_support.hpp"
#include "registry/registry_fixture.hpp"

namespace {

namespace ow = app::open_with;
using app::model::OsAsk;
using Paths = std::vector<std::filesystem::path>;

const uid_t kUser = ::geteuid();
constexpr uid_t kNobody = 65534;

// A user's runtime folder of the test's own, and the window's private folder below it.
class Runtime {
 public:
  // The environment holds this one variable, so the socket lands below the test's folder and never
  // meets a real window of the user running the tests.
  [[nodiscard]] registry::EnvLookup env() const { return registry::testing::env_of({{"XDG_RUNTIME_DIR", base_.path()}}); }
  [[nodiscard]] const registry::Registry& registry() const { return app::integration::testing::fixed_registry(); }
  [[nodiscard]] std::filesystem::path folder() const {
    // Repeats the rule of `runtime_folder` by hand; the private folder test compares the two.
    return base_.path() / registry().format().product.name;
  }
  [[nodiscard]] std::filesystem::path socket() const { return folder() / std::string(ow::kSocketName); }
  [[nodiscard]] ow::Instance start(const ow::Request& ask, const std::filesystem::path& cwd = "/") const {
    return ow::install(registry(), env(), ask, cwd, kUser);
  }

 private:
  sys::testing::TempDir base_;
};

// A running window: the first start, serving into a channel of the test's own.
class Window {
 public:
  // An empty request has no paths. With no window there yet, the start has nobody to forward to
  // and takes the socket itself.
  explicit Window(const Runtime& runtime) : instance_(runtime.start({})) {
    if (!instance_.server) throw std::runtime_error("the first start does not serve");
    // The callback runs on the serving thread, hence the atomic counter. It also captures `this`,
    // so a Window must stay where it was built.
    instance_.server->serve(channel_, [this] { raised_.fetch_add(1); });
  }
  [[nodiscard]] ow::Channel& channel() { return channel_; }
  [[nodiscard]] int raised() const { return raised_.load(); }
  [[nodiscard]] ow::Server& server() { return *instance_.server; }

 private:
  ow::Channel channel_;
  std::atomic<int> raised_{0};
  // Declared last and so destroyed first: the server goes before the channel and the counter that
  // its thread uses.
  ow::Instance instance_;
};

sys::UniqueFd connect_raw(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy leaves out the last byte, so the name stays
  // NUL-terminated. A path too long for `sun_path` would be cut and name another file, so the
  // temporary folder's path has to be short.
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  sys::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return {};
  return fd;
}

// Sends what it can of `bytes`, half-closes, and reads the answer: its byte, or none when the
// server closed without one.
std::optional<char> send_raw(const std::filesystem::path& socket, std::string_view bytes) {
  const sys::UniqueFd fd = connect_raw(socket);
  // Throws instead of returning none, as none means that a server took the connection and closed
  // it without an answer.
  if (!fd) throw std::runtime_error("no server");
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the whole test program. A send may also take only part of the bytes, hence the loop.
    const ssize_t sent = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;  // the server refused midway
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  (void)::shutdown(fd.get(), SHUT_WR);
  char answer = 0;
  // Blocks until a byte or the close arrives. An orderly close (0) and a reset (-1) both count as
  // no answer, since a server that refuses midway may leave unread bytes behind.
  if (::recv(fd.get(), &answer, 1, 0) == 1) return answer;
  return std::nullopt;
}

// Lowest byte first, as the message format wants it: 10,001 is 0x2711 and becomes 11 27 00 00.
std::string u32(std::uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  return out;
}

TEST(SingleInstance, ASecondStartHandsItsRequestToTheWindowAndEnds) {
  const Runtime runtime;
  Window window(runtime);
  // Relative to the folder the second start ran in, whatever the window's own folder is.
  const auto second = runtime.start({OsAsk::Extract, Paths{"sub/a.zip", "/abs/b.zip", "../c.zip"}}, "/home/u/dl");
  EXPECT_TRUE(second.forwarded);
  EXPECT_EQ(second.server, nullptr);
  // Read without waiting: the window has to put the request into its channel before it confirms,
  // or this count would race with the serving thread.
  EXPECT_EQ(window.channel().sent(), 1u);
  auto stream = window.channel().stream();
  // The ".." stays in the path. Folding it away could name another file when "dl" is a link, and
  // the absolute path passes through untouched.
  EXPECT_EQ(stream.take(), (std::vector<ow::Request>{
                               {OsAsk::Extract, Paths{"/home/u/dl/sub/a.zip", "/abs/b.zip", "/home/u/dl/../c.zip"}}}));
  EXPECT_EQ(window.raised(), 0);

  // A start without paths raises the window and asks nothing of the model.
  EXPECT_TRUE(runtime.start({}).forwarded);
  EXPECT_EQ(window.raised(), 1);
  EXPECT_EQ(window.channel().sent(), 1u);
  EXPECT_TRUE(ow::window_running(runtime.registry(), runtime.env(), kUser));
}

TEST(SingleInstance, RefusesBrokenMessagesAndServesOn) {
  const Runtime runtime;
  Window window(runtime);
  // Magic, version 1 and kind 2, all valid, so a case built on this header can fail only by what
  // it appends.
  const std::string header = std::string("KXSI") + '\x01' + '\x02';
  const std::string long_path(ow::kMaxPathBytes + 1, 'p');
  // Exactly at the limit and so allowed, while `long_path` is one byte over it.
  const std::string big_path(ow::kMaxPathBytes, 'p');
  // Each path adds 4 + 4,096 bytes to the 10 of the header and count, so the loop ends after 1,024
  // paths at 4,198,410 bytes. That is far below the 10,000 announced, so the message is still
  // incomplete and only the limit on its total size can refuse it.
  std::string over_total = header + u32(static_cast<std::uint32_t>(ow::kMaxPaths));
  while (over_total.size() <= ow::kMaxMessageBytes + ow::kMaxPathBytes) over_total += u32(static_cast<std::uint32_t>(big_path.size())) + big_path;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The last two cases break no rule in the bytes they have; they simply end early, and the
  // half-close in `send_raw` tells the server that nothing follows. The NUL case gives its length
  // explicitly, because a plain literal would stop at "a".
  const Case cases[] = {
      {"another magic", "KXSX\x01\x02" + u32(1) + u32(1) + "a"},
      {"another version", std::string("KXSI") + '\x02' + '\x02' + u32(1) + u32(1) + "a"},
      {"an unknown kind", std::string("KXSI") + '\x01' + '\x07' + u32(1) + u32(1) + "a"},
      {"too many paths", header + u32(static_cast<std::uint32_t>(ow::kMaxPaths + 1))},
      {"a path too long", header + u32(1) + u32(static_cast<std::uint32_t>(long_path.size())) + long_path},
      {"an empty path", header + u32(1) + u32(0)},
      {"a NUL inside a path", header + u32(1) + u32(3) + std::string("a\0b", 3)},
      {"more than a message may hold", over_total},
      {"cut off in a path", header + u32(2) + u32(5) + "a.zip" + u32(5) + "b."},
      {"cut off in the header", "KXS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send_raw(runtime.socket(), c.bytes), std::nullopt);
  }
  EXPECT_EQ(window.channel().sent(), 0u);
  EXPECT_EQ(window.raised(), 0);
  // The same server still answers after all the refusals, here with its confirming byte 1.
  EXPECT_EQ(send_raw(runtime.socket(), ow::encode({OsAsk::Compress, Paths{"/x"}})), std::optional<char>('\x01'));
  EXPECT_EQ(window.channel().stream().take(), (std::vector<ow::Request>{{OsAsk::Compress, Paths{"/x"}}}));
}

TEST(SingleInstance, ASilentClientDoesNotHoldUpTheNext) {
  const Runtime runtime;
  Window window(runtime);
  const sys::UniqueFd silent = connect_raw(runtime.socket());
  // This one gets past the first-byte deadline of 1 s by sending the magic, so it may hold its
  // place for the full 5 s. The forward below waits 2.5 s, and a server reading clients one after
  // another would leave it unanswered.
  const sys::UniqueFd halfway = connect_raw(runtime.socket());
  ASSERT_TRUE(silent && halfway);
  ASSERT_EQ(::send(halfway.get(), "KXSI", 4, MSG_NOSIGNAL), 4);
  // Well inside the read deadline the silent ones are given.
  EXPECT_EQ(ow::forward(runtime.socket(), {OsAsk::Open, Paths{"/a.zip"}}, kUser, ow::kReadDeadline / 2),
            ow::Forwarded::Delivered);
  EXPECT_EQ(window.channel().sent(), 1u);
}

// Hundreds of connections that send nothing (more than the window reads at once) must not make a
// real start wait for their deadlines: it is served well inside the time a silent one is given.
TEST(SingleInstance, ManyIdleConnectionsDoNotHoldUpARealRequest) {
  const Runtime runtime;
  Window window(runtime);
  std::vector<sys::UniqueFd> idle;
  // More than nine times `kMaxClients` (32). Waiting out the 1 s first-byte deadline for one group
  // of 32 after another would take over nine seconds, against the 2.5 s the forward allows.
  for (int i = 0; i < 300; ++i) {
    // Kept in the vector so that the connections stay open until the test ends; a closed one would
    // free its place.
    idle.push_back(connect_raw(runtime.socket()));
    ASSERT_TRUE(idle.back());
  }
  EXPECT_EQ(ow::forward(runtime.socket(), {OsAsk::Open, Paths{"/a.zip"}}, kUser, ow::kReadDeadline / 2),
            ow::Forwarded::Delivered);
  EXPECT_EQ(window.channel().sent(), 1u);
}

TEST(SingleInstance, TakesOverTheSocketOfAWindowThatDied) {
  const Runtime runtime;
  // Called for its side effect as well: it makes the private folder, without which the bind below
  // has nowhere to put its file.
  ASSERT_TRUE(ow::runtime_folder(runtime.registry(), runtime.env(), kUser));
  {
    // Bound and never cleaned up: what a window killed outright leaves.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, runtime.socket().c_str(), sizeof(address.sun_path) - 1);
    // Closing a bound descriptor does not remove its file, so the end of this block leaves a
    // socket on which nobody listens.
    const sys::UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(::bind(dead.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  }
  ASSERT_TRUE(std::filesystem::is_socket(runtime.socket()));
  EXPECT_EQ(ow::forward(runtime.socket(), {OsAsk::Open, Paths{"/a"}}, kUser), ow::Forwarded::NoWindow);
  {
    // The constructor throws unless this start serves, so getting past this line already shows the
    // takeover.
    Window window(runtime);
    EXPECT_TRUE(runtime.start({OsAsk::Open, Paths{"/a.zip"}}).forwarded);
    EXPECT_EQ(window.channel().sent(), 1u);
    // Called while the Window is alive, so the checks below see the work of `stop` and not of the
    // destructor.
    window.server().stop();
    // Stopping removes the socket: the next start serves at once.
    EXPECT_FALSE(std::filesystem::exists(runtime.socket()));
    EXPECT_FALSE(ow::window_running(runtime.registry(), runtime.env(), kUser));
  }
  EXPECT_NE(runtime.start({}).server, nullptr);
}

TEST(SingleInstance, OfTwoStartsRacingOneServesAndTheOtherForwards) {
  const Runtime runtime;
  ow::Channel channel;
  std::atomic<int> raised{0};
  // Declared after the channel and the counter, so that the servers are destroyed before what they
  // refer to. Each thread writes only its own element.
  ow::Instance instances[2];
  // Holds both threads until the second arrives, so that their calls to `install` overlap as
  // closely as possible.
  std::latch ready(2);
  const auto start = [&](ow::Instance& into) {
    ready.arrive_and_wait();
    into = runtime.start({});
    // The other start may already be waiting in the listen queue for its confirmation, so the
    // winner has to serve at once and not after the join.
    if (into.server) into.server->serve(channel, [&raised] { raised.fetch_add(1); });
  };
  std::thread first(start, std::ref(instances[0]));
  std::thread second(start, std::ref(instances[1]));
  first.join();
  second.join();
  EXPECT_EQ((instances[0].server != nullptr) + (instances[1].server != nullptr), 1);
  EXPECT_EQ(instances[0].forwarded + instances[1].forwarded, 1);
  // The start that lost the race had no paths, so what it forwarded was one request to raise the
  // window.
  EXPECT_EQ(raised.load(), 1);
}

TEST(SingleInstance, ForwardsOnlyThroughAPrivateFolderOfTheUser) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& base, const std::filesystem::path& folder)> prepare;
    uid_t uid;
    bool usable;
  };
  // The "another user's" case asks with a uid one above the real one: the folder is made by this
  // process, so its owner does not match.
  const Case cases[] = {
      {"made when missing", [](const auto&, const auto&) {}, kUser, true},
      {"a link to a private folder",
       [](const auto& base, const auto& folder) {
         std::filesystem::create_directory(base / "real");
         // The target would pass on its own, which leaves the link as the only reason to refuse.
         std::filesystem::permissions(base / "real", std::filesystem::perms::owner_all);
         std::filesystem::create_directory_symlink(base / "real", folder);
       },
       kUser, false},
      {"open to others",
       [](const auto&, const auto& folder) {
         std::filesystem::create_directory(folder);
         std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(0755));
       },
       kUser, false},
      {"open to the group",
       [](const auto&, const auto& folder) {
         std::filesystem::create_directory(folder);
         // The group may enter but not list the folder; entering alone is enough to reach the
         // socket, so this is refused too.
         std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(0710));
       },
       kUser, false},
      {"another user's", [](const auto&, const auto&) {}, kUser + 1, false},
      {"a file", [](const auto&, const auto& folder) { sys::testing::write_text(folder, ""); }, kUser, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so nothing that one case prepared is left for the next.
    const Runtime runtime;
    c.prepare(runtime.folder().parent_path(), runtime.folder());
    const auto found = ow::runtime_folder(runtime.registry(), runtime.env(), c.uid);
    EXPECT_EQ(found.has_value(), c.usable);
    if (c.usable) {
      EXPECT_EQ(*found, runtime.folder());
      EXPECT_EQ(std::filesystem::status(*found).permissions(), std::filesystem::perms::owner_all);
    }
    const auto instance = ow::install(runtime.registry(), runtime.env(), {}, "/", c.uid);
    EXPECT_EQ(instance.server != nullptr, c.usable);
  }
  // Without a runtime folder at all each start runs alone.
  const auto& registry = app::integration::testing::fixed_registry();
  EXPECT_FALSE(ow::runtime_folder(registry, registry::testing::env_of({}), kUser));
  EXPECT_FALSE(ow::runtime_folder(registry, registry::testing::env_of({{"XDG_RUNTIME_DIR", "relative"}}), kUser));
}

// Runs `child` in a forked process as the unprivileged user; its exit status. The child makes
// async-signal-safe calls only: the server's thread runs in the parent.
template <class Child>
int as_nobody(Child child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, because after `setuid` the process no longer has the right to change
    // it. Status 100 marks a failed switch and 200 a child that did not exit normally, both apart
    // from the results a child returns.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    ::_exit(child());
  }
  int status = 0;
  (void)::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(SingleInstance, BothEndsRefuseAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  const Runtime runtime;
  Window window(runtime);
  // Opened for the test alone, so that the other user reaches the socket at all.
  std::filesystem::permissions(runtime.folder().parent_path(), static_cast<std::filesystem::perms>(0711));
  // Only after the window has started, as `install` would not use a folder that others may enter.
  std::filesystem::permissions(runtime.folder(), static_cast<std::filesystem::perms>(0711));
  // Connecting to a Unix socket needs write permission on its file.
  std::filesystem::permissions(runtime.socket(), std::filesystem::perms::all);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, runtime.socket().c_str(), sizeof(address.sun_path) - 1);
  // Encoded before the fork, since building strings allocates memory and the child may not. The
  // message is valid, so the sender's user is the only ground for refusing it.
  const std::string message = ow::encode({OsAsk::Extract, Paths{"/tmp/a.zip"}});
  // 0: closed without an answer; 1: answered; 2: could not connect.
  const int status = as_nobody([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return 2;
    (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    char answer = 0;
    return ::recv(fd, &answer, 1, 0) == 1 ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(window.channel().sent(), 0u);

  // A listener of the other user where the socket is expected: the client sends it nothing.
  const sys::testing::TempDir open_folder;
  // The other user has to create its socket file in here.
  std::filesystem::permissions(open_folder.path(), std::filesystem::perms::all);
  const auto foreign = open_folder.path() / "window.socket";
  sockaddr_un foreign_address{};
  foreign_address.sun_family = AF_UNIX;
  std::strncpy(foreign_address.sun_path, foreign.c_str(), sizeof(foreign_address.sun_path) - 1);
  int listening[2];
  // Two pipes order the processes: the child writes to `listening` once clients can connect, then
  // blocks on `release` until the parent closes its end. The child closes its own copy of that
  // end, or its read would never finish.
  int release[2];
  ASSERT_EQ(::pipe(listening), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)::close(listening[0]);
    (void)::close(release[1]);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&foreign_address), sizeof(foreign_address)) != 0 ||
        ::listen(fd, 4) != 0)
      ::_exit(1);
    (void)!::write(listening[1], "x", 1);
    char byte = 0;
    (void)!::read(release[0], &byte, 1);  // until the parent is done
    ::_exit(0);
  }
  (void)::close(listening[1]);
  (void)::close(release[0]);
  char byte = 0;
  // Waits for the child to listen. If the child fails earlier, the pipe ends and the read returns
  // 0, so the test fails here and does not hang.
  EXPECT_EQ(::read(listening[0], &byte, 1), 1);
  // The child never accepts or answers, so Refused can come only from the client's own check of
  // the listener's user; without that check the request would end as Unanswered.
  EXPECT_EQ(ow::forward(foreign, {OsAsk::Open, Paths{"/a"}}, kUser), ow::Forwarded::Refused);
  (void)::close(release[1]);
  (void)::close(listening[0]);
  int child_status = 0;
  (void)::waitpid(pid, &child_status, 0);
  // Status 0 means the child listened until it was released; 1 stands for a failed bind or listen
  // and 100 for a failed change of user.
  EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0);
}

}  // namespace
