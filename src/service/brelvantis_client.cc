#include "service/brelvantis_client.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "service/json_fetch.h"

namespace brelvantis::service {

Result<void> Client::Login(const std::string& email, const std::string& password) {
  const std::string loginUrl = context_.baseUrl + "/login";
  Result<http::Response> reply =
      context_.web.PostForm(loginUrl, {{"email_field", email}, {"password_field", password}});
  if (!reply) return Forward(reply.error());
  // The service sends a refused login back to its form; a byte-for-byte match is what counts,
  // so a "/login/" or a bare "/login" is not a refusal.
  std::optional<std::string> location = reply->Header("Location");
  if (location && *location == loginUrl) return Fail("Login fail");
  return {};
}

Result<Series> Client::GetSeries(const std::string& showSlug) {
  Result<nlohmann::json> reply = getJsonObject(
      context_, context_.baseUrl + "/frontend_api/getShow/brelvantis_website/" + showSlug);
  if (!reply) return Forward(reply.error());
  return seriesFromShowReply(context_, showSlug, *reply);
}

}  // namespace brelvantis::service
