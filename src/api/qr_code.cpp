#include "api/qr_code.h"

#include <qrencode.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/png.h"

namespace fennix::api {
namespace {

// Byte mode; text beyond ASCII is marked as UTF-8 (ECI 26), without which readers guess Shift
// JIS or Latin-1 for short texts and show 李四 as something else.
QRcode* encode(std::string_view text) {
  constexpr unsigned kUtf8Eci = 26;
  QRinput* input = QRinput_new2(0, QR_ECLEVEL_M);
  if (!input) return nullptr;
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  QRcode* code = nullptr;
  if ((ascii || QRinput_appendECIheader(input, kUtf8Eci) == 0) &&
      QRinput_append(input, QR_MODE_8, static_cast<int>(text.size()), bytes) == 0)
    code = QRcode_encodeInput(input);
  QRinput_free(input);
  return code;
}

}  // namespace

std::optional<std::string> qr_png(std::string_view text) {
  QRcode* code = encode(text);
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
