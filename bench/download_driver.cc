// SPDX-License-Identifier: MIT
// Runs the engine alone on one playlist, as the download command will: New, GetTotalSize,
// Download. Prints the phases' wall times to stderr as "phase seconds" lines.
//
//   download_driver <playlist-url> <output-name> <threads>   fetch and join
//   download_driver --total-size <playlist-url>                 measure only
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/m3u8.h"
#include "http/curl_global.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Reads the steady clock, so a change to the system's time of day during a run cannot distort a
// phase; the double duration keeps fractions of a second.
double since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Gives back 1 so that main can return the call directly; a usage error ends with 2 instead.
int fail(const char* step, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", step, message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brelvantis;
  // The count is tested first, so argv[1] is only read when it exists.
  bool sizeOnly = argc == 3 && std::string(argv[1]) == "--total-size";
  if (!sizeOnly && argc != 4) {
    std::fprintf(stderr,
                 "usage: %s <playlist-url> <output-name> <threads>\n"
                 "       %s --total-size <playlist-url>\n",
                 argv[0], argv[0]);
    return 2;
  }
  // Declared before the playlist object, so on every return path it is destroyed after it.
  http::CurlGlobal curl;
  std::string url = sizeOnly ? argv[2] : argv[1];

  clock_type::time_point start = clock_type::now();
  Result<std::shared_ptr<engine::M3u8>> m3u8 = engine::New(url);
  if (!m3u8) return fail("new", m3u8.error().message());
  std::fprintf(stderr, "playlist %.3f fragments %zu\n", since(start), (*m3u8)->frags.size());

  // The clock restarts here, so the time spent loading the playlist is not counted in this phase.
  start = clock_type::now();
  Result<int64_t> total = (*m3u8)->GetTotalSize();
  if (!total) return fail("total size", total.error().message());
  std::fprintf(stderr, "total_size %.3f bytes %lld\n", since(start),
               static_cast<long long>(*total));
  // Must come before the download: in this mode argc is 3, so argv[3] is the null terminator and
  // atoi must not see it.
  if (sizeOnly) return 0;

  // Atomic so that additions from concurrent callbacks are not lost. Relaxed order is enough
  // because the sum publishes no other data, and it is read only once Download has returned.
  std::atomic<int64_t> written{0};
  start = clock_type::now();
  Result<void> done =
      (*m3u8)->Download(std::filesystem::current_path().string(), argv[2], std::atoi(argv[3]),
                        [&written](int32_t n) { written.fetch_add(n, std::memory_order_relaxed); });
  if (!done) return fail("download", done.error().message());
  std::fprintf(stderr, "download %.3f bytes %lld\n", since(start),
               static_cast<long long>(written.load()));
  return 0;
}
