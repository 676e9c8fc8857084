// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include <memory>

namespace brelvantis::http {

// One stateless deleter per C "free" function. Each handle is one pointer wide and move-only.
template <auto FreeFn>
struct CurlFree {
  void operator()(auto* p) const noexcept { FreeFn(p); }
};

using EasyHandle = std::unique_ptr<CURL, CurlFree<curl_easy_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, CurlFree<curl_slist_free_all>>;
// A multi handle must outlive the easy handles added to it, so declare it first.
using MultiHandle = std::unique_ptr<CURLM, CurlFree<curl_multi_cleanup>>;

// curl_free'd strings (curl_easy_escape).
struct CurlStringFree {
  void operator()(char* p) const noexcept { curl_free(p); }
};
using CurlString = std::unique_ptr<char, CurlStringFree>;

}  // namespace brelvantis::http
