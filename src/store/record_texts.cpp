/*
 * Fills the caller's strings from one record, going through its raw members when the text splits
 * as canonical and building a tree with json::parse otherwise.
 */
#include "store/record_texts.h"

#include <optional>

namespace fennix::store {

bool read_texts(std::string_view data, std::span<const TextField> fields,
                std::vector<json::RawMember>& members) {
  // Cleared first, so a member the record lacks leaves empty text.
  for (const auto& [key, field] : fields) field->clear();
  if (json::split_canonical(data, members)) {
    for (const json::RawMember& m : members)
      for (const auto& [key, field] : fields)
        if (m.key == key && !json::unescape(m.value, *field)) field->clear();
    return true;
  }
  std::optional<Json> record = json::parse(data);
  if (!record || !record->is_object()) return false;
  for (const auto& [key, field] : fields)
    *field = json::str(*record, key.substr(1, key.size() - 2));
  return true;
}

}  // namespace fennix::store
