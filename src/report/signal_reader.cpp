/*
 * Reads the table fields of one signal after another as views, remembering in at_ where each key
 * was last found. read() uses and corrects those positions, and prefetch() uses them to guess
 * which members of later signals to load, so both work best on signals with one key order.
 */
#include "report/signal_reader.h"

#include "report/fields.h"

namespace fennix::report {

namespace {

// json::member, trying the member at `at` first and leaving there the place where it was found.
const Json& member_near(const Json& record, std::string_view key, size_t& at) {
  if (!record.is_object()) return json::member(record, key);
  const Json::object_t& members = record.get_ref<const Json::object_t&>();
  if (at < members.size() && members.begin()[at].first == key) return members.begin()[at].second;
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->first != key) continue;
    // A key that is absent leaves `at` unchanged, so one incomplete signal doesn't spoil the guess
    // for the next.
    at = static_cast<size_t>(it - members.begin());
    return it->second;
  }
  static const Json missing;
  return missing;
}

}  // namespace

const SignalTexts& SignalReader::read(const Json& signal) {
  std::array<std::string_view, kKeys.size()> t;
  for (size_t k = 0; k < kKeys.size(); ++k) {
    t[k] = text_in(member_near(signal, kKeys[k], at_[k]), scratch_[k]);
  }
  // The indexes follow kKeys: `pain_zh` (6) wins, and `pain` (7) fills in when it is empty.
  texts_ = {t[0], t[1], t[2], t[3], t[4], t[5], t[6].empty() ? t[7] : t[6], t[8]};
  return texts_;
}

void SignalReader::prefetch(const Json& signals, size_t i) const {
  auto object_of = [&](size_t ahead) -> const Json::object_t* {
    size_t at = i + ahead;
    if (at >= signals.size() || !signals[at].is_object()) return nullptr;
    return &signals[at].get_ref<const Json::object_t&>();
  };
  // Four steps: the member list, the members, their string values, the text of those strings.
  if (const Json::object_t* members = object_of(8)) __builtin_prefetch(members);
  // With i = 10, signal 14 gets its members loaded, 12 its string objects and 11 their characters.
  for (size_t step = 4; step > 0; step /= 2) {
    const Json::object_t* members = object_of(step);
    if (!members) continue;
    for (size_t at : at_) {
      if (at >= members->size()) continue;
      const auto& member = members->begin()[at];
      if (step == 4) {
        __builtin_prefetch(&member);
      } else if (member.second.is_string()) {
        const std::string& value = member.second.get_ref<const std::string&>();
        __builtin_prefetch(step == 2 ? static_cast<const void*>(&value) : value.data());
      }
    }
  }
}

}  // namespace fennix::report
