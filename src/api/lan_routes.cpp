/*
 * Answers with the LAN state and with QR codes, either of the phone address or of text from the
 * query. route_lan filters its answer through lan_for_caller, while route_lan_enable and
 * route_lan_qr send the access details as they are and so depend on the owner_only wrapper in the
 * route table.
 */
#include "api/lan_routes.h"

#include <string>
#include <string_view>

#include "api/handler.h"
#include "api/qr_code.h"
#include "app/fennix_app.h"
#include "util/text.h"

namespace fennix::api {
namespace {

constexpr size_t kQrDataMax = 1500;
constexpr const char* kPngType = "image/png";
constexpr const char* kNoEncoderSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"180\" "
    "viewBox=\"0 0 320 180\"><rect width=\"320\" height=\"180\" fill=\"#f5f7fa\"/>"
    "<text x=\"16\" y=\"90\" font-size=\"13\" fill=\"#334155\">"
    "二维码组件未安装，请复制链接到手机打开</text></svg>";

// Only a path of this server may follow the address: "//host" or "\" would start another
// authority, and text such as "@evil.example/" would turn ours into a user name.
bool is_own_path(std::string_view target) {
  return target.size() >= 1 && target[0] == '/' &&
         (target.size() == 1 || (target[1] != '/' && target[1] != '\\'));
}

// The address that opens `target` on the phone with the access code.
std::string phone_address(const Json& lan, std::string_view target) {
  // With the code "abc", "/capture" ends in "/capture?k=abc" and "/capture?x=1" in
  // "/capture?x=1&k=abc".
  std::string address =
      "http://" + json::str(lan, "ip") + ":" + json::str(lan, "port") + std::string(target);
  std::string token = json::str(lan, "token");
  if (token.empty()) return address;
  address += target.find('?') == std::string_view::npos ? "?k=" : "&k=";
  return address + text::url_encode(token);
}

}  // namespace

Json lan_for_caller(Json lan, bool owner) {
  if (!owner) {
    // The fields are emptied, not removed, so the object keeps its shape for the interface.
    lan["token"] = "";
    lan["url"] = "";
  }
  return lan;
}

void route_lan(Handler& h) {
  bool owner = !h.app().site_mode || h.is_owner();
  h._json({{"ok", true}, {"lan", lan_for_caller(h.app().lan_info(), owner)}});
}

void route_lan_enable(Handler& h) {
  Json lan = h.app().set_lan_enabled(json::boolean(h._body(), "enabled"));
  h._json({{"ok", true}, {"lan", std::move(lan)}, {"restart_required", true}});
}

void route_lan_qr(Handler& h) {
  Json lan = h.app().lan_info();
  std::string target = h.query("target");
  // A missing or refused target falls back to the stored LAN address.
  std::string address = is_own_path(target) ? phone_address(lan, target) : json::str(lan, "url");
  if (auto png = qr_png(address)) {
    h._send(200, *png, kPngType);
    return;
  }
  // Sent with status 200 so that an image element shows the notice.
  h._send(200, kNoEncoderSvg, "image/svg+xml");
}

void route_qr(Handler& h) {
  std::string data = text::cut(h.query("data"), kQrDataMax);
  if (data.empty()) {
    h._error("缺少 data", 400);
    return;
  }
  // The cut counts characters, but the code holds bytes: 1500 Chinese characters take 4500 bytes
  // in UTF-8, beyond the 2331 that fit at level M, and end in the error below.
  auto png = qr_png(data);
  if (!png) {
    h._error("二维码生成失败: 内容太长或无法编码，请缩短后再试", 500);
    return;
  }
  h._send(200, *png, kPngType, {{"Cache-Control", "public, max-age=3600"}});
}

}  // namespace fennix::api
