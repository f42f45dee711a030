// A local stand-in for an OpenAI-compatible model service under "/v1": chat completions (plain
// or streamed as server-sent events, answered in JSON mode or not, as the request asks),
// "/models", error bodies {"error": {"message": ...}} with any status, delays, and the log of
// what it received. Replies are queued: each chat request takes the next queued reply; when the
// queue is empty, the last reply taken answers again.
//
//   FakeOpenAI model;
//   model.reply("连接成功");
//   ... point the code at model.base() ...
//   EXPECT_EQ(model.chats()[0].json()["model"], "local");
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_upstream.h"

namespace fennix::testing {

class FakeOpenAI {
 public:
  FakeOpenAI();

  // "http://127.0.0.1:PORT/v1".
  std::string base() const { return upstream_.base() + "/v1"; }
  FakeUpstream& upstream() { return upstream_; }

  // Queues a reply whose message content is `content` (null when `null_content`).
  void reply(std::string content, bool null_content = false);
  // Queues a failure: `status` with {"error": {"message": message}}.
  void fail(int status, std::string message);
  // Queues a raw answer (bodies that are not JSON, odd shapes).
  void answer(Answer raw);
  // Delays every later chat answer.
  void delay(double seconds);
  // The ids "/models" lists; an empty list answers 404 (a server without the listing).
  void models(std::vector<std::string> ids);
  // Answers "/models" with this status instead.
  void models_status(int status);

  std::vector<ReceivedRequest> chats() const { return upstream_.requests("/v1/chat/completions"); }
  std::vector<ReceivedRequest> model_probes() const { return upstream_.requests("/v1/models"); }

 private:
  Answer next_chat(const ReceivedRequest& request);

  FakeUpstream upstream_;
  mutable std::mutex mutex_;
  std::deque<Answer> queue_;
  Answer last_ = FakeUpstream::json(
      {{"choices",
        Json::array({{{"message", {{"role", "assistant"}, {"content", "（未准备回答）"}}}}})}});
  double delay_ = 0;
  std::vector<std::string> models_{"local-test-model"};
  int models_status_ = 200;
};

}  // namespace fennix::testing
