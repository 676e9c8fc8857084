#include "cli/download_arguments.h"

#include "cli/quality_label.h"
#include "core/decimal.h"
#include "service/float_text.h"

namespace brelvantis::cli {

std::optional<int32_t> parseArgumentNumber(std::string_view text) {
  std::expected<int32_t, NumberError> number = ParseDecimal<int32_t>(text);
  if (!number) return std::nullopt;
  return *number;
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
  return "s" + std::to_string(season) + "e" + service::FormatFloat32(episode) + " - " + title +
         " [" + qualityLabel(bitrate) + "][" + language + "]";
}

}  // namespace brelvantis::cli
