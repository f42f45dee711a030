/*
 * Packs the texts of signals back to back into blocks and joins their records into one JSON array.
 * push_back measures a signal's texts and takes a single stretch from room() for them, while
 * keep() takes over a whole string.
 */
#include "store/listed_signal.h"

#include <algorithm>
#include <cstring>

namespace fennix {

char* SignalList::room(size_t n) {
  if (n > free_size_) {
    // Blocks grow with the list, so a short list stays small and a long one takes few blocks.
    constexpr size_t kFirstBlock = 16 << 10, kLargestBlock = 4 << 20;
    // The sizes run 16 KiB, 16, 32, 64 and so on up to 4 MiB; a larger request gets a block of its
    // own size. The rest of the previous block stays unused.
    const size_t size = std::max(n, std::clamp(held_, kFirstBlock, kLargestBlock));
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = blocks_.back().get();
    free_size_ = size;
    held_ += size;
  }
  char* at = free_;
  free_ += n;
  free_size_ -= n;
  return at;
}

void SignalList::push_back(const ListedSignal& sig) {
  const std::string_view texts[] = {sig.json, sig.scan_id, sig.confidence, sig.money_level};
  size_t size = 0;
  for (std::string_view text : texts) size += text.size();
  char* at = room(size);
  std::string_view kept[std::size(texts)];
  for (size_t i = 0; i < std::size(texts); ++i) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!texts[i].empty()) std::memcpy(at, texts[i].data(), texts[i].size());
    kept[i] = std::string_view(at, texts[i].size());
    at += texts[i].size();
  }
  signals_.push_back({kept[0], kept[1], kept[2], kept[3]});
}

std::string_view SignalList::keep(std::string texts) {
  // A short string stores its characters inside the object, so the pointer keeps them in place
  // when kept_ grows.
  kept_.push_back(std::make_unique<std::string>(std::move(texts)));
  return *kept_.back();
}

std::string to_json_text(const SignalList& list) {
  size_t size = 2;
  for (const ListedSignal& sig : list) size += sig.json.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const ListedSignal& sig : list) {
    if (out.size() > 1) out += ',';
    out += sig.json;
  }
  out += ']';
  return out;
}

}  // namespace fennix
