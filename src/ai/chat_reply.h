// Small helpers shared by the assistant's answer paths (chat*.cpp only).
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/text.h"

namespace fennix::chat::detail {

// The answer record without its optional fields.
inline Json reply(std::string answer, std::string mode, Json sources = Json::array()) {
  return {
      {"answer", std::move(answer)}, {"mode", std::move(mode)}, {"sources", std::move(sources)}};
}

// Whether any of the words occurs in the text (plain substring containment).
inline bool has_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](auto w) { return text::contains(text, w); });
}
inline bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return has_any(text, std::span<const std::string_view>(words.begin(), words.size()));
}

// The group a question asks the complaints of («跨境卖家最常抱怨什么？给我 3 条原话» → 跨境卖家),
// or "" when it asks no such thing.
std::string group_of(std::string_view question);

}  // namespace fennix::chat::detail
