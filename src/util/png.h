// A PNG encoder for 8-bit grey images, on zlib alone: what the LAN QR code needs, without
// loading an image library (and the many codecs it brings) into every start. Pure function,
// safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fennix::png {

// The PNG file of a `width` × `height` image whose pixels (0 black … 255 white) are given row
// by row. REQUIRES: pixels.size() == width * height.
std::string encode_grey(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels);

}  // namespace fennix::png
