/*
 * Has the app write its reports, then answers with a path, a file name and a download link for
 * each format that was produced.
 */
#include "server/report_routes.h"

#include <filesystem>

#include "server/fennix_app.h"
#include "server/handler.h"
#include "util/text.h"

namespace fennix::server {

void route_report(Handler& h) {
  const Json& body = h._body();
  // Only a JSON true counts; the string "true" or the number 1 leaves external false.
  bool external =
      body.contains("external") && body["external"].is_boolean() && body["external"].get<bool>();
  Json written;
  try {
    written = h.app().make_report(external);
  } catch (const std::exception& e) {
    h._error(std::string("生成报告失败: ") + e.what(), 500);
    return;
  }
  Json files = Json::object();
  for (const char* format : {"md", "html", "xlsx"}) {
    std::string path = json::str(written, format);
    // A format without a path is left out of the answer, so clients cannot count on all three.
    if (path.empty()) continue;
    std::string name = std::filesystem::path(path).filename().string();
    files[format] = {
        {"path", path}, {"name", name}, {"url", "/files/reports/" + text::url_encode(name)}};
  }
  h._json({{"ok", true}, {"files", files}});
}

}  // namespace fennix::server
