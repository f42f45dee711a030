// The pure rules under the accounts: two-step codes against the RFC 6238 vectors, the state
// rule of the login lock-out, and the spreadsheet guard of the leads file.
#include <gtest/gtest.h>

#include "site/leads_csv.h"
#include "util/csv.h"
#include "site/login_lock.h"
#include "site/passwords.h"
#include "site/totp.h"
#include "util/hash.h"

namespace fennix::site {
namespace {

// The RFC's SHA-1 key "12345678901234567890"; its 8-digit codes end in these 6 digits.
constexpr const char* kRfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// These tests call the account rules directly with fixed inputs, without a server or a store. Time
// is passed in as an argument, so the edges of a code step or a lock can be tested to the second.
// The lock rule keeps no state of its own: after_failure takes a counter and returns the next one,
// which the caller must carry into the following call.
TEST(Totp, MatchesTheRfcVectors) {
  struct Case {
    std::time_t time;
    const char* code;
  };
  for (Case c :
       {Case{59, "287082"}, Case{1111111109, "081804"}, Case{1111111111, "050471"},
        Case{1234567890, "005924"}, Case{2000000000, "279037"}, Case{20000000000, "353130"}})
    EXPECT_EQ(totp::code(kRfcSecret, c.time), c.code) << c.time;
  EXPECT_EQ(totp::code(" gezdgnbvgy3tqojqgezdgnbvgy3tqojq ", 59), "287082");
  EXPECT_EQ(totp::code("not base32 !", 59), "");
}

TEST(Totp, AcceptsOneStepEitherSideAndReadsTypedSpaces) {
  std::time_t now = 1111111111;  // step 37037037
  EXPECT_EQ(totp::matching_step(kRfcSecret, "050 471", now), 37037037);
  // The answer is the step that matched, not the current one: 30 seconds earlier gives 37037036.
  // Codes from two steps away, 60 seconds either side, are refused below.
  EXPECT_EQ(totp::matching_step(kRfcSecret, totp::code(kRfcSecret, now - 30), now), 37037036);
  EXPECT_EQ(totp::matching_step(kRfcSecret, totp::code(kRfcSecret, now + 30), now), 37037038);
  EXPECT_FALSE(totp::matching_step(kRfcSecret, totp::code(kRfcSecret, now - 60), now));
  EXPECT_FALSE(totp::matching_step(kRfcSecret, totp::code(kRfcSecret, now + 60), now));
  EXPECT_FALSE(totp::matching_step(kRfcSecret, "", now));
  EXPECT_FALSE(totp::matching_step("", "050471", now));

  std::string secret = totp::new_secret();
  // 20 random bytes are 160 bits, and base32 carries 5 bits a character, so the secret is 160 / 5
  // = 32 characters long with no padding.
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_EQ(hash::base32_decode(secret)->size(), 20u);
  // The account name is percent-encoded byte by byte as UTF-8: 张 becomes %E5%BC%A0 and the space
  // %20, while the underscore stays as it is.
  EXPECT_EQ(totp::otpauth_address("张三_01 a", "ABC"),
            "otpauth://totp/Tolvane:%E5%BC%A0%E4%B8%89_01%20a?secret=ABC&issuer=Tolvane&digits=6&"
            "period=30");
}

TEST(LoginLock, FiveFailuresLockForTenMinutesThenCountingStartsAgain) {
  std::time_t t = 1000000;
  lock::Counter c;
  // The loop stops one short of the limit: those failures raise the count but must not lock.
  for (int i = 1; i < lock::kPairLimit; ++i) {
    lock::AfterFailure next = lock::after_failure(c, t, lock::kPairLimit);
    EXPECT_FALSE(next.locked);
    EXPECT_EQ(next.counter.attempts, i);
    c = next.counter;
  }
  lock::AfterFailure fifth = lock::after_failure(c, t, lock::kPairLimit);
  EXPECT_TRUE(fifth.locked);
  // The failure that locks also sets the count back to 0, so a user gets a full set of attempts
  // once the lock ends.
  EXPECT_EQ(fifth.counter.attempts, 0);
  EXPECT_EQ(lock::minutes_left(fifth.counter, t), 10);
  // Minutes are rounded up: 600 - 59 = 541 seconds still shows 10, 540 shows 9, and the last
  // second shows 1. Zero therefore means the lock is over.
  EXPECT_EQ(lock::minutes_left(fifth.counter, t + 59), 10);
  EXPECT_EQ(lock::minutes_left(fifth.counter, t + 60), 9);
  EXPECT_EQ(lock::minutes_left(fifth.counter, t + 599), 1);
  EXPECT_EQ(lock::minutes_left(fifth.counter, t + 600), 0);
  // The first failure after the lock counts as 1 and clears locked_until, so the expired lock
  // leaves no trace.
  lock::AfterFailure after = lock::after_failure(fifth.counter, t + 600, lock::kPairLimit);
  EXPECT_FALSE(after.locked);
  EXPECT_EQ(after.counter.attempts, 1);
  EXPECT_EQ(after.counter.locked_until, 0);
}

TEST(LoginLock, TheNameCountForgetsFailuresAnHourApart) {
  std::time_t t = 1000000;
  lock::Counter c = lock::after_failure({}, t, lock::kNameLimit, lock::kNameMemorySeconds).counter;
  // A gap of exactly 3600 seconds is still remembered, so the count reaches 2.
  c = lock::after_failure(c, t + 3600, lock::kNameLimit, lock::kNameMemorySeconds).counter;
  EXPECT_EQ(c.attempts, 2);
  // The gap is measured from the latest failure: 7201 - 3600 = 3601 seconds, one too many, so
  // counting restarts at 1.
  c = lock::after_failure(c, t + 7201, lock::kNameLimit, lock::kNameMemorySeconds).counter;
  EXPECT_EQ(c.attempts, 1);
  // Without a memory (the pair's count) failures count however far apart.
  c = lock::after_failure(c, t + 90000, lock::kPairLimit).counter;
  EXPECT_EQ(c.attempts, 2);
}

TEST(LoginLock, KeysAreLowerCasedCutAndTheNameKeyIsNoAddress) {
  EXPECT_EQ(lock::pair_key(" Alice ", "10.0.0.1"), "alice|10.0.0.1");
  // The name's own count has "*" where a pair has an address, so the two kinds of key cannot
  // collide for a real address.
  EXPECT_EQ(lock::name_key("Alice"), "alice|*");
  // Long input is cut to 200 characters, which bounds the key whatever address is passed in.
  EXPECT_EQ(lock::pair_key("a", std::string(300, '1')).size(), 200u);
}

TEST(Passwords, HashIsSaltedPbkdf2AndMalformedHashesNeverMatch) {
  std::string a = passwords::hash("correct horse");
  EXPECT_TRUE(a.starts_with("pbkdf2_sha256$200000$"));
  // A fresh salt makes two hashes of one password differ, so stored hashes must be checked with
  // matches, never by comparing strings.
  EXPECT_NE(a, passwords::hash("correct horse"));
  EXPECT_TRUE(passwords::matches(a, "correct horse"));
  EXPECT_FALSE(passwords::matches(a, "correct horsE"));
  // These have, in turn, no content, a salt that is not hex, another scheme, an iteration count
  // that is not a number, and a missing field. Each must give false instead of throwing.
  for (const char* bad : {"", "pbkdf2_sha256$200000$zz$00", "md5$1$00$00", "pbkdf2_sha256$x$00$00",
                          "pbkdf2_sha256$200000$00"})
    EXPECT_FALSE(passwords::matches(bad, "")) << bad;

  std::string code = passwords::new_recovery_code();
  ASSERT_EQ(code.size(), 9u);
  EXPECT_EQ(code[4], '-');
  EXPECT_EQ(code.find_first_not_of("23456789ABCDEFGHJKLMNPQRSTUVWXYZ-"), std::string::npos);
  // The name is lower-cased and the code trimmed and upper-cased before hashing, so typing
  // differences do not matter. With the name in the hash, one code gives different hashes for
  // different users.
  EXPECT_EQ(passwords::recovery_hash("Bob", " abcd-efgh "), hash::sha256_hex("bob|ABCD-EFGH"));
}

TEST(LeadsCsv, GuardsFormulasQuotesWhenNeededAndStartsWithTheMark) {
  struct Case {
    const char* value;
    const char* cell;
  };
  // The apostrophe goes in before the quoting: "=a,b" first becomes '=a,b and is then wrapped
  // because of its comma. Done the other way round, the apostrophe would land outside the quotes.
  for (Case c : {Case{"plain", "plain"}, Case{"=1+1", "'=1+1"}, Case{"+86 138", "'+86 138"},
                 Case{"-2", "'-2"}, Case{"@SUM(A1)", "'@SUM(A1)"}, Case{"a,b", "\"a,b\""},
                 Case{"say \"hi\"", "\"say \"\"hi\"\"\""}, Case{"=a,b", "\"'=a,b\""},
                 Case{"两行\n文字", "\"两行\n文字\""}, Case{"", ""}})
    EXPECT_EQ(csv::cell(c.value), c.cell) << c.value;

  // The raw string needs its J delimiter because the HYPERLINK value contains a closing bracket
  // followed by a quote, which would end a plain raw string early.
  Json leads = Json::parse(R"J([{"id": 3, "created_at": "2024-09-15 12:00:00", "opp_name": "对账",
      "contact": "wx:a,b", "need": "=HYPERLINK(\"x\")", "vote": "want", "ip": "10.0.0.1"
}])J");
  // The file opens with the UTF-8 byte order mark, and its rows end in CRLF. The need cell gets
  // both treatments: an apostrophe against the formula, then doubled quotes inside a quoted cell.
  EXPECT_EQ(leads_csv(leads),
            "\xEF\xBB\xBFid,created_at,opp_name,contact,need,vote,ip\r\n"
            "3,2024-09-15 12:00:00,对账,\"wx:a,b\",\"'=HYPERLINK(\"\"x\"\")\",want,10.0.0.1\r\n");
}

}  // namespace
}  // namespace fennix::site
