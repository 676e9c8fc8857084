// SPDX-License-Identifier: MIT
#include "engine/m3u8.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/quote.h"
#include "engine/body_length.h"
#include "engine/disk_names.h"
#include "engine/init_sections.h"
#include "engine/output_file.h"
#include "engine/output_lock.h"
#include "engine/plain_client.h"
#include "engine/playlist.h"
#include "engine/work_dir.h"
#include "http/url.h"

namespace brelvantis::engine {
namespace {

// A key's reply is read no further than this: enough to say how long a wrong one was.
constexpr std::size_t kMaxKeyReply = 4096;

// GETs and parses one playlist, as it arrives, tried again as retry says.
Result<ParsedPlaylist> fetchPlaylist(http::Client& client, const std::string& url,
                                     std::stop_token stop, const http::RetryPolicy& retry) {
  PlaylistParser parser{url};
  // The playlist is taken whatever the status: an error page is not "#EXTM3U" and fails there.
  http::BodyHandler body;
  // Its addresses are relative to where it finally came from, which a redirect may have
  // changed: the reply's head says.
  body.onHead = [&](const http::Response& reply) {
    parser = PlaylistParser{reply.effectiveUrl};
    return true;
  };
  body.onData = [&parser](std::string_view chunk) { return parser.Feed(chunk); };
  // A parse error aborts the transfer and comes back here; so does a transfer that broke
  // before the end-list tag, since the fragments after the break would be missing unnoticed.
  Result<http::Response> reply = http::GetWithRetries(client, url, body, retry, std::move(stop),
                                                      [&] { parser = PlaylistParser{url}; });
  if (!reply) return Forward(reply.error());
  Result<void> finished = parser.Finish();
  if (!finished) return Forward(finished.error());
  return std::move(parser.Playlist());
}

// The media playlist a master playlist leads to.
Result<ParsedPlaylist> followVariant(http::Client& client, const std::string& masterUrl,
                                     const ParsedPlaylist& master, std::stop_token stop,
                                     const http::RetryPolicy& retry) {
  Result<std::size_t> best = BestVariant(master);
  if (!best) return Forward(best.error());
  std::string url = master.variants[*best].url;
  // The CDN wants the master's authorisation on the variant too, unless it has its own.
  if (http::UrlParts variant = http::SplitUrl(url); !variant.query) {
    variant.query = http::SplitUrl(masterUrl).query;
    url = http::ComposeUrl(variant);
  }
  Result<ParsedPlaylist> media = fetchPlaylist(client, url, std::move(stop), retry);
  if (!media) {
    return Fail("variant stream " + http::RedactUrl(url) + ": " + media.error().message());
  }
  if (!media->variants.empty()) {
    return Fail("variant stream " + http::RedactUrl(url) +
                ": a master playlist itself, which is not supported (only one level is followed)");
  }
  return media;
}

// Why fragments under this key cannot be read, or nothing when they can.
Result<void> usable(const SegmentKey& key) {
  if (key.method != "AES-128") {
    return Fail("the stream is encrypted with METHOD " + Quote(key.method) +
                ", which is not supported (only AES-128 is)");
  }
  if (!key.Supported()) {
    return Fail("the stream's key has KEYFORMAT " + Quote(key.keyFormat) +
                ", which is not supported (only \"identity\" is)");
  }
  return {};
}

// GETs a key: a 2xx reply of exactly 16 bytes, tried again as retry says. A whole reply that
// is wrong is not tried again: the server meant it.
Result<AesBlock> fetchKey(http::Client& client, const std::string& url, std::stop_token stop,
                          const http::RetryPolicy& retry) {
  std::string bytes;
  bool cut = false;
  http::BodyHandler body;
  body.onHead = [](const http::Response& reply) {
    return reply.status >= 200 && reply.status <= 299;
  };
  body.onData = [&](std::string_view chunk) -> Result<bool> {
    if (bytes.size() + chunk.size() > kMaxKeyReply) {
      cut = true;
      return false;
    }
    bytes.append(chunk);
    return true;
  };
  Result<http::Response> reply =
      http::GetWithRetries(client, url, body, retry, std::move(stop), [&] {
        bytes.clear();
        cut = false;
      });
  if (!reply) return Forward(reply.error());
  const std::string name = "key " + http::RedactUrl(url);
  if (reply->status < 200 || reply->status > 299) {
    return Fail(name + ": got status code " + std::to_string(reply->status));
  }
  const BodyLength length(name, static_cast<int64_t>(kAesBlockSize));
  if (cut) return Forward(length.MoreThan(static_cast<int64_t>(kMaxKeyReply)));
  if (Result<void> whole = length.CheckComplete(static_cast<int64_t>(bytes.size())); !whole) {
    return Forward(whole.error());
  }
  AesBlock key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// What New builds from a media playlist: keys checked and fetched, sections and fragments
// pointing at them by their new indices.
class streamBuilder {
 public:
  streamBuilder(http::Client& client, ParsedPlaylist& playlist, std::stop_token stop,
                const http::RetryPolicy& retry)
      : client_(client), playlist_(playlist), stop_(std::move(stop)), retry_(retry) {}

  Result<std::shared_ptr<M3u8>> Build() {
    // Every key is checked before any is fetched: a stream that cannot be read costs no
    // request more.
    for (const ParsedFragment& frag : playlist_.frags) {
      if (frag.key >= 0) {
        Result<void> ok = usable(playlist_.keys[static_cast<std::size_t>(frag.key)]);
        if (!ok) return Forward(ok.error());
      }
      if (frag.map < 0) continue;
      const InitSection& section = playlist_.maps[static_cast<std::size_t>(frag.map)];
      if (section.key < 0) continue;
      const SegmentKey& key = playlist_.keys[static_cast<std::size_t>(section.key)];
      Result<void> ok = usable(key);
      if (!ok) return Forward(ok.error());
      if (!key.iv) {
        // No media sequence number belongs to a section, so only the key's IV could do.
        return Fail(
            "the stream's initialisation section is encrypted with a key that has no IV, which "
            "is not supported");
      }
    }
    std::vector<std::shared_ptr<fragment>> frags;
    frags.reserve(playlist_.frags.size());
    for (ParsedFragment& parsed : playlist_.frags) {
      auto frag = std::make_shared<fragment>(fragment{parsed.seconds, std::move(parsed.url)});
      frag->range = parsed.range;
      if (parsed.key >= 0) {
        Result<void> keyed = applyKey(parsed.key, parsed.mediaSequence, *frag);
        if (!keyed) return Forward(keyed.error());
      }
      if (parsed.map >= 0) {
        Result<int32_t> map = mapIndex(parsed.map);
        if (!map) return Forward(map.error());
        frag->map = *map;
      }
      frags.push_back(std::move(frag));
    }
    auto stream = std::make_shared<M3u8>(client_, std::move(frags), retry_);
    stream->resources.keys = std::move(keys_);
    stream->resources.maps = std::move(maps_);
    return stream;
  }

 private:
  // Points frag at its key (fetched on first use) and gives it its IV.
  Result<void> applyKey(int32_t parsedKey, int64_t mediaSequence, fragment& frag) {
    const SegmentKey& key = playlist_.keys[static_cast<std::size_t>(parsedKey)];
    auto known = keyIndex_.find(key.url);
    if (known == keyIndex_.end()) {
      Result<AesBlock> bytes = fetchKey(client_, key.url, stop_, retry_);
      if (!bytes) return Forward(bytes.error());
      Result<std::string> digest = KeyDigest(*bytes);
      if (!digest) return Forward(digest.error());
      known = keyIndex_.emplace(key.url, static_cast<int32_t>(keys_.size())).first;
      keys_.push_back(StreamKey{key.url, *bytes, std::move(*digest)});
    }
    frag.key = known->second;
    frag.iv = key.iv ? *key.iv : IvFromMediaSequence(static_cast<std::uint64_t>(mediaSequence));
    return {};
  }

  // The index of the section a parsed map tag names. The playlist names a section once per
  // run of tags, so one it moves back to comes again; each distinct section (address, range,
  // key and IV) is kept once, since each is held in memory for the whole download.
  Result<int32_t> mapIndex(int32_t parsedMap) {
    auto known = mapIndex_.find(parsedMap);
    if (known != mapIndex_.end()) return known->second;
    const InitSection& section = playlist_.maps[static_cast<std::size_t>(parsedMap)];
    auto map = std::make_shared<fragment>();
    map->url = section.url;
    map->range = section.range;
    if (section.key >= 0) {
      // Its IV is the key tag's, checked above to be there.
      Result<void> keyed = applyKey(section.key, 0, *map);
      if (!keyed) return Forward(keyed.error());
    }
    auto [same, added] =
        sectionIndex_.emplace(sectionIdentity(*map), static_cast<int32_t>(maps_.size()));
    if (added) maps_.push_back(std::move(map));
    mapIndex_.emplace(parsedMap, same->second);
    return same->second;
  }

  // What tells two sections apart: their bytes (address and range) and how they are
  // deciphered (key and IV).
  static std::string sectionIdentity(const fragment& map) {
    std::string identity = map.url;
    identity.append(1, '\0');
    if (map.range) {
      identity.append(std::to_string(map.range->length))
          .append(1, '@')
          .append(std::to_string(map.range->offset));
    }
    identity.append(1, '\0').append(std::to_string(map.key));
    if (map.key >= 0) identity.append(map.iv.begin(), map.iv.end());
    return identity;
  }

  http::Client& client_;
  ParsedPlaylist& playlist_;
  std::stop_token stop_;
  const http::RetryPolicy& retry_;
  std::vector<StreamKey> keys_;
  std::unordered_map<std::string, int32_t> keyIndex_;  // by address
  std::vector<std::shared_ptr<fragment>> maps_;
  std::unordered_map<int32_t, int32_t> mapIndex_;          // the playlist's index to ours
  std::unordered_map<std::string, int32_t> sectionIndex_;  // by sectionIdentity
};

}  // namespace

const std::string& tempDir() {
  static const std::string dir = WorkDirUnder(std::getenv("TMPDIR"));
  return dir;
}

// Beside the output, no name depends on the working directory.
std::string OutputFileName(const std::string& name) { return DiskNames({}, name).Output(); }

std::size_t OutputNameLimit(const std::string& outputDir) {
  return MaxOutputNameBytes(outputDir, tempDir());
}

Result<void> CheckOutputFree(const std::string& outputDir, const std::string& workDir,
                             const std::string& filename) {
  const DiskNames names(workDir, filename);
  Result<OutputLock> besideOutput = OutputLock::AcquireBesideOutput(outputDir, names);
  if (!besideOutput) return Forward(besideOutput.error());
  Result<WorkDir> dir = WorkDir::Open(names.WorkDirPath());
  if (!dir) return Forward(dir.error());
  if (besideOutput->IsIn(*dir)) return {};
  Result<OutputLock> inWorkDir = OutputLock::Acquire(*dir, names);
  if (!inWorkDir) return Forward(inWorkDir.error());
  return {};  // let go here, the lock files deleted as a finished download leaves them
}

namespace {

// $HOME, or when it is unset or empty the home directory of the user's passwd entry, as the
// netrc file is found; empty when there is neither.
std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return "";
  }
  return found->pw_dir;
}

}  // namespace

Result<std::string> OpenWorkDir() {
  static std::mutex mutex;
  static std::optional<std::string> opened;
  std::lock_guard lock(mutex);
  if (!opened) {
    const std::string home = homeDirectory();
    Result<WorkDir> dir = WorkDir::OpenOrFallback(
        tempDir(), FallbackWorkDir(std::getenv("XDG_CACHE_HOME"), home.c_str()));
    if (!dir) return Forward(dir.error());
    opened = dir->Path();
  }
  return *opened;
}

Result<std::shared_ptr<M3u8>> New(const std::string& url, std::stop_token stop,
                                  const http::RetryPolicy& retry) {
  return New(PlainClient(), url, std::move(stop), retry);
}

Result<std::shared_ptr<M3u8>> New(http::Client& client, const std::string& url,
                                  std::stop_token stop, const http::RetryPolicy& retry) {
  return CatchOutOfMemory([&]() -> Result<std::shared_ptr<M3u8>> {
    Result<ParsedPlaylist> playlist = fetchPlaylist(client, url, stop, retry);
    if (!playlist) return Forward(playlist.error());
    if (!playlist->variants.empty()) {
      playlist = followVariant(client, url, *playlist, stop, retry);
      if (!playlist) return Forward(playlist.error());
    }
    Result<std::shared_ptr<M3u8>> m3u8 =
        streamBuilder(client, *playlist, std::move(stop), retry).Build();
    if (!m3u8) return m3u8;
    (*m3u8)->resources.playlistUrl = url;
    return m3u8;
  });
}

int32_t M3u8::MapBefore(std::size_t index) const {
  if (index >= frags.size()) return -1;
  const int32_t map = frags[index]->map;
  if (map < 0 || (index > 0 && frags[index - 1]->map == map)) return -1;
  return map;
}

namespace {

// The lengths the size pass has found, by item (the fragments, then the sections), and their
// sum.
class sizeTally {
 public:
  sizeTally(std::size_t fragments, std::size_t items) : fragments_(fragments), sizes_(items, -1) {}

  Result<void> Add(std::size_t item, int64_t length) {
    if (length < 0) return Fail(name(item) + ": negative length " + std::to_string(length));
    if (__builtin_add_overflow(sum_, length, &sum_)) {
      return Fail("total size: the segments' lengths add up to more than 64 bits hold");
    }
    sizes_[item] = length;
    return {};
  }
  int64_t Sum() const { return sum_; }
  std::vector<int64_t>& Sizes() { return sizes_; }

 private:
  std::string name(std::size_t item) const {
    return item < fragments_ ? "fragment " + std::to_string(item)
                             : "initialisation section " + std::to_string(item - fragments_);
  }

  std::size_t fragments_;
  std::vector<int64_t> sizes_;
  int64_t sum_ = 0;
};

// The addresses one round of the size pass asks, and what made the round before ask them again.
struct headRound {
  // Views of the fragments' own addresses: a copy would cost megabytes at 100,000 segments.
  std::vector<std::string_view> urls;
  std::vector<std::size_t> items;  // the item of each address
  // Of the replies refused for their transient status, the one whose Retry-After asks for the
  // longest wait; else the first transient failure.
  std::optional<http::Response> refused;
  std::optional<Error> failure;
};

// How long a refused reply asks to be left alone; -1 s when it does not say.
std::chrono::seconds askedWait(const http::Response& reply) {
  std::optional<std::string> header = reply.Header("Retry-After");
  auto wait =
      header ? http::ParseRetryAfter(*header, std::chrono::system_clock::now()) : std::nullopt;
  return wait.value_or(std::chrono::seconds(-1));
}

// HEADs every address of round at once, adding each length to tally (whatever the status, as a
// single fragment's GetSize does), and returns the round of those that retrier would ask again:
// a transient failure or a transient status.
Result<headRound> measureRound(http::Client& client, const headRound& round,
                               const http::Retrier& retrier, sizeTally& tally,
                               const std::stop_token& stop) {
  headRound again;
  auto askAgain = [&](std::size_t index) {
    again.urls.push_back(round.urls[index]);
    again.items.push_back(round.items[index]);
  };
  Result<void> measured = client.HeadEach(
      round.urls, kMaxHeadConnections,
      [&](std::size_t index, const http::Response& reply) -> Result<void> {
        if (retrier.WouldRetry(reply)) {
          askAgain(index);
          if (!again.refused || askedWait(reply) > askedWait(*again.refused)) again.refused = reply;
          return {};
        }
        Result<int64_t> length = ParseContentLength(reply.Header("Content-Length").value_or(""));
        if (!length) return Forward(length.error());
        return tally.Add(round.items[index], *length);
      },
      stop,
      [&](std::size_t index, const Error& error) -> Result<void> {
        if (!retrier.WouldRetry(error)) return Forward(error);
        askAgain(index);
        if (!again.failure) again.failure = error;
        return {};
      });
  if (!measured) return Forward(measured.error());
  return again;
}

}  // namespace

Result<int64_t> M3u8::GetTotalSize(std::stop_token stop) {
  return CatchOutOfMemory([&] { return measure(std::move(stop)); });
}

Result<int64_t> M3u8::measure(std::stop_token stop) {
  if (totalSize > 0) return totalSize;
  if (frags.empty()) return 0;
  // Sections after the fragments in one list, so one pass measures them all; a byte range's
  // length is known without asking.
  const std::vector<std::shared_ptr<fragment>>& maps = resources.maps;
  const std::size_t count = frags.size() + maps.size();
  sizeTally tally(frags.size(), count);
  headRound round;
  for (std::size_t i = 0; i < count; ++i) {
    const fragment& frag = i < frags.size() ? *frags[i] : *maps[i - frags.size()];
    if (!frag.range) {
      round.urls.push_back(frag.url);
      round.items.push_back(i);
    } else if (Result<void> added = tally.Add(i, frag.range->length); !added) {
      return Forward(added.error());
    }
  }
  // Every address is asked once; those whose HEAD failed transiently, or got a transient
  // status, are asked again together after one wait, while the policy has tries left.
  http::Retrier retrier(retry_, stop);
  while (!round.urls.empty()) {
    Result<headRound> again = measureRound(client_, round, retrier, tally, stop);
    if (!again) return Forward(again.error());
    if (again->urls.empty()) break;
    const http::Retrier::BeforeWait tell = [&](const http::RetryStep& step) {
      if (retry_.onRetryRound) retry_.onRetryRound({"HEAD", again->urls.size(), step});
    };
    Result<bool> waited = again->refused ? retrier.Again(*again->refused, tell)
                                         : retrier.Again(*again->failure, nullptr, tell);
    if (!waited) return Forward(waited.error());
    round = std::move(*again);
  }
  std::vector<int64_t>& sizes = tally.Sizes();
  // The download holds every section in memory: a stream whose sections cannot all be held is
  // refused now, before any of them is fetched.
  const std::span<const int64_t> sectionSizes(
      sizes.begin() + static_cast<std::ptrdiff_t>(frags.size()), sizes.end());
  if (Result<void> held = CheckSectionsTotal(sectionSizes); !held) return Forward(held.error());
  totalSize = tally.Sum();
  mapSizes_.assign(sectionSizes.begin(), sectionSizes.end());
  sizes.resize(frags.size());
  fragSizes_ = std::move(sizes);
  return totalSize;
}

}  // namespace brelvantis::engine
