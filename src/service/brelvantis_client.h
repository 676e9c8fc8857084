// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "service/context.h"
#include "service/episode.h"
#include "service/series.h"

namespace brelvantis::service {

// The program's handle on the service's web site. It keeps only the context; everything it
// makes (Series, Episode) points at the same context, so the cookies of a login go with
// every later page request.
class Client {
 public:
  // Makes no request.
  explicit Client(const Context& context) : context_(context) {}

  // Posts the login form. Fails with "Login fail" when the last reply (after the redirects
  // the HTTP client follows) names the login address itself in "Location"; any other outcome
  // of a completed request is a success. A failed request gives the HTTP client's error.
  Result<void> Login(const std::string& email, const std::string& password);

  // Looks a show up by its slug (appended to the address unescaped). NotFound() when the
  // service does not know it; see SeriesFromShowReply for how the reply is read.
  Result<Series> GetSeries(const std::string& showSlug);

  // Episode number ep (counting from 1, not checked) of the show with id showId, filled from
  // its page. NotFound() when the listing has no episode at that place.
  Result<std::shared_ptr<Episode>> GetEpisode(int32_t showId, int32_t ep);

  // The episode whose page is <base>/shows/<showSlug>/videos/official/<episodeSlug>; both
  // slugs go into the address unescaped.
  Result<std::shared_ptr<Episode>> GetEpisodeFromShowEpisodeSlug(const std::string& showSlug,
                                                                 const std::string& episodeSlug);

  // The episode whose page is at episodeUrl, filled on the calling thread. The address is
  // not checked here: the page fetch refuses one outside the web site.
  Result<std::shared_ptr<Episode>> GetEpisodeFromUrl(const std::string& episodeUrl);

 private:
  const Context& context_;
};

}  // namespace brelvantis::service
