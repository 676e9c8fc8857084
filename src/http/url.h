// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelvantis::http {

// An address cut where its query and its fragment begin, as RFC 3986 (section 3) cuts it: the
// fragment starts at the first "#", the query at the first "?" before that, and the query ends
// where the fragment starts, so a "?" inside a fragment starts no query. The views point into
// the address that was split.
struct UrlParts {
  std::string_view beforeQuery;              // the scheme, authority and path
  std::optional<std::string_view> query;     // without its "?"; "a?" has an empty one, "a" none
  std::optional<std::string_view> fragment;  // without its "#"
  bool operator==(const UrlParts&) const = default;
};

// Splits url by the rule above. Any text splits: what is not an address stays beforeQuery.
UrlParts SplitUrl(std::string_view url);

// The address parts spell: beforeQuery, then "?" and the query, then "#" and the fragment,
// each only when there is one. ComposeUrl(SplitUrl(url)) is url.
std::string ComposeUrl(const UrlParts& parts);

// The address without its query and fragment: what error texts may show.
std::string RedactUrl(std::string_view url);

// The scheme an address begins with, as RFC 3986 (section 3.1) writes one: a letter, then
// letters, digits, "+", "-" or ".", ended by a ":" that comes before any "/", "?" or "#". Its
// letter case is kept (schemes compare without it). nullopt: a relative reference.
std::optional<std::string_view> UrlScheme(std::string_view url);

// Whether scheme is one the client speaks (kWebProtocols): http or https, in any letter case.
bool IsWebScheme(std::string_view scheme);

// The address a reference found in the resource at base names, by RFC 3986 section 5.2 (the
// strict reading: a reference with a scheme of its own is absolute, whatever the scheme).
// "/x" keeps base's scheme and host, "//host/x" its scheme; dot segments are removed; base's
// query counts only for a reference that has no path. Blanks inside the reference (spaces and
// tabs) are percent-encoded first, as browsers do. base is an absolute address; one without a
// scheme or host resolves by the same rule, with none in the result.
std::string ResolveReference(std::string_view base, std::string_view reference);

}  // namespace brelvantis::http
