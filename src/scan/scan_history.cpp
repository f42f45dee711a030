/*
 * Cuts a scan's signals down to short entries and hands them to the store with the row limit;
 * reading passes straight through to the store.
 */
#include "scan/scan_history.h"

#include "store/store.h"

namespace fennix::scan {
namespace {

constexpr const char* kShownFields[] = {"title", "pain_zh", "pain", "url", "region", "platform"};

Json brief_signals(const Json& signals) {
  Json out = Json::array();
  if (!signals.is_array()) return out;
  for (const Json& sig : signals) {
    // The cap counts entries kept, so a skipped non-object uses up no place.
    if (out.size() >= static_cast<size_t>(kHistorySignals)) break;
    if (!sig.is_object()) continue;
    Json brief = Json::object();
    // A missing field becomes "", so each entry has the same six keys; operator[] on a const Json
    // needs the key to exist.
    for (const char* field : kShownFields) brief[field] = sig.contains(field) ? sig[field] : "";
    out.push_back(std::move(brief));
  }
  return out;
}

}  // namespace

void add_history(Store& store, std::string_view token, std::string_view scan_id,
                 std::string_view summary, const Json& signals, std::string_view window_desc) {
  store.add_scan_history(token, scan_id, summary, brief_signals(signals), window_desc,
                         kHistoryKept);
}

Json history(const Store& store, std::string_view token, int limit) {
  return store.scan_history(token, limit);
}

}  // namespace fennix::scan
