// A listed signal in the form the first screen sends it: the record as compact JSON text, and
// the stored columns that callers narrow the list by without reading the record. The list owns
// every text its signals show; not thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fennix {

// Views into the SignalList that holds the signal, valid as long as that list lives.
struct ListedSignal {
  std::string_view json;
  std::string_view scan_id;  // empty when none
  std::string_view confidence;
  std::string_view money_level;
};

// Signals in listing order. Their texts are kept in a few large blocks rather than one string
// each; a block never moves, so moving the list keeps every view valid. Not copyable.
class SignalList {
 public:
  // Appends a signal; its texts are copied into the list.
  void push_back(const ListedSignal& sig);
  // Keeps `texts` as a block of the list, without copying them, and gives where they now lie.
  std::string_view keep(std::string texts);
  // Appends a signal whose texts lie in a block from keep().
  void push_back_kept(const ListedSignal& sig) { signals_.push_back(sig); }
  // Drops the signals `keep` is false for, in order; the texts of every signal left stay valid.
  template <typename Keep>
  void keep_if(Keep keep) {
    std::erase_if(signals_, [&](const ListedSignal& sig) { return !keep(sig); });
  }

  size_t size() const { return signals_.size(); }
  bool empty() const { return signals_.empty(); }
  const ListedSignal& operator[](size_t i) const { return signals_[i]; }
  auto begin() const { return signals_.cbegin(); }
  auto end() const { return signals_.cend(); }

 private:
  // `n` bytes of room at the end of the last block.
  char* room(size_t n);

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<std::string>> kept_;  // strings that never move, nor their texts
  char* free_ = nullptr;                            // the free part of the last block
  size_t free_size_ = 0;
  size_t held_ = 0;  // bytes in all blocks
  std::vector<ListedSignal> signals_;
};

// The list as one JSON array text.
std::string to_json_text(const SignalList& list);

}  // namespace fennix
