// The first-party evidence of cards, read from the landing leads and experiments as the cards
// are read: a deleted or changed lead is never left behind in a card, and no lead becomes a row
// among the scraped signals. The contact column is never read here.
#include <map>

#include "analysis/first_party.h"
#include "store/rows.h"
#include "store/secure.h"
#include "store/store.h"

namespace fennix::store {

void attach_first_party(sqlite::Database& db, Json& cards) {
  // Every lead is counted, only the newest few of a card are read whole: a flood of leads costs
  // one pass of counting, not a record each.
  std::map<std::string, first_party::LeadTally, std::less<>> tallies;
  sqlite::Statement tally_rows = db.prepare(
      "SELECT opp_id, count(*), count(CASE WHEN vote = ?1 THEN 1 END),"
      " coalesce(min(CASE WHEN vote IS NOT ?1 THEN created_at END), '')"
      " FROM landing_leads GROUP BY opp_id",
      first_party::kDeposit);
  while (tally_rows.step())
    tallies[tally_rows.text(0)] = {tally_rows.integer(1), tally_rows.integer(2),
                                   tally_rows.text(3)};
  // The newest leads of one card, through the index on (opp_id, id).
  sqlite::Statement lead_rows = db.prepare(
      "SELECT id, opp_id, need, vote, created_at FROM landing_leads WHERE opp_id = ?"
      " ORDER BY id DESC LIMIT ?");
  auto newest = [&](const std::string& opp_id) {
    std::vector<first_party::Lead> leads;
    lead_rows.reset();
    lead_rows.bind_all(opp_id, static_cast<long long>(first_party::kSignalsListed));
    while (lead_rows.step())
      leads.push_back({lead_rows.integer(0), lead_rows.text(1),
                       secure::unprotect(lead_rows.text_view(2)), lead_rows.text(3),
                       lead_rows.text(4)});
    return leads;
  };
  std::map<std::string, first_party::Experiment, std::less<>> experiments;
  sqlite::Statement experiment_rows = db.prepare(
      "SELECT opp_id, replies, prepays, started_at, updated_at FROM experiments"
      " WHERE replies > 0 OR prepays > 0");
  while (experiment_rows.step())
    experiments[experiment_rows.text(0)] = {experiment_rows.integer(1),
                                            experiment_rows.integer(2),
                                            experiment_rows.text(3),
                                            experiment_rows.text(4),
                                            {}};
  sqlite::Statement change_rows = db.prepare(
      "SELECT opp_id, replies, prepays, recorded_at FROM experiment_counts ORDER BY opp_id, id");
  while (change_rows.step())
    if (auto it = experiments.find(change_rows.text_view(0)); it != experiments.end())
      it->second.changes.push_back(
          {change_rows.integer(1), change_rows.integer(2), change_rows.text(3)});
  const std::string today = now().substr(0, 10);
  for (Json& card : cards) {
    first_party::withhold(card);
    const std::string id = json::str(card, "id");
    auto tally = tallies.find(id);
    auto experiment = experiments.find(id);
    if (tally == tallies.end() && experiment == experiments.end()) continue;
    Json evidence = first_party::evidence_of(
        tally == tallies.end() ? first_party::LeadTally{} : tally->second,
        tally == tallies.end() ? std::vector<first_party::Lead>() : newest(id),
        experiment == experiments.end() ? std::nullopt : std::optional(experiment->second), today);
    if (!evidence.is_null()) card["first_party"] = std::move(evidence);
  }
}

std::string stored_card_text(const Json& card) {
  if (!card.is_object() || (!card.contains("first_party") && !card.contains("first_party_reasons")))
    return json::dump(card);
  Json kept = card;
  first_party::withhold(kept);
  return json::dump(kept);
}

}  // namespace fennix::store
