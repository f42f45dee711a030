/*
 * Checks the two functions that feed reading rests on: one turns a feed body into entries or an
 * error, the other decides whether an entry's date passes a `since` day. The parser cases hand
 * over fixture files and inline bodies directly, so no fake service or clock takes part, and they
 * test read.ok() before they index the entries. The date cases run as a table in which only the
 * entry's date and the `since` day vary.
 */
#include "collect/feed.h"

#include <gtest/gtest.h>

#include "unit/collect/fake_services.h"

namespace fennix::collectors {
namespace {

constexpr testing::FixtureFolder kFixtures{"toolkit"};

TEST(ParseRssEntries, ReadsRssItemsWithFallbacksBetweenPlainAndAtomChildren) {
  const FeedRead read = _parse_rss_entries(kFixtures.text("rss2.xml"));
  ASSERT_TRUE(read.ok()) << read.error;
  ASSERT_EQ(read.entries.size(), 2u);

  const FeedEntry& first = read.entries[0];
  EXPECT_EQ(first.title, "Invoice helper");  // the plain title is blank, atom:title is taken
  EXPECT_EQ(first.link, "https://example.com/posts/1");
  EXPECT_EQ(first.desc, "I do every invoice manually");
  EXPECT_EQ(first.date, "Tue, 10 Sep 2024 08:00:00");  // cut to 25 characters

  const FeedEntry& second = read.entries[1];
  EXPECT_EQ(second.title, "No link text");
  EXPECT_EQ(second.link, "https://example.com/posts/2");
  EXPECT_EQ(second.desc, "");
  EXPECT_EQ(second.date, "");
}

TEST(ParseRssEntries, ReadsAtomEntriesByAlternateHref) {
  const FeedRead read = _parse_rss_entries(kFixtures.text("atom.xml"));
  ASSERT_TRUE(read.ok()) << read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  const FeedEntry& entry = read.entries[0];
  EXPECT_EQ(entry.title, "Tired of spreadsheets");
  EXPECT_EQ(entry.link, "https://example.com/t/7");
  EXPECT_EQ(entry.desc, "Is there a tool for this?");
  // An ISO time with its offset is exactly 25 characters (10 + 1 + 8 + 6), so the limit that cuts
  // the zone off an RSS date leaves this one whole.
  EXPECT_EQ(entry.date, "2024-09-10T08:00:00+08:00");
}

TEST(ParseRssEntries, DecodesByTheDocumentsOwnEncodingDeclaration) {
  const FeedRead read = _parse_rss_entries(kFixtures.text("gb2312.xml"));
  ASSERT_TRUE(read.ok()) << read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].title, "有没有好用的记账工具");
  EXPECT_EQ(read.entries[0].desc, "每天手动整理表格太麻烦");
}

// libxml2 2.9 raises encoding errors without the parser context, through the thread's generic
// handler, which printed them to standard error although the parser's errors are off: a
// 28-minute feed run wrote 306 MB of log. Nothing reaches standard error now, and the
// document's own error is still the message.
TEST(ParseRssEntries, EncodingErrorsStayOutOfStandardError) {
  // The first body holds bytes that are no GB2312 text. In the second, C3 opens a two-byte UTF-8
  // sequence that 28 cannot continue. The third names a charset nobody knows.
  const std::vector<std::string> bodies = {
      "<?xml version=\"1.0\" encoding=\"gb2312\"?><rss><channel><item><title>\xff\xfe\x80\x80"
      "</title></item></channel></rss>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss><channel><item><title>\xc3\x28\xff"
      "</title></item></channel></rss>",
      "<?xml version=\"1.0\" encoding=\"no-such-charset\"?><rss><channel></channel></rss>",
      "\xff\xfe<\x00r\x00s\x00s\x00>\x00\xd8\x00"};
  for (const std::string& body : bodies) {
    ::testing::internal::CaptureStderr();
    const FeedRead read = _parse_rss_entries(body);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << body;
    // Whether libxml2 recovers from a body is left open; only a refused one must carry the
    // parser's message.
    if (!read.ok()) {
      EXPECT_TRUE(read.error.starts_with("不是有效的 XML 文档")) << read.error;
    }
  }
}

// An XML parser knows no &nbsp; without a DTD that declares it, so a web page sent instead of a
// feed fails, as do an empty body and JSON, which have no root element.
TEST(ParseRssEntries, RefusesWhatIsNotWellFormedXml) {
  for (const std::string& body :
       {kFixtures.text("malformed.xml"), std::string(), std::string("<html><p>&nbsp;</p></html>"),
        std::string("{\"items\": []}")}) {
    const FeedRead read = _parse_rss_entries(body);
    EXPECT_FALSE(read.ok()) << body;
    EXPECT_TRUE(read.entries.empty());
  }
}

TEST(ParseRssEntries, NeverLoadsExternalEntities) {
  const std::string body =
      "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<rss><channel><item><title>a&x;b</title></item></channel></rss>";
  const FeedRead read = _parse_rss_entries(body);
  // The unresolved entity must not fail the document: the item is still read, merely without the
  // file's text, which on Linux would contain "root".
  ASSERT_TRUE(read.ok()) << read.error;
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].title.find("root"), std::string::npos);
}

TEST(KeepBySince, ComparesTheCalendarDateInTheEntrysOwnZone) {
  struct Case {
    std::string date;
    std::string since;
    bool kept;
  };
  // Readable dates older than `since` are dropped, and the same day is kept. The two-digit year 99
  // means 1999; read as 2099 it would pass. An empty `since` switches the test off, and a date
  // that cannot be read (empty, ISO or plain words) is kept however old it looks, as the 2020 row
  // shows.
  const Case cases[] = {
      {"Tue, 10 Sep 2024 08:00:00 +0800", "2024-09-11", false},
      {"Tue, 10 Sep 2024 08:00:00 +0800", "2024-09-10", true},
      // 23:30 at -0500 is already the 11th in UTC; the entry's own date counts.
      {"Tue, 10 Sep 2024 23:30:00 -0500", "2024-09-11", false},
      {"10 Sep 2024 08:00:00 GMT", "2024-09-01", true},
      {"Tue, 10 Sep 2024 08:00:00", "2024-09-11", false},  // zone cut off by the 25 limit
      {"Sun, 01 Jan 99 10:00:00 GMT", "2000-01-01", false},
      {"Tue, 10 Sep 2024 08:00:00 +0800", "", true},
      {"", "2024-09-11", true},
      {"2020-01-01T00:00:00Z", "2024-09-11", true},
      {"gestern", "2024-09-11", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_keep_by_since({"t", "d", "l", c.date}, c.since), c.kept)
        << c.date << " since " << c.since;
  }
}

}  // namespace
}  // namespace fennix::collectors
