// Writing report text: data copied in runs with only the bytes a format must change handed to
// a writer, and the finished text checked for valid UTF-8 in one pass. Pure functions, safe from
// any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace fennix::report {

// The text itself when it is valid UTF-8, else text::valid_utf8 of it.
std::string valid_text(std::string s);

// The bytes that `append_marked` hands to its writer: up to sixteen listed ones, and with
// `controls` also every byte below 0x20.
class Marks {
 public:
  constexpr explicit Marks(std::string_view listed, bool controls = false)
      : count_(listed.size()), controls_(controls) {
    for (size_t i = 0; i < listed.size(); ++i) {
      listed_[i] = static_cast<unsigned char>(listed[i]);
      set_[listed_[i]] = true;
    }
    for (unsigned c = 0; controls && c < 0x20; ++c) set_[c] = true;
  }
  bool operator[](char c) const { return set_[static_cast<unsigned char>(c)]; }
  // None of the 16 bytes from p is marked; compared all at once.
  bool none_in(const char* p) const {
    using Block = unsigned char __attribute__((vector_size(16)));
    Block bytes, hits{};
    std::memcpy(&bytes, p, sizeof bytes);
    for (size_t i = 0; i < count_; ++i) hits |= static_cast<Block>(bytes == listed_[i]);
    if (controls_) hits |= static_cast<Block>(bytes < 0x20);
    uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    return (halves[0] | halves[1]) == 0;
  }

 private:
  std::array<bool, 256> set_{};
  std::array<unsigned char, 16> listed_{};
  size_t count_;
  bool controls_;
};

// Appends s, copying the runs between marked bytes whole (skipping 16 plain bytes at a time);
// write(out, i) writes the marked byte s[i] in its place.
template <typename Write>
void append_marked(std::string& out, std::string_view s, const Marks& marks, Write write) {
  size_t run = 0, i = 0;
  while (i < s.size()) {
    if (i + 16 <= s.size() && marks.none_in(s.data() + i)) {
      i += 16;
      continue;
    }
    size_t end = std::min(i + 16, s.size());
    for (; i < end; ++i) {
      if (!marks[s[i]]) continue;
      out.append(s.data() + run, i - run);
      write(out, i);
      run = i + 1;
    }
  }
  out.append(s.data() + run, s.size() - run);
}

}  // namespace fennix::report
