#include "api/service_routes.h"

#include <sys/utsname.h>

#include <deque>
#include <fstream>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "http/static_files.h"
#include "platform/platform.h"
#include "services/ai_pack.h"
#include "services/backup.h"
#include "services/source_health.h"
#include "services/updates.h"
#include "store/store.h"
#include "util/text.h"
#include "util/timefmt.h"
#include "version.h"

namespace fennix::api {
namespace fs = std::filesystem;
namespace {

constexpr size_t kLogTailLines = 40;

std::string platform_line() {
  std::string name = "Linux";
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    name = line.substr(12);
    if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
  }
  utsname u{};
  if (::uname(&u) == 0)
    name += std::string(" (") + u.sysname + " " + u.release + " " + u.machine + ")";
  return name;
}

std::string log_tail(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::deque<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::move(line));
    if (lines.size() > kLogTailLines) lines.pop_front();
  }
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return text::valid_utf8(out);
}

// The newest state of every dependency, without the history.
Json source_states(const services::SourceHealth& health) {
  const Json listing = health.listing();
  Json states = Json::array();
  for (const Json& row : listing["sources"]) {
    states.push_back({{"id", row["id"]},
                      {"name", row["name"]},
                      {"state", row["state"]},
                      {"detail", row["detail"]},
                      {"checked_at", row["checked_at"]},
                      {"last_ok_at", row["last_ok_at"]}});
  }
  return states;
}

}  // namespace

void route_backup(Handler& h) {
  try {
    backup::TemporaryFile zip = backup::manual_archive(*h.app().store, h.app().backup_folders());
    std::ifstream in(zip.path(), std::ios::binary);
    std::string name = "Fennix备份-" + timefmt::now("%Y%m%d-%H%M") + ".zip";
    h._send_stream(in, std::filesystem::file_size(zip.path()), "application/zip",
                   {{"Content-Disposition", http::attachment_disposition(name)}});
  } catch (const std::exception& e) {
    h._error(std::string("备份失败: ") + e.what(), 500);
  }
}

void route_export_pack(Handler& h) {
  try {
    Json out = ai_pack::export_ai_pack(*h.app().store, h.app().export_dir,
                                       json::boolean(h._body(), "only_new", true));
    out["ok"] = true;
    h._json(out);
  } catch (const std::exception& e) {
    h._error(std::string("导出失败: ") + e.what(), 500);
  }
}

void route_update_check(Handler& h) { h._json(updates::check(h.app().data_dir / "update")); }

void route_update_download(Handler& h) { h._json(updates::download(h.app().data_dir / "update")); }

void route_update_apply(Handler& h) {
  updates::Target target;
  target.executable = platform::executable_path();
  target.packaged = h.app().packaged;
  target.trusted_caller = h.method() == "POST" && h._client_is_local();
  try {
    Json out = updates::install(h.app().data_dir / "update", target);
    bool restart = json::boolean(out, "restart");
    out.erase("restart");
    h._json(out);
    if (restart && h.app().shutdown_later) h.app().shutdown_later();
  } catch (const std::exception& e) {
    h._error(e.what(), 500);
  }
}

void route_diagnostics(Handler& h) {
  // The system and where it keeps its files are the owner's to read, like the log.
  bool owner = h.app().site_mode ? h.is_owner() : h.lan_authorised();
  Json settings = h.app().store->get_settings();
  Json out = Json::object();
  out["ok"] = true;
  out["version"] = VERSION;
  out["platform"] = owner ? platform_line() : "";
  out["frozen"] = h.app().packaged;
  out["data_dir"] = owner ? h.app().data_dir.string() : "";
  out["settings"] = {{"theme", json::str(settings, "theme")},
                     {"brand_name", json::str(settings, "brand_name")}};
  out["log_tail"] = owner ? log_tail(h.app().data_dir / "app.log") : "";
  out["source_health"] = owner ? source_states(*h.app().health) : Json::array();
  h._json(out);
}

}  // namespace fennix::api
