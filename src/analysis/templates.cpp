/*
 * Holds a fixed set of audience templates with their keywords and looks them up by id. get
 * resolves an id through BY_ID and falls back to the general template, and keywords builds on get,
 * so both accept unknown ids. Lookups refer to one constant table that lives for the whole
 * program, so the references returned by get stay valid.
 */
#include "analysis/templates.h"

#include <array>

#include "util/text.h"

namespace fennix::templates {
namespace {

constexpr std::array<std::string_view, 18> kEcommerce = {
    "order",  "inventory", "listing",  "supplier", "shipping", "refund",
    "review", "profit",    "ad spend", "sku",      "订单",     "库存",
    "发货",   "差评",      "运费",     "对账",     "选品",     "供应链"};

constexpr std::array<std::string_view, 14> kIndie = {
    "wish there was", "is there a tool", "manual", "boilerplate", "billing",
    "pricing",        "side project",    "indie",  "saas",        "独立开发",
    "副业",           "自动化",          "模板",   "订阅"};

constexpr std::array<std::string_view, 16> kCreator = {
    "content", "transcript", "editing", "publish", "newsletter", "repurpose", "creator", "audience",
    "公众号",  "选题",       "剪辑",    "文案",    "转录",       "私域",      "知识库",  "涨粉"};

constexpr std::array<std::string_view, 16> kLocal = {
    "booking", "no-show", "appointment", "review reply", "membership", "local business",
    "预约",    "到店",    "点评",        "美团",         "会员",       "门店",
    "社群",    "私域",    "排班",        "回访"};

constexpr std::array<std::string_view, 16> kService = {
    "client onboarding", "proposal", "invoice", "contract", "crm",  "retainer", "报价", "合同",
    "客户跟进",          "交付",     "投标",    "标书",     "外包", "外包管理", "SOP",  "排期"};

// The general template must stay first because get returns the front entry for an unmatched id.
// Its keyword list is empty, so keywords gives an empty vector for it.
constexpr std::array<Template, 6> kTemplates = {{
    {"general",
     "通用雷达",
     "不限行业：抓所有类型的用户抱怨与工具需求（默认）",
     {},
     "所有想找产品机会的人"},
    {"ecommerce", "电商 / 跨境版", "订单、库存、listing、广告、退货、供应链、对账、选品",
     kEcommerce, "亚马逊/Etsy/Shopify 卖家、跨境代运营"},
    {"indie", "独立开发者版", "SaaS、副业、MVP、定价、支付、增长、独立开发", kIndie,
     "独立开发者、AI 副业者、想做出海产品的人"},
    {"creator", "内容创作者版", "选题、脚本、剪辑、转录、发布、涨粉、私域、知识库", kCreator,
     "博主、公众号/小红书运营、知识付费创作者"},
    {"local", "本地商家版", "预约、到店、点评、会员、社群、外卖、门店管理", kLocal,
     "本地门店老板、同城服务商、店长"},
    {"service", "服务商 / 代运营版", "客户跟进、报价、合同、交付、投标、外包、SOP", kService,
     "设计/营销代理、咨询顾问、外包服务商、自由职业者"},
}};

// Stores pointers into kTemplates rather than copies; emplace would keep the first entry if two
// ids were equal.
std::map<std::string_view, const Template*> index_by_id() {
  std::map<std::string_view, const Template*> by_id;
  for (const Template& t : kTemplates) by_id.emplace(t.id, &t);
  return by_id;
}

}  // namespace

const std::span<const Template> TEMPLATES{kTemplates};
const std::map<std::string_view, const Template*> BY_ID = index_by_id();

// Surrounding whitespace is ignored but case matters: `indie` with spaces around it is found,
// while `Indie` yields the general template.
const Template& get(std::string_view template_id) {
  auto it = BY_ID.find(text::trim(template_id));
  return it == BY_ID.end() ? kTemplates.front() : *it->second;
}

std::vector<std::string> keywords(std::string_view template_id) {
  const auto& words = get(template_id).keywords;
  return {words.begin(), words.end()};
}

}  // namespace fennix::templates
