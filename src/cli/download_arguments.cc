#include "cli/download_arguments.h"

#include <charconv>

#include "cli/quality_label.h"
#include "service/float_text.h"

namespace brelvantis::cli {

std::optional<int32_t> parseArgumentNumber(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a "-" but not a "+"; the digits were checked above.
  std::string_view parsed = text.front() == '+' ? text.substr(1) : text;
  int32_t value = 0;
  auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
  if (error != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
  return value;
}

bool isServiceShowUrl(std::string_view argument, std::string_view baseUrl) {
  std::size_t schemeEnd = argument.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  std::size_t baseSchemeEnd = baseUrl.find("://");
  std::string_view host =
      baseSchemeEnd == std::string_view::npos ? baseUrl : baseUrl.substr(baseSchemeEnd + 3);
  std::string expected = "://" + std::string(host) + "/shows/";
  return argument.substr(schemeEnd).starts_with(expected);
}

std::string builtOutputName(int32_t season, float episode, const std::string& title,
                            int32_t bitrate, const std::string& language) {
  // Appended piece by piece: g++ 12 at -O3 takes "s" + std::to_string(...) for an overlapping
  // copy and warns (-Wrestrict) where nothing overlaps.
  std::string name = "s";
  name.append(std::to_string(season)).append("e").append(service::FormatFloat32(episode));
  name.append(" - ").append(title).append(" [").append(qualityLabel(bitrate)).append("][");
  return name.append(language).append("]");
}

}  // namespace brelvantis::cli
