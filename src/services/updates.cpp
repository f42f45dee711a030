#include "services/updates.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <stdexcept>

#include "platform/platform.h"
#include "util/endpoints.h"
#include "util/hash.h"
#include "util/http_client.h"
#include "util/net_address.h"
#include "util/text.h"
#include "version.h"

namespace fennix::updates {
namespace fs = std::filesystem;
namespace {

constexpr double kCheckTimeout = 8;
constexpr double kManifestTimeout = 12;
constexpr double kDownloadTimeout = 120;
constexpr double kRestartDelay = 2;  // seconds the new program waits for this one to end

Json failure(const std::string& message) { return {{"ok", false}, {"error", message}}; }

// The manifest as an object. Throws with the reason: only https is trusted to say what to
// install, except from this machine (a local mirror, the tests).
Json fetch_manifest(const std::string& url, double timeout) {
  if (url.rfind("https://", 0) != 0 &&
      !(url.rfind("http://", 0) == 0 && net::is_loopback_host(net::url_host(url))))
    throw std::runtime_error("更新源必须是 https 地址：" + url);
  http::Response answer = http::get(url, {}, timeout);
  if (!answer.ok()) throw std::runtime_error(answer.failure_words());
  Json manifest = answer.json();
  if (!manifest.is_object()) throw std::runtime_error("更新清单不是 JSON 对象");
  return manifest;
}

std::vector<long long> version_numbers(std::string_view v) {
  std::vector<long long> out;
  for (const auto& part : text::split(v, ".")) {
    try {
      out.push_back(std::stoll(part));
    } catch (const std::exception&) {
      out.push_back(0);
    }
  }
  return out;
}

std::string cannot_write(const fs::path& p) {
  return "写不进文件 " + p.string() + "：检查磁盘空间和数据目录的写权限";
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  return text::ascii_lower(text::trim(s));
}

void write_text(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::trunc);
  out << s << "\n";
  out.close();
  if (!out) throw std::runtime_error(cannot_write(p));
}

// Streams the file into `part`, hashing on the way; the digest, or throws.
std::string stream_to(const std::string& url, const fs::path& part) {
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error(cannot_write(part));
  hash::Sha256Stream digest;
  http::Request request;
  request.url = url;
  request.timeout = kDownloadTimeout;
  request.sink = [&](std::string_view block) {
    digest.update(block);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return static_cast<bool>(out);
  };
  http::Response answer = http::fetch(request);
  out.close();
  if (!answer.ok()) throw std::runtime_error(out ? answer.failure_words() : cannot_write(part));
  if (!out) throw std::runtime_error(cannot_write(part));
  return digest.hex();
}

// Removes the partial download whatever happens to it.
struct PartFile {
  fs::path path;
  ~PartFile() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

std::mutex download_lock;

}  // namespace

std::string manifest_url() {
  if (const char* env = std::getenv("FENNIX_UPDATE_URL")) return text::trim(env);
  return text::trim(endpoints::base("update") + "/api/latest.json");
}

bool newer(std::string_view latest, std::string_view current) {
  if (text::trim(std::string(latest)).empty()) return false;
  std::vector<long long> a = version_numbers(latest), b = version_numbers(current);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return a.size() > b.size();
}

Json check(const fs::path& update_dir) {
  std::error_code ec;
  const bool waiting = fs::is_regular_file(update_dir / kUpdateFile, ec);
  std::string url = manifest_url();
  Json out;
  if (url.empty()) {
    out = {
        {"ok", true},
        {"configured", false},
        {"current", VERSION},
        {"message", "未配置更新源；可把新版本 exe 放到数据目录 update 文件夹后点“安装本地更新”。"}};
  } else {
    try {
      Json manifest = fetch_manifest(url, kCheckTimeout);
      std::string latest = json::str(manifest, "version");
      out = {{"ok", true},
             {"configured", true},
             {"current", VERSION},
             {"latest", latest},
             {"url", json::str(manifest, "url")},
             {"notes", json::str(manifest, "notes")},
             {"newer", newer(latest, VERSION)}};
    } catch (const std::exception& e) {
      out = failure(std::string("检查更新失败：") + e.what());
    }
  }
  out["waiting"] = waiting;
  return out;
}

Json download(const fs::path& update_dir) {
  std::unique_lock busy(download_lock, std::try_to_lock);
  if (!busy.owns_lock()) return failure("已有一个更新正在下载，请稍候再试");
  try {
    Json manifest = fetch_manifest(manifest_url(), kManifestTimeout);
    std::string url = text::trim(json::str(manifest, "url"));
    if (url.rfind("https://", 0) != 0) return failure("更新地址无效");
    std::string expected = text::ascii_lower(text::trim(json::str(manifest, "sha256")));
    fs::create_directories(update_dir);
    PartFile part{update_dir / (std::string(kUpdateFile) + ".part-" + hash::random_hex(8))};
    std::string got = stream_to(url, part.path);
    // Hashed again from the disk: what is installed later is what was checked here.
    if (expected.empty() || got != expected ||
        hash::sha256_file_hex(part.path.string()).value_or("") != expected)
      return failure("更新包 SHA-256 不匹配");
    fs::path file = update_dir / kUpdateFile;
    write_text(update_dir / kDigestFile, expected);
    ::chmod(part.path.c_str(), 0755);
    fs::rename(part.path, file);
    part.path.clear();
    return {{"ok", true},
            {"version", json::str(manifest, "version")},
            {"bytes", static_cast<long long>(fs::file_size(file))},
            {"message", "更新已下载，点“安装本地更新”"}};
  } catch (const std::exception& e) {
    return failure(std::string("下载更新失败：") + e.what());
  }
}

Json install(const fs::path& update_dir, const Target& target) {
  fs::path file = update_dir / kUpdateFile;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return failure("未找到更新文件：" + file.string());
  if (!target.packaged)
    return failure(
        "从源码目录运行的程序不能自行更新：请拉取新的源码后重新运行 bash scripts/run.sh");
  std::string actual = hash::sha256_file_hex(file.string()).value_or("");
  std::string recorded = read_text(update_dir / kDigestFile);
  if (recorded.empty() && !target.trusted_caller)
    return failure("这个更新文件不是本程序下载的：请在本机的设置页点“安装本地更新”确认安装");
  if (!recorded.empty() && recorded != actual)
    return failure("更新文件与下载时的 SHA-256 不一致，请重新下载：" + file.string());

  // Replaced by a rename in the same folder, so the executable is never half written; the
  // running program keeps its own copy open until it ends.
  fs::path exe = target.executable;
  fs::path fresh = exe.parent_path() / (exe.filename().string() + ".new");
  fs::path old = exe.parent_path() / (exe.filename().string() + ".old");
  fs::copy_file(file, fresh, fs::copy_options::overwrite_existing);
  fs::permissions(fresh, fs::perms(0755));
  fs::remove(old, ec);
  fs::create_hard_link(exe, old, ec);
  if (ec) fs::copy_file(exe, old, fs::copy_options::overwrite_existing);
  fs::rename(fresh, exe);
  fs::remove(file, ec);
  fs::remove(update_dir / kDigestFile, ec);

  std::vector<std::string> argv{
      "sh", "-c",
      "sleep " + std::to_string(static_cast<int>(kRestartDelay)) + "; exec \"$0\" \"$@\"",
      exe.string()};
  for (auto& arg : platform::own_arguments()) argv.push_back(std::move(arg));
  if (!platform::spawn_detached(argv))
    return {{"ok", true},
            {"restart", false},
            {"message", "更新已安装到 " + exe.string() + "，但没能自动重启：请关闭后重新打开程序"}};
  return {{"ok", true}, {"restart", true}, {"message", "已开始安装更新，软件会重启"}};
}

}  // namespace fennix::updates
