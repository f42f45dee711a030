// Both report texts, internal and external, for the small fixture and for the same data made
// awkward (line breaks, table and link characters, markup, invalid UTF-8, numbers, lists), are
// byte for byte the texts recorded in tests/fixtures/report/recorded/.
#include <gtest/gtest.h>

#include <string>

#include "report/html.h"
#include "report/markdown.h"
#include "report_fixture.h"

namespace fennix::report {
namespace {

// Starts from the small fixture and overwrites fields with difficult values, in strings as well as
// in types. A change here changes the built texts, so the recorded awkward files must change with
// it.
ReportData awkward_data() {
  ReportData data = testing::small_data();
  // The byte 0xff cannot occur in UTF-8, and 0xc3 needs a continuation byte but is followed by a
  // space. The string also holds all three kinds of line break.
  const std::string odd = "a|b\r\nc\rd\ne [x](y) \\ <i>&'\"</i>\xff\xc3 中文｜ ";
  data.brand.name = odd;
  data.brand.signature = odd;
  data.brand.slogan = odd;
  data.trends["opp-a"] = {"上升", {0, 1, 2, 5}};
  for (const char* key : {"platform", "persona", "pain", "date", "money_level"}) {
    data.signals[0][key] = odd;
  }
  data.signals[0]["pain_zh"] = "";
  // A fraction, and below it a boolean where a number is expected.
  data.signals[0]["signal_score"] = 61.5;
  data.signals[1]["signal_score"] = true;
  // The scheme is in capitals with spaces around the address, and a control character sits inside
  // it.
  data.signals[1]["url"] = " HTTPS://ok.example/a b(c)<d>|e\x01?q=\"1\"&r='2' ";
  data.signals[2]["url"] = "javascript:alert(1)";
  data.signals[2]["pain_zh"] = Json::array({"一", 2, "three|3"});
  for (Json& card : data.opps) {
    card["name_zh"] = odd;
    card["pricing"]["price_points"] = odd;
    card["solution"]["build_days"] = 3.0;
    card["evidence"][0]["quote"] = odd + std::string(200, 'q');
    card["evidence"][0]["url"] = "https://ev.example/(x)|y";
    card["gtm"]["channels"] = Json::array({odd, 1});
    card["scores"]["moat"] = "7";
  }
  data.meta["exec_summary"] = Json::array({odd, 3});
  // The extra braces make an array holding one object with two keys.
  data.meta["killed"] = Json::array({{{"theme", odd}, {"reason", "r|s"}}});
  data.meta["review"]["portfolio_note_zh"] = odd;
  data.candidates[0]["name"] = odd;
  data.candidates[0]["pain"] = odd;
  return data;
}

std::string recorded(const std::string& name) {
  return testing::read_file(testing::report_fixture_path("recorded/" + name));
}

TEST(RecordedReportTexts, EveryVariantIsByteIdentical) {
  // Two data sets, two variants and two formats give eight recorded files, such as
  // awkward-external.html. The generation time comes from the fixture, so the output does not
  // depend on the clock.
  const struct {
    const char* name;
    ReportData data;
  } cases[] = {{"small", testing::small_data()}, {"awkward", awkward_data()}};
  for (const auto& c : cases) {
    for (bool external : {false, true}) {
      std::string base = std::string(c.name) + (external ? "-external" : "");
      EXPECT_EQ(build_markdown(c.data, external), recorded(base + ".md")) << base;
      EXPECT_EQ(build_html(c.data, external), recorded(base + ".html")) << base;
    }
  }
}

}  // namespace
}  // namespace fennix::report
