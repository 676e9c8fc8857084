// SPDX-License-Identifier: MIT
#include "http/transfer.h"

#include <sys/socket.h>

#include <cerrno>
#include <new>
#include <utility>

#include "core/blanks.h"
#include "http/curl_handles.h"
#include "http/retry.h"
#include "http/url.h"

namespace brelvantis::http {
namespace {

const char* methodName(Method method) {
  switch (method) {
    case Method::kGet:
      return "GET";
    case Method::kHead:
      return "HEAD";
    case Method::kPost:
      return "POST";
  }
  return "GET";
}

// The failures that say nothing against the request itself: another try may well succeed.
bool transientCode(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:  // refused, or no route for now
    case CURLE_SEND_ERROR:       // a reset while sending
    case CURLE_RECV_ERROR:       // a reset while receiving
    case CURLE_GOT_NOTHING:      // closed before any reply
    case CURLE_PARTIAL_FILE:     // closed before the announced length
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_OPERATION_TIMEDOUT:  // a stall limit
      return true;
    default:
      return false;
  }
}

constexpr int kMaxRedirects = 10;  // the tenth redirect of one chain is an error

// Which replies a chain follows is fixed by the method of its first request.
bool follows(Method first, long status) {
  if (status == 302 || status == 303) return true;
  return first != Method::kPost && (status == 301 || status == 307);
}

std::string_view trimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string encodeForm(CURL* handle, const FormFields& fields) {
  auto escape = [handle](const std::string& text) {
    CurlString escaped(curl_easy_escape(handle, text.data(), static_cast<int>(text.size())));
    std::string out = escaped ? escaped.get() : "";
    // The form encoding writes a blank as "+"; curl_easy_escape gives "%20".
    std::string result;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out.compare(i, 3, "%20") == 0) {
        result += '+';
        i += 2;
      } else {
        result += out[i];
      }
    }
    return result;
  };
  std::string body;
  for (const auto& [key, value] : fields) {
    if (!body.empty()) body += '&';
    body += escape(key) + "=" + escape(value);
  }
  return body;
}

// Sets a handle's options one after another; the first that fails is the one that counts.
struct optionSetter {
  CURL* handle;
  CURLcode rc = CURLE_OK;
  template <class T>
  void operator()(CURLoption option, T value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(handle, option, value);
  }
};

}  // namespace

Transfer::Transfer(const ClientOptions& options, CookieStore* cookies, Method method,
                   std::string url, const FormFields* fields, const BodyHandler* body,
                   std::stop_token stop)
    : options_(options),
      cookies_(cookies),
      chainStart_(method),
      method_(method),
      url_(std::move(url)),
      fields_(fields),
      body_(body),
      stop_(std::move(stop)) {}

Result<void> Transfer::Begin(CURL* handle) {
  if (stop_.stop_requested()) return std::unexpected(StopError());
  handle_ = handle;
  errorBuffer_[0] = '\0';
  socketErrno_ = 0;
  response_ = Response{};
  response_.url = url_;
  response_.effectiveUrl = url_;  // until libcurl reports it with the reply's head
  redirect_ = false;
  stopped_ = false;
  sinkError_.reset();
  postBody_.clear();

  CURLcode rc = SetTransportOptions(handle);
  if (rc == CURLE_OK) rc = SetRequestOptions(handle);
  if (rc != CURLE_OK) return std::unexpected(RequestError(method_, curl_easy_strerror(rc)));
  if (cookies_) {
    Result<CookieStore::Snapshot> loaded = cookies_->Load(handle);
    if (!loaded) return std::unexpected(loaded.error());
    cookiesBefore_ = std::move(*loaded);
  }
  return {};
}

CURLcode Transfer::SetTransportOptions(CURL* handle) {
  optionSetter set{handle};
  set(CURLOPT_ERRORBUFFER, errorBuffer_);
  set(CURLOPT_NOSIGNAL, 1L);        // safe in threads: no SIGALRM for time-outs
  set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, by the chain's own rule
  // A transfer stopped while its host name is being looked up leaves the resolver thread to
  // finish on its own instead of waiting for it: a slow lookup must not hold up a stop.
  set(CURLOPT_QUICK_EXIT, 1L);
  // Only web addresses: a server's Location must not make us read a local file or speak
  // another protocol to some other port.
  set(CURLOPT_PROTOCOLS_STR, kWebProtocols);
  // Through an https proxy tunnel, the proxy's own reply is not the server's.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Bigger reads mean fewer system calls and callbacks per segment; consumers that need
  // smaller pieces cut the chunks themselves. A HEAD reads header lines only, and libcurl
  // allocates the buffer for every transfer: libcurl's own 16 KiB keeps a size pass of 128
  // transfers at once 14 MiB smaller.
  set(CURLOPT_BUFFERSIZE, method_ == Method::kHead ? 16L * 1024 : 128L * 1024);
  // 0 is libcurl's default connect time-out and no low-speed check.
  set(CURLOPT_CONNECTTIMEOUT, options_.stallLimits.connectTimeoutSeconds);
  set(CURLOPT_LOW_SPEED_LIMIT, options_.stallLimits.lowSpeedBytesPerSecond);
  set(CURLOPT_LOW_SPEED_TIME, options_.stallLimits.lowSpeedSeconds);
  // libcurl asks this callback whether to go on while it connects, waits and reads, so a
  // stop request reaches a transfer wherever it is.
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  set(CURLOPT_XFERINFODATA, this);
  // Sockets are made here so that running out of descriptors can be told for what it is:
  // libcurl reports it only as "Couldn't connect to server".
  set(CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
  set(CURLOPT_OPENSOCKETDATA, this);
  return set.rc;
}

CURLcode Transfer::SetRequestOptions(CURL* handle) {
  optionSetter set{handle};
  set(CURLOPT_URL, url_.c_str());
  set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeaderLine);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Transfer::OnBodyData);
  set(CURLOPT_WRITEDATA, this);
  // Clear what the handle's last use may have left: a POST body, NOBODY.
  set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  set(CURLOPT_POSTFIELDSIZE, -1L);
  set(CURLOPT_HTTPGET, 1L);
  // A handle's last range must not carry over to a request for a whole resource.
  const bool ranged = body_ != nullptr && !body_->range.empty() && method_ != Method::kHead;
  set(CURLOPT_RANGE, ranged ? body_->range.c_str() : static_cast<const char*>(nullptr));
  if (method_ == Method::kHead) set(CURLOPT_NOBODY, 1L);
  if (method_ == Method::kPost) {
    postBody_ = encodeForm(handle, *fields_);
    set(CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody_.size()));
    set(CURLOPT_POSTFIELDS, postBody_.c_str());
  }
  return set.rc;
}

Result<Transfer::Next> Transfer::Finish(CURLcode rc) {
  if (cookies_) {
    // Cookies of every reply count, even of one whose body we then refused.
    Result<void> merged = cookies_->Merge(handle_, cookiesBefore_);
    if (!merged) return std::unexpected(merged.error());
  }
  handle_ = nullptr;
  if (sinkError_) return std::unexpected(*sinkError_);
  if (rc != CURLE_OK && !stopped_) {
    // Whatever else went wrong on the way, a transfer that was asked to stop was cancelled.
    if (stop_.stop_requested()) return std::unexpected(StopError());
    if (socketErrno_ == EMFILE || socketErrno_ == ENFILE) {
      return std::unexpected(RequestError(
          method_, socketErrno_ == EMFILE ? "out of file descriptors (too many open files)"
                                          : "out of file descriptors (too many open files in "
                                            "the system)"));
    }
    Error failed = RequestError(method_, errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(rc));
    if (transientCode(rc)) return std::unexpected(Error(failed.message(), Transient()));
    if (rc == CURLE_OUT_OF_MEMORY) return std::unexpected(Error(failed.message(), OutOfMemory()));
    return std::unexpected(failed);
  }
  if (stopped_ || !redirect_) return Next::kDone;

  std::optional<std::string> location = response_.Header("Location");
  if (!location) return std::unexpected(RequestError(method_, "redirect without Location"));
  if (redirects_ + 1 >= kMaxRedirects) {
    return std::unexpected(RequestError(chainStart_, "stopped after 10 redirects"));
  }
  ++redirects_;
  url_ = ResolveReference(url_, *location);
  // Follow-ups are bodiless; a HEAD chain stays HEAD so no body is fetched.
  if (method_ == Method::kPost) method_ = Method::kGet;
  return Next::kFollow;
}

Error Transfer::Failed(std::string_view what) const { return RequestError(method_, what); }

curl_socket_t Transfer::OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) {
    transfer.socketErrno_ = errno;
    return CURL_SOCKET_BAD;
  }
  return fd;
}

Error Transfer::RequestError(Method method, std::string_view what) const {
  return Error(std::string(methodName(method)) + " " + RedactUrl(url_) + ": " + std::string(what));
}

Error Transfer::StopError() const {
  return Error(std::string(methodName(method_)) + " " + RedactUrl(url_) + ": cancelled",
               Cancelled());
}

void Transfer::StartReply(std::string_view statusLine) {
  response_.headers.clear();
  response_.status = 0;
  // "HTTP/1.1 302 Found": the code is the second word.
  std::size_t space = statusLine.find(' ');
  if (space == std::string_view::npos) return;
  long code = 0;
  for (std::size_t i = space + 1; i < statusLine.size() && i < space + 4; ++i) {
    char c = statusLine[i];
    if (c < '0' || c > '9') break;
    code = code * 10 + (c - '0');
  }
  response_.status = code;
}

std::size_t Transfer::OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  // Nothing may unwind through libcurl: memory that runs out ends the transfer instead.
  try {
    return transfer.HeaderLine(std::string_view(data, size * count));
  } catch (const std::bad_alloc&) {
    return transfer.RanOutOfMemory();
  }
}

std::size_t Transfer::OnBodyData(char* data, std::size_t size, std::size_t count, void* user) {
  Transfer& transfer = *static_cast<Transfer*>(user);
  try {
    return transfer.BodyData(std::string_view(data, size * count));
  } catch (const std::bad_alloc&) {
    return transfer.RanOutOfMemory();
  }
}

std::size_t Transfer::RanOutOfMemory() {
  sinkError_ = OutOfMemory();  // a copy of a kind made before: nothing allocated
  return 0;
}

std::size_t Transfer::HeaderLine(std::string_view data) {
  const std::size_t length = data.size();
  std::string_view line = trimLineEnd(data);
  if (line.starts_with("HTTP/")) {
    StartReply(line);
    return length;
  }
  if (line.empty()) {
    // End of one header block. Informational replies (100 Continue) are followed by more.
    const long status = response_.status;
    if (status >= 100 && status < 200) return length;
    char* effective = nullptr;
    if (curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective != nullptr) {
      response_.effectiveUrl = effective;
    }
    redirect_ = follows(chainStart_, status);
    if (!redirect_ && body_ && body_->onHead && !body_->onHead(response_)) {
      stopped_ = true;
      return 0;  // leave the body unread
    }
    return length;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    response_.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(TrimBlanks(line.substr(colon + 1))));
  }
  return length;
}

std::size_t Transfer::BodyData(std::string_view data) {
  if (redirect_ || !body_ || !body_->onData) return data.size();
  Result<bool> more = body_->onData(data);
  if (!more) {
    sinkError_ = more.error();
    return 0;
  }
  if (!*more) {
    stopped_ = true;
    return 0;
  }
  return data.size();
}

int Transfer::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Non-zero aborts the transfer with CURLE_ABORTED_BY_CALLBACK; Finish words it.
  return static_cast<Transfer*>(user)->stop_.stop_requested() ? 1 : 0;
}

}  // namespace brelvantis::http
