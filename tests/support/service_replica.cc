// SPDX-License-Identifier: MIT
#include "support/service_replica.h"

#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>

namespace brelvantis::testing {
namespace {

using nlohmann::json;

// Plays a small web site of shows and episodes on a ReplicaServer. InstallService turns a scenario
// into routes for a login, a home page, a JSON show lookup, an episode listing and the episode
// pages, all bound to the host of the base URL. The handlers share the scenario as constant data,
// so they read it without a lock. No sessions are stored: a successful login hands out the
// scenario's fixed cookie, and pages that require login look for that same text in the request.
constexpr const char* kShowPath = "/frontend_api/getShow/brelvantis_website/";
constexpr const char* kListingPath = "/shows/viewAllFiltered";

// The -1 for a character that is no hex digit lets percentDecode tell a real escape from a stray
// "%".
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a%20b+c" becomes "a b c". An incomplete or invalid escape, such as "%4" at the end or "%zz", is
// copied as it stands instead of failing.
std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The whole text must be a number: "-5" parses, while "", "12x", "+5" and values beyond 64 bits
// give nullopt.
std::optional<int64_t> parseInt(const std::string& text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first of several fields with the same key wins. nullopt means the key is absent, which
// differs from a field with an empty value.
std::optional<std::string> field(const std::vector<std::pair<std::string, std::string>>& fields,
                                 const std::string& key) {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Compares whole name=value pairs, so a cookie whose name or value merely contains the wanted text
// does not match. "a=1; b=2" is cut into "a=1" and " b=2", and the leading space is then dropped.
bool hasCookie(const std::string& cookieHeader, const std::string& cookie) {
  std::size_t start = 0;
  while (start <= cookieHeader.size()) {
    std::size_t end = cookieHeader.find(';', start);
    if (end == std::string::npos) end = cookieHeader.size();
    std::string_view pair(cookieHeader.data() + start, end - start);
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    if (pair == cookie) return true;
    start = end + 1;
  }
  return false;
}

std::string hostOf(const std::string& baseUrl) {
  std::string_view rest = baseUrl;
  if (std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  return std::string(rest.substr(0, rest.find('/')));
}

void redirect(httplib::Response& res, int status, const std::string& location) {
  res.status = status;
  res.set_header("Location", location);
}

// show_id goes out as a JSON string, not a number, although ServiceShow holds it as an integer.
json showReply(const ServiceShow& show) {
  return json{{"status", true},
              {"info",
               {{"show_id", std::to_string(show.id)},
                {"title", show.title},
                {"vod_summary_400", show.description},
                {"show_thumbnail", show.thumbnail},
                {"show_slug", show.slug}}}};
}

std::string listingHtml(const ServiceScenario& scenario, const ServiceShow& show, int64_t limit,
                        int64_t offset) {
  std::string html;
  const auto count = static_cast<int64_t>(show.episodes.size());
  // Must come before the loop: a negative offset would turn into a huge index when cast to size_t.
  if (offset < 0 || limit < 1) return html;
  // With 6 episodes, offset 4 and limit 3 this lists episodes 4 and 5. Comparing i - offset with
  // limit avoids the sum offset + limit, which could overflow for a very large limit.
  for (int64_t i = offset; i < count && i - offset < limit; ++i) {
    const ServiceEpisode& episode = show.episodes[static_cast<std::size_t>(i)];
    html += "<div class=\"col-md-3 episode\">\n  <a class=\"watchLinks\" href=\"" +
            EpisodeUrl(scenario.baseUrl, show.slug, episode.slug) + "\">" + episode.slug +
            "</a>\n</div>\n";
  }
  return html;
}

}  // namespace

// Slugs are inserted without escaping. InstallService builds the episode routes with the same path
// pattern, so the two must change together or listed links would lead to a 404.
std::string EpisodeUrl(const std::string& baseUrl, const std::string& showSlug,
                       const std::string& episodeSlug) {
  return baseUrl + "/shows/" + showSlug + "/videos/official/" + episodeSlug;
}

// dump escapes the quotes and line breaks of the HTML; it throws when the text is not valid UTF-8.
std::string ListingReply(const std::string& mainHtml) { return json{{"main", mainHtml}}.dump(); }

// Splits before decoding, so an escaped "&" or "=" stays inside its value. "a=1&b=x=y&c" gives a
// with "1", b with "x=y" and c with an empty value. Repeated names are kept, and an empty piece
// between two "&" becomes a field with an empty name.
std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string_view pair(body.data() + start, end - start);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      fields.emplace_back(percentDecode(pair), "");
    } else {
      fields.emplace_back(percentDecode(pair.substr(0, eq)), percentDecode(pair.substr(eq + 1)));
    }
    start = end + 1;
  }
  return fields;
}

void InstallService(ReplicaServer& server, ServiceScenario scenario) {
  if (scenario.baseUrl.empty()) scenario.baseUrl = server.Origin();
  // Handlers outlive this call and run on the server's threads; they share one read-only copy.
  auto s = std::make_shared<const ServiceScenario>(std::move(scenario));
  const std::string host = hostOf(s->baseUrl);
  const std::string loginUrl = s->baseUrl + "/login";

  server.On(
      "POST", "/login",
      [s, loginUrl](const SeenRequest& req, httplib::Response& res) {
        auto fields = DecodeForm(req.body);
        auto email = field(fields, "email_field");
        auto password = field(fields, "password_field");
        for (const ServiceAccount& account : s->accounts) {
          // A missing field is nullopt, which equals no string, so leaving one out is refused even
          // if an account has an empty email or password.
          if (email == account.email && password == account.password) {
            redirect(res, 302, s->baseUrl + "/");
            // The attributes are added here and are not part of sessionCookie: a client sends back
            // just the name=value pair, which is what hasCookie compares.
            res.set_header("Set-Cookie", s->sessionCookie + "; Path=/; HttpOnly");
            return;
          }
        }
        redirect(res, s->loginRefusedStatus, loginUrl);
      },
      host);

  server.On(
      "GET", "/login",
      [loginUrl](const SeenRequest&, httplib::Response& res) {
        res.set_header("Location", loginUrl);
        res.set_content(
            "<html><body><form method=\"post\" action=\"/login\">"
            "<input name=\"email_field\"><input name=\"password_field\" type=\"password\">"
            "</form></body></html>",
            "text/html");
      },
      host);

  server.On(
      "GET", "/",
      [](const SeenRequest&, httplib::Response& res) {
        res.set_content("<html><body>home</body></html>", "text/html");
      },
      host);

  server.OnPrefix(
      "GET", kShowPath,
      [s](const SeenRequest& req, httplib::Response& res) {
        // The prefix match guarantees that path starts with kShowPath, so the rest is the slug.
        std::string slug = req.path.substr(std::string_view(kShowPath).size());
        // A slug "what?now" arrives as path ending in "what" and query "now", and is joined again
        // here.
        if (!req.query.empty()) slug += "?" + req.query;  // slugs reach the server unescaped
        for (const ServiceShow& show : s->shows) {
          if (show.slug == slug) {
            res.set_content(showReply(show).dump(), "application/json");
            return;
          }
        }
        res.set_content(R"({"status":false})", "application/json");
      },
      host);

  server.On(
      "GET", kListingPath,
      [s](const SeenRequest& req, httplib::Response& res) {
        auto query = DecodeForm(req.query);
        // A missing parameter becomes "", which parseInt rejects, so absent and malformed numbers
        // both end in the 400 below.
        auto limit = parseInt(field(query, "limit").value_or(""));
        auto offset = parseInt(field(query, "offset").value_or(""));
        auto showId = parseInt(field(query, "showid").value_or(""));
        if (field(query, "section") != "episodes" || !limit || !offset || !showId) {
          res.status = 400;
          res.set_content("bad listing query", "text/plain");
          return;
        }
        std::string html;
        for (const ServiceShow& show : s->shows) {
          // An unknown id leaves html empty, and the reply is still a normal one. If two shows
          // share an id the last one is listed, whereas the lookup by slug takes the first.
          if (show.id == *showId) html = listingHtml(*s, show, *limit, *offset);
        }
        res.set_content(ListingReply(html), "application/json");
      },
      host);

  // Each episode gets its own exact route, so an unknown episode falls through to the server's
  // 404. Routes added later win, so of two episodes with the same path the last one answers.
  for (std::size_t showIndex = 0; showIndex < s->shows.size(); ++showIndex) {
    const ServiceShow& show = s->shows[showIndex];
    for (std::size_t episodeIndex = 0; episodeIndex < show.episodes.size(); ++episodeIndex) {
      const std::string path =
          "/shows/" + show.slug + "/videos/official/" + show.episodes[episodeIndex].slug;
      server.On(
          "GET", path,
          [s, loginUrl, showIndex, episodeIndex](const SeenRequest& req, httplib::Response& res) {
            // Looked up by index through s, which keeps the scenario alive as long as the route
            // exists.
            const ServiceShow& owner = s->shows[showIndex];
            const ServiceEpisode& episode = owner.episodes[episodeIndex];
            // Checked before the delay and the status, so a request without the cookie is
            // redirected at once, whatever the episode is set to do.
            if (owner.requiresLogin && !hasCookie(req.cookie, s->sessionCookie)) {
              redirect(res, 302, loginUrl);
              return;
            }
            // Holds up just this connection: each has its own thread, and Dispatch releases the
            // server's mutex before it calls a handler.
            if (episode.delay.count() > 0) std::this_thread::sleep_for(episode.delay);
            res.status = episode.status;
            res.set_content(episode.page, "text/html");
          },
          host);
    }
  }
}

}  // namespace brelvantis::testing
