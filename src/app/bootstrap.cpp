// The first-screen payload: everything the interface shows before the user does anything.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "analysis/first_party.h"
#include "analysis/interests.h"
#include "analysis/quality.h"
#include "analysis/scoring.h"
#include "analysis/templates.h"
#include "app/fennix_app.h"
#include "collect/collectors.h"
#include "daily/gaps.h"
#include "daily/trends.h"
#include "store/store.h"
#include "util/json_text.h"
#include "version.h"

namespace fennix {
namespace {

constexpr int kScansShown = 8;
constexpr int kReportsShown = 20;
// The first screen's signals when the setting is no number; a larger one is cut to the most,
// which keeps the payload bounded whatever the setting says.
constexpr size_t kFirstScreenSignals = 300;
constexpr size_t kMostFirstScreenSignals = 2000;

// Only a value that is a number to its last character counts: "500" gives 500, "5000" is cut to
// 2000, and "", "50x" and "-5" fall back to 300. "0" is accepted and asks for no signals.
size_t first_screen_signals(const Json& settings) {
  const std::string value = json::str(settings, "first_screen_signals");
  size_t n = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (error != std::errc() || end != value.data() + value.size()) return kFirstScreenSignals;
  return std::min(n, kMostFirstScreenSignals);
}

// The link of a card's first source; stored cards without sources use their first evidence.
std::string first_link(const Json& card) {
  // The first list whose first item is an object decides, even when that item has no url; evidence
  // is not consulted then.
  for (const char* list : {"sources", "evidence"}) {
    if (card.contains(list) && card[list].is_array() && !card[list].empty() &&
        card[list][0].is_object())
      return json::str(card[list][0], "url");
  }
  return "";
}

// Scored as FennixApp::scored_card, sorted as cards are everywhere.
Json scored_cards(Json cards) {
  std::vector<Json> out;
  for (Json& card : cards) out.push_back(FennixApp::scored_card(std::move(card)));
  // Stable, so cards with equal keys keep the order in which they were listed.
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return scoring::sort_key(a) < scoring::sort_key(b);
  });
  return Json(out);
}

Json template_list() {
  Json out = Json::array();
  for (const auto& t : templates::TEMPLATES)
    out.push_back({{"id", t.id}, {"name", t.name}, {"desc", t.desc}, {"audience", t.audience}});
  return out;
}

}  // namespace

Json FennixApp::scored_card(Json card) {
  // Merges the computed scores into the card first, because the boost below is added to the total
  // they may set.
  card.update(scoring::score_payload(card));
  try {
    int boost = quality::feedback_boost(json::str(card, "name_zh"), first_link(card));
    card["feedback_boost"] = boost;
    // Each boost step is worth two points, and the result is rounded to one decimal: a total of
    // 71.25 with a boost of -1 becomes 69.25, then 69.3. If the boost throws, the card keeps its
    // plain scores.
    if (boost != 0)
      card["total"] = std::round((json::number(card, "total") + 2.0 * boost) * 10.0) / 10.0;
  } catch (const std::exception&) {
  }
  return card;
}

std::string FirstScreen::dump() const {
  // The signals are held apart from the other fields and join them here as ready JSON text under
  // their key.
  return json::dump_with(fields, "signals", to_json_text(signals));
}

// Gathers the payload from one read of settings, meta and scans. These objects are moved into the
// result near the end, so code that needs their values must come before the move.
FirstScreen FennixApp::bootstrap(const SignalQuery& shown, bool first_party_shown) const {
  Json settings = store->get_settings();
  Json meta = store->meta();
  Json scans = store->scans(kScansShown);
  // Looks only at the scans loaded above, at most eight: if none of them is done, this counts as a
  // first run.
  bool first_run = std::none_of(scans.begin(), scans.end(), [](const Json& scan) {
    return json::str(scan, "status") == "done";
  });

  Json app = Json::object();
  app["name"] = APP_NAME;
  app["version"] = VERSION;
  app["data_dir"] = data_dir.string();
  app["report_dir"] = report_dir.string();
  app["db_path"] = store->shown_path();
  app["data_date"] = json::str(meta, "date");
  app["seeded"] = seeded;

  Json intel = Json::object();
  intel["modules"] = intel::available();
  intel["selected"] = intel::selected_ids(json::str(settings, "interests"));
  intel["extra"] = json::str(settings, "intel_extra");
  intel["auto_scan"] = json::str(settings, "auto_scan") == "1";

  Json out = Json::object();
  out["app"] = std::move(app);
  out["stats"] = store->stats();
  out["meta"] = std::move(meta);
  // Stays null here; the rows travel in the second member of FirstScreen, and dump() supplies
  // their text.
  out["signals"] = nullptr;
  SignalPage page = store->signal_page(shown, 0, first_screen_signals(settings));
  out["signals_total"] = page.total;
  Json counts = store->signal_counts(shown);
  out["signal_facets"] = {{"source", std::move(counts["by_source"])},
                          {"region", std::move(counts["by_region"])},
                          {"money", std::move(counts["by_money"])}};
  Json listed = listed_cards();
  // Must run before scoring, so that scores and links are taken from the card as this viewer may
  // see it.
  if (!first_party_shown)
    for (Json& card : listed) first_party::withhold(card);
  Json cards = scored_cards(std::move(listed));
  // Trend and gap marks are added after sorting, so they do not change the order of the cards.
  trends::mark_states(cards, trends::of_library(*store));
  gaps::mark_gaps(cards, *gaps::of_library(*store));
  out["opportunities"] = std::move(cards);
  out["sources"] = collectors::source_meta();
  out["settings"] = std::move(settings);
  out["templates"] = template_list();
  // Copied before the list is moved on the next line; null when there are no scans.
  out["latest_scan"] = scans.empty() ? Json() : scans[0];
  out["scans"] = std::move(scans);
  out["reports"] = store->reports(kReportsShown);
  out["experiments"] = store->experiments();
  out["lan"] = lan_info();
  out["first_run"] = first_run;
  out["intel"] = std::move(intel);
  return {std::move(out), std::move(page.signals)};
}

}  // namespace fennix
