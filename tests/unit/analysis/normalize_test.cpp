/*
 * Checks how loosely filled signal records are brought to fixed values, given ids, recognised as
 * duplicates and scored. Ids are kept apart by a set that the caller owns and make_signal_id
 * fills. The duplicate key is the address for an ordinary page, the address plus a fingerprint of
 * the quote for a page that holds many items, and the fingerprint or title when there is no
 * address. Which pages hold many items depends on the configured service hosts, so tests that
 * change hosts do it inside a block, and the built-in hosts apply again once the override object
 * is gone.
 */
#include "analysis/normalize.h"

#include <gtest/gtest.h>

#include "analysis/regions.h"
#include "support/endpoints_override.h"
#include "util/endpoints.h"
#include "util/hash.h"
#include "util/text.h"

namespace fennix::normalize {
namespace {

// Ids use 6 digits of the hash and quote fingerprints use 12.
std::string md5_prefix(const std::string& data, size_t digits) {
  return hash::md5_hex(data).substr(0, digits);
}

TEST(Clean, ValueAsTextWithWhitespaceCollapsed) {
  EXPECT_EQ(clean(Json()), "");
  // The ideographic space U+3000 counts as whitespace, like a tab or line break.
  EXPECT_EQ(clean("  a \u3000 b\n\t c  "), "a b c");
  EXPECT_EQ(clean(42), "42");
  EXPECT_EQ(clean(1.5), "1.5");
}

TEST(Normalisers, MapLooseInputToAllowedValues) {
  using Normaliser = std::string (*)(const Json&);
  struct Case {
    const char* name;
    Normaliser fn;
    Json input;
    std::string expected;
  };
  // A date is cut back to the part that can be read: "2026-03-7" keeps year and month and becomes
  // the first of March, while "2026-1-5" is unknown because a one-digit month is not accepted
  // after the year. Full-width digits are refused too. A money level is recognised by its code at
  // the start or by a Chinese word, so "level 3" and the number 3 give none. The AI fit goes by
  // the first letter, whereas confidence must match as a whole, so "very high" falls back to
  // medium.
  const Case cases[] = {
      {"date", norm_date, "2026-03-07T10:00:00Z", "2026-03-07"},
      {"date", norm_date, " 2026-03-07 ", "2026-03-07"},
      {"date", norm_date, "2026-03", "2026-03-01"},
      {"date", norm_date, "2026-03-7", "2026-03-01"},
      {"date", norm_date, "2026", "2026-01-01"},
      {"date", norm_date, 2026, "2026-01-01"},
      {"date", norm_date, "2026-1-5", "unknown"},
      {"date", norm_date, "20260", "unknown"},
      {"date", norm_date, "２０２６-03-07", "unknown"},
      {"date", norm_date, "", "unknown"},
      {"date", norm_date, Json(), "unknown"},
      {"money", norm_money, "L2 explicit", "L2_explicit_wtp"},
      {"money", norm_money, "paid", "none"},
      {"money", norm_money, " 已付费 ", "L3_paying"},
      {"money", norm_money, "愿付", "L2_explicit_wtp"},
      {"money", norm_money, "L3_PAYING", "L3_paying"},
      {"money", norm_money, "l1", "L1_time_cost"},
      {"money", norm_money, "L0 rant only", "L0_rant"},
      {"money", norm_money, "level 3", "none"},
      {"money", norm_money, "", "none"},
      {"money", norm_money, Json(), "none"},
      {"money", norm_money, 3, "none"},
      {"ai_fit", norm_ai_fit, "a-level", "A"},
      {"ai_fit", norm_ai_fit, " c ", "C"},
      {"ai_fit", norm_ai_fit, "D", "B"},
      {"ai_fit", norm_ai_fit, "ａ", "B"},
      {"ai_fit", norm_ai_fit, "", "B"},
      {"ai_fit", norm_ai_fit, Json(), "B"},
      {"conf", norm_conf, "HIGH", "high"},
      {"conf", norm_conf, " low ", "low"},
      {"conf", norm_conf, "very high", "medium"},
      {"conf", norm_conf, Json(), "medium"},
      {"freq", norm_freq, "Daily", "daily"},
      {"freq", norm_freq, "one-off", "one-off"},
      {"freq", norm_freq, "sometimes", "unknown"},
      {"freq", norm_freq, "", "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.fn(c.input), c.expected) << c.name << "(" << c.input.dump() << ")";
  }
}

TEST(MakeSignalId, KeepsFreshIdsAndHashesTheRest) {
  std::unordered_set<std::string> used;
  // After cleaning, both records ask for the id "own id". The first gets it, and the second is
  // hashed from its address because the id is already in the set.
  const Json first = {{"id", " own  id "}, {"url", "https://a.example/1"}};
  const Json same_id = {{"id", "own id"}, {"url", "https://a.example/2"}};
  EXPECT_EQ(make_signal_id("crm", first, used), "own id");
  EXPECT_EQ(make_signal_id("crm", same_id, used),
            "sig-crm-" + md5_prefix("https://a.example/2", 6));
  EXPECT_TRUE(used.contains("own id"));
  EXPECT_EQ(used.size(), 2u);
}

TEST(MakeSignalId, SameSeedTwiceGivesDistinctIds) {
  std::unordered_set<std::string> used;
  const Json raw = {{"url", "https://a.example/post"}, {"quote", "ignored"}};
  std::string first = make_signal_id("c", raw, used);
  std::string second = make_signal_id("c", raw, used);
  EXPECT_EQ(first, "sig-c-" + md5_prefix("https://a.example/post", 6));
  // When the hashed id is taken, that id is appended to the seed and the result is hashed again,
  // so the outcome depends only on the input and on the ids used before.
  EXPECT_EQ(second, "sig-c-" + md5_prefix("https://a.example/post" + first, 6));
}

TEST(MakeSignalId, SeedFallsFromUrlToQuoteToTitle) {
  struct Case {
    Json raw;
    std::string expected;
  };
  // An empty address counts as missing, and the next field is used. The seed is cut to 200
  // characters, so the 201st u changes nothing. A record with no fields at all still gets an id,
  // from the hash of empty text, and a numeric id is kept as text.
  const Case cases[] = {
      {{{"quote", " the  quote "}, {"title", "t"}}, "sig-x-" + md5_prefix("the quote", 6)},
      {{{"url", ""}, {"title", "only title"}}, "sig-x-" + md5_prefix("only title", 6)},
      {{{"url", std::string(201, 'u')}}, "sig-x-" + md5_prefix(std::string(200, 'u'), 6)},
      {Json::object(), "sig-x-" + md5_prefix("", 6)},
      {{{"id", 7}}, "7"},
  };
  for (const Case& c : cases) {
    // A fresh set for each case keeps an earlier id from forcing a second hash.
    std::unordered_set<std::string> used;
    EXPECT_EQ(make_signal_id("x", c.raw, used), c.expected) << c.raw.dump();
  }
}

Json sig(std::string url, std::string quote, std::string title = "") {
  return {{"url", std::move(url)}, {"title", std::move(title)}, {"quote", std::move(quote)}};
}

// The host is read when this is called, so an address built before an override keeps the old host.
std::string at(const char* service, const std::string& path) {
  return "https://" + endpoints::host(service) + path;
}

TEST(DedupeKey, OrdinaryUrlsIgnoreCaseAndTrailingSlashes) {
  // The quotes differ, yet the keys must be equal: for an ordinary page the address alone decides,
  // after trimming, lower-casing and dropping all slashes at the end.
  EXPECT_EQ(dedupe_key(sig("https://Example.com/Post/1//", "one")),
            dedupe_key(sig(" HTTPS://EXAMPLE.COM/POST/1", "another")));
  EXPECT_EQ(dedupe_key(sig("https://example.com/post/1/", "q")), "https://example.com/post/1");
}

TEST(DedupeKey, FeedUrlsKeyOnTheQuoteToo) {
  const std::string feed =
      at("itunes", "/us/rss/customerreviews/page=1/id=1/sortby=mostrecent/json");
  const std::string key = dedupe_key(sig(feed, "Crashes every time!! 每次都崩溃"));
  // Case, spaces and punctuation are gone before the quote is hashed, while letters and Chinese
  // characters stay.
  EXPECT_EQ(key, feed + "|" + md5_prefix("crasheseverytime每次都崩溃", 12));
  EXPECT_NE(key, dedupe_key(sig(feed, "Lost my invoices")));
  EXPECT_EQ(dedupe_key(sig(feed, "")), feed + "|");
  // Emoji and punctuation leave nothing to hash, so the key ends at the bar, the same as for an
  // empty quote.
  EXPECT_EQ(dedupe_key(sig(feed, "😀 !!! …")), feed + "|");
}

TEST(DedupeKey, FingerprintSeesOnlyTheFirst120KeptCharacters) {
  const std::string head(120, 'a');
  // The dash is dropped before counting, so both quotes fill the 120 places with the letter a, and
  // the b and c after them are not seen. With 119 of them in the next check, b and c take the last
  // place and the keys differ.
  EXPECT_EQ(dedupe_key(sig("", head + "b")), dedupe_key(sig("", "-" + head + "c")));
  EXPECT_NE(dedupe_key(sig("", head.substr(1) + "b")), dedupe_key(sig("", head.substr(1) + "c")));
  EXPECT_EQ(dedupe_key(sig("", "Hello, World!")), dedupe_key(sig("", "hello world")));
}

// The fingerprint by its definition: the whole text cleaned and lower-cased, then filtered.
std::string fingerprint_by_definition(std::string_view quote) {
  // Works on code points and not bytes, so a Chinese character takes one of the 120 places and not
  // three.
  std::u32string kept;
  for (char32_t c : text::to_u32(text::lower(text::clean(quote)))) {
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || regions::is_cjk(c)) {
      kept += c;
      if (kept.size() == 120) break;
    }
  }
  // Text with nothing to keep gives an empty fingerprint and not the hash of empty text; otherwise
  // all such quotes would look like a real match and the title would never be tried.
  return kept.empty() ? "" : md5_prefix(text::to_utf8(kept), 12);
}

TEST(DedupeKey, FingerprintLowerCasesAsTheWholeTextWould) {
  // These quotes have letters whose lower case is unusual: the Kelvin sign turns into a plain k,
  // and a capital sigma depends on its neighbours. Others hold full-width letters, a zero-width
  // space or broken UTF-8. The broken ones are split into adjacent literals because a following a,
  // b, c or d would be read as part of the hex escape.
  const std::string quotes[] = {
      "İSTANBUL İi",
      "\u212A\u212Aelvin",
      "ΟΔΥΣΣΕΥΣ ΣΑΣ σ",
      "ǄUNGLA ǅ ǆ Straße",
      "ＦＵＬＬ ｗｉｄｔｈ１２",
      "对账 \u3000 发票\u200b工具",
      "broken \xE4\xB8"
      "a \xFF"
      "b",
      "\xF0\x9F\x98"
      "c \xC0\xAF"
      "d",
  };
  for (const std::string& quote : quotes) {
    EXPECT_EQ(dedupe_key(sig("", quote)), fingerprint_by_definition(quote)) << quote;
  }
  // Every character of the planes that have case mappings, between two letters.
  for (char32_t c = 0x80; c < 0x20000; ++c) {
    // Surrogates are not characters of their own and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string quote = "a" + text::to_utf8(c) + "b";
    // The loop covers nearly 129,000 characters, so it stops at the first mismatch and prints its
    // code in hex.
    ASSERT_EQ(dedupe_key(sig("", quote)), fingerprint_by_definition(quote))
        << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(DedupeKey, WithoutUrlFallsToFingerprintThenTitle) {
  EXPECT_EQ(dedupe_key(sig("", "No link here")), md5_prefix("nolinkhere", 12));
  // The quote leaves no fingerprint, so the title is used, cleaned and in lower case. Titles are
  // cut to 120 characters, and a record with no fields gives an empty key.
  EXPECT_EQ(dedupe_key(sig("", "🙂!!", "  Some  TITLE ")), "some title");
  EXPECT_EQ(dedupe_key(sig("", "", std::string(130, 'T'))), std::string(120, 't'));
  EXPECT_EQ(dedupe_key(Json::object()), "");
}

TEST(IsFeedUrl, MultiItemEndpointsOnly) {
  struct Case {
    std::string url;
    bool feed;
  };
  // The host and the path must both fit. A store address with the id directly after app is a feed
  // page, but one with the app's name in between is not, and neither is an api or rss path on a
  // foreign host.
  const Case cases[] = {
      {at("itunes", "/cn/rss/customerreviews/page=1/id=9/sortby=mostrecent/json"), true},
      {at("itunes", "/us/app/reviews"), true},
      {at("hn_api", "/api/v1/search?query=x"), true},
      {at("arctic_shift", "/api/posts/search?subreddit=SaaS"), true},
      {at("itunes", "/us/review?id=1232780281&type=Purple%20Software"), true},
      {at("appstore_web", "/cn/app/id1234"), true},
      {at("itunes", "/lookup?id=1"), false},
      {at("hn_site", "/item?id=1"), false},
      {at("appstore_web", "/cn/app/some-app/id1234"), false},
      {"https://example.com/api/rss", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_feed_url(c.url), c.feed) << c.url;
}

// Every review of an app without a link of its own gets the app's review or store page; keyed
// on the address alone, only the first review of each app would ever be stored.
TEST(DedupeKey, RegressionReviewPageFallbackKeepsEveryReview) {
  const std::string pages[] = {
      at("itunes", "/us/review?id=1232780281&type=Purple%20Software"),
      at("itunes", "/cn/review?id=930368978&type=Purple%20Software"),
      at("appstore_web", "/cn/app/id930368978"),
  };
  for (const std::string& page : pages) {
    // Different reviews on one page need different keys, while the same words with other case and
    // punctuation must still give one key.
    EXPECT_NE(dedupe_key(sig(page, "Sync loses my notes")), dedupe_key(sig(page, "Too slow")))
        << page;
    EXPECT_EQ(dedupe_key(sig(page, "Too slow!")), dedupe_key(sig(page, "too slow"))) << page;
  }
}

TEST(IsFeedUrl, FollowsTheConfiguredHosts) {
  // Built before the override, so it carries the built-in host: it must stop matching inside the
  // block and match again after it. A pattern made once and kept for good would fail one of these
  // checks.
  const std::string builtin_feed = at("hn_api", "/api/v1/search");
  {
    testing::EndpointsOverride local({{"itunes", "http://127.0.0.1:9101"},
                                      {"hn_api", "http://127.0.0.1:9102"},
                                      {"arctic_shift", "http://127.0.0.1:9103"},
                                      {"appstore_web", "http://127.0.0.1:9104"}});
    EXPECT_TRUE(is_feed_url("http://127.0.0.1:9101/us/rss/customerreviews/id=1/json"));
    EXPECT_TRUE(is_feed_url("http://127.0.0.1:9102/api/v1/search"));
    EXPECT_TRUE(is_feed_url("http://127.0.0.1:9103/api/posts/search"));
    EXPECT_TRUE(is_feed_url("http://127.0.0.1:9101/us/review?id=1&type=Purple%20Software"));
    EXPECT_TRUE(is_feed_url("http://127.0.0.1:9104/cn/app/id42"));
    EXPECT_FALSE(is_feed_url("http://127x0x0x1:9101/us/rss/x"));  // dots are literal
    // The port is part of the host, and no service is set to 9105.
    EXPECT_FALSE(is_feed_url("http://127.0.0.1:9105/api"));
    EXPECT_FALSE(is_feed_url(builtin_feed));
    EXPECT_EQ(dedupe_key(sig("http://127.0.0.1:9102/api/v1/search", "")),
              "http://127.0.0.1:9102/api/v1/search|");
  }
  EXPECT_TRUE(is_feed_url(builtin_feed));
}

// The pattern ignores case the Unicode way: the long s stands for an s, in the address or in a
// configured host, and an address in capitals is the same address.
TEST(IsFeedUrl, IgnoresCaseAsUnicodeDoes) {
  EXPECT_TRUE(is_feed_url("HTTPS://ITUNES.APPLE.COM/US/RSS/CUSTOMERREVIEWS/ID=1/JSON"));
  EXPECT_TRUE(is_feed_url("https://itune\u017F.apple.com/us/rss/customerreviews/id=1/json"));
  // The long s makes the host match, but a lookup path is still no feed.
  EXPECT_FALSE(is_feed_url("https://itune\u017F.apple.com/lookup?id=1"));
  {
    // Here the capitals are in the configured host and the address is in small letters, so case
    // must be ignored on both sides.
    testing::EndpointsOverride local({{"hn_api", "http://Feeds.Example:9102"}});
    EXPECT_TRUE(is_feed_url("http://feeds.example:9102/api/v1/search"));
    EXPECT_FALSE(is_feed_url("http://feeds.example:9102/item"));
  }
  {
    testing::EndpointsOverride local({{"hn_api", "http://feed\u017F.example:9102"}});
    EXPECT_TRUE(is_feed_url("http://feeds.example:9102/api/v1/search"));
    EXPECT_TRUE(is_feed_url("http://FEEDS.EXAMPLE:9102/API"));
    // A different letter in the same place must not match, which shows that the long s stands for
    // s and not for any character.
    EXPECT_FALSE(is_feed_url("http://feedz.example:9102/api"));
  }
}

TEST(SignalScore, AddsTablesAndBonuses) {
  const Json full = {{"money_level", "L3_paying"},
                     {"confidence", "high"},
                     {"frequency", "daily"},
                     {"ai_fit", "A"},
                     {"persona", "0123456789"},
                     {"quote", std::string(60, 'q')},
                     {"money_signal", "I pay $50 per month"}};
  EXPECT_EQ(signal_score(full), 83);

  // Missing fields count as none / medium / unknown / B.
  struct Case {
    Json sig;
    int expected;
  };
  // A missing or null field takes its default and gives 16 in all, but a value outside the tables
  // adds nothing, so four unknown words give 0. A persona earns 5 points from 8 characters on: the
  // Chinese one has exactly 8, "seven c" has 7. Lengths are counted in characters, so a quote of
  // 20 Chinese characters gets no bonus although it fills 60 bytes.
  const Case cases[] = {
      {Json::object(), 16},
      {{{"confidence", nullptr}}, 16},
      {{{"money_level", "paid"}, {"confidence", "sure"}, {"frequency", "often"}, {"ai_fit", "Z"}},
       0},
      {{{"persona", "自动采集"}}, 16},
      {{{"persona", "八个字的用户画像"}}, 21},
      {{{"persona", "seven c"}}, 16},
      {{{"quote", std::string(59, 'q')}}, 16},
      {{{"quote", "二十个汉字二十个汉字二十个汉字二十个汉字"}}, 16},  // 60 bytes, 20 characters
  };
  for (const Case& c : cases) EXPECT_EQ(signal_score(c.sig), c.expected) << c.sig.dump();
}

TEST(SignalScore, MoneySignalNamesAnAmount) {
  struct Case {
    std::string money_signal;
    bool amount;
  };
  // An amount is a currency sign followed by a number with at most one space between them, or a
  // number followed by a Chinese unit such as 元, 块 or 万. A sign without a number is not enough,
  // and 刀 and USD are not taken as units.
  const Case cases[] = {
      {"$50", true},       {"pay $ 50", true}, {"$  50", false},     {"¥ 9.9", true},
      {"€5", true},        {"50 美元", true},  {"每月 300元", true}, {"3 万", true},
      {"5块钱", true},     {"10美金", true},   {"100刀", false},     {"50 USD", false},
      {"price: $", false}, {"无", false},
  };
  for (const Case& c : cases) {
    // The other fields are missing, so the base is 16, and an amount adds 8.
    EXPECT_EQ(signal_score({{"money_signal", c.money_signal}}), c.amount ? 24 : 16)
        << c.money_signal;
  }
}

}  // namespace
}  // namespace fennix::normalize
