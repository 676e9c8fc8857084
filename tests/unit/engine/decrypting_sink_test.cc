// SPDX-License-Identifier: MIT
#include "engine/decrypting_sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/cdn_replica.h"
#include "unit/engine/cipher_fixture.h"

namespace brelvantis::engine {
namespace {

using brelvantis::testing::CdnReplica;
using testing::EncryptAes128Cbc;
using ::testing::HasSubstr;

// Runs ciphertext through a DecryptingSink and examines what reaches the sink behind it. The table
// test encrypts generated bytes, feeds them in pieces and compares the clear bytes, the piece
// sizes and the counters, or else the exact error. The other tests cover the reply that Open
// passes on and the key that DecryptingSinkFor picks. A keepingSink receives the output; it is
// declared before the sink that writes into it, so that it outlives that sink.
const AesBlock kKey{0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                    0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const AesBlock kIv = IvFromMediaSequence(42);

// Keeps what it is given, as a part would.
class keepingSink final : public ByteSink {
 public:
  Result<void> Open(const http::Response& reply) override {
    opened = reply;
    return {};
  }
  Result<void> Write(std::string_view piece) override {
    // The joined bytes cannot show how they were split, so the largest piece is kept for the check
    // against kCopyChunk.
    largestPiece = std::max(largestPiece, piece.size());
    bytes.append(piece);
    return {};
  }
  std::optional<http::Response> opened;
  std::string bytes;
  std::size_t largestPiece = 0;
};

http::Response okReply(int64_t length) {
  http::Response reply;
  reply.status = 200;
  // HTTP header names ignore case: the length must be found, and withheld from the inner sink,
  // under this lower-case spelling too.
  reply.headers = {{"Content-Type", "video/mp2t"}, {"content-length", std::to_string(length)}};
  return reply;
}

// Feeds body to sink as Save would: Open, pieces of `piece` bytes, then Finish.
Result<void> feed(DecryptingSink& sink, const std::string& body, std::size_t piece) {
  Result<void> opened = sink.Open(okReply(static_cast<int64_t>(body.size())));
  if (!opened) return opened;
  // piece must not be 0, or the loop would not end. substr shortens the last piece: 5008 bytes in
  // pieces of 1000 give five full ones and one of 8.
  for (std::size_t at = 0; at < body.size(); at += piece) {
    Result<void> written = sink.Write(std::string_view(body).substr(at, piece));
    if (!written) return written;
  }
  // Padding can be judged only once the body has ended, as nothing before that tells which block
  // is the last.
  return sink.Finish();
}

// Must stay an aggregate with its members in this order: the failing rows use designated
// initialisers, which have to follow the order of declaration.
struct DecryptCase {
  const char* name;
  std::size_t clearSize;
  std::size_t piece;  // the size of the pieces the body arrives in
  // The measured length against the ciphertext's size (+/- bytes), or nullopt: not measured,
  // the reply's Content-Length counts.
  std::optional<int64_t> lengthOffBy;
  std::size_t bodyCut = 0;  // bytes the body lacks at its end, measured as it is
  bool wrongKey = false;
  std::string error{};  // the whole error, with {cipher} for the ciphertext's size; "": success
  friend void PrintTo(const DecryptCase& c, std::ostream* os) { *os << c.name; }
};

class DecryptingSinkCases : public ::testing::TestWithParam<DecryptCase> {};

TEST_P(DecryptingSinkCases, TheInnerSinkGetsTheClearFragmentOrTheFragmentFails) {
  const DecryptCase& c = GetParam();
  const std::string clear = CdnReplica::Bytes(c.clearSize, 3);
  std::string cipher = EncryptAes128Cbc(clear, kKey, kIv);
  // Cut before size is taken, so the measured length agrees with the cut body and only the block
  // check can fail: 5008 - 1 = 5007 is no multiple of 16.
  cipher.resize(cipher.size() - c.bodyCut);
  const auto size = static_cast<int64_t>(cipher.size());
  const int64_t length = c.lengthOffBy ? size + *c.lengthOffBy : -1;
  AesBlock key = kKey;
  // One flipped bit garbles the deciphered blocks. Garbage still ends in valid padding about once
  // in 256 times, so the expected error depends on the exact key, IV and clear bytes; changing one
  // of them may need another flip.
  if (c.wrongKey) key[0] ^= 1;
  Result<Aes128CbcDecryptor> decryptor = Aes128CbcDecryptor::Make(key, kIv);
  ASSERT_TRUE(decryptor) << decryptor.error().message();
  keepingSink inner;
  DecryptingSink sink(inner, std::move(*decryptor), "fragment 3", length);

  Result<void> done = feed(sink, cipher, c.piece);
  if (!c.error.empty()) {
    ASSERT_FALSE(done);
    std::string want = c.error;
    if (std::size_t at = want.find("{cipher}"); at != std::string::npos) {
      // 8 is the length of "{cipher}"; only its first occurrence is replaced.
      want.replace(at, 8, std::to_string(size));
    }
    EXPECT_EQ(done.error().message(), want);
    return;
  }
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(inner.bytes, clear);
  EXPECT_LE(inner.largestPiece, kCopyChunk);
  // Fetched counts ciphertext and Written counts clear bytes, so they differ by the padding: 5008
  // and 5000, or 16 and 0 when the fragment is empty.
  EXPECT_EQ(sink.Fetched(), size);
  EXPECT_EQ(sink.Written(), static_cast<int64_t>(clear.size()));
}

// PKCS#7 adds 1 to 16 bytes: 5000 become 5008, and 4096 become 4112 with a whole block of padding.
// A measured length 16 too small is 4992, which the fifth piece of 1000 passes, hence "5000 or
// more"; 16 too large is 5024, which is missed only at the end.
INSTANTIATE_TEST_SUITE_P(
    Engine, DecryptingSinkCases,
    ::testing::Values(
        DecryptCase{"network_pieces", 100000, 1000, 0},
        DecryptCase{"pieces_of_one_byte", 100, 1, 0},
        DecryptCase{"pieces_across_blocks", 5000, 17, 0},
        // Each full piece deciphers to more than a piece: the inner sink still gets no more.
        DecryptCase{"full_pieces", 3 * kCopyChunk, kCopyChunk, 0},
        DecryptCase{"a_whole_block_of_padding", 4096, 1000, 0},
        DecryptCase{"nothing_but_padding", 0, 1000, 0},
        DecryptCase{"length_from_the_reply", 5000, 1000, std::nullopt},
        DecryptCase{.name = "longer_than_measured",
                    .clearSize = 5000,
                    .piece = 1000,
                    .lengthOffBy = -16,
                    .error = "fragment 3: got 5000 or more bytes, want 4992"},
        DecryptCase{.name = "shorter_than_measured",
                    .clearSize = 5000,
                    .piece = 1000,
                    .lengthOffBy = 16,
                    .error = "fragment 3: got {cipher} bytes, want 5024"},
        DecryptCase{.name = "not_whole_blocks",
                    .clearSize = 5000,
                    .piece = 1000,
                    .lengthOffBy = 0,
                    .bodyCut = 1,
                    .error = "fragment 3: AES-128: ciphertext of {cipher} bytes is not a whole "
                             "number of 16-byte blocks"},
        DecryptCase{.name = "wrong_key",
                    .clearSize = 5000,
                    .piece = 1000,
                    .lengthOffBy = 0,
                    .wrongKey = true,
                    .error = "fragment 3: AES-128: bad padding (wrong key or IV, or damaged "
                             "data)"}),
    ::testing::PrintToStringParamName());

TEST(DecryptingSink, TheInnerSinkSeesNoCiphertextLengthAndAnErrorReplyAsItCame) {
  Result<Aes128CbcDecryptor> decryptor = Aes128CbcDecryptor::Make(kKey, kIv);
  ASSERT_TRUE(decryptor);
  keepingSink inner;
  DecryptingSink sink(inner, std::move(*decryptor), "fragment 0", 32);
  ASSERT_TRUE(sink.Open(okReply(32)));
  ASSERT_TRUE(inner.opened);
  EXPECT_EQ(inner.opened->status, 200);
  // The clear length is unknown until the padding is read, and the ciphertext's length would make
  // the inner sink expect too many bytes.
  EXPECT_EQ(inner.opened->Header("Content-Length"), std::nullopt);
  EXPECT_EQ(inner.opened->Header("Content-Type"), "video/mp2t");

  http::Response missing;
  missing.status = 404;
  missing.headers = {{"Content-Length", "9"}};
  // Open succeeds even for a 404, because judging the reply is left to the inner sink and
  // keepingSink accepts whatever it is given. The length stays, as an error body is not
  // ciphertext.
  ASSERT_TRUE(sink.Open(missing));
  EXPECT_EQ(inner.opened->status, 404);
  EXPECT_EQ(inner.opened->Header("Content-Length"), "9");
}

TEST(DecryptingSinkFor, WrapsOnlyAFragmentUnderAKeyWithItsKeyAndIv) {
  const fragment plain{1, "http://cdn.test/clear.ts"};
  fragment secret{1, "http://cdn.test/secret.ts"};
  // Index into resources.keys, counted from 0, so it selects kKey; the entry before it differs in
  // its last byte, and picking that one would not give back the text.
  secret.key = 1;
  secret.iv = kIv;
  AesBlock otherKey = kKey;
  otherKey[15] ^= 0xff;
  StreamResources resources;
  resources.keys = {StreamKey{"http://cdn.test/a.key", otherKey, ""},
                    StreamKey{"http://cdn.test/b.key", kKey, ""}};
  keepingSink inner;

  Result<std::unique_ptr<DecryptingSink>> clear =
      DecryptingSinkFor(resources, plain, "fragment 0", -1, inner);
  ASSERT_TRUE(clear) << clear.error().message();
  // Success with a null pointer means that no deciphering is needed, so callers must test the
  // pointer as well as the result.
  EXPECT_EQ(*clear, nullptr);

  const std::string text = "the second key and the fragment's own IV";
  const std::string cipher = EncryptAes128Cbc(text, kKey, kIv);
  Result<std::unique_ptr<DecryptingSink>> keyed = DecryptingSinkFor(
      resources, secret, "fragment 1", static_cast<int64_t>(cipher.size()), inner);
  ASSERT_TRUE(keyed) << keyed.error().message();
  ASSERT_NE(*keyed, nullptr);
  // The 40 bytes of text become 48 of ciphertext, which arrive as six pieces of 7 and one of 6,
  // out of step with the 16-byte blocks.
  Result<void> done = feed(**keyed, cipher, 7);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(inner.bytes, text);
}

}  // namespace
}  // namespace brelvantis::engine
