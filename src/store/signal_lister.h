// The listing rule of Store::signals applied row by row to stored records, best first: rows
// whose JSON is broken or not an object, moderated titles and repeats of an already listed post
// are left out; a missing region is filled and status and scan id come from the columns.
// Records written by the store are copied through as text; others are parsed. One lister per
// listing call; not thread-safe.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/json_text.h"

namespace fennix::store {

class SignalLister {
 public:
  // The listed record as JSON text in `out`; false when the row is not listed.
  bool list(std::string_view data, std::string_view status, std::string_view scan_id,
            std::string& out);

 private:
  enum class Outcome { listed, left_out, needs_parse };
  Outcome list_canonical(std::string_view data, std::string_view status, std::string_view scan_id,
                         std::string& out);
  bool list_parsed(std::string_view data, std::string_view status, std::string_view scan_id,
                   std::string& out);
  // Not moderated and no repeat of a listed post; remembers the post.
  bool first_of_post(std::string_view title, std::string_view url, std::string_view quote);

  // The keys of the listed posts live in large blocks that never reallocate, so that a listing
  // of many rows does not allocate and free one string per row.
  std::string_view keep(std::string_view key);
  std::deque<std::string> key_blocks_;
  std::unordered_set<std::string_view> posts_;
  std::vector<json::RawMember> members_;
};

}  // namespace fennix::store
