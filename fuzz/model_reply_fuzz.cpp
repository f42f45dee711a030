// The readers of a model's reply on arbitrary replies: the first byte picks the reader (0 the
// card rewrite, 1 the AI analysis of signals, 2 the AI news brief, 3 the interest brief's
// analysis, 4 the scan conclusion), the rest is what the model answered. A reader never
// crashes and never throws; the card rewrite returns at most the cards it was given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ai/ai_analysis.h"
#include "ai/ai_client.h"
#include "analysis/insights.h"
#include "collect/ai_intel.h"
#include "collect/intel_brief.h"
#include "daily/oppsgen.h"
#include "util/json.h"

using namespace fennix;

namespace {

const Json& signals() {
  static const Json s = Json::parse(R"([
    {"id":"hn-1","title":"I'd pay for an invoice tool","text":"Every month I waste hours on invoices","source":"hn","url":"https://news.ycombinator.com/item?id=1","money_level":"L2_explicit_wtp","signal_score":70},
    {"id":"v2ex-2","title":"求推荐记账工具","text":"每个月对账都要花半天，有没有好用的工具","source":"v2ex","url":"https://www.v2ex.com/t/2","money_level":"L1_time_cost","signal_score":55}])");
  return s;
}

Json cards() {
  Json out = Json::array();
  for (int i = 1; i <= 3; ++i)
    out.push_back(oppsgen::_make_card(i, "Invoices take hours every month",
                                      "I would pay for a tool that reconciles them",
                                      "https://example.com/" + std::to_string(i), "intl", "hn"));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  const ModelFn model = [&](const std::string&, int) { return reply; };
  try {
    switch (data[0] % 5) {
      case 0: {
        Json given = cards();
        Json out = oppsgen::_ai_enhance(given, model);
        if (!out.is_array() || out.size() > given.size()) std::abort();
        for (const Json& c : out) (void)oppsgen::_quality(c);
        break;
      }
      case 1: {
        // As ai::analyze reads the reply, without the connection.
        Json parsed = ai::_parse_json(reply);
        Json rows = parsed.is_object() ? json::member(parsed, "opportunities") : parsed;
        if (!rows.is_array()) break;
        for (const Json& row : rows)
          if (row.is_object()) (void)json::dump(ai::_normalize_opp(row, "2026-01-01", "opp-ai-1"));
        break;
      }
      case 2:
        (void)json::dump(ai_intel::build_brief(signals(), Json::array({"Hacker News"}),
                                               Json::array(), model));
        break;
      case 3: {
        Json brief = {{"modules", Json::array({{{"name", "记账"},
                                                {"count", 2},
                                                {"core", signals()},
                                                {"themes", Json::array()}}})}};
        (void)intel::ai_analysis(model, brief);
        break;
      }
      default:
        (void)insights::ai_conclusion(model, signals(), "keywords", {"记账"}, "最近 7 天");
    }
  } catch (const ai::AIError&) {
    // The analysis tells its caller that the reply was unusable: the designed refusal.
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reply reader threw: %s\n", e.what());
    std::abort();
  }
  return 0;
}
