/*
 * Answers requests for the day's cards, one card, the sample card and a card's image. The pages
 * share one path: a template is read from the site folder, card values are escaped while a map of
 * placeholder names is built, and fill joins the two. A missing template gives a 404, and an
 * exception during rendering becomes a 500 carrying its message. This code keeps only the results
 * for single cards between requests, in one cache that the request threads share.
 */
#include "site/card_pages.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "report/fields.h"
#include "site/card_blocks.h"
#include "site/page_template.h"
#include "site/public_cards.h"
#include "site/public_library.h"
#include "site/share_image.h"
#include "site/site_files.h"
#include "store/store.h"
#include "util/text.h"
#include "util/timefmt.h"
#include "util/versioned_cache.h"

namespace fennix::site {
namespace {

namespace fs = std::filesystem;
using Values = std::map<std::string, std::string>;

// An upper limit: with 3 cards to show, the page lists 3 and also reports 3 as its count.
constexpr size_t kCardsOnRadar = 5;
// One-card pages kept rendered: the cards visitors open at the same time.
constexpr size_t kKeptCardPages = 256;

constexpr std::array<std::string_view, 3> kCardSteps{"找 20 个目标用户，问清楚现在怎么处理",
                                                     "手工代做 3 单，记录耗时与报价",
                                                     "收 1 个预付或 2 个明确意向，再决定做不做"};
constexpr std::array<std::string_view, 3> kSampleSteps{
    "找 20 个目标用户，问清楚现在怎么处理、最烦哪一步", "手工代做 3 单，记录真实耗时和报价",
    "收 1 个预付或 2 个明确意向，再决定做不做"};

std::string one_liner(const Json& card) { return json::str(card, "one_liner_zh"); }

// A card of the radar: rank, name, one-liner, three chips and the stored score.
std::string radar_snippet(const Json& card, size_t rank) {
  // Cut before escaping, because a cut through escaped text could split an entity such as &amp; in
  // the middle.
  std::string price = or_text(text::cut(price_text(card), 46), "定价待验证");
  // The rank is padded to two digits, so 1 prints as 01. The id is URL-encoded for the path first
  // and HTML-escaped for the attribute after that.
  return fmt::format(
      "<a class=\"rd-card\" href=\"/card/{}\"><div class=\"rd-rank\">{:02}</div><div>"
      "<h2 class=\"rd-name\">{}</h2><p class=\"rd-one\">{}</p><div class=\"rd-chips\">"
      "<span>人群 {}</span><span>证据 {} 条</span><span>{}</span></div></div>"
      "<div class=\"rd-score\"><b>{}</b><i>评分 · 等级 {}</i></div></a>",
      esc(text::url_encode(json::str(card, "id"))), rank,
      esc(or_text(json::str(card, "name_zh"), "未命名机会")), esc(text::cut(one_liner(card), 120)),
      esc(or_text(json::str(card, "persona_zh"), "—")), esc(signal_count_text(card)), esc(price),
      one_decimal(stored_total(card)), esc(or_text(json::str(card, "grade"), "—")));
}

// The fields that the one-card page and the sample page fill alike.
Values card_fields(const Json& card, std::string_view price) {
  // The price is an argument because render_sample also accepts pricing that is not an object. The
  // result of region_words goes in without esc, so it must already be fit for HTML.
  return {
      {"ONE_LINER", esc(one_liner(card))},
      {"GRADE", esc(or_text(json::str(card, "grade"), "—"))},
      {"PERSONA", esc(or_text(json::str(card, "persona_zh"), "—"))},
      {"PAIN", esc(or_text(json::str(card, "pain_zh"), "—"))},
      {"PRICING", esc(or_text(std::string(price), "待验证"))},
      {"FIRST_CUSTOMERS",
       esc(or_text(json::str(card, "first_customers"), "从原帖评论区/行业群找第一批"))},
      {"MVP", esc(json::str(card, "mvp_zh"))},
      {"DATE", esc(json::str(card, "date"))},
      {"REGION", region_words(card)},
      {"SIGNAL_COUNT", esc(signal_count_text(card))},
  };
}

// The text goes through script_json and not esc: entities are not decoded inside a script element,
// so escaped quotes would break the JSON.
std::string article_ld(const Json& card, const std::string& name) {
  Json org = {{"@type", "Organization"}, {"name", "Tolvane"}};
  Json ld = Json::object();
  ld["@context"] = "https://schema.org";
  ld["@type"] = "Article";
  ld["headline"] = name;
  ld["description"] = text::cut(one_liner(card), 200);
  ld["author"] = org;
  ld["publisher"] = org;
  ld["inLanguage"] = "zh-CN";
  return script_json(ld);
}

std::string render_card(const Json& card, const std::string& page) {
  std::string id = json::str(card, "id");
  std::string name = or_text(json::str(card, "name_zh"), "机会卡");
  std::string date = text::cut(json::str(card, "date"), 10);
  // From here on the page depends on the day it was rendered and not on the card alone, so the
  // cache key in card_page has to carry the day.
  if (date.empty()) date = timefmt::today();
  Values values = card_fields(card, price_text(card));
  // map::insert never overwrites: a name that card_fields has already set would keep its first
  // value, so the names added here must be new ones. EVIDENCE, STEPS and LD are finished markup or
  // JSON; passing them through esc would show their tags as text.
  values.insert({
      {"OG_IMAGE", esc("/og/card/" + text::url_encode(id) + ".png")},
      {"FRESH",
       esc(fmt::format("数据截至 {} · 来源 {} 条", date, report::items(card, "evidence").size()))},
      {"VERDICT", esc(verdict_words(json::str(card, "final_verdict")))},
      {"NEXT_ACTION", esc(text::cut(or_text(json::str(card, "mvp_zh"),
                                            "先找 5 个目标用户聊 10 分钟，确认现在怎么处理"),
                                    120))},
      {"TITLE", esc(name + " · 真实机会卡 · Tolvane")},
      {"OG_TITLE", esc(name + " · Tolvane")},
      {"DESC", esc(text::cut(one_liner(card), 160))},
      {"NAME", esc(name)},
      {"SCORE", one_decimal(stored_total(card))},
      {"EVIDENCE",
       evidence_block(card, "该机会暂无展示原话，去 /stories 或工作台查看全部公开信号。")},
      {"STEPS", steps_block(card, "cd-steps", kCardSteps)},
      {"LD", article_ld(card, name)},
  });
  return fill(page, values);
}

// The stored total as stored: 72 stays "72", 72.5 "72.5"; "—" when missing or 0.
std::string stored_score_text(const Json& card) {
  // A negative total gives the dash too. render_card has no such case and formats the number with
  // one_decimal.
  if (stored_total(card) <= 0) return "—";
  return report::text_of(json::member(card, "total"));
}

std::string render_sample(const Json& card, const std::string& page) {
  std::string name = or_text(json::str(card, "name_zh"), "真实机会卡示例");
  // Pricing may be stored as an object or as a plain value; price_text reads the first kind,
  // text_of turns the second into text directly.
  const Json& pricing = json::member(card, "pricing");
  std::string price = pricing.is_object() ? price_text(card) : report::text_of(pricing);
  Values values = card_fields(card, price);
  // The placeholder names differ from those of card.html (OPP_NAME for NAME, STEPS_HTML for
  // STEPS), so a renamed placeholder in sample.html has to be changed here as well.
  values.insert({
      {"TITLE", esc(name + " · 真实机会卡示例 · Tolvane")},
      {"OG_TITLE", esc(name + " · Tolvane机会卡示例")},
      {"DESC", esc("一张来自真实抱怨的机会卡：" + text::cut(one_liner(card), 90) +
                   "。含原话证据、定价、第一批客户和 48 小时验证计划。")},
      {"OPP_NAME", esc(name)},
      {"SCORE", esc(stored_score_text(card))},
      {"EVIDENCE_HTML",
       evidence_block(card, "该机会暂时没有可展示的原话，去「信号库」查看全部公开信号。")},
      {"STEPS_HTML", steps_block(card, "sample-steps", kSampleSteps)},
  });
  return fill(page, values);
}

// The stored card with a name and the highest stored total; the first on ties; an empty
// card (every fallback) when no card has a name.
Json best_named_card(const Json& cards) {
  const Json* best = nullptr;
  for (const Json& card : report::items(cards)) {
    if (json::str(card, "name_zh").empty()) continue;
    // Strictly greater: with totals 70, 82 and 82 the second card stays the best.
    if (!best || stored_total(card) > stored_total(*best)) best = &card;
  }
  // The choice is copied, so the result does not depend on how long the list lives.
  return best ? *best : Json::object();
}

// The page of one card, or what stands in its way.
struct CardPage {
  // The two members keep two failures apart: no card with this id, and a card whose template
  // cannot be read. When found is false, html is empty as well.
  bool found = false;               // a card has the id
  std::optional<std::string> html;  // nothing when card.html is missing
};

// Kept per library version, version of card.html and day (a card without a date shows today's),
// so that a visited card costs a look-up.
std::shared_ptr<const CardPage> card_page(const FennixApp& app, const std::string& id) {
  // One cache for the whole process. The shared pointer handed out keeps a page alive for the
  // request that is sending it, even if the cache drops the entry meanwhile.
  static VersionedCache<CardPage> kept(kKeptCardPages);
  // The template's own name needs no containment check to be looked at.
  std::error_code ec;
  // With an error code, a missing file yields file_time_type::min() and no exception. Its absence
  // therefore has a key of its own, and the key changes once the file appears.
  const auto changed =
      fs::last_write_time(app.site_dir / "card.html", ec).time_since_epoch().count();
  const Store& store = *app.store;
  // The id stands last because it comes from the request: the time and the day before it contain
  // no "|", so one inside the id cannot shift the fields.
  return kept.get(library_key(store, fmt::format("card|{}|{}|{}", changed, timefmt::today(), id)),
                  [&] {
                    CardPage page;
                    // The template is read only after the card is found, so an unknown id costs no
                    // file access here beyond the time check above.
                    const std::optional<Json> card = store.opportunity(id);
                    page.found = card.has_value();
                    if (page.found)
                      if (std::optional<std::string> html = read_site_text(app, "card.html"))
                        page.html = render_card(*card, *html);
                    return page;
                  });
}

}  // namespace

void serve_fennix(api::Handler& h) {
  auto page = read_site_text(h.app(), "fennix.html");
  if (!page) {
    h._error("页面不存在", 404);
    return;
  }
  try {
    // This pointer has to stay in scope: shown refers into the object it owns.
    const std::shared_ptr<const RadarCards> radar = radar_cards(*h.app().store);
    const Json& shown = radar->shown;
    // Copies the first cards into an array of their own: 12 shown cards give 5, 3 give 3. shown
    // must be a JSON array, since offsets on object iterators throw.
    const Json cards(shown.begin(), shown.begin() + std::min(shown.size(), kCardsOnRadar));
    const std::shared_ptr<const LibrarySummary> library = library_summary(*h.app().store);
    std::string snippets;
    for (size_t i = 0; i < cards.size(); ++i) snippets += radar_snippet(cards[i], i + 1);
    if (cards.empty())
      snippets =
          "<p style=\"color:#5c6674\">今天暂时没有新机会卡，去 /sample 看示例或自己扫一轮。</p>";
    std::string date = cards.empty() ? timefmt::today() : json::str(cards[0], "date");
    // OPP_COUNT is the number of cards on this page, at most 5, while the signal and source counts
    // describe the library. CARDS is finished HTML whose values radar_snippet has already escaped.
    send_live_page(h, fill(*page, {{"DATE", esc(date)},
                                   {"UPDATED", timefmt::now("%Y-%m-%d %H:%M")},
                                   {"SIGNAL_COUNT", std::to_string(library->signals)},
                                   {"OPP_COUNT", std::to_string(cards.size())},
                                   {"SOURCE_COUNT", std::to_string(library->platforms_cut)},
                                   {"CARDS", snippets}}));
  } catch (const std::exception& e) {
    h._error(std::string("今日雷达生成失败：") + e.what(), 500);
  }
}

void serve_card(api::Handler& h) {
  try {
    const std::shared_ptr<const CardPage> page = card_page(h.app(), rest_of_path(h, "/card/"));
    // Tested before html, which is empty in this case too; in the other order an unknown card
    // would be reported as a missing template.
    if (!page->found) {
      h._serve_404_page();
      return;
    }
    if (!page->html) {
      h._error("页面不存在", 404);
      return;
    }
    send_live_page(h, *page->html);
  } catch (const std::exception& e) {
    h._error(std::string("机会卡生成失败：") + e.what(), 500);
  }
}

void serve_sample(api::Handler& h) {
  auto page = read_site_text(h.app(), "sample.html");
  if (!page) {
    h._error("示例页模板不存在", 404);
    return;
  }
  try {
    // The list belongs to a temporary pointer that lives until the end of this statement, long
    // enough for best_named_card to copy its choice. If no card has a name, the page is built from
    // the fallback texts.
    send_live_page(h, render_sample(best_named_card(radar_cards(*h.app().store)->listed), *page));
  } catch (const std::exception& e) {
    h._error(std::string("示例页生成失败：") + e.what(), 500);
  }
}

void serve_card_image(api::Handler& h, const CardImageDrawer& draw) {
  std::string id = rest_of_path(h, "/og/card/");
  // "abc.png" becomes "abc", and an id without the suffix is taken as it is. The size test leaves
  // a bare ".png" alone, so the suffix is never cut down to an empty id.
  if (id.size() > 4 && id.compare(id.size() - 4, 4, ".png") == 0) id.resize(id.size() - 4);
  Json card = h.app().store->opportunity(id).value_or(Json());
  if (card.is_null()) {
    h._serve_404_page();
    return;
  }
  if (auto png = draw(card)) {
    // Caches may keep the drawing for an hour, so a changed card can show its former image for
    // that long.
    h._send(200, *png, "image/png", {{"Cache-Control", "public, max-age=3600"}});
    return;
  }
  h._serve_site("assets/og-cover.png");
}

}  // namespace fennix::site
