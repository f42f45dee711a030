// Searching a small library through the full-text index: Chinese two-character words, English
// plurals, OR, -word, phrases, filters, sorts and paging give exactly the expected signals, and
// the in-memory matcher of the same query agrees with the index on every signal.
#include "store/signal_search.h"

#include "store/signal_query.h"
#include "store_fixture.h"

namespace fennix::testing {
namespace {

using Ids = std::vector<std::string>;

struct Sig {
  const char* id;
  const char* source;
  const char* region;
  const char* date;
  int score;
  const char* money;
  const char* title;
  const char* quote;
};

// Scores and dates are all different, so the order by either has one answer: by score a8, a7, a3,
// a2, a1, a5, a4, a6, a9. The moderated a8 has the highest score, so it would head a score-sorted
// list that wrongly let it in.
constexpr Sig kLibrary[] = {
    {"a1", "v2ex", "cn", "2026-03-01", 60, "L1_time_cost", "开票好累",
     "客户每次都要我手工开发票，一张一张填，太累了"},
    {"a2", "juejin", "cn", "2026-03-05", 70, "L1_time_cost", "月底对账",
     "对账要花两天，财务天天加班"},
    {"a3", "hn", "intl", "2026-02-20", 80, "L2_explicit_wtp", "Ask HN: invoices",
     "I spend hours on invoices every month and would pay for automation"},
    {"a4", "reddit", "intl", "2026-03-10", 40, "L0_rant", "Rant", "Invoicing clients is painful"},
    {"a5", "v2ex", "cn", "2026-01-15", 50, "L0_rant", "退款", "退款流程太慢，发票也开不出来"},
    {"a6", "github", "intl", "2026-03-12", 30, "L0_rant", "Bug",
     "The billing dashboard keeps crashing"},
    {"a7", "bilibili", "cn", "2026-03-08", 90, "L3_paying", "付费了",
     "已经付费买了对账软件，还是不好用"},
    {"a8", "v2ex", "cn", "2026-03-09", 99, "L3_paying", "[deleted]", "发票的帖子被删了"},
    {"a9", "hn", "intl", "2026-03-11", 20, "none", "Bookkeeping",
     "looking for a tool for monthly bookkeeping reports"},
};

// The source is stored as the platform too, and the platform is a column of the full-text index.
// The matcher test passes the source as a field for this reason.
Json record(const Sig& s) {
  return {{"id", s.id},
          {"source", s.source},
          {"region", s.region},
          {"date", s.date},
          {"signal_score", s.score},
          {"money_level", s.money},
          {"title", s.title},
          {"quote", s.quote},
          {"platform", s.source},
          {"url", std::string("https://example.com/") + s.id}};
}

class SignalSearchTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A skip inside the parent's SetUp returns only from that function, so this one has to stop by
    // itself before it touches the store.
    if (IsSkipped()) return;  // no PostgreSQL test server
    Json sigs = Json::array();
    for (const Sig& s : kLibrary) sigs.push_back(record(s));
    // All nine are counted as added, the moderated a8 included: it is stored like the others and
    // held back only when searching.
    ASSERT_EQ(store_->add_signals(sigs, "scan-1"), static_cast<int>(std::size(kLibrary)));
  }

  // Keeps the order of the hits, so comparing with a list of ids checks the sorting as well as the
  // selection.
  Ids ids(const SignalSearch& search) const {
    Ids out;
    for (const SignalHit& hit : store_->search_signals(search).hits)
      out.push_back(json::str(*json::parse(hit.json), "id"));
    return out;
  }

  // The text must be valid syntax, because parse returns no query for a bad one and the result is
  // dereferenced unchecked. An empty text is valid and matches without regard to words. Callers
  // set further filters on the returned value.
  static SignalSearch search(std::string_view q,
                             SignalSearch::Sort sort = SignalSearch::Sort::score) {
    SignalSearch s;
    s.query = *signal_query::parse(q).query;
    s.sort = sort;
    return s;
  }
};

TEST_F(SignalSearchTest, QueriesFindExactlyTheExpectedSignals) {
  struct Case {
    const char* q;
    Ids expected;  // by score, best first
  };
  // Words side by side must all occur in one signal: "pay automation" finds a3, while "pay
  // crashing" finds nothing, since a3 has the first word and a6 the second. A phrase also fixes
  // the order, so the same characters turned round find nothing.
  const Case cases[] = {
      {"发票", {"a1", "a5"}},  // a two-character word inside text; a8 is moderated
      {"对账", {"a7", "a2"}},
      {"票", {"a1", "a5"}},       // one character, wherever it stands
      {"invoice", {"a3", "a4"}},  // invoices, Invoicing
      {"INVOICES", {"a3", "a4"}},
      {"bill", {"a6"}},  // billing
      {"发票 OR 对账", {"a7", "a2", "a1", "a5"}},
      {"发票 -退款", {"a1"}},
      {"\"手工开发票\"", {"a1"}},
      {"“手工开发票”", {"a1"}},
      {"\"开发票手工\"", {}},
      {"\"would pay\"", {"a3"}},
      {"pay automation", {"a3"}},
      {"pay crashing", {}},
      {"退货", {}},
      {"!!!", {"a7", "a3", "a2", "a1", "a5", "a4", "a6", "a9"}},  // no word: every signal
  };
  for (const Case& c : cases) EXPECT_EQ(ids(search(c.q)), c.expected) << c.q;
}

TEST_F(SignalSearchTest, TheMatcherInMemoryAgreesWithTheIndex) {
  for (const char* q : {"发票", "票", "对账 OR invoice", "invoice -painful", "\"would pay\"",
                        "bookkeeping report", "付费 软件"}) {
    const signal_query::Query query = *signal_query::parse(q).query;
    Ids in_memory;
    for (const Sig& s : kLibrary) {
      // The same text the index holds for these records: title, quote and platform, the last being
      // a copy of the source.
      const std::string_view fields[] = {s.title, s.quote, s.source};
      // The matcher looks at words only and knows nothing of moderation. The quote of a8 contains
      // 发票, so its bracketed title has to be tested here for the two lists to agree.
      if (s.title[0] != '[' && signal_query::matches(query, fields)) in_memory.push_back(s.id);
    }
    Ids indexed = ids(search(q));
    // The library is walked from a1 to a9, so the in-memory list is in order of id, while the
    // index answers by score.
    std::sort(indexed.begin(), indexed.end());
    EXPECT_EQ(indexed, in_memory) << q;
  }
}

TEST_F(SignalSearchTest, FiltersSortsAndPagesNarrowTheResult) {
  struct Case {
    const char* name;
    SignalSearch search;
    Ids expected;
  };
  // Works on a copy and returns it, so a search with changed fields can be written directly inside
  // the table of cases.
  auto with = [](SignalSearch s, auto change) {
    change(s);
    return s;
  };
  const Case cases[] = {
      {"source", with(search("发票"), [](auto& s) { s.source = "v2ex"; }), {"a1", "a5"}},
      {"region", with(search("invoice OR 发票"), [](auto& s) { s.region = "intl"; }), {"a3", "a4"}},
      {"money at least L2",
       with(search("invoice"),
            [](auto& s) {
              // The levels are a list of accepted values, not a lower bound, so "at least L2" has
              // to name each of them. This keeps a3 and drops a4, a rant.
              s.money_levels = {"L3_paying", "L2_explicit_wtp"};
            }),
       {"a3"}},
      {"dates",
       with(search("invoice"),
            [](auto& s) {
              // Of the two matches, a3 is from February 20 and falls out, and a4 from March 10
              // stays.
              s.from = "2026-03-01";
              s.to = "2026-03-31";
            }),
       {"a4"}},
      {"newest first",
       with(search("", SignalSearch::Sort::date), [](auto& s) { s.limit = 3; }),
       {"a6", "a9", "a4"}},
      {"a page by score",
       with(search(""),
            [](auto& s) {
              // Without words the order by score begins a7, a3, a2, a1. Skipping two and taking
              // two leaves a2 and a1.
              s.offset = 2;
              s.limit = 2;
            }),
       {"a2", "a1"}},
      {"past the end", with(search(""), [](auto& s) { s.offset = 50; }), {}},
      {"relevance: the word in the title first",
       with(search("发票 OR 退款", SignalSearch::Sort::relevance), [](auto&) {}),
       {"a5", "a1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(c.search), c.expected) << c.name;
}

TEST_F(SignalSearchTest, TheResultCountsAndFacetsCoverEveryPage) {
  SignalSearch s = search("发票 OR invoice");
  // One hit per page, while the total and the facets still describe all four matches: a1 and a5
  // from v2ex, a3 from hn and a4 from reddit.
  s.limit = 1;
  const SearchPage page = store_->search_signals(s);
  EXPECT_EQ(page.total, 4);
  EXPECT_EQ(page.hits.size(), 1u);
  // Counts, in whatever order the sources come.
  EXPECT_EQ(nlohmann::json::parse(page.facets.dump()),
            nlohmann::json::parse(R"({"source": {"v2ex": 2, "hn": 1, "reddit": 1},
      "money": {"L1_time_cost": 1, "L0_rant": 2, "L2_explicit_wtp": 1},
      "region": {"cn": 2, "intl": 2}})"));
}

TEST_F(SignalSearchTest, SnippetsMarkTheMatchedWords) {
  const SearchPage page = store_->search_signals(search("发票 OR 开"));
  ASSERT_FALSE(page.hits.empty());
  // The pieces alternate between plain and matched text, beginning with plain, so the odd
  // positions are the ones to highlight. The matches 开 and 发票 touch and are joined into one piece.
  // The first hit is a1, which outscores a5.
  EXPECT_EQ(page.hits[0].snippet, (Ids{"客户每次都要我手工", "开发票", "，一张一张填，太累了"}));
}

TEST_F(SignalSearchTest, RepostsShowAsOneRowOfTheBestAndTheGroupListsThemAll) {
  // Both repeat the quote of a2, one behind a 转发 prefix and one with other punctuation, and must
  // still land in its group. Their scores lie below and above the 70 of a2, so the row that stands
  // for the group has to change to r2.
  store_->add_signals(Json::array({{{"id", "r1"},
                                    {"url", "https://weibo.com/r1"},
                                    {"signal_score", 10},
                                    {"quote", "转发：对账要花两天，财务天天加班"}},
                                   {{"id", "r2"},
                                    {"url", "https://xhslink.com/r2"},
                                    {"signal_score", 95},
                                    {"quote", "对账要花两天！财务天天加班！！"}}}));
  const SearchPage page = store_->search_signals(search("对账"));
  ASSERT_EQ(ids(search("对账")), (Ids{"r2", "a7"}));
  // The total counts groups, not signals: r2 stands for three of them and a7 for itself. The
  // similar count leaves out the shown member, hence 2.
  EXPECT_EQ(page.total, 2);
  EXPECT_EQ(page.hits[0].similar, 2);
  // Asking for a group by its id lifts the folding, and its members are listed one by one, by
  // score: 95, 70, 10.
  SignalSearch members = search("");
  members.group = page.hits[0].group_id;
  EXPECT_EQ(ids(members), (Ids{"r2", "a2", "r1"}));
}

TEST_F(SignalSearchTest, StatusChangesAndSamplesAreFilteredAsTheyStandNow) {
  // The signal was indexed before this change, so the search must follow the new status and not
  // the one it was added with.
  ASSERT_TRUE(store_->update_signal_status("a1", "starred"));
  SignalSearch s = search("");
  s.status = "starred";
  EXPECT_EQ(ids(s), Ids{"a1"});

  // The first run's samples carry no scan; a visitor's search sees only them.
  store_->add_signals(
      Json::array({{{"id", "sample"}, {"quote", "示例：发票太难开"}, {"sample", true}}}));
  // The word 发票 is also in a1 and a5, but those were added under scan-1, so limiting the search to
  // shared signals leaves only the sample.
  SignalSearch shared = search("发票");
  shared.shared_only = true;
  shared.samples = true;
  EXPECT_EQ(ids(shared), Ids{"sample"});
  SignalSearch no_samples = search("发票");
  no_samples.samples = false;
  EXPECT_EQ(ids(no_samples), (Ids{"a1", "a5"}));
  // Unasked, they step aside as from the first screen: the library holds signals of its own.
  EXPECT_EQ(ids(search("发票")), (Ids{"a1", "a5"}));
}

TEST_F(SignalSearchTest, DateRangesReadEveryStoredDateFormAndOlderIndexesLearnTheirDays) {
  // Four ways a date may be stored: an RFC style date, an ISO timestamp, Unix seconds and a text
  // that is no date. None of these signals sets a score, so the day decides their order among
  // themselves.
  store_->add_signals(Json::array({
      {{"id", "d1"},
       {"quote", "feed 里的发票提醒总是迟到"},
       {"date", "Tue, 10 Mar 2026 23:00:00 GMT"}},
      {{"id", "d2"}, {"quote", "接口返回的发票状态不对"}, {"date", "2026-03-04T23:30:00Z"}},
      {{"id", "d3"}, {"quote", "导入表格时发票号丢了"}, {"date", "1772884800"}},  // 03-07 noon UTC
      {{"id", "d4"}, {"quote", "四月的发票还没寄到"}, {"date", "Wed, 01 Apr 2026 08:00:00 GMT"}},
      {{"id", "d5"}, {"quote", "不知哪天的发票丢了"}, {"date", "unknown"}},
  }));
  SignalSearch march = search("发票");
  march.from = "2026-03-01";
  march.to = "2026-03-31";
  // The first day of the range counts, as a1 is from March 1. Left out are a5 from January, d4
  // from April and d5, which has no day.
  const Ids expected = {"a1", "d1", "d3", "d2"};  // by score, then by day
  EXPECT_EQ(ids(march), expected);
  SignalSearch until = search("发票");
  until.to = "2026-03-05";
  EXPECT_EQ(ids(until), (Ids{"a1", "a5", "d2"}));  // not d5, of no known day
  SignalSearch newest = search("发票", SignalSearch::Sort::date);
  // A signal of unknown day comes last here, although it falls out of a search with a date limit.
  EXPECT_EQ(ids(newest), (Ids{"d4", "d1", "d3", "d2", "a1", "a5", "d5"}));

  {
    // The block closes this connection before the reopen. Raw dates such as "Tue, 10 Mar 2026" do
    // not compare with "2026-03-01" as text, so the same answer afterwards means that the days
    // were worked out again.
    sqlite::Database db = this->db();
    // What an index made before its facts held the day of each date looks like.
    db.exec(
        "ALTER TABLE signal_facts RENAME COLUMN day TO date;"
        " UPDATE signal_facts SET date = (SELECT date FROM signals s WHERE s.rowid = "
        "signal_facts.rowid);");
  }
  reopen();
  EXPECT_EQ(ids(march), expected);
}

TEST_F(SignalSearchTest, EachFacetCountsWhatChoosingItsValueLists) {
  // One complaint posted on two sources: its best member comes from bilibili.
  store_->add_signals(Json::array({{{"id", "w1"},
                                    {"source", "weibo"},
                                    {"region", "cn"},
                                    {"money_level", "L0_rant"},
                                    {"signal_score", 10},
                                    {"url", "https://weibo.com/w1"},
                                    {"quote", "转发：已经付费买了对账软件，还是不好用"}}}));
  SignalSearch all = search("对账");
  SignalSearch chosen = all;
  chosen.source = "bilibili";
  EXPECT_EQ(store_->search_signals(all).total, 2);  // a2, and a7 with its repost
  // A facet number promises how many rows the user gets by choosing that value. Each value is
  // therefore put in place of the base's own choice for that facet, with the other filters kept,
  // and the search is run again.
  for (const SignalSearch& base : {all, chosen}) {
    // Held in a variable of its own, because the loop walks over references into it.
    const Json facets = store_->search_signals(base).facets;
    for (const auto& [facet, counts] : facets.items()) {
      for (const auto& [value, n] : counts.items()) {
        SignalSearch instead = base;
        if (facet == "source") instead.source = value;
        if (facet == "money") instead.money_levels = {value};
        if (facet == "region") instead.region = value;
        EXPECT_EQ(store_->search_signals(instead).total, n.get<long long>())
            << base.source << ": " << facet << " " << value;
      }
    }
  }
  // The repost's own source counts its group too; a chosen source leaves the others counted.
  EXPECT_EQ(store_->search_signals(all).facets["source"]["weibo"], 1);
  EXPECT_EQ(store_->search_signals(chosen).facets["source"]["juejin"], 1);
}
TEST_F(SignalSearchTest, AnIndexLeftHalfBuiltIsBuiltAgainAtTheNextStart) {
  {
    sqlite::Database db = this->db();
    // What a build killed after its first batch leaves behind.
    db.exec("UPDATE search_index_state SET built = 0; DELETE FROM signals_fts WHERE rowid > 2;");
  }
  reopen();
  // Both searches need signals beyond the first two rows, such as a7 and a3, so they succeed only
  // if the index was filled again.
  EXPECT_EQ(ids(search("发票 OR 对账")), (Ids{"a7", "a2", "a1", "a5"}));
  EXPECT_EQ(ids(search("invoice")), (Ids{"a3", "a4"}));
}

TEST(SignalQueryTest, BadSyntaxIsRefusedWithItsReason) {
  struct Case {
    const char* q;
    const char* error;
  };
  const Case cases[] = {
      {"\"手工 对账", "引号没有配对：短语要用一对双引号括起来，例如 \"手工对账\""},
      {"OR 发票", "「OR」的两边都要有词，例如：发票 OR 对账"},
      {"发票 OR", "「OR」的两边都要有词，例如：发票 OR 对账"},
      {"发票 OR OR 对账", "「OR」的两边都要有词，例如：发票 OR 对账"},
      {"发票 OR -退款", "排除词（-词）不能和 OR 连用；请把排除词单独写，例如：发票 OR 对账 -退款"},
      {"-退款", "只有排除词还搜不了：请至少写一个要找的词，例如：发票 -退款"},
  };
  for (const Case& c : cases) {
    // Bad syntax is an ordinary result, not an exception: the query is empty and error holds the
    // text for the user, which is compared word for word.
    signal_query::Parsed parsed = signal_query::parse(c.q);
    EXPECT_FALSE(parsed.query) << c.q;
    EXPECT_EQ(parsed.error, c.error) << c.q;
  }
}

TEST(SignalQueryTest, WhatTheUserTypesReachesFts5OnlyAsQuotedStrings) {
  struct Case {
    const char* q;
    const char* fts5;
  };
  // Chinese text is cut into overlapping pairs, so the five characters 手工开发票 become four tokens,
  // and a single character becomes a prefix search. Operators of FTS5 lose their meaning: NEAR
  // ends up in lower case inside quotes, and the signs in a*b:c^d only separate the words of a
  // phrase.
  const Case cases[] = {
      {"发票 OR 对账", R"(("发票" OR "对账"))"},
      {"a*b:c^d", R"(("a b c d"))"},
      {"NEAR(x y) -col:z", R"((("near x") AND ("y")) NOT ("col z"))"},
      {"手工开发票 -\"退 款\"", R"((("手工 工开 开发 发票")) NOT ("退 款"))"},
      {"票", R"(("票" *))"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(signal_query::to_fts5(*signal_query::parse(c.q).query), c.fts5) << c.q;
}

}  // namespace
}  // namespace fennix::testing
