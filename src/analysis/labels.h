// The Chinese words a user reads for the codes the records carry: money levels, markets and
// regions, sources, scan modes, confidence, verdicts. Every screen, report and site page shows
// these words; the codes stay in JSON fields and in the workbook's id columns. Constant tables,
// safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/json.h"

namespace fennix::labels {

using Table = std::map<std::string_view, std::string_view>;

inline const Table MONEY = {
    {"L3_paying", "已付费"}, {"L2_explicit_wtp", "愿意付费"}, {"L1_time_cost", "耗时成本"},
    {"L0_rant", "仅吐槽"},   {"none", "无付费线索"},
};

// A card's target market and a signal's region.
inline const Table MARKET = {
    {"china", "国内"}, {"global", "海外"}, {"both", "国内外"}, {"cn", "国内"}, {"intl", "国外"},
};

inline const Table SOURCE = {
    {"hn", "Hacker News"},
    {"reddit", "Reddit"},
    {"appstore", "App Store 评论"},
    {"appstore_cn", "App Store 评论（国内）"},
    {"github", "GitHub Issues"},
    {"rss", "RSS 媒体源（国外）"},
    {"indiehackers", "Indie Hackers"},
    {"bilibili", "B站"},
    {"juejin", "掘金"},
    {"v2ex", "V2EX"},
    {"rss_cn", "RSS 媒体源（国内）"},
    {"weibo", "微博热搜"},
    {"douyin", "抖音热榜"},
    {"xiaohongshu", "小红书"},
    {"rsshub_cn", "国内扩展源"},
    {"cnblogs", "博客园"},
    {"epwk", "一品威客"},
    {"websearch", "联网搜索"},
    {"capture", "手动收录"},
};

inline const Table SCAN_MODE = {{"auto", "自主扫描"}, {"keyword", "关键词扫描"}};

inline const Table CONFIDENCE = {{"high", "高"}, {"medium", "中"}, {"low", "低"}};

// A card's evidence strength.
inline const Table EVIDENCE = {{"strong", "强"}, {"medium", "中"}, {"weak", "弱"}};

// Where a need stands between the two markets: loud and paid for on one side only, heard on
// both, or too seldom to say.
inline const Table GAP = {{"intl_only", "国外已验证、国内空白"},
                          {"cn_only", "国内已验证、国外空白"},
                          {"both", "两边都有"},
                          {"thin", "样本太少"}};

// The word for `code` in `table`; `fallback` for a code the table does not know, so that no code
// reaches the reader.
std::string of(const Table& table, std::string_view code, std::string_view fallback);

std::string money(std::string_view code);       // an unknown or empty level: 无付费线索
std::string market(std::string_view code);      // unknown: 未标注
std::string source(std::string_view code);      // unknown: 其他来源
std::string scan_mode(std::string_view code);   // unknown: 自主扫描
std::string confidence(std::string_view code);  // unknown: 未标注
std::string gap(std::string_view code);         // unknown: 样本太少

// Every table by name (money, market, source, scan_mode, confidence, evidence, gap, verdict,
// grade),
// for the interface.
Json all();

}  // namespace fennix::labels
