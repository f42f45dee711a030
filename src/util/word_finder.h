// Which of many words occur in a text, in one pass over the text (an Aho–Corasick automaton
// over bytes), for the paths that test every stored signal against the words of every card.
// Words are given in lower case and matched as byte substrings with ASCII letters of the text
// in either case, so the texts need no lower-cased copy (other scripts with case, such as
// Cyrillic, match only as written). Built once and then read only: a WordFinder is safe to
// share between threads.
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
      auto b = static_cast<uint8_t>(c);
      state = next(state, b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b - 'A' + 'a') : b);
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
    int32_t dense = -1;  // a node with many children (after a UTF-8 lead byte): its moves table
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
  std::vector<std::array<int32_t, 256>> dense_;  // child by byte, -1 for none
};

}  // namespace fennix
