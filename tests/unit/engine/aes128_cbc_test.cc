// SPDX-License-Identifier: MIT
#include "engine/aes128_cbc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace brelvantis::engine {
namespace {

// The ciphertexts below were made with OpenSSL's command-line tool, e.g.
//   printf '%s' "$clear" | openssl enc -aes-128-cbc -K "$kKeyHex" -iv "$kIvHex" | xxd -p
// and, for the bad paddings, the same with -nopad over a clear text whose last block is not
// PKCS#7 padded.
constexpr const char* kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr std::uint64_t kSequence = 7;  // the IV 00..07, as a segment without IV would get
const std::string kClear = "Segments of any length come back whole, padding and all.";

std::string fromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

AesBlock block(std::string_view hex) {
  std::string bytes = fromHex(hex);
  AesBlock out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

struct DecryptCase {
  const char* name;
  std::string cipherHex;
  std::string want;   // the clear text, when error is empty
  std::string error;  // the whole error text of Finish, or "" for success
  friend void PrintTo(const DecryptCase& c, std::ostream* os) { *os << c.name; }
};

// Feeds the ciphertext in pieces of `size` bytes and returns the clear text or Finish's error.
Result<std::string> decrypt(const std::string& cipher, std::size_t size, const AesBlock& key,
                            const AesBlock& iv) {
  Result<Aes128CbcDecryptor> decryptor = Aes128CbcDecryptor::Make(key, iv);
  if (!decryptor) return Forward(decryptor.error());
  std::string clear;
  std::vector<char> out(Aes128CbcDecryptor::MaxClear(size));
  for (std::size_t at = 0; at < cipher.size(); at += size) {
    Result<std::size_t> n = decryptor->Update(std::string_view(cipher).substr(at, size), out);
    if (!n) return Forward(n.error());
    clear.append(out.data(), *n);
  }
  Result<std::size_t> n = decryptor->Finish(out);
  if (!n) return Forward(n.error());
  clear.append(out.data(), *n);
  return clear;
}

class Aes128CbcDecrypt : public ::testing::TestWithParam<DecryptCase> {};

// Pieces of one byte, of less than a block, of one block, of a block and one, and the whole:
// the network cuts a segment anywhere, and the clear text must not depend on where.
TEST_P(Aes128CbcDecrypt, SameInAnyPieces) {
  const DecryptCase& c = GetParam();
  const std::string cipher = fromHex(c.cipherHex);
  for (std::size_t size :
       {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{17}, cipher.size() + 1}) {
    SCOPED_TRACE("pieces of " + std::to_string(size));
    Result<std::string> got = decrypt(cipher, size, block(kKeyHex), IvFromMediaSequence(kSequence));
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << "decrypted to " << *got;
      EXPECT_EQ(got.error().message(), c.error);
      // What tells the join to delete the part, so the next run fetches it again.
      EXPECT_TRUE(got.error().Is(Undecipherable()));
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// A part's tail alone must tell what deciphering it whole would: the same verdict, the same
// error.
TEST_P(Aes128CbcDecrypt, TheTailAloneTellsWhetherThePaddingHolds) {
  const DecryptCase& c = GetParam();
  const std::string cipher = fromHex(c.cipherHex);
  const std::size_t tail = std::min<std::size_t>(cipher.size(), 2 * kAesBlockSize);
  Result<void> checked = Aes128CbcDecryptor::CheckPadding(
      block(kKeyHex), IvFromMediaSequence(kSequence), cipher.size(),
      std::string_view(cipher).substr(cipher.size() - tail));
  if (c.error.empty()) {
    EXPECT_TRUE(checked) << checked.error().message();
  } else {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), c.error);
    EXPECT_TRUE(checked.error().Is(Undecipherable()));
  }
}

const std::string kWhole =
    "1179491291ae29a81faf65ebf6ec68c79b3c3e9e3d228086938a671b68805fa50b72b4822ff7af4ed5fb91fb"
    "02a63b62a24eaac932ab4fe6a4f3e69960cd8e56";

INSTANTIATE_TEST_SUITE_P(
    Vectors, Aes128CbcDecrypt,
    ::testing::Values(
        DecryptCase{"empty_clear_text_is_one_padding_block", "08be760a1140a6f321225cc8e8301326", "",
                    ""},
        DecryptCase{"one_byte", "1bcc7f18d68e06bc5be065f3c29a9490", kClear.substr(0, 1), ""},
        DecryptCase{"fifteen_bytes", "c3a5c97c9faecb3f5a9f2329e10e3110", kClear.substr(0, 15), ""},
        DecryptCase{"one_block_then_a_whole_padding_block",
                    "1179491291ae29a81faf65ebf6ec68c77afdb8a109745a9aeb23730dedd77b24",
                    kClear.substr(0, 16), ""},
        DecryptCase{"seventeen_bytes",
                    "1179491291ae29a81faf65ebf6ec68c72ec5461466b16f8b1a33473b9980c688",
                    kClear.substr(0, 17), ""},
        DecryptCase{"four_blocks", kWhole, kClear, ""},
        DecryptCase{"no_bytes", "", "", "AES-128: bad padding (wrong key or IV, or damaged data)"},
        DecryptCase{"cut_one_byte_short", kWhole.substr(0, kWhole.size() - 2), "",
                    "AES-128: ciphertext of 63 bytes is not a whole number of 16-byte blocks"},
        DecryptCase{"one_byte_too_many", kWhole + "00", "",
                    "AES-128: ciphertext of 65 bytes is not a whole number of 16-byte blocks"},
        DecryptCase{"last_block_dropped", kWhole.substr(0, kWhole.size() - 32), "",
                    "AES-128: bad padding (wrong key or IV, or damaged data)"},
        DecryptCase{"padding_byte_zero", "570f5aa708d276f6a316256b76d08bb6", "",
                    "AES-128: bad padding (wrong key or IV, or damaged data)"},
        DecryptCase{"padding_bytes_disagree", "9574ec8383fca945586f30732f001fd5", "",
                    "AES-128: bad padding (wrong key or IV, or damaged data)"},
        DecryptCase{"padding_longer_than_a_block",
                    "1c237e9694cba2d698205bd1053527be66746d849eede12a5a11c788cdeaa7fd", "",
                    "AES-128: bad padding (wrong key or IV, or damaged data)"}),
    ::testing::PrintToStringParamName());

TEST(Aes128CbcDecrypt, WrongKeyFailsThePaddingCheck) {
  Result<std::string> got = decrypt(fromHex(kWhole), 16, block("000102030405060708090a0b0c0d0e0f"),
                                    IvFromMediaSequence(kSequence));
  ASSERT_FALSE(got) << "decrypted to " << *got;
  EXPECT_EQ(got.error().message(), "AES-128: bad padding (wrong key or IV, or damaged data)");
}

// A part file receives clear bytes while the segment is still arriving: every block but the
// last one known comes out as soon as the block after it has begun.
TEST(Aes128CbcDecrypt, ClearBytesComeOutAsTheCiphertextArrives) {
  const std::string cipher = fromHex(kWhole);
  Result<Aes128CbcDecryptor> decryptor =
      Aes128CbcDecryptor::Make(block(kKeyHex), IvFromMediaSequence(kSequence));
  ASSERT_TRUE(decryptor);
  std::string clear;
  std::vector<char> out(Aes128CbcDecryptor::MaxClear(1));
  for (std::size_t fed = 1; fed <= cipher.size(); ++fed) {
    Result<std::size_t> n = decryptor->Update(std::string_view(cipher).substr(fed - 1, 1), out);
    ASSERT_TRUE(n) << n.error().message();
    clear.append(out.data(), *n);
    EXPECT_EQ(clear.size(), (fed - 1) / kAesBlockSize * kAesBlockSize) << "after " << fed;
  }
  EXPECT_EQ(clear, kClear.substr(0, 48));
  Result<std::size_t> n = decryptor->Finish(out);
  ASSERT_TRUE(n) << n.error().message();
  clear.append(out.data(), *n);
  EXPECT_EQ(clear, kClear);
}

TEST(Aes128CbcDecrypt, NothingIsFedAfterFinish) {
  Result<Aes128CbcDecryptor> decryptor =
      Aes128CbcDecryptor::Make(block(kKeyHex), IvFromMediaSequence(kSequence));
  ASSERT_TRUE(decryptor);
  std::vector<char> out(Aes128CbcDecryptor::MaxClear(16));
  ASSERT_TRUE(decryptor->Update(fromHex("08be760a1140a6f321225cc8e8301326"), out));
  ASSERT_TRUE(decryptor->Finish(out));
  Result<std::size_t> more = decryptor->Update(fromHex("08be760a1140a6f321225cc8e8301326"), out);
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().message(), "AES-128: decryptor used after it finished or failed");
}

struct IvCase {
  const char* name;
  std::uint64_t sequence;
  const char* wantHex;
  friend void PrintTo(const IvCase& c, std::ostream* os) { *os << c.name; }
};

class IvFromSequence : public ::testing::TestWithParam<IvCase> {};

TEST_P(IvFromSequence, BigEndianIn128Bits) {
  EXPECT_EQ(IvFromMediaSequence(GetParam().sequence), block(GetParam().wantHex));
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, IvFromSequence,
    ::testing::Values(IvCase{"zero", 0, "00000000000000000000000000000000"},
                      IvCase{"seven", 7, "00000000000000000000000000000007"},
                      IvCase{"byte_order", 0x0102030405060708, "00000000000000000102030405060708"},
                      IvCase{"largest", UINT64_MAX, "0000000000000000ffffffffffffffff"}),
    ::testing::PrintToStringParamName());

// The digest that stands for a key on disk, as sha256sum gives it for the key's 16 bytes:
//   printf '%s' "$kKeyHex" | xxd -r -p | sha256sum
TEST(KeyDigest, IsTheSha256OfTheKeysBytesInHex) {
  Result<std::string> digest = KeyDigest(block(kKeyHex));
  ASSERT_TRUE(digest) << digest.error().message();
  EXPECT_EQ(*digest, "d4ffb8b77f7d6b26196e9a070e983f6701a4c42dec813d4de1a535d20a7df536");
}

}  // namespace
}  // namespace brelvantis::engine
