// SPDX-License-Identifier: MIT
// Episode pages come from a remote server: the scanner, the JSON decoding and the record
// conversion must survive any bytes. The input is fed once whole and once in small pieces,
// and both runs must agree.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "service/float_text.h"
#include "service/player_data.h"

namespace {

using brelvantis::Result;
using brelvantis::service::FormatFloat32;
using brelvantis::service::getPlayersData;
using brelvantis::service::isolatePlayersDataJson;
using brelvantis::service::ParseFloat32;
using brelvantis::service::playerData;
using brelvantis::service::PlayersDataScanner;

Result<std::string> scanInPieces(std::string_view page, std::size_t piece) {
  PlayersDataScanner scanner;
  for (std::size_t from = 0; from < page.size(); from += piece) {
    Result<bool> more = scanner.Feed(page.substr(from, piece));
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  return scanner.Take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);  // NOLINT: byte view

  Result<std::string> whole = isolatePlayersDataJson(page);
  Result<std::string> pieces = scanInPieces(page, 1 + size % 7);
  if (whole.has_value() != pieces.has_value()) std::abort();
  if (whole && *whole != *pieces) std::abort();
  if (!whole && whole.error().message() != pieces.error().message()) std::abort();

  // The whole page is also tried as the JSON text, so the decoder sees arbitrary input too.
  for (std::string_view json : {whole ? std::string_view(*whole) : page, page}) {
    Result<std::vector<playerData>> players = getPlayersData(json);
    (void)players;
  }

  // Episode numbers are printed with FormatFloat32 and read with ParseFloat32: every finite
  // float must survive the trip unchanged, and any text that parses must print and re-parse
  // to the same value.
  if (size >= sizeof(float)) {
    float value;
    std::memcpy(&value, data, sizeof value);
    if (std::isfinite(value)) {
      Result<float> back = ParseFloat32(FormatFloat32(value));
      if (!back || std::memcmp(&*back, &value, sizeof value) != 0) std::abort();
    }
  }
  if (Result<float> parsed = ParseFloat32(page)) {
    Result<float> again = ParseFloat32(FormatFloat32(*parsed));
    if (!again || std::memcmp(&*again, &*parsed, sizeof(float)) != 0) std::abort();
  }
  return 0;
}
