// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "service/context.h"
#include "service/episode.h"
#include "service/episode_list.h"

namespace brelvantis::service {

// The most episode pages one search fetches at the same time: a show with a thousand
// episodes gets this many threads and connections, not a thousand.
inline constexpr std::size_t kMaxPageFetches = 32;

// Episodes [offset, offset + limit) of show showId, in the order the listing links them,
// every one filled from its own page. Once the listing's links are read, the pages are
// fetched side by side, up to kMaxPageFetches at once. The first page to fail (in the order
// failures arrive) fails the whole search with its error at once: pages being fetched are
// cancelled, pages not yet started are skipped, and every thread is joined before the call
// returns; the context's stop ends it the same way. A listing reply without a text "main" gives
// NotFound().
Result<EpisodeList> searchForEpisodes(const Context& context, int32_t showId, int32_t limit,
                                      int32_t offset);

// Episode number ep (from 1; 0 and below ask for offsets below 0) of show showId: the first
// episode of a one-episode window of the listing, or NotFound() when the window is empty.
Result<std::shared_ptr<Episode>> SearchForEpisodeAt(const Context& context, int32_t showId,
                                                    int32_t ep);

// Calls onLink with the address of every episode link in a listing fragment, in order: every
// <a> start tag (not self-closing) with a class attribute containing "watchLinks"; the
// address is its last href, "" when it has none. Text inside raw-text elements (script,
// style, ...) holds no links.
void ScanEpisodeLinks(std::string_view html, const std::function<void(std::string)>& onLink);

}  // namespace brelvantis::service
