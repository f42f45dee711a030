// The listing rule of Store::signals applied row by row to stored records, best first: rows
// whose JSON is broken or not an object, moderated titles and repeats of an already listed post
// are left out; a missing region is filled and status and scan id come from the columns.
// Records written by the store are copied through as text, or built into a tree straight from
// it; others are parsed. A row is read on its own by a SignalLister, which gives the key of its
// post; whether that post is a repeat depends on the rows before it, which ListedPosts knows.
// Neither is thread-safe; listers on different threads may read rows at the same time.
#pragma once

#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/json.h"
#include "util/json_text.h"

namespace fennix::store {

// Whether a title marks a post the platform removed or merged ("[deleted]" …): never listed.
bool is_moderated(std::string_view title);
// The record's region, or the one the region rule gives it when it has none.
std::string listed_region(const Json& sig);

class SignalLister {
 public:
  // Appends the listed record as JSON text to `out` and sets `post` to the key of its post
  // (empty for none); false, with `out` unchanged, when the row is not listed whatever rows came
  // before it.
  bool list(std::string_view data, std::string_view status, std::string_view scan_id,
            std::string& out, std::string& post);
  // The listed record as the tree json::parse makes of that text.
  bool list(std::string_view data, std::string_view status, std::string_view scan_id, Json& out,
            std::string& post);
  // Only whether the row is listed, with the key of its post and the region of the listed record.
  bool check(std::string_view data, std::string_view status, std::string_view scan_id,
             std::string& post, std::string& region);

 private:
  static constexpr int kFields = 9;  // the members the listing reads or writes
  enum class Outcome { listed, left_out, needs_parse };
  // The rule for one row: `canonical()` writes a listed row of the store's own form, `parsed`
  // is given the tree of any other listed row.
  template <typename Canonical, typename Parsed>
  bool list_with(std::string_view data, std::string_view status, std::string_view scan_id,
                 std::string& post, Canonical canonical, Parsed parsed);
  // Applies the rule to text split_canonical accepts; the members and the region to fill are
  // kept for the writers below.
  Outcome check_canonical(std::string_view data, std::string& post);
  void write_canonical(std::string_view data, std::string_view status, std::string_view scan_id,
                       std::string& out) const;
  void build_canonical(std::string_view status, std::string_view scan_id, Json& out) const;
  // Whether the listing sets field `f`, and the value it sets.
  bool sets(int f) const;
  std::string_view set_value(int f, std::string_view status, std::string_view scan_id) const;
  std::optional<Json> list_parsed(std::string_view data, std::string_view status,
                                  std::string_view scan_id, std::string& post);
  // The text of field `f`'s string value; missing and null read as empty. False for other
  // values.
  bool read(int f, std::string_view& text);

  std::vector<json::RawMember> members_;
  std::vector<int> fields_;  // the field of each member; kFields for none
  int at_[kFields];          // the member index of each field, or -1
  std::string unescaped_[kFields];
  bool fill_region_ = false;
  std::string region_;  // the listed record's region, filled or stored
};

// The posts listed so far, in listing order.
class ListedPosts {
 public:
  // True when `post`, a key from SignalLister, is no repeat of a post listed before; remembers
  // it. A row without a key is no repeat.
  bool first(std::string_view post);

 private:
  // The keys and the set's nodes come from one pool freed at once, so that a listing of many
  // rows does not allocate and free a string and a node per row.
  std::pmr::monotonic_buffer_resource pool_;
  std::pmr::unordered_set<std::string_view> posts_{&pool_};
};

}  // namespace fennix::store
