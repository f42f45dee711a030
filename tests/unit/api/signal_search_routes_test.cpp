// The library's search through a real Handler: what the address may say and the Chinese answer
// to what it may not, the answer's shape, the CSV of every match with its formula guard, a site
// visitor kept to the shared library, and the assistant's conversation kept per caller.
#include "api/signal_search_routes.h"

#include "support/handler_harness.h"
#include "util/text.h"

namespace fennix::api {
namespace {

namespace fs = std::filesystem;

// Seven different complaints about invoices, two of them from people who already pay.
constexpr const char* kQuotes[] = {
    "客户的发票又要重开，每次都手工改税号",         "月底几十张发票要一张张录进表格，眼睛都看花了",
    "电子发票下载下来名字全是乱码，找一张要翻半天", "报销的时候发票抬头总填错，财务退回来三次",
    "开发票的系统每到月底就卡死，客户在群里催",     "代账公司每月收我三百块，发票还得我自己整理",
    "跨境订单的发票和国内格式不一样，只能手工做",
};

// Everything the tests count follows from the index: k1 comes from v2ex, is dated 2026-03-02,
// scores 10 and is one of the two paying posts (k0 and k1). Titles start with an equals sign to
// exercise the export's formula guard. The loop bound must match the number of quotes, and the
// expected totals of 2, 5 and 7 below depend on it.
Json library() {
  Json out = Json::array();
  for (int i = 0; i < 7; ++i)
    out.push_back({{"id", "k" + std::to_string(i)},
                   {"source", i % 2 ? "v2ex" : "hn"},
                   {"url", "https://v2ex.com/t/k" + std::to_string(i)},
                   {"date", "2026-03-0" + std::to_string(i + 1)},
                   {"title", "=HYPERLINK(\"x\") 发票第 " + std::to_string(i) + " 次开错"},
                   {"quote", kQuotes[i]},
                   {"money_level", i < 2 ? "L3_paying" : "L0_rant"},
                   {"signal_score", 10 * i}});
  return out;
}

class SignalSearchRoutesTest : public HandlerTest {
 protected:
  // Only site mode loads the seed library. Otherwise the seven signals added here are all that the
  // expected totals count.
  explicit SignalSearchRoutesTest(bool site_mode = false)
      : HandlerTest(site_mode ? fs::path(FENNIX_SOURCE_DIR) / "seed" : fs::path(), site_mode) {
    // The scan id marks these signals as coming from a scan, which is what hides them from a
    // visitor in the site test.
    app_.store->add_signals(library(), "scan-1");
  }
};

TEST_F(SignalSearchRoutesTest, BadAddressesAreRefusedWithWhatToWriteInstead) {
  struct Case {
    const char* query;
    const char* error;
  };
  // Each address breaks one rule. The first is an opening quote and 发票 with no closing quote; the
  // reversed range uses two dates that are valid on their own, so only their order can be refused.
  const Case cases[] = {
      {"q=%22%E5%8F%91%E7%A5%A8", "引号没有配对：短语要用一对双引号括起来，例如 \"手工对账\""},
      {"q=OR", "「OR」的两边都要有词，例如：发票 OR 对账"},
      {"region=eu", "region 只能是 cn（国内）或 intl（国外）"},
      {"money=L9",
       "money 只能是 L3_paying、L2_explicit_wtp、L1_time_cost、L0_rant、none 之一（可简写为 "
       "L3…L0），加 + 表示至少这一级，例如 L2+"},
      {"from=2026-3-1", "日期要写成 2026-03-01 这样的格式"},
      {"from=2026-03-05&to=2026-03-01", "开始日期不能晚于结束日期"},
      {"sort=hot", "sort 只能是 relevance（相关度）、date（最新）或 score（评分）"},
      {"limit=0", "offset 要写 0 或正整数，limit 要写 1 到 200 的整数"},
      {"offset=-1", "offset 要写 0 或正整数，limit 要写 1 到 200 的整数"},
      {"group=x", "group 要写相似组的编号（搜索结果里的 group_id）"},
  };
  for (const Case& c : cases) {
    Answer a = call("GET", std::string("/api/signals/search?") + c.query);
    EXPECT_EQ(a.status, 400) << c.query;
    EXPECT_EQ(a.json()["error"], c.error) << c.query;
  }
}

TEST_F(SignalSearchRoutesTest, AnAnswerCarriesTheCountFacetsAndMarkedSnippets) {
  // The query is 发票 with money=L3+; the plus is written %2B because a bare one in a query string
  // stands for a space. The filter leaves k0 and k1 with scores 0 and 10, so sorting by score puts
  // k1 first. The limit cuts the list to one signal but leaves the total at 2.
  Answer a = call("GET", "/api/signals/search?q=%E5%8F%91%E7%A5%A8&money=L3%2B&limit=1&sort=score");
  ASSERT_EQ(a.status, 200) << a.body;
  Json out = a.json();
  EXPECT_EQ(out["ok"], true);
  EXPECT_EQ(out["total"], 2);
  ASSERT_EQ(out["signals"].size(), 1u);
  const Json& hit = out["signals"][0];
  EXPECT_EQ(hit["id"], "k1");
  // No two quotes are alike, so nothing is grouped with this hit, yet it still carries a group
  // number.
  EXPECT_EQ(hit["similar"], 0);
  EXPECT_TRUE(hit["group_id"].is_number());
  // The snippet comes from the quote, although the title holds the word too. It is split into the
  // text before the match, the match itself and the text after it.
  EXPECT_EQ(hit["snippet"],
            Json::parse(R"(["月底几十张", "发票", "要一张张录进表格，眼睛都看花了"])"));
  // A facet counts what choosing each of its values instead would list.
  EXPECT_EQ(out["facets"]["money"], Json::parse(R"({"L3_paying": 2, "L0_rant": 5})"));
  EXPECT_TRUE(out["took_ms"].is_number());
}

TEST_F(SignalSearchRoutesTest, TheExportHoldsEveryMatchWithFormulasKeptAsText) {
  // The limit of 2 is there to be ignored: the export must still write all seven matches.
  Answer a = call("GET", "/api/signals/export?q=%E5%8F%91%E7%A5%A8&limit=2");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_NE(a.header("Content-Disposition").find("attachment"), std::string::npos);
  const std::vector<std::string> lines = text::split(a.body, "\r\n");
  ASSERT_EQ(lines.size(), 1 + 7 + 1u) << a.body;  // header, every match, the last line end
  // The file opens with the UTF-8 byte order mark, by which spreadsheet programs recognise the
  // encoding. The last hex escape ends before "id" only because i is not a hex digit; a first
  // column starting with a to f would be swallowed by it.
  EXPECT_TRUE(lines[0].starts_with("\xEF\xBB\xBFid,date,source,")) << lines[0];
  // The apostrophe before the equals sign makes a spreadsheet take the cell as text. The quotes
  // around x are doubled because the whole field is quoted. Counting from 1 skips the header.
  for (size_t i = 1; i <= 7; ++i)
    EXPECT_NE(lines[i].find(",\"'=HYPERLINK(\"\"x\"\") 发票第"), std::string::npos) << lines[i];
}

TEST_F(SignalSearchRoutesTest, TheConversationIsKeptPerCallerUntilCleared) {
  for (const char* question : {"hi", "怎么用"})
    ASSERT_EQ(call("POST", "/api/chat", {}, Json{{"question", question}}.dump()).status, 200);
  Json history = call("GET", "/api/chat/history").json()["messages"];
  // Each question is stored with its answer, oldest first, so two questions make four messages:
  // index 0 is the first question and index 3 the last answer.
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[0]["role"], "user");
  EXPECT_EQ(history[0]["content"], "hi");
  EXPECT_TRUE(history[3]["content"].get<std::string>().starts_with("使用顺序只有 5 步"));
  // Clearing reports how many messages it removed, counting questions and answers alike.
  EXPECT_EQ(call("POST", "/api/chat/history/clear", {}, "{}").json()["cleared"], 4);
  EXPECT_TRUE(call("GET", "/api/chat/history").json()["messages"].empty());
}

class SiteSearchTest : public SignalSearchRoutesTest {
 protected:
  SiteSearchTest() : SignalSearchRoutesTest(true) {}
};

TEST_F(SiteSearchTest, AVisitorSearchesOnlyWhatTheFirstScreenShowsThem) {
  // The scan's signals are the owner's; the seeded library is shared.
  const std::string visitor = "fennix_access=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  // 200 is the largest limit the route accepts, so the loop below sees as many signals as one
  // answer can hold.
  Json seen =
      call("GET", "/api/signals/search?q=%E5%8F%91%E7%A5%A8&limit=200", {{"Cookie", visitor}})
          .json();
  for (const Json& sig : seen["signals"]) EXPECT_EQ(sig["scan_id"], "") << sig["id"];
  Json owner = call("GET", "/api/signals/search?q=%E5%8F%91%E7%A5%A8&limit=200",
                    {{"Cookie", "fennix_owner=" + app_.owner_sessions.open()}})
                   .json();
  // The owner sees the same seeded matches plus the seven scanned ones. Comparing the two totals
  // keeps the test valid when the seed library changes.
  EXPECT_EQ(owner["total"].get<long long>(), seen["total"].get<long long>() + 7);
}

}  // namespace
}  // namespace fennix::api
