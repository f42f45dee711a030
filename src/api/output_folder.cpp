/*
 * Picks the caller's folder, creates it and derives its download address from its place under the
 * data directory, so the folder must lie inside app.data_dir.
 */
#include "api/output_folder.h"

#include <stdexcept>

#include "api/handler.h"
#include "app/fennix_app.h"
#include "util/text.h"

namespace fennix::api {
namespace fs = std::filesystem;

OutputFolder output_folder(Handler& h, const fs::path& owners) {
  FennixApp& app = h.app();
  fs::path dir = owners;
  if (app.site_mode && !h.is_owner()) {
    std::string token = h.visitor_token("");
    if (token.empty()) throw std::runtime_error("没有访客身份");
    dir = app.visitor_dir(token);
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("无法创建文件夹 " + dir.string() + "：" + ec.message());
  std::string url = "/files/";
  // Parts are encoded one by one to keep the slashes between them: data_dir/reports becomes
  // "/files/reports/".
  for (const fs::path& part : dir.lexically_relative(app.data_dir))
    url += text::url_encode(part.string()) + "/";
  return {dir, url};
}

std::string file_url(const OutputFolder& folder, const fs::path& file) {
  return folder.url + text::url_encode(file.filename().string());
}

}  // namespace fennix::api
