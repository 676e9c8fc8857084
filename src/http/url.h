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

// Resolves a Location value against the address of the request that got it.
std::string ResolveLocation(std::string_view base, std::string_view location);

}  // namespace brelvantis::http
