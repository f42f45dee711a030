// A site-mode application on a temporary data directory with the site's routes installed and
// a small site folder of templates, for requests through a real Handler.
#pragma once

#include <gtest/gtest.h>

#include "site/site_routes.h"
#include "store/store.h"
#include "support/handler_harness.h"

namespace fennix::site {

using api::Answer;

// A card whose every shown field tries to become markup or a script link.
inline Json hostile_card() {
  return Json::parse(R"J({
    "id": "evil",
    "name_zh": "</script><img src=x onerror=alert(1)>",
    "one_liner_zh": "一句 {{LD}} <b>粗</b>",
    "pain_zh": "痛 \"引号\" & <i>",
    "persona_zh": "<script>alert(2)</script>",
    "total": 88,
    "grade": "S<",
    "date": "2026-12-20",
    "evidence": [{"quote": "原话 <script>x</script>", "url": "javascript:alert(1)"},
                 {"quote": "第二条", "url": "https://example.com/p?a=1&b=\"2\""}]
  })J");
}

class SiteTest : public api::HandlerTest {
 protected:
  SiteTest() : HandlerTest({}, true) {
    install_site_routes();
    page("landing.html", "<h1>首页</h1>");
    page("404.html", "<h1>找不到</h1>");
    page("card.html",
         "<title>{{TITLE}}</title><p>{{NAME}}|{{ONE_LINER}}|{{SCORE}}</p>"
         "{{EVIDENCE}}{{STEPS}}<script type=\"application/ld+json\">{{LD}}</script>"
         "<meta content=\"{{DESC}}\">");
    page("sample.html",
         "<title>{{TITLE}}</title><p>{{OPP_NAME}}|{{SCORE}}</p>"
         "{{EVIDENCE_HTML}}{{STEPS_HTML}}");
    page("fennix.html", "<p>{{DATE}}|{{OPP_COUNT}}|{{SIGNAL_COUNT}}</p>{{CARDS}}");
    page("trends.html", "<table>{{ROWS}}</table><p>{{TOTAL}}</p>");
  }
  ~SiteTest() override { api::install_routes({}); }

  void page(const std::string& name, const std::string& content) {
    tmp_.write("site/" + name, content);
  }
  void cards(const Json& rows) { app_.store->upsert_opportunities(rows); }

  Answer get(const std::string& target, http::HeaderList headers = {}) {
    return call("GET", target, std::move(headers));
  }
  Answer post(const std::string& target, const Json& body, http::HeaderList headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return call("POST", target, std::move(headers), body.dump());
  }
};

}  // namespace fennix::site
