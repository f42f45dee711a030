// Searching the signal library: generated Chinese and English signals of realistic lengths (one
// in twenty a repost of an earlier one; words drawn Zipf-like from some 4 000 per language, the
// domain's words that the queries use among the 30th to 110th most common), the full-text index
// built over them at start, then Store::search_signals for a one-word query, a three-word query, a
// word with filters and a word sorted by date, each over many words: median and p95 beside a raw
// FTS5 query of the same index through the SQLite C API (the same MATCH, best 50 by rank), measured
// in the same run. Also: the index's build time and size on disk beside the indexed text's size,
// and adding 10 000 signals with add_signals (index kept current) beside the same rows stored as
// add_signals stored them before the index (the plain insert of each row).
// Usage: search_bench [count] [folder]   (default: 1000000, a temporary folder)
// Given a folder, the generated library is kept there and used again by the next run with the
// same count, so that only the first run pays for storing and indexing it.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "store/connection.h"
#include "store/signal_query.h"
#include "store/signal_row.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "util/json.h"
#include "util/text.h"

namespace {

using fennix::Json;
namespace fs = std::filesystem;

template <typename F>
double ms(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Words of the complaints users collect; earlier ones come up more often (Zipf-like).
const std::vector<std::string> kZh = {
    "客户",   "发票",   "对账",   "退款", "物流", "卖家",   "跨境",   "客服",   "工具", "自动",
    "手工",   "每天",   "每月",   "财务", "表格", "订单",   "售后",   "平台",   "报价", "排班",
    "门店",   "会员",   "库存",   "采购", "合同", "审批",   "报销",   "工资",   "社保", "考勤",
    "直播",   "选品",   "广告",   "投放", "转化", "复购",   "私域",   "社群",   "文案", "剪辑",
    "字幕",   "翻译",   "货代",   "清关", "关税", "汇率",   "收款",   "提现",   "开票", "税号",
    "加班",   "崩溃",   "太慢",   "太贵", "难用", "付费",   "愿意",   "花钱",   "外包", "插件",
    "小程序", "公众号", "小红书", "抖店", "淘宝", "拼多多", "亚马逊", "独立站", "数据", "报表",
    "导出",   "同步",   "备份",   "提醒", "通知", "预约",   "排队",   "打印",   "快递", "面单"};
const std::vector<std::string> kEn = {
    "invoice",    "client",       "payment",     "manual",     "spreadsheet", "tool",
    "automate",   "hours",        "every",       "month",      "week",        "pay",
    "would",      "subscription", "export",      "report",     "dashboard",   "sync",
    "backup",     "reminder",     "schedule",    "booking",    "inventory",   "shipping",
    "refund",     "support",      "ticket",      "email",      "crm",         "pipeline",
    "lead",       "customer",     "pricing",     "expensive",  "slow",        "broken",
    "workflow",   "approval",     "expense",     "payroll",    "timesheet",   "contract",
    "signature",  "template",     "integration", "api",        "webhook",     "notion",
    "slack",      "shopify",      "stripe",      "quickbooks", "accountant",  "bookkeeping",
    "freelancer", "agency",       "team",        "small",      "business",    "startup"};
const char* kFillZh[] = {"的", "了", "都", "要", "还", "就", "我们", "一个", "没有", "真的"};
const char* kFillEn[] = {"the", "a", "to", "and", "for", "is", "it", "my", "our", "with"};
const char* kSources[] = {"hn",       "reddit",   "v2ex",  "juejin",
                          "appstore", "bilibili", "weibo", "github"};
const char* kMoney[] = {"L3_paying", "L2_explicit_wtp", "L1_time_cost", "L0_rant", "none"};

// Everyday words around the domain's: a few more common than any of them, thousands rarer, so
// that a domain word is found in a few percent of the signals, as in a real library.
const char kZhPool[] =
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子"
    "说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机"
    "当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心"
    "反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程"
    "展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期"
    "根论运农指几九区强放决西被干做必战先回则任取据处队南给色光门即保治北造百规热领七海口东导器压志"
    "世金增争济阶油思术极交受联什认六共权收证改清己美再采转更单风切打白教速花带安场身车例真务具万每"
    "目至达走积示议声报斗完类八离华名确才科张信马节话米整空元况今集温传土许步群广石记需段研界拉林律"
    "叫且究观越织装影算低持音众书布复容儿须际商非验连断深难近矿千周委素技备半办青省列习响约支般史感"
    "劳便团往酸历市克何除消构府称太准精值号率族维划选标写存候毛亲快效斯院查江型眼王按格养易置派层片"
    "始却专状育厂京识适属圆包火住调满县局照参红细引听该铁价严";

std::vector<std::string> zh_vocabulary() {
  std::vector<std::u32string> pool;
  for (const char32_t c : fennix::text::to_u32(kZhPool)) pool.push_back(std::u32string(1, c));
  std::vector<std::string> generated;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 4030; ++i)
    generated.push_back(
        fennix::text::to_utf8(pool[rng() % pool.size()] + pool[rng() % pool.size()]));
  std::vector<std::string> out(generated.begin(), generated.begin() + 30);
  out.insert(out.end(), kZh.begin(), kZh.end());
  out.insert(out.end(), generated.begin() + 30, generated.end());
  return out;
}

std::vector<std::string> en_vocabulary() {
  std::vector<std::string> generated;
  std::mt19937_64 rng(11);
  for (int i = 0; i < 4030; ++i) {
    std::string w;
    for (int n = 4 + rng() % 6; n > 0; --n) w += static_cast<char>('a' + rng() % 26);
    generated.push_back(w);
  }
  std::vector<std::string> out(generated.begin(), generated.begin() + 30);
  out.insert(out.end(), kEn.begin(), kEn.end());
  out.insert(out.end(), generated.begin() + 30, generated.end());
  return out;
}

class Generator {
 public:
  std::string words(bool zh, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (!zh && i) out += ' ';
      if (coin(3)) {
        out += zh ? kFillZh[rng_() % 10] : kFillEn[rng_() % 10];
      } else {
        const auto& vocab = zh ? zh_ : en_;
        out += vocab[zipf(vocab.size())];
      }
      if (zh && coin(9)) out += "，";
    }
    return out + (zh ? "。" : ".");
  }
  Json signal(int i) {
    const bool zh = i % 2 == 0;
    const std::string n = std::to_string(i);
    std::string quote = words(zh, zh ? 20 + rng_() % 50 : 12 + rng_() % 40);
    return {{"id", "sig-" + n},
            {"source", kSources[rng_() % 8]},
            {"platform", zh ? "V2EX · 创意" : "Hacker News"},
            {"url", "https://example.com/post/" + n},
            {"date", "2026-" + two(1 + rng_() % 12) + "-" + two(1 + rng_() % 28)},
            {"lang", zh ? "zh" : "en"},
            {"title", words(zh, zh ? 6 + rng_() % 8 : 5 + rng_() % 8)},
            {"quote", quote},
            {"persona", zh ? "小微企业老板" : "small business owner"},
            {"pain", quote.substr(0, std::min<size_t>(quote.size(), 180))},
            {"pain_zh", zh ? quote.substr(0, std::min<size_t>(quote.size(), 180)) : ""},
            {"money_signal", coin(2) ? "无" : words(zh, 4)},
            {"money_level", kMoney[rng_() % 5]},
            {"confidence", "medium"},
            {"status", "new"},
            {"signal_score", static_cast<int>(rng_() % 100)}};
  }
  bool coin(unsigned one_in) { return rng_() % one_in == 0; }
  size_t zipf(size_t n) {
    std::uniform_real_distribution<double> u(0, 1);
    return std::min(n - 1, static_cast<size_t>(n * std::pow(u(rng_), 2.2)));
  }
  std::mt19937_64 rng_{42};

 private:
  const std::vector<std::string> zh_ = zh_vocabulary(), en_ = en_vocabulary();
  static std::string two(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }
};

// What add_signals did before the index: the plain insert-or-ignore of each row.
void plain_insert(fennix::sqlite::Database& db, const Json& batch) {
  fennix::sqlite::Statement insert = db.prepare(
      "INSERT OR IGNORE INTO signals (id, dedupe_key, source, platform, lang, date, money_level,"
      " confidence, signal_score, cluster, status, data, created_at, scan_id)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)");
  fennix::store::SignalRow row;
  const std::string created = "2026-03-17 12:00:00";
  for (const Json& sig : batch) {
    insert.reset();
    if (!row.read(sig)) continue;
    row.bind(insert);
    insert.bind_in_place(13, created);
    insert.run();
  }
}

long long file_bytes(fennix::sqlite::Database& db) {
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return db.scalar("PRAGMA page_count") * db.scalar("PRAGMA page_size");
}

struct Timing {
  std::vector<double> route, raw;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

double raw_fts(sqlite3* db, const std::string& match) {
  return ms([&] {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT rowid FROM signals_fts WHERE signals_fts MATCH ?"
                       " ORDER BY rank LIMIT 50",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
  });
}

void report(const char* name, const Timing& t, long long total) {
  std::printf(
      "%-22s median %7.2f ms  p95 %7.2f ms   raw FTS5 median %7.2f ms  p95 %7.2f ms   ratio "
      "(median) %.2f   avg matches %lld\n",
      name, percentile(t.route, 0.5), percentile(t.route, 0.95), percentile(t.raw, 0.5),
      percentile(t.raw, 0.95), percentile(t.route, 0.5) / percentile(t.raw, 0.5), total);
}

// The generated library, stored once per folder: true when it was there already.
bool generate(Generator& gen, int count, const std::string& path, long long& text_bytes) {
  const bool kept = fs::exists(path);
  if (kept) {
    fennix::sqlite::Database db(path);
    if (db.scalar("SELECT COUNT(*) FROM signals") != count) {
      std::fprintf(stderr, "%s holds another library; remove it first\n", path.c_str());
      std::exit(1);
    }
  }
  std::optional<fennix::Store> store;
  std::optional<fennix::sqlite::Database> db;
  if (!kept) {
    store.emplace(path);
    db.emplace(fennix::store::connect(*store));
  }
  constexpr int kBatch = 20000;
  for (int from = 0; from < count; from += kBatch) {
    Json batch = Json::array();
    for (int i = from; i < std::min(count, from + kBatch); ++i) {
      Json sig = i % 20 == 19 ? gen.signal(i - 7) : gen.signal(i);
      if (i % 20 == 19) {  // a repost: the same words from another place
        sig["id"] = "sig-repost-" + std::to_string(i);
        sig["url"] = "https://example.org/repost/" + std::to_string(i);
        sig["source"] = "weibo";
      }
      for (const char* f :
           {"title", "quote", "pain", "pain_zh", "persona", "money_signal", "platform"})
        text_bytes += static_cast<long long>(fennix::json::str(sig, f).size());
      batch.push_back(std::move(sig));
    }
    if (kept) continue;
    fennix::sqlite::Transaction tx(*db);
    plain_insert(*db, batch);
    tx.commit();
  }
  if (!kept) db->exec("UPDATE search_index_state SET built = 0");
  return kept;
}

void run(int count, const fs::path& dir) {
  const std::string path = (dir / "big" / "fennix.db").string();
  Generator gen;
  long long text_bytes = 0;
  const bool kept = generate(gen, count, path, text_bytes);
  long long before = 0;
  {
    fennix::sqlite::Database db(path);
    before = file_bytes(db);
  }
  std::unique_ptr<fennix::Store> store;
  const double build = ms([&] { store = std::make_unique<fennix::Store>(path); });
  long long after = 0;
  {
    fennix::sqlite::Database db = fennix::store::connect(*store);
    after = file_bytes(db);
  }
  if (kept) {
    std::printf("%d signals kept from an earlier run (opened in %.1f s); database %.0f MiB\n",
                count, build / 1000, after / 1048576.0);
  } else {
    std::printf(
        "%d signals: index built in %.1f s; database %.0f MiB before, %.0f MiB after: index "
        "%.0f MiB beside %.0f MiB of indexed text\n",
        count, build / 1000, before / 1048576.0, after / 1048576.0, (after - before) / 1048576.0,
        text_bytes / 1048576.0);
  }

  sqlite3* raw = nullptr;
  sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  struct Kind {
    const char* name;
    std::vector<std::string> queries;
    void (*shape)(fennix::SignalSearch&);
  };
  std::vector<std::string> one, three;
  for (size_t i = 4; i < 44; ++i) one.push_back(i % 2 ? kZh[i] : kEn[i]);
  for (size_t i = 0; i < 40; ++i)
    three.push_back(i % 2 ? kZh[i % 20] + " " + kZh[(i + 5) % 30] + " " + kZh[(i + 11) % 40]
                          : kEn[i % 20] + " " + kEn[(i + 5) % 30] + " " + kEn[(i + 11) % 40]);
  const Kind kinds[] = {
      {"one word", one, [](fennix::SignalSearch&) {}},
      {"three words", three, [](fennix::SignalSearch&) {}},
      {"one word + filters", one,
       [](fennix::SignalSearch& s) {
         s.source = "v2ex";
         s.money_levels = {"L3_paying", "L2_explicit_wtp"};
         s.from = "2026-03-01";
       }},
      {"one word, by date", one,
       [](fennix::SignalSearch& s) { s.sort = fennix::SignalSearch::Sort::date; }},
  };
  for (const Kind& kind : kinds) {
    Timing t;
    long long matches = 0;
    for (int round = 0; round < 3; ++round) {
      for (const std::string& q : kind.queries) {
        fennix::SignalSearch s;
        s.query = *fennix::signal_query::parse(q).query;
        kind.shape(s);
        t.route.push_back(ms([&] { matches += store->search_signals(s).total; }));
        t.raw.push_back(raw_fts(raw, fennix::signal_query::to_fts5(s.query)));
      }
    }
    report(kind.name, t, matches / static_cast<long long>(t.route.size()));
  }
  sqlite3_close(raw);

  // 10 000 signals added to a fresh library, with the index and as before it.
  Json batch = Json::array();
  for (int i = 0; i < 10000; ++i) batch.push_back(gen.signal(count + i));
  for (const char* d : {"with", "without"}) fs::remove_all(dir / d);
  fennix::Store with(dir / "with" / "fennix.db"), without(dir / "without" / "fennix.db");
  const double indexed = ms([&] { with.add_signals(batch); });
  const double plain = ms([&] {
    fennix::sqlite::Database db = fennix::store::connect(without);
    fennix::sqlite::Transaction tx(db);
    plain_insert(db, batch);
    tx.commit();
  });
  std::printf("add 10000 signals: add_signals %.0f ms, without the index %.0f ms, ratio %.2f\n",
              indexed, plain, indexed / plain);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const bool keep = argc > 2;
  std::string tmpl = (fs::temp_directory_path() / "search-bench-XXXXXX").string();
  if (!keep && !mkdtemp(tmpl.data())) return 1;
  const fs::path dir = keep ? fs::path(argv[2]) : fs::path(tmpl);
  fs::create_directories(dir / "big");
  setenv("FENNIX_KEY_FILE", (dir / "secret.key").c_str(), 1);
  run(count, dir);
  if (!keep) fs::remove_all(dir);
  return 0;
}
