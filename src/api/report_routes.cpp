/*
 * Writes reports on request and answers with their download addresses. The full report goes to the
 * shared reports folder, while the focus report goes to the folder that output_folder picks for
 * the caller.
 */
#include "api/report_routes.h"

#include <filesystem>

#include "api/handler.h"
#include "api/output_folder.h"
#include "app/fennix_app.h"
#include "util/text.h"

namespace fennix::api {
namespace {

// The download address of a file in the reports folder.
std::string report_url(const std::filesystem::path& file) {
  return "/files/reports/" + text::url_encode(file.filename().string());
}

}  // namespace

void route_report(Handler& h) {
  const Json& body = h._body();
  // Only a JSON true switches this on; the text "true" or the number 1 counts as false.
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
    // A format without a path is left out of the answer, so `files` can be an empty object.
    if (path.empty()) continue;
    files[format] = {{"path", path},
                     {"name", std::filesystem::path(path).filename().string()},
                     {"url", report_url(path)}};
  }
  h._json({{"ok", true}, {"files", files}});
}

void route_report_focus(Handler& h) {
  try {
    // Inside the try block because it throws when a visitor has no identity or the folder cannot
    // be made.
    OutputFolder folder = output_folder(h, h.app().report_dir);
    Json written =
        h.app().make_focus_report(json::member(h._body(), "focus"), h.visitor_token(), folder.dir);
    h._json({{"ok", true},
             {"url", file_url(folder, json::str(written, "html"))},
             {"md", file_url(folder, json::str(written, "md"))}});
  } catch (const std::exception& e) {
    h._error(std::string("生成关注报告失败: ") + e.what(), 500);
  }
}

}  // namespace fennix::api
