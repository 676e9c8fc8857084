#include "http/client.h"

#include <algorithm>
#include <optional>

#include "http/cookie_store.h"
#include "http/curl_global.h"
#include "http/curl_handles.h"
#include "http/handle_pool.h"

namespace brelvantis::http {
namespace {

enum class Method { kGet, kHead, kPost };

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

constexpr int kMaxRedirects = 10;  // the tenth redirect of one chain is an error

// Which replies a chain follows is fixed by the method of its first request.
bool follows(Method first, long status) {
  if (status == 302 || status == 303) return true;
  return first != Method::kPost && (status == 301 || status == 307);
}

// State of one hop (one request and its reply) shared with libcurl's callbacks.
struct Hop {
  Method chainStart;
  const BodyHandler* body;
  Response response;
  bool headersDone = false;
  bool redirect = false;  // a reply this chain follows: its body is discarded
  bool stopped = false;   // the handler asked to read no further: not an error
  std::optional<Error> sinkError;

  void startReply(std::string_view statusLine) {
    response.headers.clear();
    response.status = 0;
    headersDone = false;
    // "HTTP/1.1 302 Found": the code is the second word.
    std::size_t space = statusLine.find(' ');
    if (space != std::string_view::npos) {
      long code = 0;
      for (std::size_t i = space + 1; i < statusLine.size() && i < space + 4; ++i) {
        char c = statusLine[i];
        if (c < '0' || c > '9') break;
        code = code * 10 + (c - '0');
      }
      response.status = code;
    }
  }
};

std::string_view trimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  std::size_t length = size * count;
  std::string_view line = trimLineEnd(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    hop.startReply(line);
    return length;
  }
  if (line.empty()) {
    // End of one header block. Informational replies (100 Continue) are followed by more.
    if (hop.response.status >= 100 && hop.response.status < 200) return length;
    hop.headersDone = true;
    hop.redirect = follows(hop.chainStart, hop.response.status);
    if (!hop.redirect && hop.body && hop.body->onHead && !hop.body->onHead(hop.response)) {
      hop.stopped = true;
      return 0;  // leave the body unread
    }
    return length;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    hop.response.headers.emplace_back(std::string(line.substr(0, colon)),
                                      std::string(trimBlanks(line.substr(colon + 1))));
  }
  return length;
}

std::size_t onBodyData(char* data, std::size_t size, std::size_t count, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  std::size_t length = size * count;
  if (hop.redirect || !hop.body || !hop.body->onData) return length;
  Result<bool> more = hop.body->onData(std::string_view(data, length));
  if (!more) {
    hop.sinkError = more.error();
    return 0;
  }
  if (!*more) {
    hop.stopped = true;
    return 0;
  }
  return length;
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

Error requestError(Method method, const std::string& url, std::string_view what) {
  return Error(std::string(methodName(method)) + " " + RedactUrl(url) + ": " + std::string(what));
}

}  // namespace

Client::Client(ClientOptions options)
    : options_(options),
      cookies_(options.keepCookies ? std::make_unique<CookieStore>() : nullptr),
      handles_(std::make_unique<HandlePool>()) {
  EnsureCurlGlobal();
}

Client::~Client() = default;

namespace {

// The options every transfer of a client shares.
CURLcode applyCommonOptions(CURL* handle, const ClientOptions& options, char* errorBuffer) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_ERRORBUFFER, errorBuffer);
  set(CURLOPT_NOSIGNAL, 1L);        // safe in threads: no SIGALRM for time-outs
  set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by hand, by our own rules
  // Only web addresses: a server's Location must not make us read a local file or speak
  // another protocol to some other port.
  set(CURLOPT_PROTOCOLS_STR, kWebProtocols);
  // Through an https proxy tunnel, the proxy's own reply is not the server's.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Bigger reads mean fewer system calls and callbacks per segment; consumers that need
  // smaller pieces cut the chunks themselves.
  set(CURLOPT_BUFFERSIZE, 128L * 1024);
  if (options.connectTimeoutSeconds > 0) set(CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
  if (options.lowSpeedSeconds > 0) {
    set(CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytesPerSecond);
    set(CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
  }
  return rc;
}

// One request chain: the first request and every redirect it follows.
Result<Response> runChain(const ClientOptions& options, CookieStore* cookies, HandlePool& pool,
                          Method method, std::string url, const FormFields* fields,
                          const BodyHandler& body) {
  const Method chainStart = method;
  for (int redirects = 0;; ++redirects) {
    EasyHandle handle = pool.Acquire();
    if (!handle) return std::unexpected(requestError(method, url, "cannot create a transfer"));
    // No curl_easy_reset: it would leak the cookie engine's set-up in this libcurl. Every
    // option a transfer depends on is set again below instead.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Hop hop{chainStart, &body, {}, false, false, false, std::nullopt};
    hop.response.url = url;
    std::string postBody;
    CURLcode rc = applyCommonOptions(handle.get(), options, errorBuffer);
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(handle.get(), option, value);
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HEADERFUNCTION, &onHeaderLine);
    set(CURLOPT_HEADERDATA, &hop);
    set(CURLOPT_WRITEFUNCTION, &onBodyData);
    set(CURLOPT_WRITEDATA, &hop);
    // Clear what the handle's last use may have left: a POST body, NOBODY.
    set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    set(CURLOPT_POSTFIELDSIZE, -1L);
    set(CURLOPT_HTTPGET, 1L);
    if (method == Method::kHead) set(CURLOPT_NOBODY, 1L);
    if (method == Method::kPost) {
      postBody = encodeForm(handle.get(), *fields);
      set(CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody.size()));
      set(CURLOPT_POSTFIELDS, postBody.c_str());
    }
    if (rc != CURLE_OK) {
      return std::unexpected(requestError(method, url, curl_easy_strerror(rc)));
    }
    CookieStore::Snapshot before;
    if (cookies) {
      Result<CookieStore::Snapshot> loaded = cookies->Load(handle.get());
      if (!loaded) return std::unexpected(loaded.error());
      before = std::move(*loaded);
    }

    rc = curl_easy_perform(handle.get());

    if (cookies) {
      // Cookies of every reply count, even of one whose body we then refused.
      Result<void> merged = cookies->Merge(handle.get(), before);
      if (!merged) return std::unexpected(merged.error());
    }
    if (hop.sinkError) return std::unexpected(*hop.sinkError);
    if (rc != CURLE_OK && !hop.stopped) {
      std::string what = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
      return std::unexpected(requestError(method, url, what));
    }
    // A handle whose transfer we cut short has a half-read connection: don't reuse it.
    if (!hop.stopped) pool.Release(std::move(handle));
    if (hop.stopped || !hop.redirect) return hop.response;

    std::optional<std::string> location = hop.response.Header("Location");
    if (!location) {
      return std::unexpected(requestError(method, url, "redirect without Location"));
    }
    if (redirects + 1 >= kMaxRedirects) {
      return std::unexpected(requestError(chainStart, url, "stopped after 10 redirects"));
    }
    url = ResolveLocation(url, *location);
    // Follow-ups are bodiless; a HEAD chain stays HEAD so no body is fetched.
    if (method == Method::kPost) method = Method::kGet;
  }
}

}  // namespace

Result<Response> Client::Get(const std::string& url, const BodyHandler& body) {
  return runChain(options_, cookies_.get(), *handles_, Method::kGet, url, nullptr, body);
}

Result<Response> Client::Head(const std::string& url) {
  return runChain(options_, cookies_.get(), *handles_, Method::kHead, url, nullptr, {});
}

Result<Response> Client::PostForm(const std::string& url, const FormFields& fields,
                                  const BodyHandler& body) {
  return runChain(options_, cookies_.get(), *handles_, Method::kPost, url, &fields, body);
}

}  // namespace brelvantis::http
