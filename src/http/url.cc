// SPDX-License-Identifier: MIT
#include "http/url.h"

#include <algorithm>
#include <cctype>

namespace brelvantis::http {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c) {
  return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A reference cut into the five parts of RFC 3986 (section 3); a part that is absent is
// nullopt, which differs from an empty one ("a?" has an empty query).
struct referenceParts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

referenceParts splitReference(std::string_view text) {
  referenceParts parts;
  if (std::optional<std::string_view> scheme = UrlScheme(text)) {
    parts.scheme = scheme;
    text.remove_prefix(scheme->size() + 1);
  }
  const UrlParts rest = SplitUrl(text);
  parts.query = rest.query;
  parts.fragment = rest.fragment;
  std::string_view path = rest.beforeQuery;
  if (path.starts_with("//")) {
    path.remove_prefix(2);
    const std::size_t slash = path.find('/');
    parts.authority = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  parts.path = path;
  return parts;
}

// RFC 3986 section 5.2.4: input appended to out without its "." and ".." segments, a ".."
// taking the segment before it along; what out held before (scheme and authority) stays.
void appendWithoutDotSegments(std::string& out, std::string_view input) {
  static constexpr std::string_view kRoot = "/";
  const std::size_t floor = out.size();
  auto dropLastSegment = [&out, floor] {
    const std::size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos || slash < floor ? floor : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = kRoot;
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      dropLastSegment();
    } else if (input == "/..") {
      input = kRoot;
      dropLastSegment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The first segment, its leading "/" included, up to the next "/".
      const std::size_t next = input.find('/', 1);
      out.append(input.substr(0, next));
      input = next == std::string_view::npos ? std::string_view() : input.substr(next);
    }
  }
}

// RFC 3986 section 5.2.3: a relative path put in place of the last segment of base's.
std::string mergePaths(const referenceParts& base, std::string_view path) {
  std::string merged;
  if (base.authority && base.path.empty()) {
    merged = "/";
  } else if (const std::size_t slash = base.path.rfind('/'); slash != std::string_view::npos) {
    merged = base.path.substr(0, slash + 1);
  }
  merged.append(path);
  return merged;
}

std::string encodeBlanks(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    if (c == ' ') {
      encoded.append("%20");
    } else if (c == '\t') {
      encoded.append("%09");
    } else {
      encoded.push_back(c);
    }
  }
  return encoded;
}

}  // namespace

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  if (std::size_t hash = url.find('#'); hash != std::string_view::npos) {
    parts.fragment = url.substr(hash + 1);
    url = url.substr(0, hash);
  }
  if (std::size_t mark = url.find('?'); mark != std::string_view::npos) {
    parts.query = url.substr(mark + 1);
    url = url.substr(0, mark);
  }
  parts.beforeQuery = url;
  return parts;
}

std::string ComposeUrl(const UrlParts& parts) {
  std::string url(parts.beforeQuery);
  if (parts.query) url.append(1, '?').append(*parts.query);
  if (parts.fragment) url.append(1, '#').append(*parts.fragment);
  return url;
}

std::string RedactUrl(std::string_view url) { return std::string(SplitUrl(url).beforeQuery); }

std::optional<std::string_view> UrlScheme(std::string_view url) {
  const std::size_t colon = url.find_first_of(":/?#");
  if (colon == std::string_view::npos || colon == 0 || url[colon] != ':') return std::nullopt;
  if (!isAlpha(url.front())) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    if (!isSchemeChar(url[i])) return std::nullopt;
  }
  return url.substr(0, colon);
}

bool IsWebScheme(std::string_view scheme) {
  auto is = [scheme](std::string_view name) {
    return std::ranges::equal(scheme, name, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
  };
  return is("http") || is("https");
}

std::string ResolveReference(std::string_view base, std::string_view reference) {
  // Blanks are rare: the reference is copied only when it has one.
  std::string encoded;
  if (reference.find_first_of(" \t") != std::string_view::npos) {
    encoded = encodeBlanks(reference);
    reference = encoded;
  }
  const referenceParts ref = splitReference(reference);
  const referenceParts from = splitReference(base);
  // RFC 3986 sections 5.2.2 and 5.3: each part of the target from the reference or from base,
  // written as it is found.
  std::string url;
  url.reserve(base.size() + reference.size());
  if (std::optional<std::string_view> scheme = ref.scheme ? ref.scheme : from.scheme) {
    url.append(*scheme).append(1, ':');
  }
  const bool ownAuthority = ref.scheme || ref.authority;
  if (std::optional<std::string_view> authority = ownAuthority ? ref.authority : from.authority) {
    url.append("//").append(*authority);
  }
  std::optional<std::string_view> query = ref.query;
  if (ownAuthority || ref.path.starts_with('/')) {
    appendWithoutDotSegments(url, ref.path);
  } else if (ref.path.empty()) {
    url.append(from.path);
    if (!query) query = from.query;
  } else {
    appendWithoutDotSegments(url, mergePaths(from, ref.path));
  }
  if (query) url.append(1, '?').append(*query);
  if (ref.fragment) url.append(1, '#').append(*ref.fragment);
  return url;
}

}  // namespace brelvantis::http
