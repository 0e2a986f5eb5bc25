#pragma once
// Test support of the self-update: registries from an edited defaults text, an operation log
// read back, a downloader that serves bodies from memory, environment variables set for one
// test, and local servers (openssl s_server, small python3 scripts) started and ended with it.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/update/transfer.hpp"
#include "core-crypto/sign.hpp"
#include "core-log/oplog.hpp"
#include "core-log/test_support.hpp"
#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"
#include "registry/registry.hpp"
#include "registry/registry_fixture.hpp"
#include "sys/process.hpp"
#include "sys/test_support.hpp"

namespace app::update::testing {

using sys::testing::TempDir;

// `text` with its one occurrence of `from` replaced; a test whose edit finds nothing fails loudly.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("not in the text: " + std::string(from));
  return text.replace(at, from.size(), to);
}

// The registry of a defaults text in English; measured on `machine` when one is given.
inline registry::Registry registry_from(const std::string& defaults,
                                        std::shared_ptr<const registry::Machine> machine = nullptr) {
  const bool fixed = machine == nullptr;
  auto loaded = registry::Registry::load_texts(registry::LoadInput{
      registry::embedded::format(), defaults, registry::embedded::messages_uk(), std::nullopt, fixed,
      std::move(machine)});
  if (!loaded) throw std::runtime_error(loaded.error().display());
  loaded->localize("en");
  return std::move(*loaded);
}

// The embedded defaults, loaded once per test program.
inline registry::Registry default_registry() {
  static const registry::Registry loaded = registry_from(registry::testing::defaults_text());
  return loaded;
}

// The English log settings, parsed once per test program.
inline const core_log::LogConfig& log_config() {
  static const core_log::LogConfig config = core_log::testing::config("en");
  return config;
}

// One record of the update section as the log wrote it.
struct Record {
  std::string lvl;
  std::string msg_id;
  std::string msg;
  std::optional<std::string> raw;
};

// An operation log named "update" in a scratch folder, read back record by record.
class LogCapture {
 public:
  LogCapture()
      : log_(core_log::OpLog::open_at(process_, log_config(), dir_ / "logs", "update", "Kestrix 0.3.3",
                                      clock_->now())) {}

  [[nodiscard]] core_log::OpLog& log() { return *log_; }

  // The records of the "update" section, in order.
  [[nodiscard]] std::vector<Record> records() const {
    std::vector<Record> records;
    const auto path = log_->path();
    if (!path) return records;
    for (const std::string& line : core_log::testing::read_lines(*path)) {
      const auto json = nlohmann::json::parse(line);
      const std::string id = json.value("msg_id", "");
      if (!id.starts_with("update.")) continue;
      Record record{json.value("lvl", ""), id, json.value("msg", ""), std::nullopt};
      if (json.contains("raw")) record.raw = json["raw"].get<std::string>();
      records.push_back(std::move(record));
    }
    return records;
  }
  [[nodiscard]] std::vector<std::string> ids() const {
    std::vector<std::string> ids;
    for (const Record& record : records()) ids.push_back(record.msg_id);
    return ids;
  }
  // The whole file, for what must never appear in it.
  [[nodiscard]] std::string text() const {
    const auto path = log_->path();
    return path ? sys::testing::read_text(*path) : std::string();
  }

 private:
  TempDir dir_;
  std::shared_ptr<core_log::testing::ManualClock> clock_ =
      std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2025, 6, 1, 12, 0, 0));
  core_log::LogProcess process_{clock_, 812, core_log::testing::no_env()};
  std::shared_ptr<core_log::OpLog> log_;
};

// A downloader that serves bodies from memory in blocks, as a transport would: the cancel test
// and the sink are asked for every block, and a stop is the failure "зупинено".
class FakeFetch final : public Fetch {
 public:
  struct Answer {
    std::string body;
    std::optional<std::string> failure;  // returned after the body was handed over
  };

  void serve(std::string url, std::string body) { answers_[std::move(url)] = {std::move(body), std::nullopt}; }
  void fail(std::string url, std::string failure, std::string body = {}) {
    answers_[std::move(url)] = {std::move(body), std::move(failure)};
  }
  void set_proxy(std::optional<std::string> proxy) { proxy_ = std::move(proxy); }
  void set_block(std::size_t block) { block_ = block; }

  sys::Result<void, std::string> get(std::string_view url, std::uint64_t limit, const CancelTest& cancelled,
                                     const Sink& sink) const override {
    {
      std::lock_guard lock(mutex_);
      requests_.emplace_back(std::string(url), limit);
    }
    const auto found = answers_.find(std::string(url));
    if (found == answers_.end()) return sys::fail(std::string("немає мережі"));
    const std::string_view body = found->second.body;
    for (std::size_t at = 0; at < body.size(); at += block_) {
      if (cancelled() || !sink(body.substr(at, block_))) return sys::fail(std::string("зупинено"));
    }
    if (found->second.failure) return sys::fail(*found->second.failure);
    return {};
  }
  std::optional<std::string> proxy(std::string_view) const override { return proxy_; }

  [[nodiscard]] std::vector<std::pair<std::string, std::uint64_t>> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::map<std::string, Answer> answers_;
  std::optional<std::string> proxy_;
  std::size_t block_ = 1000;
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<std::string, std::uint64_t>> requests_;
};

// Environment variables set (or unset, for none) for the life of the object, then restored.
// The tools a test starts inherit them.
using EnvValues = std::vector<std::pair<std::string, std::optional<std::string>>>;

class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<EnvValues::value_type> values) : ScopedEnv(EnvValues(values)) {}
  explicit ScopedEnv(const EnvValues& values) {
    for (const auto& [name, value] : values) {
      const char* before = std::getenv(name.c_str());
      saved_.emplace_back(name, before == nullptr ? std::nullopt : std::optional<std::string>(before));
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// No proxy from the machine's environment reaches the tests' transfers.
inline EnvValues without_proxies() {
  return {{"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},
          {"ALL_PROXY", std::nullopt},   {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt}};
}

// The lines a started server prints until one holds `marker`; the text after it on that line.
inline std::string wait_for_line(const sys::UniqueFd& out, std::string_view marker) {
  std::string text;
  char c = 0;
  while (::read(out.get(), &c, 1) == 1) {
    if (c != '\n') {
      text += c;
      continue;
    }
    if (const std::size_t at = text.find(marker); at != std::string::npos) return text.substr(at + marker.size());
    text.clear();
  }
  throw std::runtime_error("the server ended before it printed " + std::string(marker));
}

inline sys::SpawnedChild start(const std::vector<std::string>& args) {
  auto started = sys::spawn(args, {.in = sys::Stdio::Null, .out = sys::Stdio::Pipe, .err = sys::Stdio::Null});
  if (!started) throw std::runtime_error(args.front() + ": " + started.error().message());
  return std::move(*started);
}

// A self-signed certificate for 127.0.0.1, made for one test.
class TestCertificate {
 public:
  TestCertificate() {
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                                key().string() + " -out " + cert().string() +
                                " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 2 2>/dev/null";
    if (!sys::testing::command_output(command)) throw std::runtime_error("openssl req failed");
  }
  [[nodiscard]] std::filesystem::path cert() const { return dir_ / "cert.pem"; }
  [[nodiscard]] std::filesystem::path key() const { return dir_ / "key.pem"; }

 private:
  TempDir dir_;
};

// `openssl s_server -WWW` serving the files of a folder on 127.0.0.1; ended with the object.
class WwwServer {
 public:
  explicit WwwServer(const std::filesystem::path& served)
      : server_(start({"sh", "-c", R"(cd "$1" && exec openssl s_server -WWW -accept 127.0.0.1:0 -cert "$2" -key "$3")",
                       "sh", served.string(), certificate_.cert().string(), certificate_.key().string()})),
        port_(std::stoi(wait_for_line(server_.stdout_read, "ACCEPT 127.0.0.1:"))) {}

  [[nodiscard]] std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::filesystem::path ca_bundle() const { return certificate_.cert(); }
  [[nodiscard]] int port() const { return port_; }

 private:
  TestCertificate certificate_;
  sys::SpawnedChild server_;
  int port_;
};

// A python3 script serving on 127.0.0.1 that prints "PORT <n>" once it listens.
class ScriptServer {
 public:
  ScriptServer(std::string_view script, std::vector<std::string> args) {
    sys::testing::write_text(dir_ / "server.py", script);
    std::vector<std::string> command{"/usr/bin/python3", (dir_ / "server.py").string()};
    command.insert(command.end(), args.begin(), args.end());
    server_.emplace(start(command));
    port_ = std::stoi(wait_for_line(server_->stdout_read, "PORT "));
  }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::filesystem::path folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<sys::SpawnedChild> server_;
  int port_ = 0;
};

// An https server that answers every request with 404.
inline constexpr std::string_view kNotFoundServer = R"(import http.server, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_error(404)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
)";

// An HTTP proxy that tunnels CONNECT requests and writes each request's Proxy-Authorization
// header (or "-") as one line to the file named first.
inline constexpr std::string_view kConnectProxy = R"(import select, socket, socketserver, sys
seen = sys.argv[1]
class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        request = self.rfile.readline().decode()
        auth = "-"
        while True:
            line = self.rfile.readline().decode()
            if line in ("\r\n", "\n", ""):
                break
            name, _, value = line.partition(":")
            if name.strip().lower() == "proxy-authorization":
                auth = value.strip()
        with open(seen, "a") as f:
            f.write(auth + "\n")
        method, target, _ = request.split(" ", 2)
        if method != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\n\r\n")
            return
        host, port = target.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        sockets = [self.connection, upstream]
        while True:
            ready, _, _ = select.select(sockets, [], [], 30)
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (upstream if s is self.connection else self.connection).sendall(data)
class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
server = Server(("127.0.0.1", 0), Handler)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
)";

// An Ed25519 release-signing key made by openssl for one test, and the signatures and hashes
// of files as the release tooling makes them.
class Signer {
 public:
  Signer() {
    if (!sys::testing::command_output("openssl genpkey -algorithm ed25519 -out " + key().string() + " 2>/dev/null"))
      throw std::runtime_error("openssl genpkey failed");
    // The raw key is the last 32 bytes of the DER form.
    const auto der = sys::testing::command_output("openssl pkey -in " + key().string() + " -pubout -outform DER");
    if (!der || der->size() < 32) throw std::runtime_error("openssl pkey failed");
    public_key_ = base64(der->substr(der->size() - 32));
  }

  // The defaults text with this key as the release-signing key.
  [[nodiscard]] std::string defaults() const {
    return replaced(registry::testing::defaults_text(), "public_key = \"ar8vXVOa4rMIJqdIl0Nc5YPcfE89aXGXcMh5v5/+zfM=\"",
                    "public_key = \"" + public_key_ + "\"");
  }
  [[nodiscard]] std::string sign(const std::filesystem::path& file) const {
    const auto signature = sys::testing::command_output("openssl pkeyutl -sign -inkey " + key().string() +
                                                        " -rawin -in " + file.string());
    if (!signature) throw std::runtime_error("openssl pkeyutl failed");
    return base64(*signature);
  }
  [[nodiscard]] static std::string sha256(const std::filesystem::path& file) {
    const auto line = sys::testing::command_output("sha256sum " + file.string());
    if (!line || line->size() < 64) throw std::runtime_error("sha256sum failed");
    return line->substr(0, 64);
  }

 private:
  [[nodiscard]] std::filesystem::path key() const { return dir_ / "release.pem"; }
  static std::string base64(std::string_view bytes) {
    return core_crypto::sign::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }

  TempDir dir_;
  std::string public_key_;
};

}  // namespace app::update::testing
