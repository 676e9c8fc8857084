// SPDX-License-Identifier: MIT
#include "engine/init_sections.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/decrypting_sink.h"

namespace brelvantis::engine {
namespace {

// Takes a section's body into memory, refusing any reply but a whole 2xx one and any body
// longer than its length.
class memorySink final : public ByteSink {
 public:
  memorySink(std::string name, int64_t length) : name_(std::move(name)), want_(length) {}

  Result<void> Open(const http::Response& reply) override {
    if (reply.status < 200 || reply.status > 299) {
      refused_ = reply;
      return Fail(name_ + ": got status code " + std::to_string(reply.status));
    }
    if (reply.status == 206) {
      return Fail(name_ + ": got status code 206 (a partial reply)");
    }
    if (want_ < 0) {
      Result<int64_t> announced = ParseContentLength(reply.Header("Content-Length").value_or("-"));
      if (announced && *announced >= 0) want_ = *announced;
    }
    return tooLarge(want_);
  }

  // A section is held whole in memory: one longer than kMaxSectionBytes is refused before any
  // byte of it is read.
  Result<void> tooLarge(int64_t length) const {
    if (length <= kMaxSectionBytes) return {};
    return Fail(name_ + ": " + std::to_string(length) + " bytes, more than the " +
                std::to_string(kMaxSectionBytes) + " an initialisation section may have");
  }

  Result<void> Write(std::string_view piece) override {
    const int64_t limit = want_ >= 0 ? std::min(want_, kMaxSectionBytes) : kMaxSectionBytes;
    const auto got = static_cast<int64_t>(bytes_.size());
    if (static_cast<int64_t>(piece.size()) > limit - got) {
      return Fail(
          name_ + ": got " + std::to_string(got + static_cast<int64_t>(piece.size())) +
          " or more bytes, want " +
          (want_ >= 0 ? std::to_string(want_) : "at most " + std::to_string(kMaxSectionBytes)));
    }
    bytes_.append(piece);
    return {};
  }

  Result<void> CheckComplete() const {
    if (want_ >= 0 && static_cast<int64_t>(bytes_.size()) != want_) {
      return Fail(name_ + ": got " + std::to_string(bytes_.size()) + " bytes, want " +
                  std::to_string(want_));
    }
    return {};
  }

  const http::Response* Refused() const { return refused_ ? &*refused_ : nullptr; }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string name_;
  int64_t want_;
  std::string bytes_;
  std::optional<http::Response> refused_;
};

// One section, with its tries; the clear section and the bytes fetched for it.
Result<std::pair<std::string, int64_t>> fetchSection(const M3u8& stream, std::size_t index,
                                                     int64_t length, const http::RetryPolicy& retry,
                                                     const std::stop_token& stop) {
  const fragment& section = *stream.maps[index];
  const std::string name = "initialisation section " + std::to_string(index);
  std::optional<memorySink> sink;
  auto attempt = [&](const http::Retrier&) -> Result<std::pair<std::string, int64_t>> {
    // A sink of its own for every try: the last one's bytes and cipher state are no use.
    sink.emplace(name, length);
    if (Result<void> fits = sink->tooLarge(length); !fits) return Forward(fits.error());
    Result<std::unique_ptr<DecryptingSink>> decrypting =
        DecryptingSinkFor(stream, section, name, length, *sink);
    if (!decrypting) return Forward(decrypting.error());
    ByteSink& first = *decrypting ? static_cast<ByteSink&>(**decrypting) : *sink;
    Result<int64_t> saved = section.Save(stream.Client(), first, stop);
    if (!saved) return Forward(saved.error());
    Result<void> complete = *decrypting ? (*decrypting)->Finish() : sink->CheckComplete();
    if (!complete) return Forward(complete.error());
    return std::make_pair(sink->Take(), *saved);
  };
  const http::RetriedRequest<std::pair<std::string, int64_t>> request{
      .method = "GET",
      .url = section.url,
      .attempt = attempt,
      .judgedBy = [&](const auto&) { return sink ? sink->Refused() : nullptr; },
  };
  return http::RunWithRetries(retry, stop, request);
}

}  // namespace

Result<std::vector<std::string>> FetchSections(const M3u8& stream,
                                               const std::vector<int64_t>& lengths,
                                               const http::RetryPolicy& retry,
                                               const std::function<void(int32_t)>& onBytesWritten,
                                               std::stop_token stop) {
  std::vector<std::string> sections;
  sections.reserve(stream.maps.size());
  for (std::size_t i = 0; i < stream.maps.size(); ++i) {
    const int64_t length = i < lengths.size() ? lengths[i] : -1;
    Result<std::pair<std::string, int64_t>> section = fetchSection(stream, i, length, retry, stop);
    if (!section) return Forward(section.error());
    // A section is a few kilobytes: one report.
    if (onBytesWritten) onBytesWritten(static_cast<int32_t>(section->second));
    sections.push_back(std::move(section->first));
  }
  return sections;
}

}  // namespace brelvantis::engine
