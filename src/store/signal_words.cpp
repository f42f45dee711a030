#include "store/signal_words.h"

#include "store/record_texts.h"
#include "util/text.h"

namespace fennix::store {

SignalWords::SignalWords(std::string_view words) {
  std::string lowered = text::lower(words);
  size_t at = 0;
  while (at < lowered.size()) {
    size_t start = lowered.find_first_not_of(" \t\r\n\f\v", at);
    if (start == std::string::npos) break;
    size_t end = lowered.find_first_of(" \t\r\n\f\v", start);
    if (end == std::string::npos) end = lowered.size();
    words_.push_back(lowered.substr(start, end - start));
    at = end;
  }
}

bool SignalWords::match(std::string_view data) {
  const TextField fields[] = {{"\"title\"", &title_},
                              {"\"quote\"", &quote_},
                              {"\"quote_zh\"", &quote_zh_},
                              {"\"platform\"", &platform_},
                              {"\"pain_zh\"", &pain_zh_}};
  if (!read_texts(data, fields, members_)) return false;
  joined_.clear();
  for (const auto& [key, field] : fields) {
    joined_ += *field;
    joined_ += ' ';
  }
  const std::string lowered = text::lower(joined_);
  for (const std::string& word : words_)
    if (lowered.find(word) == std::string::npos) return false;
  return true;
}

}  // namespace fennix::store
