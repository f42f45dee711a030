#include "api/shell_routes.h"

#include "api/handler.h"
#include "app/fennix_app.h"
#include "http/static_files.h"
#include "platform/platform.h"
#include "version.h"

namespace fennix::api {
namespace fs = std::filesystem;
namespace {

constexpr const char* kBadPath = "非法路径";

// A site visitor who is not the owner downloads only their own files; the owner's reports and
// packs, and every other visitor's files, are not theirs.
bool visitor_may_download(Handler& h, const fs::path& file) {
  std::string token = h.visitor_token("");
  return !token.empty() && http::is_below(h.app().visitor_dir(token), file);
}

// The answer never changes within a process: built once per mode, not once per ping.
const std::string& ping_answer(bool site_mode) {
  static const auto answer = [](bool site) {
    Json out = Json::object();
    out["ok"] = true;
    out["name"] = APP_NAME;
    out["version"] = VERSION;
    out["site"] = site;
    return json::dump(out);
  };
  static const std::string desktop = answer(false), site = answer(true);
  return site_mode ? site : desktop;
}

}  // namespace

void route_ping(Handler& h) {
  if (h.method() == "POST" && !h.app().site_mode) {
    h._error("Not Found", 404);
    return;
  }
  h._send(200, ping_answer(h.app().site_mode));
}

void route_shutdown(Handler& h) {
  h._json({{"ok", true}});
  if (h.app().shutdown_later) h.app().shutdown_later();
}

void route_open_folder(Handler& h) {
  const fs::path& folder =
      json::str(h._body(), "which") == "reports" ? h.app().report_dir : h.app().data_dir;
  std::string path = folder.string();
  if (!platform::has_display()) {
    h._json(
        {{"ok", true},
         {"path", path},
         {"message", "这台电脑没有可用的桌面，无法在这里打开文件夹；请到这个位置查看：" + path}});
    return;
  }
  if (!platform::open_folder(folder)) {
    h._error("打开文件夹失败: 无法启动系统的文件管理器（xdg-open）", 500);
    return;
  }
  h._json({{"ok", true}, {"path", path}});
}

void route_index(Handler& h) { h._serve_file(h.app().static_dir / "index.html"); }

void route_assistant_js(Handler& h) { h._serve_file(h.app().static_dir / "assistant.js"); }

void route_capture(Handler& h) { h._serve_file(h.app().static_dir / "capture.html"); }

void route_service_worker(Handler& h) {
  fs::path sw = h.app().static_dir / "sw.js";
  std::error_code ec;
  if (!fs::is_regular_file(sw, ec)) {
    h._error("资源不存在", 404);
    return;
  }
  h._serve_file(sw);
}

void route_static(Handler& h) {
  auto file = http::contained(h.app().static_dir, h.path().substr(std::string("/static/").size()));
  if (!file) {
    h._error(kBadPath, 403);
    return;
  }
  h._serve_file(*file);
}

void route_files(Handler& h) {
  auto file = http::contained(h.app().data_dir, h.path().substr(std::string("/files/").size()));
  if (!file) {
    h._error(kBadPath, 403);
    return;
  }
  if (h.app().site_mode && !h.is_owner() && !visitor_may_download(h, *file)) {
    h._error(kOwnerOnly, 403);
    return;
  }
  h._serve_file(*file, h.query("download") == "1" ? file->filename().string() : "");
}

}  // namespace fennix::api
