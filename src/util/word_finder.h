// Which of many words occur in a text, in one pass over the text (an Aho–Corasick automaton
// over bytes), for the paths that test every stored signal against the words of every card.
// Words are matched as byte substrings, so callers lower-case both sides first. Built once and
// then read only: a WordFinder is safe to share between threads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fennix {

class WordFinder {
 public:
  // Word i of `words` is reported as i; empty words never match, a repeated word only as its
  // first index.
  explicit WordFinder(const std::vector<std::string>& words);

  // Calls hit(i) for each occurrence of word i in `text` (a word may be reported many times).
  template <typename Hit>
  void each(std::string_view text, Hit&& hit) const {
    int32_t state = 0;
    for (char c : text) {
      state = next(state, static_cast<uint8_t>(c));
      for (int32_t s = nodes_[state].word >= 0 ? state : nodes_[state].dict; s > 0;
           s = nodes_[s].dict)
        hit(static_cast<size_t>(nodes_[s].word));
    }
  }

 private:
  struct Node {
    int32_t fail = 0;
    int32_t dict = 0;  // nearest node down the fail chain that ends a word; 0 for none
    int32_t word = -1;
    uint32_t first = 0;  // this node's children: edges_[first, last), sorted by byte
    uint32_t last = 0;
  };
  struct Edge {
    uint8_t byte;
    int32_t to;
  };

  int32_t child(int32_t node, uint8_t byte) const;
  int32_t next(int32_t state, uint8_t byte) const {
    for (;;) {
      if (state == 0) return root_[byte];
      if (int32_t to = child(state, byte); to >= 0) return to;
      state = nodes_[state].fail;
    }
  }

  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::array<int32_t, 256> root_{};  // the root's moves, where most bytes of a text are read
};

}  // namespace fennix
