// SPDX-License-Identifier: MIT
// Writes the episode page that bench/command_bench.sh serves: the service's HTML with the
// player data of one episode, one "sub" video whose standard-definition address offers 750
// and 1500 kbit/s, so the download command takes 1500.
//
//   make_episode_page <show-slug> <video-id> <auth-token> <cdn-host>    page on stdout
#include <cstdio>
#include <iostream>

#include "support/player_page.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <show-slug> <video-id> <auth-token> <cdn-host>\n", argv[0]);
    return 2;
  }
  using namespace brelvantis::testing;
  PageEpisode page;
  page.show = "Bench Harbor";
  page.showSlug = argv[1];
  page.seasonTitle = "Season 1";
  page.clipTitle = "Bench Harbor - Long Haul";
  page.number = "1";
  page.description = "The episode the command benchmark downloads.";
  PageVideo video = StandardVideo("sub", argv[2], argv[3], argv[4]);
  video.hdUrl.clear();  // sd only: 750 and 1500, and the stream is served as 1500
  page.videos.push_back(video);
  std::cout << PlayerPageHtml(page);
  return std::cout.good() ? 0 : 1;
}
