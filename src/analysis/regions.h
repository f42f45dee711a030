// Regions: every Signal is either domestic ("cn", 国内) or international ("intl", 国外). The
// source decides where it is known to be one or the other; otherwise the language, then a
// Chinese platform label, mark a Signal as domestic. Pure functions over constant tables, safe to
// call from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace fennix::regions {

inline const std::map<std::string_view, std::string_view> REGIONS = {
    {"cn", "国内"},
    {"intl", "国外"},
};

inline const std::map<std::string_view, std::string_view> SOURCE_REGION = {
    {"hn", "intl"},   {"reddit", "intl"},       {"appstore", "intl"}, {"github", "intl"},
    {"rss", "intl"},  {"indiehackers", "intl"}, {"v2ex", "cn"},       {"appstore_cn", "cn"},
    {"rss_cn", "cn"}, {"juejin", "cn"},         {"bilibili", "cn"},   {"cnblogs", "cn"},
    {"epwk", "cn"},   {"rsshub_cn", "cn"},
};

// A CJK unified ideograph of the basic block, U+4E00–U+9FFF.
bool is_cjk(char32_t c);

// "cn" or "intl". The source id is matched trimmed and lower-cased.
std::string region_of(std::string_view source, std::string_view platform = "",
                      std::string_view lang = "");

// "国内" for "cn", "国外" for anything else.
std::string region_label(std::string_view region = "");

}  // namespace fennix::regions
