// SPDX-License-Identifier: MIT
#include "support/replica_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace brelvantis::testing {
namespace {

// Splits "http://host/path" (absolute form) or "/path" into host and path.
void splitTarget(const httplib::Request& req, SeenRequest& seen) {
  std::string target = req.path;
  const std::string scheme = "http://";
  if (target.rfind(scheme, 0) == 0) {
    std::size_t slash = target.find('/', scheme.size());
    seen.host = target.substr(
        scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
    target = slash == std::string::npos ? "/" : target.substr(slash);
  } else {
    seen.host = req.get_header_value("Host");
  }
  // httplib keeps the query out of path; rebuild it from the raw target when present.
  std::size_t q = req.target.find('?');
  seen.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  std::size_t pathQuery = target.find('?');
  seen.path = pathQuery == std::string::npos ? target : target.substr(0, pathQuery);
}

// One thread per connection, started when the connection arrives. A fixed pool would either
// be small, and make keep-alive connections (128 concurrent HEADs, parallel workers) queue
// behind each other, or large, and cost every test the start of hundreds of threads, which
// is slow under ThreadSanitizer.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(fn));
  }
  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Calls end(fd, clientPort) for each connection of this process whose server end is on
// serverPort. The open descriptors are listed from /proc rather than tried one by one up to
// the limit, which can be a million.
template <typename End>
void forEachConnection(int serverPort, End end) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    sockaddr_in local{}, peer{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    if (local.sin_family != AF_INET || ntohs(local.sin_port) != serverPort) continue;
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    end(fd, static_cast<int>(ntohs(peer.sin_port)));
  }
}

// Resets the connection whose server end is on port serverPort and client end on
// clientPort: the socket goes with SO_LINGER 0, so the client gets a reset, and httplib goes on
// with an unconnected socket in its place, which its writes fail on and it then closes.
void resetConnection(int serverPort, int clientPort) {
  forEachConnection(serverPort, [clientPort](int fd, int peerPort) {
    if (peerPort != clientPort) return;
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    const int spare = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (spare >= 0) {
      ::dup2(spare, fd);
      ::close(spare);
    }
  });
}

}  // namespace

ReplicaServer::ReplicaServer(int port) {
  server_.new_task_queue = [] { return new ThreadPerConnection(); };
  server_.set_keep_alive_max_count(100000);
  server_.set_tcp_nodelay(true);  // no 40 ms Nagle pause between headers and body
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Dispatch(req, res);
  };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  // httplib listens with a backlog of 5: a burst of connections (128 concurrent HEADs) would
  // lose SYNs and each lost one waits a second or more for its retransmission. Catch the
  // listening socket and listen again with a deep queue.
  int listening = -1;
  server_.set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  server_.set_socket_options(httplib::default_socket_options);
  if (port_ <= 0) throw std::runtime_error("replica: cannot bind a loopback port");
  if (listening >= 0 && ::listen(listening, 1024) != 0) {
    throw std::runtime_error("replica: cannot deepen the listen queue");
  }
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

ReplicaServer::~ReplicaServer() {
  // Held requests first: stopping joins every connection's thread, theirs included.
  ReleaseHeld();
  server_.stop();
  // httplib's connection threads wait out its keep-alive time (5 s) for a next request that a
  // client keeping its connections (the engine's process-wide one) never sends. Nothing is
  // accepted any more: end the connections, so the join below does not wait for that.
  forEachConnection(port_, [](int fd, int) { ::shutdown(fd, SHUT_RDWR); });
  if (thread_.joinable()) thread_.join();
}

std::string ReplicaServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
std::string ReplicaServer::Origin() const { return "http://" + HostPort(); }

void ReplicaServer::On(const std::string& method, const std::string& path, Handler handler,
                       const std::string& host) {
  std::lock_guard lock(mutex_);
  routes_.push_back(Route{method, path, host, false, std::move(handler)});
}

void ReplicaServer::OnPrefix(const std::string& method, const std::string& prefix, Handler handler,
                             const std::string& host) {
  std::lock_guard lock(mutex_);
  routes_.push_back(Route{method, prefix, host, true, std::move(handler)});
}

const ReplicaServer::Route* ReplicaServer::Find(const SeenRequest& seen) const {
  auto matches = [&](const Route& r, const std::string& method, bool prefix) {
    if (r.method != method || r.prefix != prefix) return false;
    if (!r.host.empty() && r.host != seen.host) return false;
    return prefix ? seen.path.rfind(r.path, 0) == 0 : seen.path == r.path;
  };
  std::vector<std::string> methods{seen.method};
  if (seen.method == "HEAD") methods.push_back("GET");
  for (const std::string& method : methods) {
    for (bool prefix : {false, true}) {
      // Later routes win, so a test can override a default one.
      for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
        if (matches(*it, method, prefix)) return &*it;
      }
    }
  }
  return nullptr;
}

void ReplicaServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
  SeenRequest seen;
  seen.method = req.method;
  splitTarget(req, seen);
  seen.body = req.body;
  seen.cookie = req.get_header_value("Cookie");
  seen.range = req.get_header_value("Range");
  Handler handler;
  std::optional<InjectedFault> fault;
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(seen);
    for (ArmedFault& armed : faults_) {
      if (armed.left > 0 && armed.method == seen.method && armed.path == seen.path) {
        --armed.left;
        fault = armed.fault;
        break;
      }
    }
    if (const Route* route = Find(seen)) handler = route->handler;
  }
  if (fault && fault->status != 0) {
    res.status = fault->status;
    if (!fault->retryAfter.empty()) res.set_header("Retry-After", fault->retryAfter);
    res.set_content("<html><body>error " + std::to_string(fault->status) + "</body></html>",
                    "text/html");
    return;
  }
  if (fault && fault->cutUnannounced) {
    const std::size_t sent = fault->resetAfterBytes;
    // Without a length the reply ends where the connection does: a provider that gives up
    // has httplib close it, at once rather than after the keep-alive wait.
    res.set_content_provider("video/mp2t", [sent](std::size_t, httplib::DataSink& sink) {
      if (sent > 0) sink.write(std::string(sent, 'x').data(), sent);
      return false;
    });
    return;
  }
  if (fault) {
    const int serverPort = port_;
    const int clientPort = req.remote_port;
    const std::size_t sent = fault->resetAfterBytes;
    res.set_content_provider(
        sent + 1000, "video/mp2t",
        [serverPort, clientPort, sent](std::size_t, std::size_t, httplib::DataSink& sink) {
          if (sent > 0) sink.write(std::string(sent, 'x').data(), sent);
          // A reset drops what the client has not read yet: let it read the bytes first.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          resetConnection(serverPort, clientPort);
          return false;
        });
    return;
  }
  if (!handler) {
    res.status = 404;
    res.set_content("no route for " + seen.path, "text/plain");
    return;
  }
  handler(seen, res);
}

void ReplicaServer::Hold(const std::string& method, const std::string& path,
                         const std::string& host) {
  On(
      method, path,
      [this](const SeenRequest&, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        ++holding_;
        heldChanged_.notify_all();
        heldChanged_.wait(lock, [this] { return releaseHeld_; });
        --holding_;
        res.status = 503;
      },
      host);
}

bool ReplicaServer::WaitUntilHolding(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return heldChanged_.wait_for(lock, timeout, [&] { return holding_ >= n; });
}

void ReplicaServer::ReleaseHeld() {
  std::lock_guard lock(mutex_);
  releaseHeld_ = true;
  heldChanged_.notify_all();
}

void ReplicaServer::FailNext(const std::string& method, const std::string& path, int times,
                             InjectedFault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(ArmedFault{method, path, times, std::move(fault)});
}

std::vector<SeenRequest> ReplicaServer::Requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

int ReplicaServer::Count(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const SeenRequest& s : seen_) n += s.method == method && s.path == path;
  return n;
}

void ReplicaServer::ClearRequests() {
  std::lock_guard lock(mutex_);
  seen_.clear();
}

std::string ReadFixture(const std::string& relativePath) {
  std::ifstream in(std::string(BRELVANTIS_FIXTURES_DIR) + "/" + relativePath, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + relativePath);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace brelvantis::testing
