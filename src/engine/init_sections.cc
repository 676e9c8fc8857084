// SPDX-License-Identifier: MIT
#include "engine/init_sections.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/body_length.h"
#include "engine/decrypting_sink.h"

namespace brelvantis::engine {
namespace {

// The sections fetched so far and the one being read hold more than kMaxSectionsBytes.
std::unexpected<Error> beyondTotal() {
  return Fail("initialisation sections total more than " + std::to_string(kMaxSectionsBytes) +
              " bytes");
}

// Takes a section's body into memory, refusing any reply but a whole 2xx one, any body longer
// than its length, and any that would take the sections past their total.
class memorySink final : public ByteSink {
 public:
  // room: what the sections fetched before leave of kMaxSectionsBytes.
  memorySink(std::string name, int64_t length, int64_t room)
      : name_(std::move(name)), length_(name_, length, kMaxSectionBytes), room_(room) {}

  Result<void> Open(const http::Response& reply) override {
    if (Result<void> whole = length_.Open(reply); !whole) return whole;
    if (Result<void> fits = Fits(length_.Want()); !fits) return fits;
    // Held whole: one allocation of its length rather than a string that doubles as it grows.
    if (length_.Want() > 0) bytes_.reserve(static_cast<std::size_t>(length_.Want()));
    return {};
  }

  // A section is held whole in memory: one longer than kMaxSectionBytes, or than the room
  // left, is refused before any byte of it is read.
  Result<void> Fits(int64_t length) const {
    if (length > kMaxSectionBytes) {
      return Fail(name_ + ": " + std::to_string(length) + " bytes, more than the " +
                  std::to_string(kMaxSectionBytes) + " an initialisation section may have");
    }
    if (length > room_) return beyondTotal();
    return {};
  }

  Result<void> Write(std::string_view piece) override {
    if (Result<void> fits = length_.Take(piece.size()); !fits) return fits;
    if (length_.Got() > room_) return beyondTotal();
    bytes_.append(piece);
    return {};
  }

  Result<void> CheckComplete() const { return length_.CheckComplete(); }
  const http::Response* Refused() const { return length_.Refused(); }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string name_;
  BodyLength length_;
  int64_t room_;
  std::string bytes_;
};

// One section, with its tries; the clear section and the bytes fetched for it.
// room: as memorySink takes it.
Result<std::pair<std::string, int64_t>> fetchSection(http::Client& client,
                                                     const StreamResources& resources,
                                                     std::size_t index, int64_t length,
                                                     int64_t room, const http::RetryPolicy& retry,
                                                     const std::stop_token& stop) {
  const fragment& section = *resources.maps[index];
  const std::string name = "initialisation section " + std::to_string(index);
  std::optional<memorySink> sink;
  auto attempt = [&](const http::Retrier&) -> Result<std::pair<std::string, int64_t>> {
    // A sink of its own for every try: the last one's bytes and cipher state are no use.
    sink.emplace(name, length, room);
    if (Result<void> fits = sink->Fits(length); !fits) return Forward(fits.error());
    Result<std::unique_ptr<DecryptingSink>> decrypting =
        DecryptingSinkFor(resources, section, name, length, *sink);
    if (!decrypting) return Forward(decrypting.error());
    ByteSink& first = *decrypting ? static_cast<ByteSink&>(**decrypting) : *sink;
    Result<int64_t> saved = section.Save(client, first, stop);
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

Result<void> CheckSectionsTotal(std::span<const int64_t> lengths) {
  int64_t total = 0;
  for (int64_t length : lengths) {
    if (__builtin_add_overflow(total, length, &total)) return beyondTotal();
  }
  if (total <= kMaxSectionsBytes) return {};
  return Fail("initialisation sections total " + std::to_string(total) + " bytes, more than " +
              std::to_string(kMaxSectionsBytes));
}

Result<std::vector<std::string>> FetchSections(http::Client& client,
                                               const StreamResources& resources,
                                               const std::vector<int64_t>& lengths,
                                               const http::RetryPolicy& retry,
                                               const std::function<void(int32_t)>& onBytesWritten,
                                               std::stop_token stop) {
  std::vector<std::string> sections;
  sections.reserve(resources.maps.size());
  int64_t held = 0;
  for (std::size_t i = 0; i < resources.maps.size(); ++i) {
    const int64_t length = i < lengths.size() ? lengths[i] : -1;
    Result<std::pair<std::string, int64_t>> section =
        fetchSection(client, resources, i, length, kMaxSectionsBytes - held, retry, stop);
    if (!section) return Forward(section.error());
    // A section is a few kilobytes: one report.
    if (onBytesWritten) onBytesWritten(static_cast<int32_t>(section->second));
    held += static_cast<int64_t>(section->first.size());
    sections.push_back(std::move(section->first));
  }
  return sections;
}

}  // namespace brelvantis::engine
