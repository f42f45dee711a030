#include "api/settings_routes.h"

#include "analysis/templates.h"
#include "api/first_screen_routes.h"
#include "api/handler.h"
#include "api/request_fields.h"
#include "app/fennix_app.h"
#include "store/store.h"
#include "util/secrets.h"
#include "util/text.h"

namespace fennix::api {
namespace {

Json template_record(const templates::Template& t) {
  Json keywords = Json::array();
  for (std::string_view word : t.keywords) keywords.push_back(word);
  return {{"id", t.id},
          {"name", t.name},
          {"desc", t.desc},
          {"keywords", std::move(keywords)},
          {"audience", t.audience}};
}

}  // namespace

void route_template_apply(Handler& h) {
  std::string id = text::trim(json::str(h._body(), "id", "general"));
  auto found = templates::BY_ID.find(id);
  if (found == templates::BY_ID.end()) {
    h._error("未知模板", 400);
    return;
  }
  // The template's keywords replace the user's own, which would otherwise win.
  h.app().store->set_settings({{"fennix_template", id}, {"scan_keywords", ""}});
  h._json({{"ok", true},
           {"template", template_record(*found->second)},
           {"settings", settings_for_caller(h.app().store->get_settings(), true)}});
}

void route_search_config(Handler& h) {
  Json config = h.app().store->get_search_config(h.visitor_token());
  std::string key = json::str(config, "api_key");
  h._json({{"ok", true},
           {"provider", json::str(config, "provider")},
           {"has_key", !key.empty()},
           {"key_masked", secrets::mask(key)}});
}

void route_search_config_save(Handler& h) {
  const Json& body = h._body();
  std::string provider = fields::trimmed(body, "provider", fields::kSearchProvider);
  std::string key = fields::trimmed(body, "api_key", fields::kSearchKey);
  if (!provider.empty() && key.empty()) {
    h._error("选择了搜索服务就必须填写 API Key（用你自己的 Key，我们只替你调用，不保存到服务器）",
             200);
    return;
  }
  try {
    h.app().store->save_search_config(h.visitor_token(), provider, key);
  } catch (const std::exception& e) {
    h._error(std::string("保存搜索设置失败: ") + e.what(), 500);
    return;
  }
  h._json({{"ok", true}, {"provider", provider}, {"has_key", !key.empty()}});
}

}  // namespace fennix::api
