// The model connection: one OpenAI-compatible chat-completions endpoint that every model-written
// text of the program goes through (`generate`). The global configuration lives in
// llm_config.json in the per-user Fennix folder (filled from FENNIX_LLM_* where empty, the key
// kept protected); a request may replace it for its own thread with an override (a site
// visitor's own model). Replies are cached in memory for an hour per endpoint, model, key and
// prompt.
//
// Thread-safety: every function may be called from any thread. The override belongs to the
// calling thread; the reply cache is shared and locked. `generate` throws std::runtime_error
// on every failure; nothing else here throws except `save_config` when the file cannot be
// written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace fennix::llm {

inline constexpr std::string_view DEFAULT_BASE = "http://127.0.0.1:11434/v1";
inline constexpr std::string_view DEFAULT_MODEL = "local";
inline constexpr double kCacheSeconds = 3600;

struct ModelConfig {
  std::string base;  // no trailing "/"
  std::string key;
  std::string model;
  std::string provider;  // "local", "deepseek", "siliconflow" or "openai-compatible"
  // A caller-chosen endpoint (a site visitor's own): only public addresses, no redirects.
  bool public_only = false;
};

// LOCALAPPDATA/Fennix, else XDG_DATA_HOME/Fennix, else ~/.local/share/Fennix.
std::filesystem::path config_path();
// The file's object (anything else counts as empty) with base, model and key filled from the
// environment or the defaults where empty; the key in plain text. Never throws.
Json load_config();
// Normalises and writes the file (key protected); what was written, key in plain text.
// Throws std::runtime_error when the file cannot be written.
// The key the file itself holds (plain), without the environment's fill-in.
std::string saved_key();
ModelConfig save_config(std::string_view base, std::string_view key, std::string_view model,
                        std::string_view provider = "");
std::string _guess_provider(std::string_view base);
// The four field rules: base trimmed (DEFAULT_BASE when empty) without trailing "/", key
// trimmed, model trimmed (DEFAULT_MODEL when empty), provider given or guessed.
ModelConfig normalized(const Json& record);
ModelConfig normalized(const ModelConfig& cfg);

// The override of the calling thread; nothing or an empty record clears it.
void set_runtime(const std::optional<ModelConfig>& cfg);
void clear_runtime();
// Sets the override for its own life and clears it when it ends, also on a throw.
class RuntimeScope {
 public:
  explicit RuntimeScope(const ModelConfig& cfg) { set_runtime(cfg); }
  ~RuntimeScope() { clear_runtime(); }
  RuntimeScope(const RuntimeScope&) = delete;
  RuntimeScope& operator=(const RuntimeScope&) = delete;
};

// The configuration in force for the calling thread.
ModelConfig active();
// base, model, provider, has_key, key_masked (secrets::mask), local: the view the interface
// may see.
Json public_config(const ModelConfig& cfg);
Json public_config();
bool enabled();
std::string provider();

// The key to store when the interface posts a configuration: the posted `key` unless it is
// absent, empty or the mask we showed, in which case the stored key stays; `clear_key` true
// clears it.
std::string key_to_keep(const Json& posted, std::string_view stored_key);

// The model ids that base + "/models" lists (bearer key sent when there is one), or nothing when
// it does not answer 200 within `timeout` seconds.
std::optional<std::vector<std::string>> list_models(const ModelConfig& cfg, double timeout = 3.0);
// The model a call sends: the configured one, except that "local" becomes the first id the
// server lists (servers with several models refuse the name "local").
std::string model_in_use(const ModelConfig& cfg);

// One model call with the active configuration; the trimmed reply. A blank prompt returns ""
// without a request. With `use_cache`, a reply younger than an hour for the same endpoint,
// model, key and prompt is returned without a request. Throws std::runtime_error on any failure
// (the reply "模型返回为空，请检查接口地址/模型名/Key" when it is blank); the key never appears in
// a message.
std::string generate(std::string_view prompt, int timeout = 180, bool use_cache = true);

}  // namespace fennix::llm
