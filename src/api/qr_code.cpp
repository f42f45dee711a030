#include "api/qr_code.h"

#include <qrencode.h>

#include <cstdint>
#include <vector>

#include "util/png.h"

namespace fennix::api {

std::optional<std::string> qr_png(std::string_view text) {
  std::string data(text);
  QRcode* code = QRcode_encodeString8bit(data.c_str(), 0, QR_ECLEVEL_M);
  if (!code) return std::nullopt;
  constexpr int kScale = 8, kMargin = 4;
  const int size = (code->width + 2 * kMargin) * kScale;
  std::vector<uint8_t> pixels(static_cast<size_t>(size) * size, 255);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int mx = x / kScale - kMargin, my = y / kScale - kMargin;
      if (mx >= 0 && my >= 0 && mx < code->width && my < code->width &&
          (code->data[my * code->width + mx] & 1))
        pixels[static_cast<size_t>(y) * size + x] = 0;
    }
  }
  QRcode_free(code);
  return png::encode_grey(size, size, pixels);
}

}  // namespace fennix::api
