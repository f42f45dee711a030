/*
 * Pins the digest, encoding and compression helpers to known vectors and to round trips. Random
 * output can only be checked for length, alphabet and difference between draws. Decoders answer
 * malformed input with an empty optional, which is distinct from a decoded empty string.
 */
#include "util/hash.h"

#include <gtest/gtest.h>

#include <set>

namespace fennix::hash {
namespace {

TEST(HashTest, DigestKnownVectors) {
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("中文"), "a7bac2239fcdcb3a067903d8077c4a07");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256("abc").size(), 32u);
  // The explicit length is needed because the data starts with a NUL byte. Each byte gives two
  // digits, so the leading zero stays.
  EXPECT_EQ(to_hex(std::string("\x00\xff\x10", 3)), "00ff10");
}

TEST(HashTest, MacAndKeyDerivationKnownVectors) {
  // RFC 2202 test cases 1 and 2, RFC 4231 test case 2.
  EXPECT_EQ(to_hex(hmac_sha1(std::string(20, '\x0b'), "Hi There")),
            "b617318655057264e28bc0b6fb378c8ef146be00");
  EXPECT_EQ(to_hex(hmac_sha1("Jefe", "what do ya want for nothing?")),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(to_hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A single round would pass even if rounds were not chained; the 4096 rounds below cover that.
  EXPECT_EQ(to_hex(pbkdf2_sha256("password", "salt", 1, 32)),
            "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  EXPECT_EQ(to_hex(pbkdf2_sha256("password", "salt", 4096, 32)),
            "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

TEST(HashTest, RandomHex) {
  std::set<std::string> seen;
  // Two hex digits make a byte, so 7 digits are three and a half bytes and show that odd lengths
  // come out exact.
  for (size_t chars : {8u, 7u, 32u}) {
    std::string h = random_hex(chars);
    EXPECT_EQ(h.size(), chars);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
    seen.insert(h);
  }
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(random_bytes(16).size(), 16u);
  EXPECT_NE(random_bytes(16), random_bytes(16));
}

TEST(HashTest, Base64) {
  // RFC 4648 section 10.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    EXPECT_EQ(base64_decode(encoded), plain);
  }
  std::string binary;
  // The cast keeps the low byte of k * 7. As 7 is odd, the first 256 steps reach every byte value
  // once.
  for (int k = 0; k < 300; ++k) binary += static_cast<char>(k * 7);
  std::string encoded = base64_encode(binary);
  // 300 bytes encode to 400 characters, well past the 76 at which MIME encoders break lines, so a
  // wrapped result would show here.
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(base64_decode(encoded), binary);
  EXPECT_EQ(base64_decode("Zm8"), "fo");  // padding optional
  EXPECT_EQ(base64_decode("Zm9v\r\nYmFy"), "foobar");
  // In turn: a character outside the alphabet, a lone character with just 6 bits, data after the
  // padding, and five characters, which leave one over.
  for (const char* bad : {"Zm9v!", "Z", "Zg==Zg", "Zm9vY"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad));
  }
}

TEST(HashTest, Base32) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "MY"},
      {"fo", "MZXQ"},
      {"foo", "MZXW6"},
      {"foob", "MZXW6YQ"},
      {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI"},
  };
  for (const auto& [plain, encoded] : cases) {
    // Encoding leaves out the = padding: one byte has 8 bits and needs two characters of 5 bits,
    // hence "MY" for "f".
    EXPECT_EQ(base32_encode(plain), encoded);
    EXPECT_EQ(base32_decode(encoded), plain);
  }
  // Decoding accepts lower case, blanks and padding, as keys typed by hand may have them.
  EXPECT_EQ(base32_decode("mzxw 6ytb oi======"), "foobar");
  std::string secret = random_bytes(20);
  EXPECT_EQ(base32_decode(base32_encode(secret)), secret);
  // The digit 1 is not in the Base32 alphabet. Three characters hold 15 bits, one byte and 7 bits
  // over, a length that no whole number of bytes produces.
  EXPECT_FALSE(base32_decode("MZ1"));
  EXPECT_FALSE(base32_decode("MZX"));
}

TEST(HashTest, GzipRoundTrip) {
  std::string data;
  for (int k = 0; k < 500; ++k) data += "需求 tool " + std::to_string(k) + "\n";
  auto packed = gzip(data);
  ASSERT_TRUE(packed);
  // These two bytes open every gzip stream.
  EXPECT_EQ(packed->substr(0, 2), "\x1f\x8b");
  EXPECT_LT(packed->size(), data.size());
  EXPECT_EQ(gunzip(*packed), data);
  EXPECT_EQ(gunzip(*gzip("")), "");
  EXPECT_EQ(gunzip(*gzip("ab") + *gzip("cd")), "abcd");  // several members
  EXPECT_FALSE(gunzip("not gzip at all"));
  // A stream cut in half gives nothing at all rather than the part that could be unpacked.
  EXPECT_FALSE(gunzip(packed->substr(0, packed->size() / 2)));
  // Empty input is no gzip stream, unlike gzip(""), which yields a complete member with no
  // content.
  EXPECT_FALSE(gunzip(""));
}

}  // namespace
}  // namespace fennix::hash
