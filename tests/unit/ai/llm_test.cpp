/*
 * Drives the model client against a fake chat server and checks what a call sends, how replies are
 * cached, how failures surface and which configuration applies. Tests that call generate first
 * install a ModelConfig through RuntimeScope, then read back the requests the server recorded. The
 * override, the cached replies and the environment outlive a single call, so the fixture points
 * the file locations into a temporary folder, unsets the model variables and clears the override
 * after each test.
 */
#include "ai/llm.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "support/fake_openai.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace fennix::llm {
namespace {

using testing::FakeOpenAI;

class LlmTest : public ::testing::Test {
 protected:
  // Must run before any configuration is read. Unsetting the three variables also undoes what an
  // earlier test in the same process left set, such as env-model.
  void SetUp() override {
    setenv("LOCALAPPDATA", (tmp_.path() / "local").c_str(), 1);
    setenv("FENNIX_KEY_FILE", (tmp_.path() / "secret.key").c_str(), 1);
    for (const char* var : {"FENNIX_LLM_BASE", "FENNIX_LLM_MODEL", "FENNIX_LLM_KEY"}) unsetenv(var);
  }
  void TearDown() override { clear_runtime(); }

  testing::TempDir tmp_;
  testing::ManualClock clock_;
};

TEST_F(LlmTest, TheCallSendsOneUserMessageAndNoAuthorizationWithoutAKey) {
  FakeOpenAI model;
  model.models({});
  model.reply("  你好，我在。 ");
  RuntimeScope scope({model.base(), "", "qwen", ""});
  EXPECT_EQ(generate("  打个招呼  ", 30), "你好，我在。");

  ASSERT_EQ(model.chats().size(), 1u);
  const auto sent = model.chats()[0];
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "");
  EXPECT_EQ(sent.json(),
            Json::parse(R"({"model":"qwen","messages":[{"role":"user","content":"打个招呼"}],
                                         "temperature":0.5,"max_tokens":1100,"stream":false})"));
}

TEST_F(LlmTest, RepliesAreCachedPerKeyForAnHour) {
  FakeOpenAI model;
  model.reply("第一次回答");
  RuntimeScope scope({model.base(), "sk-first-key-123456", "m", ""});
  EXPECT_EQ(generate("同一个问题"), "第一次回答");
  EXPECT_EQ(generate("同一个问题"), "第一次回答");
  EXPECT_EQ(model.chats().size(), 1u);
  EXPECT_EQ(model.chats()[0].header("Authorization"), "Bearer sk-first-key-123456");

  // Another key never reads the first key's replies.
  set_runtime(ModelConfig{model.base(), "sk-wrong-key-999999", "m", ""});
  generate("同一个问题");
  EXPECT_EQ(model.chats().size(), 2u);

  // Back on the first key, its entry is still there. At 3599 seconds it is served and the count
  // stays 2; one more second makes 3600, the entry has expired and a third request goes out.
  set_runtime(ModelConfig{model.base(), "sk-first-key-123456", "m", ""});
  clock_.advance(3599);
  generate("同一个问题");
  EXPECT_EQ(model.chats().size(), 2u);
  clock_.advance(1);
  generate("同一个问题");
  EXPECT_EQ(model.chats().size(), 3u);

  // A connection test always asks the model.
  generate("同一个问题", 30, false);
  EXPECT_EQ(model.chats().size(), 4u);
}

TEST_F(LlmTest, FailuresRaiseAndAreNotCached) {
  FakeOpenAI model;
  RuntimeScope scope({model.base(), "sk-secret-value-42", "m", ""});
  EXPECT_EQ(generate("   "), "");
  EXPECT_TRUE(model.chats().empty());

  model.reply("", true);
  try {
    generate("问题一");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "模型返回为空，请检查接口地址/模型名/Key");
  }
  model.fail(401, "Incorrect API key provided: sk-secret-value-42");
  try {
    generate("问题二");
    FAIL();
  } catch (const std::runtime_error& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("401"), std::string::npos) << what;
    EXPECT_EQ(what.find("sk-secret-value-42"), std::string::npos) << what;
  }
  model.reply("好了");
  // The question that just failed with 401 now succeeds, so the error was not stored. The total of
  // 3 is the empty reply, the 401 and this answer.
  EXPECT_EQ(generate("问题二"), "好了");
  EXPECT_EQ(model.chats().size(), 3u);
}

TEST_F(LlmTest, TheModelNamedLocalBecomesTheFirstListedModel) {
  FakeOpenAI model;
  model.models({"qwen2.5-7b", "llama3"});
  model.reply("ok");
  // The empty model name makes generate look at the server's list and take its first entry; a
  // configuration that names a model keeps that name.
  RuntimeScope scope({model.base(), "sk-listing-key-0001", "", ""});
  generate("hi");
  EXPECT_EQ(model.chats()[0].json()["model"], "qwen2.5-7b");
  // The listing is asked with the key: hosted services refuse it without.
  EXPECT_EQ(model.model_probes()[0].header("Authorization"), "Bearer sk-listing-key-0001");
  EXPECT_EQ(model_in_use({model.base(), "", "named", ""}), "named");
}

TEST_F(LlmTest, AModelRefusingMaxTokensIsAskedOnceWithTheNewerName) {
  FakeOpenAI model;
  model.fail(400, "Unsupported parameter: 'max_tokens' is not supported with this model.");
  model.reply("新名字可以");
  RuntimeScope scope({model.base(), "k", "o-model", ""});
  EXPECT_EQ(generate("hi"), "新名字可以");
  ASSERT_EQ(model.chats().size(), 2u);
  // The retry carries the same limit of 1100 under the new field and drops the refused one.
  Json retry = model.chats()[1].json();
  EXPECT_FALSE(retry.contains("max_tokens"));
  EXPECT_EQ(retry["max_completion_tokens"], 1100);
}

TEST_F(LlmTest, ConfigurationFileEnvironmentAndMasking) {
  ModelConfig defaults = active();
  EXPECT_EQ(defaults.base, "http://127.0.0.1:11434/v1");
  EXPECT_EQ(defaults.model, "local");
  EXPECT_EQ(defaults.provider, "local");
  EXPECT_TRUE(enabled());

  // Blanks and the trailing slash go, and the path /api is kept. Below, the bare DeepSeek address
  // gains /v1, and one that already has it gets no second. A remote address without a key counts
  // as disabled.
  ModelConfig saved = save_config(" https://example.com/api/ ", "", "gpt");
  EXPECT_EQ(saved.base, "https://example.com/api");
  EXPECT_EQ(saved.provider, "openai-compatible");
  EXPECT_FALSE(enabled());
  EXPECT_EQ(save_config("https://api.deepseek.com", "", "").base, "https://api.deepseek.com/v1");
  EXPECT_EQ(save_config("https://api.deepseek.com/v1", "", "").base, "https://api.deepseek.com/v1");

  save_config("https://x.siliconflow.cn/v1", "sk-1234567890abc", "qwen");
  Json file = *json::read_file(config_path().string());
  EXPECT_EQ(file.size(), 4u);
  EXPECT_EQ(file["key"].get<std::string>().rfind("dpapi:", 0), 0u);
  EXPECT_EQ(file["provider"], "siliconflow");
  EXPECT_EQ(active().key, "sk-1234567890abc");

  setenv("FENNIX_LLM_MODEL", "env-model", 1);
  setenv("FENNIX_LLM_KEY", "env-key", 1);
  EXPECT_EQ(active().model, "qwen");  // the file's own value wins
  // The empty key argument empties the stored key, so active falls back to the environment, while
  // saved_key reports the file alone.
  save_config("https://x.siliconflow.cn/v1", "", "");
  EXPECT_EQ(active().model, "local");  // save turns an empty model into the default
  EXPECT_EQ(active().key, "env-key");
  EXPECT_EQ(saved_key(), "");
}

TEST_F(LlmTest, APostedMaskOrEmptyKeyKeepsTheStoredKeyAndOnlyClearKeyClearsIt) {
  const std::string stored = "sk-stored-key-abcdef";
  EXPECT_EQ(key_to_keep(Json::object(), stored), stored);
  EXPECT_EQ(key_to_keep({{"key", ""}}, stored), stored);
  // The mask is an ellipsis and the last four characters of the stored key. Storing it as typed
  // would replace the real key with its own mask.
  EXPECT_EQ(key_to_keep({{"key", "…cdef"}}, stored), stored);
  EXPECT_EQ(key_to_keep({{"key", " sk-new "}}, stored), "sk-new");
  EXPECT_EQ(key_to_keep({{"clear_key", true}}, stored), "");
}

TEST_F(LlmTest, TheOverrideBelongsToItsThreadAndEndsWithItsScope) {
  {
    RuntimeScope scope({"https://visitor.example/v1", "sk-visitor", "m", ""});
    EXPECT_EQ(active().base, "https://visitor.example/v1");
    std::string other_thread;
    std::thread([&] { other_thread = active().base; }).join();
    EXPECT_EQ(other_thread, "http://127.0.0.1:11434/v1");
  }
  EXPECT_EQ(active().key, "");
  try {
    // Unwinding destroys the scope, so the override has to be gone after a throw too.
    RuntimeScope scope({"https://visitor.example/v1", "sk-visitor", "m", ""});
    throw std::runtime_error("route failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(active().base, "http://127.0.0.1:11434/v1");
}

TEST_F(LlmTest, APublicOnlyConfigurationNeverReachesThisMachine) {
  FakeOpenAI model;
  ModelConfig cfg{model.base(), "sk-visitor", "m", ""};
  // The fake server runs on this machine, so the chat call and the listing are both refused, and
  // no chat request arrives.
  cfg.public_only = true;
  RuntimeScope scope(cfg);
  EXPECT_THROW(generate("hi"), std::runtime_error);
  EXPECT_FALSE(list_models(cfg).has_value());
  EXPECT_TRUE(model.chats().empty());
}

}  // namespace
}  // namespace fennix::llm
