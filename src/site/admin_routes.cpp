/*
 * Answers the administration page and its JSON and CSV requests from two sources: the Store for
 * leads, scans, chat intents and the audit trail, and the shared AccessManager for accounts and
 * visitors. The rows wrap their handlers in owner_only, except /admin, which checks the right
 * itself; the developer statistics do so too. Handlers that change leads write an audit entry
 * after the change, naming the actor and client address. The card routes and the administration
 * share one handler for marking leads seen.
 */
#include "site/admin_routes.h"

#include <algorithm>
#include <functional>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "site/account_routes.h"
#include "site/leads_csv.h"
#include "site/site_files.h"
#include "store/store.h"
#include "util/text.h"

namespace fennix::site {
namespace {

using api::Handler;
using api::owner_only;

constexpr int kUsersShown = 200;
constexpr int kLeadsShown = 200;
// The CSV downloads ask for more rows than the 200 of the on-screen lists.
constexpr int kLeadsExported = 500;

// Who the audit trail names for an administration action.
std::string actor(const Handler& h) { return h.holds_owner_key() ? "owner" : "dev"; }

// Checks the right itself because a refused browser should get a readable page, which still
// carries status 403.
void serve_admin(Handler& h) {
  if (h.is_owner()) return h._serve_site("admin.html");
  // A browser opened this address: it gets a page saying how to get in.
  if (auto page = read_site_text(h.app(), "owner-only.html"))
    return h._send(403, *page, "text/html; charset=utf-8");
  // Reached only when the owner-only page can't be read.
  h._error("需要站长权限：先用 /?owner=你的OWNER_KEY 打开一次（KEY 见启动日志）", 403);
}

void route_users(Handler& h) {
  Json users = access_manager(h.app())->users(kUsersShown);
  // Only the first 8 characters of a token key are sent, enough to tell rows apart: "0123456789ab"
  // becomes "01234567…".
  for (Json& user : users) user["token"] = text::cut(json::str(user, "token"), 8) + "…";
  h._json({{"ok", true}, {"users", std::move(users)}});
}

void route_leads(Handler& h) {
  Store& store = *h.app().store;
  h._json({{"ok", true},
           {"leads", store.landing_leads(kLeadsShown)},
           {"unread", store.unread_landing_leads()}});
}

void route_leads_csv(Handler& h) {
  h._send(200, leads_csv(h.app().store->landing_leads(kLeadsExported)), "text/csv; charset=utf-8",
          {{"Content-Disposition", "attachment; filename=tolvane-leads.csv"}});
}

// The card's leads; nothing is listed without a card.
void route_card_leads(Handler& h) {
  std::string opp_id = h.query("opp_id");
  if (opp_id.empty()) return h._error("缺少机会卡编号：请从机会卡上打开留资。", 400);
  Json leads = h.app().store->landing_leads(kLeadsShown, opp_id);
  // Counted from the rows just fetched, and before they are moved into the answer. Leads with seen
  // 0, 1 and 0 give 2.
  long long unread = std::count_if(leads.begin(), leads.end(), [](const Json& lead) {
    return json::integer(lead, "seen") == 0;
  });
  h._json({{"ok", true}, {"leads", std::move(leads)}, {"unread", unread}});
}

void route_card_leads_csv(Handler& h) {
  std::string opp_id = h.query("opp_id");
  if (opp_id.empty()) return h._error("缺少机会卡编号：请从机会卡上下载留资。", 400);
  h._send(200, leads_csv(h.app().store->landing_leads(kLeadsExported, opp_id)),
          "text/csv; charset=utf-8",
          {{"Content-Disposition", "attachment; filename=tolvane-card-leads.csv"}});
}

void route_intents(Handler& h) {
  Store& store = *h.app().store;
  h._json(
      {{"ok", true}, {"intents", store.chat_intents(100)}, {"stats", store.chat_intent_stats(30)}});
}

void route_summary(Handler& h) {
  std::shared_ptr<AccessManager> access = access_manager(h.app());
  Store& store = *h.app().store;
  // Fetched once here for its start time; the number of scans is a separate count from the store.
  Json latest = store.latest_scan();
  h._json({{"ok", true},
           {"summary",
            {{"visitors", access->visitor_count()},
             {"accounts", access->account_count()},
             {"scans", store.scan_count()},
             {"last_scan", json::str(latest, "started_at")}}},
           {"audit", store.audit_log(20)}});
}

void route_audit(Handler& h) { h._json({{"ok", true}, {"items", h.app().store->audit_log(100)}}); }

// A list marks the leads it names (an empty list marks none); no list marks every unseen lead.
void route_leads_seen(Handler& h) {
  const Json& ids = json::member(h._body(), "ids");
  // Optional, because an unset list and an empty one mean opposite things to the store: every
  // unseen lead, or none.
  std::optional<std::vector<std::string>> chosen;
  if (ids.is_array()) {
    // Set before the loop, so an array that is empty or has no usable entry stays an empty list
    // and doesn't turn into "mark everything".
    chosen.emplace();
    for (const Json& id : ids) {
      // Ids may come as strings or as non-negative integers, and both are passed on as text. From
      // [3, "7", -1, 2.5] the list becomes "3" and "7"; the other two are skipped.
      if (id.is_string()) chosen->push_back(id.get<std::string>());
      if (id.is_number_unsigned()) chosen->push_back(std::to_string(id.get<unsigned long long>()));
    }
  }
  int marked = h.app().store->mark_landing_leads_seen(chosen);
  h.app().store->audit(actor(h), "leads_seen", "", std::to_string(marked), h.client_address());
  h._json({{"ok", true}, {"marked", marked}});
}

void route_lead_delete(Handler& h) {
  std::string id = json::str(h._body(), "id");
  // Digits only, and at most 18 of them: the largest long long has 19 digits, so std::stoll below
  // can neither overflow nor meet a sign or a letter. "12a" and "-5" are refused with 400.
  if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
    return h._error("线索编号不对", 400);
  // Deleting the same lead twice answers 404 the second time, and only a deletion that removed a
  // row reaches the audit trail.
  if (h.app().store->delete_landing_lead(std::stoll(id)) == 0)
    return h._error("这条线索不存在或已删除", 404);
  h.app().store->audit(actor(h), "lead_delete", id, "", h.client_address());
  h._json({{"ok", true}});
}

}  // namespace

void route_dev_stats(Handler& h) {
  // The right is asked for in site mode only; on the desktop the statistics are open.
  if (h.app().site_mode && !h.is_owner()) return h._error("需要开发者权限", 403);
  Json stats = h.app().store->usage_statistics();
  stats["ok"] = true;
  h._json(stats);
}

std::vector<api::Route> card_lead_routes() {
  return {
      {"GET", "/api/landing/leads", false, owner_only(route_card_leads)},
      {"GET", "/api/landing/leads.csv", false, owner_only(route_card_leads_csv)},
      {"POST", "/api/landing/leads/seen", false, owner_only(route_leads_seen)},
  };
}

// A new row here needs owner_only around its handler, or a check of its own as serve_admin has;
// nothing else in this table restricts access.
std::vector<api::Route> admin_routes() {
  return {
      {"GET", "/admin", false, serve_admin},
      {"GET", "/api/admin/users", false, owner_only(route_users)},
      {"GET", "/api/admin/leads", false, owner_only(route_leads)},
      {"GET", "/api/admin/leads.csv", false, owner_only(route_leads_csv)},
      {"GET", "/api/admin/intents", false, owner_only(route_intents)},
      {"GET", "/api/admin/summary", false, owner_only(route_summary)},
      {"GET", "/api/admin/audit", false, owner_only(route_audit)},
      {"POST", "/api/admin/leads/seen", false, owner_only(route_leads_seen)},
      {"POST", "/api/admin/leads/delete", false, owner_only(route_lead_delete)},
  };
}

}  // namespace fennix::site
