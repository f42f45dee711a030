#include "util/word_finder.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace fennix {
namespace {

// Children from which a node looks its moves up in a table rather than a list.
constexpr size_t kDenseChildren = 8;

}  // namespace

WordFinder::WordFinder(const std::vector<std::string>& words) {
  // The trie first, with unsorted child lists; then the edges laid out per node in byte order.
  std::vector<std::vector<std::pair<uint8_t, int32_t>>> children(1);
  nodes_.emplace_back();
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].empty()) continue;
    int32_t node = 0;
    for (char c : words[i]) {
      auto b = static_cast<uint8_t>(c);
      auto& list = children[static_cast<size_t>(node)];
      auto it = std::find_if(list.begin(), list.end(), [b](const auto& e) { return e.first == b; });
      if (it != list.end()) {
        node = it->second;
        continue;
      }
      auto added = static_cast<int32_t>(nodes_.size());
      list.emplace_back(b, added);
      nodes_.emplace_back();
      children.emplace_back();
      node = added;
    }
    if (nodes_[static_cast<size_t>(node)].word < 0)
      nodes_[static_cast<size_t>(node)].word = static_cast<int32_t>(i);
  }
  for (size_t n = 0; n < nodes_.size(); ++n) {
    auto& list = children[n];
    std::sort(list.begin(), list.end());
    nodes_[n].first = static_cast<uint32_t>(edges_.size());
    for (const auto& [b, to] : list) edges_.push_back({b, to});
    nodes_[n].last = static_cast<uint32_t>(edges_.size());
    if (n > 0 && list.size() >= kDenseChildren) {
      nodes_[n].dense = static_cast<int32_t>(dense_.size());
      dense_.emplace_back().fill(-1);
      for (const auto& [b, to] : list) dense_.back()[b] = to;
    }
  }
  for (const auto& [b, to] : children[0]) root_[b] = to;

  // Fail links breadth first: a node's fail is where its parent's fail moves on the same byte.
  std::deque<int32_t> queue;
  for (const auto& [b, to] : children[0]) queue.push_back(to);
  while (!queue.empty()) {
    int32_t node = queue.front();
    queue.pop_front();
    for (const auto& [b, to] : children[static_cast<size_t>(node)]) {
      Node& n = nodes_[static_cast<size_t>(to)];
      n.fail = next(nodes_[static_cast<size_t>(node)].fail, b);
      const Node& f = nodes_[static_cast<size_t>(n.fail)];
      n.dict = f.word >= 0 ? n.fail : f.dict;
      queue.push_back(to);
    }
  }
}

int32_t WordFinder::child(int32_t node, uint8_t byte) const {
  const Node& n = nodes_[static_cast<size_t>(node)];
  if (n.dense >= 0) return dense_[static_cast<size_t>(n.dense)][byte];
  for (uint32_t e = n.first; e < n.last; ++e) {
    if (edges_[e].byte == byte) return edges_[e].to;
    if (edges_[e].byte > byte) break;
  }
  return -1;
}

}  // namespace fennix
