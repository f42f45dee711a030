// First-party evidence: what the owner's own validation loop collected for a card — the leads
// left on its landing page and the replies and prepayments of its experiment — as against the
// posts scraped from public platforms. A stranger offering a deposit says more about paying
// than any quote, so the scorecard lifts a card's 付费意愿 and verdict by the rule below.
//
// The evidence is derived from the stored leads and experiment whenever a card is read, never
// stored as signals: a lead deleted or changed is gone from the evidence at once, and a lead is
// never listed, searched or counted as a scraped post. A lead's signal carries no contact; the
// leads as given here have none to carry. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace fennix::first_party {

// How a lead's signal reads.
inline constexpr std::string_view kSource = "landing";
inline constexpr std::string_view kPlatform = "落地页";
// The mark every screen and report puts on first-party evidence.
inline constexpr std::string_view kMark = "一手证据";
inline constexpr std::string_view kDeposit = "deposit";  // any other vote counts as `want`

// The rule. A deposit lead or a prepayment lifts 付费意愿 to at least kPaidPayFloor, and with at
// least kPaidForBuildNow of them 先验证 becomes 立刻做 when no gate holds the card back.
inline constexpr int kPaidPayFloor = 8;
inline constexpr int kPaidForBuildNow = 1;
// kWantsForFloor `want` leads lift 付费意愿 to at least kWantPayFloor.
inline constexpr int kWantsForFloor = 2;
inline constexpr int kWantPayFloor = 6;
// kWantsWarned `want` leads, the first of them kWarnAfterDays days old or older, and still no
// deposit nor prepayment: interest that does not turn into money, named as a warning.
inline constexpr int kWantsWarned = 3;
inline constexpr int kWarnAfterDays = 14;
// Leads shown as signals per card; every lead is counted.
inline constexpr size_t kSignalsListed = 20;

// A stored lead without its contact.
struct Lead {
  long long id = 0;
  std::string opp_id;
  std::string need;
  std::string vote;
  std::string created_at;  // "%Y-%m-%d %H:%M:%S"
};

// The counts an experiment was saved with, and when.
struct Counted {
  long long replies = 0;
  long long prepays = 0;
  std::string recorded_at;  // "%Y-%m-%d %H:%M:%S"
};

// What a card's experiment counted.
struct Experiment {
  long long replies = 0;
  long long prepays = 0;
  std::string started_at;
  std::string updated_at;  // when the experiment was last saved
  // Every change of the counts, oldest first; empty for counts saved before changes were kept.
  std::vector<Counted> changes;
};

// The lead as a Signal: source kSource, platform kPlatform, region of the platform, money level
// L3_paying for a deposit and L2_explicit_wtp for a want, confidence high, the need as quote,
// the card's landing page as link, `first_party` true.
Json lead_signal(const Lead& lead);

// Over every lead of a card.
struct LeadTally {
  long long leads = 0;
  long long deposits = 0;
  std::string first_want;  // the oldest `want` lead's time, "" when there is none
};

// The card's first-party record, or null when it has none: `leads`, `wants`, `deposits`,
// `replies`, `prepays`, `signals` (of the first kSignalsListed of `newest`, the card's newest
// leads, newest first), `lines` (the experiment's counts, newest first: each change {kind,
// count, added, date, text}, or without kept changes one line per count dated by the
// experiment's last save), `summary` and, when it holds, `warning`. `today` is "%Y-%m-%d".
Json evidence_of(const LeadTally& tally, const std::vector<Lead>& newest,
                 const std::optional<Experiment>& experiment, std::string_view today);

// "已有 N 个留资、M 个愿付定金、K 笔预付".
std::string summary_text(long long leads, long long deposits, long long prepays);

// The card without its first-party record and what scoring said of it: as a site visitor who
// is not the owner reads it (scored on the public evidence alone; the leads and the experiment
// are the owner's), and as the store keeps it (the record is derived anew on every read).
void withhold(Json& card);

// What the rule does to a card's scoring: the 付费意愿 it lifts to (0 when it does not), the
// money level its gates read, whether it may turn 先验证 into 立刻做, and the texts explaining it.
struct Lift {
  int pay_floor = 0;
  std::string money_level;
  bool build_now = false;
  std::vector<std::string> reasons;
};
// REQUIRES: `evidence` is a record of evidence_of (or null, which lifts nothing); `pay` the
// card's own normalised 付费意愿.
Lift lift_of(const Json& evidence, int pay, std::string_view money_level);

}  // namespace fennix::first_party
