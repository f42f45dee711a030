/*
 * Turns one JSON record into the columns and stored text of a row, then binds them to an insert.
 * read() fills the columns and write_data() builds the text from the same record, relying on the
 * member pointers read() has just set. String columns are views into the record, which is why it
 * has to outlive the binding.
 */
#include "store/signal_row.h"

#include "analysis/regions.h"
#include "util/json_text.h"

namespace fennix::store {
namespace {

// In the order of SignalRow::Field, because a name's position is the slot its member and text are
// kept in.
constexpr std::array<std::string_view, SignalRow::kFields> kNames = {
    "id",          "dedupe_key", "source",       "platform", "lang",   "date",
    "money_level", "confidence", "signal_score", "cluster",  "status", "region"};

}  // namespace

bool SignalRow::read(const Json& sig) {
  if (!sig.is_object()) return false;
  // One pass over the members finds every column instead of one look-up per column.
  members_.fill(nullptr);
  for (const auto& [key, value] : sig.get_ref<const Json::object_t&>()) {
    for (size_t f = 0; f < kFields; ++f) {
      if (key.size() == kNames[f].size() && key[0] == kNames[f][0] && key == kNames[f]) {
        members_[f] = &value;
        break;
      }
    }
  }
  for (size_t f = 0; f < kFields; ++f) {
    const Json* member = members_[f];
    if (!member || member->is_null()) {
      texts_[f] = "";
    } else if (member->is_string()) {
      texts_[f] = member->get_ref<const std::string&>();
    } else {
      // texts_ holds only views, so a converted value needs converted_ as its owner.
      converted_[f] = json::str(sig, kNames[f]);
      texts_[f] = converted_[f];
    }
  }
  if (texts_[kId].empty()) return false;
  // These defaults reach the columns only: write_data() copies the record's own members, so an
  // absent status stays absent from the stored text.
  if (texts_[kDedupeKey].empty()) texts_[kDedupeKey] = texts_[kId];
  if (texts_[kStatus].empty()) texts_[kStatus] = "new";
  const Json* score = members_[kSignalScore];
  score_ = score && score->type() == Json::value_t::number_integer
               ? score->get<long long>()
               : json::integer(sig, "signal_score", 0);
  write_data(sig);
  return true;
}

// json::dump(sig), except that an empty region is replaced where it stands and a missing one
// added at the end.
void SignalRow::write_data(const Json& sig) {
  const bool fill = texts_[kRegion].empty();
  if (fill) region_ = regions::region_of(texts_[kSource], texts_[kPlatform], texts_[kLang]);
  data_.clear();
  data_ += '{';
  for (const auto& [key, value] : sig.get_ref<const Json::object_t&>()) {
    if (data_.size() > 1) data_ += ',';
    json::append_string(data_, key);
    data_ += ':';
    // Compared by address, which works because members_ points into this same object; a null or
    // empty region keeps its place among the members.
    if (fill && &value == members_[kRegion])
      json::append_string(data_, region_);
    else
      json::append_value(data_, value);
  }
  if (fill && !members_[kRegion]) {
    if (data_.size() > 1) data_ += ',';
    data_ += "\"region\":";
    json::append_string(data_, region_);
  }
  data_ += '}';
}

void SignalRow::bind(sqlite::Statement& insert) const {
  int index = 0;
  for (Field f : {kId, kDedupeKey, kSource, kPlatform, kLang, kDate, kMoneyLevel, kConfidence}) {
    insert.bind_in_place(++index, texts_[f]);
  }
  insert.bind(++index, score_);
  insert.bind_in_place(++index, texts_[kCluster]);
  insert.bind_in_place(++index, texts_[kStatus]);
  // The region has no parameter of its own and is stored only inside this text.
  insert.bind_in_place(++index, data_);
}

}  // namespace fennix::store
