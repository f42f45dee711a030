/*
 * Encodes a 3 by 2 grey image, walks the chunks of the result, then inflates the IDAT data with
 * zlib and compares it with the expected rows.
 */
#include "util/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace fennix::png {
namespace {

uint32_t u32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Walks the chunks, checking each checksum; the chunk types in order and the IDAT data.
std::vector<std::string> chunks(const std::string& file, std::string& idat) {
  std::vector<std::string> types;
  for (size_t at = 8; at < file.size();) {
    uint32_t length = u32(file, at);
    // The checksum covers the four type bytes and the data but not the length field, hence 4 +
    // length.
    std::string body = file.substr(at + 4, 4 + length);
    EXPECT_EQ(u32(file, at + 8 + length),
              crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
    types.push_back(body.substr(0, 4));
    if (types.back() == "IDAT") idat += body.substr(4);
    // Length, type and checksum take four bytes each around the data.
    at += 12 + length;
  }
  return types;
}

TEST(Png, GreyImageRoundTripsThroughZlib) {
  const std::vector<uint8_t> pixels = {0, 255, 0, 255, 0, 128};
  std::string file = encode_grey(3, 2, pixels);
  ASSERT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  EXPECT_EQ(chunks(file, idat), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(u32(file, 16), 3u);  // width
  EXPECT_EQ(u32(file, 20), 2u);  // height
  EXPECT_EQ(file.substr(24, 5), std::string("\x08\x00\x00\x00\x00", 5));

  // Two rows of one filter byte plus three pixels make 8 bytes; the 0x7f filler matches no
  // expected byte, so a short result would show.
  std::string rows(8, '\x7f');
  uLongf size = rows.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(rows.data()), &size,
                       reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
            Z_OK);
  EXPECT_EQ(rows, std::string("\x00\x00\xff\x00\x00\xff\x00\x80", 8));
}

}  // namespace
}  // namespace fennix::png
