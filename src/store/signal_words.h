// The words a library search asks for, matched against stored signal records: every word must
// appear, letter case aside, in the record's title, quote, quote_zh, platform or pain_zh. Not
// thread-safe (it keeps its buffers between records).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json_text.h"

namespace fennix::store {

class SignalWords {
 public:
  // `words` separated by white space.
  explicit SignalWords(std::string_view words);
  bool empty() const { return words_.empty(); }
  // Whether the stored record holds every word; false for text that is no JSON object.
  bool match(std::string_view data);

 private:
  std::vector<std::string> words_;
  std::string title_, quote_, quote_zh_, platform_, pain_zh_, joined_;
  std::vector<json::RawMember> members_;
};

}  // namespace fennix::store
