// SPDX-License-Identifier: MIT
#include "cli/download_arguments.h"

#include "cli/file_name.h"
#include "cli/quality_label.h"
#include "core/decimal.h"
#include "service/float_text.h"

namespace brelvantis::cli {

std::optional<int32_t> ParseArgumentNumber(std::string_view text) {
  std::expected<int32_t, NumberError> number = ParseDecimal<int32_t>(text);
  if (!number) return std::nullopt;
  return *number;
}

bool IsServiceShowUrl(std::string_view argument, std::string_view baseUrl) {
  std::size_t schemeEnd = argument.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  std::size_t baseSchemeEnd = baseUrl.find("://");
  std::string_view host =
      baseSchemeEnd == std::string_view::npos ? baseUrl : baseUrl.substr(baseSchemeEnd + 3);
  std::string expected = "://" + std::string(host) + "/shows/";
  return argument.substr(schemeEnd).starts_with(expected);
}

namespace {

// The two ends of a built name around the title: "s1e3 - " and " [720p][sub]".
// Appended piece by piece: g++ 12 at -O3 takes "s" + std::to_string(...) for an overlapping
// copy and warns (-Wrestrict) where nothing overlaps.
std::string namePrefix(int32_t season, float episode) {
  std::string prefix = "s";
  prefix.append(std::to_string(season)).append("e").append(service::FormatFloat32(episode));
  return prefix.append(" - ");
}
std::string nameSuffix(int32_t bitrate, const std::string& language) {
  std::string suffix = " [";
  return suffix.append(qualityLabel(bitrate)).append("][").append(language).append("]");
}

}  // namespace

std::string BuiltOutputName(int32_t season, float episode, const std::string& title,
                            int32_t bitrate, const std::string& language) {
  return namePrefix(season, episode) + title + nameSuffix(bitrate, language);
}

std::string FittedOutputName(int32_t season, float episode, const std::string& title,
                             int32_t bitrate, const std::string& language, std::size_t maxBytes,
                             std::string_view tag) {
  // Removing characters works one character at a time, so the pieces can be cleaned apart.
  const std::string prefix = sanitizeFileName(namePrefix(season, episode));
  std::string suffix = sanitizeFileName(nameSuffix(bitrate, language));
  suffix.append(tag);
  const std::string cleanTitle = sanitizeFileName(title);
  const std::size_t fixed = prefix.size() + suffix.size();
  // Only the title gives way: season, episode, quality, language and tag stay readable.
  return prefix + ShortenUtf8(cleanTitle, maxBytes > fixed ? maxBytes - fixed : 0) + suffix;
}

}  // namespace brelvantis::cli
