// Well-formed UTF-8 checked byte by byte without branching: shortest forms only, no surrogates,
// nothing above U+10FFFF. Each byte costs one table look-up and one shift, so Chinese text costs
// no branch per character. Header-only so that the hot loops using it inline it.
#pragma once

#include <array>
#include <cstdint>

namespace fennix::utf8 {

// A shift-based state machine: the state is a bit offset, and each byte's row holds the next
// state of every state in six-bit fields. Error is offset 0, whose field is 0 in every row, so
// an error is never left.
namespace machine {

enum State : uint64_t {
  kError = 0,
  kAccept = 6,
  kTail1 = 12,  // one continuation byte to go
  kTail2 = 18,
  kTail3 = 24,
  kAfterE0 = 30,  // next byte A0..BF, else overlong
  kAfterED = 36,  // next byte 80..9F, else a surrogate
  kAfterF0 = 42,  // next byte 90..BF, else overlong
  kAfterF4 = 48,  // next byte 80..8F, else above U+10FFFF
};

constexpr uint64_t next(uint64_t from, uint64_t to) { return to << from; }

constexpr uint64_t row(unsigned b) {
  uint64_t r = 0;
  if (b < 0x80) r |= next(kAccept, kAccept);
  if (b >= 0xC2 && b <= 0xDF) r |= next(kAccept, kTail1);
  if (b == 0xE0) r |= next(kAccept, kAfterE0);
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) r |= next(kAccept, kTail2);
  if (b == 0xED) r |= next(kAccept, kAfterED);
  if (b == 0xF0) r |= next(kAccept, kAfterF0);
  if (b >= 0xF1 && b <= 0xF3) r |= next(kAccept, kTail3);
  if (b == 0xF4) r |= next(kAccept, kAfterF4);
  if (b >= 0x80 && b <= 0xBF) {
    r |= next(kTail1, kAccept) | next(kTail2, kTail1) | next(kTail3, kTail2);
    r |= next(kAfterE0, b >= 0xA0 ? kTail1 : kError);
    r |= next(kAfterED, b <= 0x9F ? kTail1 : kError);
    r |= next(kAfterF0, b >= 0x90 ? kTail2 : kError);
    r |= next(kAfterF4, b <= 0x8F ? kTail2 : kError);
  }
  return r;
}

constexpr std::array<uint64_t, 256> rows() {
  std::array<uint64_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) table[b] = row(b);
  return table;
}

inline constexpr std::array<uint64_t, 256> kRows = rows();

}  // namespace machine

class Checker {
 public:
  void feed(unsigned char byte) { state_ = machine::kRows[byte] >> (state_ & 63); }
  // Every character fed so far was whole and well formed.
  bool complete() const { return (state_ & 63) == machine::kAccept; }

 private:
  uint64_t state_ = machine::kAccept;
};

}  // namespace fennix::utf8
