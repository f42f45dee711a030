/*
 * Works out which model endpoint the calling thread uses and sends it a prompt over HTTP. Settings
 * come from the thread's override or, without one, from the config file merged with environment
 * variables, and both routes pass through `normalized`. `generate` joins the parts: it takes the
 * active settings, tries the cache, builds the request, repeats it once if the token limit field
 * is refused, and stores the reply. The cache is one map for the whole process behind a mutex,
 * while the override is thread-local and needs no lock.
 */
#include "ai/llm.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

#include "store/secure.h"
#include "util/clock.h"
#include "util/hash.h"
#include "util/http_client.h"
#include "util/secrets.h"
#include "util/text.h"

namespace fennix::llm {
namespace fs = std::filesystem;
namespace {

constexpr const char* kEmptyReply = "模型返回为空，请检查接口地址/模型名/Key";
// A threshold for sweeping, not a cap: entries that are still fresh stay, even above it.
constexpr size_t kCacheSweepAbove = 500;
constexpr size_t kErrorDetail = 300;

// Unset and blank variables both give "", so callers need only one test.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? text::trim(v) : "";
}

std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A thread started while an override is set does not inherit it and sees the global configuration.
thread_local std::optional<ModelConfig> runtime_override;

struct CacheEntry {
  // Monotonic seconds, so changing the system clock neither expires nor revives an entry.
  double stored_at;
  std::string reply;
};
// Held only inside `cached` and `remember`, not during the HTTP call. Two threads asking the same
// thing at once may therefore both send it, and the later reply stays.
std::mutex cache_mutex;
std::map<std::string, CacheEntry> cache;

// The key takes part only as a digest, so that a changed key never reads another key's replies.
std::string cache_key(const ModelConfig& cfg, std::string_view prompt) {
  std::string key_digest = cfg.key.empty() ? "" : hash::sha256_hex(cfg.key).substr(0, 16);
  return hash::md5_hex(cfg.base + "|" + cfg.model + "|" + key_digest + "|" + std::string(prompt));
}

// An expired entry counts as a miss but remains in the map until a sweep or a new reply for the
// same key. The reply is copied out while the lock is held.
std::optional<std::string> cached(const std::string& key) {
  std::lock_guard lock(cache_mutex);
  auto it = cache.find(key);
  if (it == cache.end() || clock().monotonic() - it->second.stored_at >= kCacheSeconds)
    return std::nullopt;
  return it->second.reply;
}

void remember(const std::string& key, const std::string& reply) {
  std::lock_guard lock(cache_mutex);
  const double now = clock().monotonic();
  // Sweeping starts with 501 entries present. It runs before the insert and uses the same age test
  // as `cached`, so it removes only what a lookup would refuse.
  if (cache.size() > kCacheSweepAbove)
    std::erase_if(cache,
                  [&](const auto& kv) { return now - kv.second.stored_at >= kCacheSeconds; });
  cache[key] = {now, reply};
}

http::Headers auth_headers(const ModelConfig& cfg) {
  http::Headers headers;
  // Without a key the header is left out altogether instead of being sent with an empty token.
  if (!cfg.key.empty()) headers.emplace_back("Authorization", "Bearer " + cfg.key);
  return headers;
}

http::Request model_request(const ModelConfig& cfg, std::string method, std::string url,
                            double timeout) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = auth_headers(cfg);
  r.timeout = timeout;
  r.public_only = cfg.public_only;
  // Both limits derive from the one flag, so the model listing and the chat call treat an endpoint
  // alike.
  r.follow_redirects = !cfg.public_only;
  return r;
}

// The service's own words from an error body {"error": {"message": ...}} (or a plain text).
std::string service_message(const http::Response& r) {
  Json body = r.json();
  // Tries three shapes in turn: {"error": {"message": "x"}}, then {"error": "x"}, then the raw
  // body when it is not an object. An object with neither field gives "", and the caller then adds
  // no detail.
  std::string message = json::str(json::member(body, "error"), "message");
  if (message.empty() && body.is_object()) message = json::str(body, "error");
  if (message.empty() && !body.is_object()) message = text::clean(text::valid_utf8(r.body));
  return text::cut(message, kErrorDetail);
}

std::string failure_text(const http::Response& r, const ModelConfig& cfg) {
  std::string message = r.failure_words();
  if (r.status >= 400)
    if (std::string detail = service_message(r); !detail.empty()) message += "：" + detail;
  // Some services repeat the key they were sent in their error text.
  if (cfg.key.size() >= 4) message = text::replace_all(message, cfg.key, "***");
  return message;
}

// The body must name the field as well, so that other 400 answers go straight to the error path
// without a second request.
bool refuses_max_tokens(const http::Response& r) {
  return r.status == 400 && r.body.find("max_tokens") != std::string::npos;
}

}  // namespace

fs::path config_path() {
  fs::path root;
  if (std::string v = env("LOCALAPPDATA"); !v.empty())
    root = v;
  else if (std::string x = env("XDG_DATA_HOME"); !x.empty())
    root = x;
  else if (std::string home = env("HOME"); !home.empty())
    root = fs::path(home) / ".local" / "share";
  else
    root = fs::temp_directory_path();
  return root / "Fennix" / "llm_config.json";
}

Json load_config() {
  Json cfg = json::read_file(config_path().string()).value_or(Json::object());
  if (!cfg.is_object()) cfg = Json::object();
  // The file wins over the environment, and the environment over the fallback: with "m1" in the
  // file and "m2" in the variable, "m1" stays.
  auto fill = [&](const char* field, const char* var, std::string_view fallback) {
    if (!json::str(cfg, field).empty()) return;
    std::string from_env = env(var);
    cfg[field] = from_env.empty() ? std::string(fallback) : from_env;
  };
  fill("base", "FENNIX_LLM_BASE", DEFAULT_BASE);
  fill("model", "FENNIX_LLM_MODEL", DEFAULT_MODEL);
  // Must come before the fill below: the file's key is stored protected while the environment's is
  // plain and must not be unprotected.
  if (std::string key = json::str(cfg, "key"); !key.empty()) cfg["key"] = secure::unprotect(key);
  fill("key", "FENNIX_LLM_KEY", "");
  return cfg;
}

std::string saved_key() {
  auto file = json::read_file(config_path().string());
  return file && file->is_object() ? secure::unprotect(json::str(*file, "key")) : "";
}

ModelConfig save_config(std::string_view base, std::string_view key, std::string_view model,
                        std::string_view provider) {
  ModelConfig cfg;
  cfg.base = without_trailing_slash(text::trim(base));
  // The slash has to be stripped first; otherwise a base ending in "/v1/" would fail the suffix
  // test and gain a second "/v1".
  if (cfg.base.find("deepseek") != std::string::npos && !cfg.base.ends_with("/v1"))
    cfg.base += "/v1";
  cfg.key = text::trim(key);
  cfg.model = text::trim(model);
  if (cfg.model.empty()) cfg.model = DEFAULT_MODEL;
  cfg.provider = provider.empty() ? _guess_provider(cfg.base) : std::string(provider);
  // Only the file gets the protected key; the returned record keeps the plain one and can be used
  // directly.
  Json file = {{"base", cfg.base},
               {"key", secure::protect(cfg.key)},
               {"model", cfg.model},
               {"provider", cfg.provider}};
  if (!json::write_file(config_path().string(), file))
    throw std::runtime_error("无法写入模型配置文件 " + config_path().string());
  return cfg;
}

// The first match decides, so a localhost address with "deepseek" in its path is still "local".
// The label has an effect: `enabled` accepts a "local" provider without a key.
std::string _guess_provider(std::string_view base) {
  std::string lower = text::lower(base);
  if (text::contains(lower, "127.0.0.1") || text::contains(lower, "localhost")) return "local";
  if (text::contains(lower, "deepseek")) return "deepseek";
  if (text::contains(lower, "siliconflow")) return "siliconflow";
  return "openai-compatible";
}

ModelConfig normalized(const ModelConfig& in) {
  // Starting from a copy carries `public_only` along. Normalising twice changes nothing more,
  // which `active` relies on for overrides.
  ModelConfig cfg = in;
  cfg.base = without_trailing_slash(text::trim(in.base));
  if (cfg.base.empty()) cfg.base = DEFAULT_BASE;
  cfg.key = text::trim(in.key);
  cfg.model = text::trim(in.model);
  if (cfg.model.empty()) cfg.model = DEFAULT_MODEL;
  cfg.provider = text::trim(in.provider);
  if (cfg.provider.empty()) cfg.provider = _guess_provider(cfg.base);
  return cfg;
}

// `public_only` is not read from the record and stays false; a caller that needs it sets it on the
// result.
ModelConfig normalized(const Json& record) {
  return normalized(ModelConfig{json::str(record, "base"), json::str(record, "key"),
                                json::str(record, "model"), json::str(record, "provider")});
}

void set_runtime(const std::optional<ModelConfig>& cfg) {
  // One non-empty field is enough for an override, and the rest is not merged from the global
  // configuration: a record with only a model gets DEFAULT_BASE, not the saved base.
  if (!cfg ||
      (cfg->base.empty() && cfg->key.empty() && cfg->model.empty() && cfg->provider.empty())) {
    runtime_override.reset();
    return;
  }
  runtime_override = normalized(*cfg);
}

void clear_runtime() { runtime_override.reset(); }

// The file and environment are read anew on each call without an override, so a saved change
// applies to the next call.
ModelConfig active() {
  if (runtime_override) return normalized(*runtime_override);
  return normalized(load_config());
}

Json public_config(const ModelConfig& in) {
  ModelConfig cfg = normalized(in);
  return {{"base", cfg.base},
          {"model", cfg.model},
          {"provider", cfg.provider},
          {"has_key", !cfg.key.empty()},
          {"key_masked", secrets::mask(cfg.key)},
          {"local", cfg.provider == "local"}};
}

Json public_config() { return public_config(active()); }

// Normalising always supplies a base, so the key or the "local" label decides. No request is made:
// true does not mean that the server answers.
bool enabled() {
  ModelConfig cfg = active();
  return !cfg.base.empty() && (!cfg.key.empty() || cfg.provider == "local");
}

std::string provider() {
  std::string p = active().provider;
  return p.empty() ? "openai-compatible" : p;
}

std::string key_to_keep(const Json& posted, std::string_view stored_key) {
  // Tested first, so clearing wins even when a key is posted too.
  if (json::boolean(posted, "clear_key")) return "";
  std::string key = text::trim(json::str(posted, "key"));
  if (key.empty() || secrets::is_mask_of(key, stored_key)) return std::string(stored_key);
  return key;
}

std::optional<std::vector<std::string>> list_models(const ModelConfig& cfg, double timeout) {
  http::Response r = http::fetch(model_request(cfg, "GET", cfg.base + "/models", timeout));
  if (!r.ok() || r.status != 200) return std::nullopt;
  std::vector<std::string> ids;
  // Kept in a variable because `json::member` yields a reference into it, which must stay valid
  // through the loop.
  const Json listing = r.json();
  for (const Json& m : json::member(listing, "data"))
    if (std::string id = json::str(m, "id"); !id.empty()) ids.push_back(id);
  return ids;
}

// While the model is "local" this costs a listing request per call. If that fails or lists
// nothing, the name "local" itself is sent.
std::string model_in_use(const ModelConfig& cfg) {
  if (cfg.model != DEFAULT_MODEL) return cfg.model;
  auto ids = list_models(cfg);
  return ids && !ids->empty() ? ids->front() : cfg.model;
}

std::string generate(std::string_view prompt_in, int timeout, bool use_cache) {
  const std::string prompt = text::trim(prompt_in);
  if (prompt.empty()) return "";
  const ModelConfig cfg = active();
  // Built from the trimmed prompt and the configured model name, not the listed one, so a hit
  // needs no listing request either.
  const std::string key = cache_key(cfg, prompt);
  // Turning the cache off skips only this lookup; the new reply is still stored and replaces the
  // older one.
  if (use_cache)
    if (auto hit = cached(key)) return *hit;

  Json body = {{"model", model_in_use(cfg)},
               {"messages", Json::array({{{"role", "user"}, {"content", prompt}}})},
               {"temperature", 0.5},
               {"max_tokens", 1100},
               {"stream", false}};
  http::Request request = model_request(cfg, "POST", cfg.base + "/chat/completions", timeout);
  request.headers.emplace(request.headers.begin(), "Content-Type", "application/json");
  request.body = json::dump(body);
  http::Response r = http::fetch(request);
  if (refuses_max_tokens(r)) {
    // Newer hosted models take only the newer name of the same limit.
    body.erase("max_tokens");
    body["max_completion_tokens"] = 1100;
    // The request holds the serialised text, so the changed body must be dumped again. The second
    // response gets no further retry and passes through the same checks below.
    request.body = json::dump(body);
    r = http::fetch(request);
  }
  if (!r.ok()) throw std::runtime_error(failure_text(r, cfg));
  Json answer = r.json();
  if (answer.is_null()) throw std::runtime_error("模型接口返回的不是 JSON");
  const Json& choices = json::member(answer, "choices");
  std::string reply;
  if (choices.is_array() && !choices.empty())
    reply = text::trim(json::str(json::member(choices[0], "message"), "content"));
  // Throws before `remember`, so a blank reply is not cached and the next call asks again.
  if (reply.empty()) throw std::runtime_error(kEmptyReply);
  remember(key, reply);
  return reply;
}

}  // namespace fennix::llm
