// SPDX-License-Identifier: MIT
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brelvantis::testing {

// One request as the replica saw it.
struct SeenRequest {
  std::string method;
  std::string host;   // from an absolute-form target, else the Host header
  std::string path;   // without scheme, host and query
  std::string query;  // raw, without "?"
  std::string body;
  std::string cookie;  // the Cookie header, empty when absent
  std::string range;   // the Range header, empty when absent
};

// How a request is failed on purpose (ReplicaServer::FailNext).
struct InjectedFault {
  // The reply's status, with a short HTML page; 0: a reset instead, once the headers and
  // resetAfterBytes bytes of a longer announced body are out (a GET's; a HEAD gets no reset).
  int status = 0;
  std::string retryAfter;  // the Retry-After header's value; none when empty
  std::size_t resetAfterBytes = 0;
  // With status 0, instead of the reset: a reply without Content-Length whose connection
  // closes after resetAfterBytes bytes of body, which the client cannot tell from a whole one.
  bool cutUnannounced = false;
};
inline InjectedFault ResetFault(std::size_t afterBytes = 0) {
  InjectedFault fault;
  fault.resetAfterBytes = afterBytes;
  return fault;
}
inline InjectedFault CutFault(std::size_t afterBytes) {
  InjectedFault fault = ResetFault(afterBytes);
  fault.cutUnannounced = true;
  return fault;
}
inline InjectedFault StatusFault(int status, std::string retryAfter = "") {
  return InjectedFault{status, std::move(retryAfter)};
}

// A loopback HTTP server standing in for the service's web site and its CDN. It answers
// both origin-form requests (a client pointed at 127.0.0.1:PORT) and absolute-form ones (a
// client that reaches it as its http_proxy). Routes match on method, path and optionally host.
class ReplicaServer {
 public:
  using Handler = std::function<void(const SeenRequest&, httplib::Response&)>;

  // Listens on 127.0.0.1 until destroyed: on port, or on a free port when port is 0.
  explicit ReplicaServer(int port = 0);
  ~ReplicaServer();
  ReplicaServer(const ReplicaServer&) = delete;
  ReplicaServer& operator=(const ReplicaServer&) = delete;

  int Port() const { return port_; }
  std::string HostPort() const;  // "127.0.0.1:PORT"
  std::string Origin() const;    // "http://127.0.0.1:PORT"

  // Exact path. method is "GET", "HEAD" or "POST"; a GET route also answers HEAD unless a
  // HEAD route for the same path exists. host "" matches any host.
  void On(const std::string& method, const std::string& path, Handler handler,
          const std::string& host = "");
  // Every path that starts with prefix; exact routes win over prefix routes.
  void OnPrefix(const std::string& method, const std::string& prefix, Handler handler,
                const std::string& host = "");

  // A silent server at this route: each request is taken and never answered (not a byte,
  // not even the status line) until ReleaseHeld or the replica goes; it then gets a 503.
  // Exact path; routes as On.
  void Hold(const std::string& method, const std::string& path, const std::string& host = "");
  // Waits until at least n requests are being held; false after timeout.
  bool WaitUntilHolding(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void ReleaseHeld();

  // The next `times` requests of method for path (exact, any host) meet fault instead of
  // their route; the ones after reach the route again. Each counts as a request.
  void FailNext(const std::string& method, const std::string& path, int times, InjectedFault fault);

  std::vector<SeenRequest> Requests() const;
  int Count(const std::string& method, const std::string& path) const;
  void ClearRequests();

  // The underlying server, for settings such as time-outs.
  httplib::Server& Raw() { return server_; }

 private:
  struct Route {
    std::string method, path, host;
    bool prefix;
    Handler handler;
  };
  void Dispatch(const httplib::Request& req, httplib::Response& res);
  const Route* Find(const SeenRequest& seen) const;

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Route> routes_;
  struct ArmedFault {
    std::string method, path;
    int left;
    InjectedFault fault;
  };
  std::vector<ArmedFault> faults_;
  std::vector<SeenRequest> seen_;
  std::condition_variable heldChanged_;  // with mutex_
  int holding_ = 0;
  bool releaseHeld_ = false;
};

// Reads a file under tests/fixtures.
std::string ReadFixture(const std::string& relativePath);

}  // namespace brelvantis::testing
