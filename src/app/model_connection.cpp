#include "app/fennix_app.h"
#include "services/local_model.h"
#include "store/store.h"
#include "util/text.h"

namespace fennix {

Json FennixApp::user_llm_get(const std::string& token) const {
  if (token.empty()) return Json::object();
  return store->get_user_llm(token);
}

Json FennixApp::user_llm_save(const std::string& token, const std::string& base,
                              const std::string& model, const std::string& key) {
  store->save_user_llm(token, base, model, key);
  return {{"base", base}, {"model", model}, {"key", key}};
}

llm::ModelConfig FennixApp::llm_config_for(const std::string& token, bool owner) const {
  if (!site_mode || owner) return llm::normalized(llm::load_config());
  Json row = user_llm_get(token);
  std::string base = text::trim(json::str(row, "base"));
  std::string key = text::trim(json::str(row, "key"));
  if (base.empty() && key.empty())
    return {std::string(llm::DEFAULT_BASE), "", std::string(llm::DEFAULT_MODEL), "local"};
  // The provider is guessed from the row as entered: a key without a base is a remote service.
  llm::ModelConfig cfg = llm::normalized(
      llm::ModelConfig{base, key, text::trim(json::str(row, "model")), llm::_guess_provider(base)});
  // The server's own local model is the owner's offer; any other address is the visitor's and
  // must not reach this machine or its network.
  cfg.public_only = cfg.base != llm::DEFAULT_BASE;
  return cfg;
}

bool FennixApp::_local_llm_online() const { return services::LocalModel::online(); }

bool FennixApp::_ensure_local_llm() { return local_model->ensure(); }

ModelFn FennixApp::enabled_model() const { return llm::enabled() ? model : ModelFn(); }

}  // namespace fennix
