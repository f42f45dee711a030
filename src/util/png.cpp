/*
 * Packs the grey rows into one zlib stream and wraps it, with a 13-byte header, in length-prefixed
 * and checksummed PNG chunks, all built in memory and returned as one string.
 */
#include "util/png.h"

#include <zlib.h>

#include <stdexcept>

namespace fennix::png {
namespace {

// Most significant byte first, as PNG requires: 258 is written as 00 00 01 02.
void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The length field counts `data` alone, while the CRC covers the four type bytes too, which is why
// the two are joined first.
void chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string encode_grey(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels) {
  // Each row is preceded by its filter type, 0 (none).
  std::string rows;
  rows.reserve((width + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    rows += '\0';
    rows.append(reinterpret_cast<const char*>(pixels.data()) + y * width, width);
  }
  uLongf packed_size = compressBound(rows.size());
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(rows.data()), rows.size(),
                Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("png: compression failed");
  // compress2 has replaced the capacity in packed_size with the number of bytes really written.
  packed.resize(packed_size);

  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  header +=
      std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, grey, deflate, no filter, no interlace

  std::string out("\x89PNG\r\n\x1a\n", 8);
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

}  // namespace fennix::png
