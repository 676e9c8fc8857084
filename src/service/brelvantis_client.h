#pragma once

#include <string>

#include "core/error.h"
#include "service/context.h"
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
  // service does not know it; see seriesFromShowReply for how the reply is read.
  Result<Series> GetSeries(const std::string& showSlug);

 private:
  const Context& context_;
};

}  // namespace brelvantis::service
