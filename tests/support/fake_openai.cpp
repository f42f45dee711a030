/*
 * Scripts the answers of a fake chat service: the test queues complete answers, and the handlers
 * registered on the upstream server hand them out. One mutex guards the queue, the last answer,
 * the delay and the model settings, since handlers and test code both use them. Streaming is
 * decided per request, so queued answers are kept in their plain form.
 */
#include "support/fake_openai.h"

namespace fennix::testing {
namespace {

// Takes the content as Json, not as a string, so that reply() can pass null through.
Json completion(const Json& content, const std::string& model) {
  return {{"id", "chatcmpl-fake"},
          {"object", "chat.completion"},
          {"model", model},
          {"choices", Json::array({{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", content}}},
                                    {"finish_reason", "stop"}}})}};
}

// The same reply as server-sent events, one chunk per character run.
Answer streamed(const std::string& content) {
  std::string body;
  // The whole content travels in a single delta; the [DONE] event then ends the stream.
  Json chunk = {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", content}}}}})}};
  body += "data: " + json::dump(chunk) + "\n\n";
  body += "data: [DONE]\n\n";
  return FakeUpstream::text(body, "text/event-stream");
}

}  // namespace

FakeOpenAI::FakeOpenAI() {
  upstream_.on("POST", "/v1/chat/completions",
               [this](const ReceivedRequest& r) { return next_chat(r); });
  upstream_.on("GET", "/v1/models", [this](const ReceivedRequest&) {
    std::lock_guard lock(mutex_);
    // An empty model list gives 404 even if another status was set; otherwise the set status is
    // used.
    if (models_status_ != 200 || models_.empty())
      return FakeUpstream::json({{"error", {{"message", "no listing"}}}},
                                models_.empty() ? 404 : models_status_);
    Json data = Json::array();
    for (const auto& id : models_) data.push_back({{"id", id}, {"object", "model"}});
    return FakeUpstream::json({{"object", "list"}, {"data", data}});
  });
}

void FakeOpenAI::reply(std::string content, bool null_content) {
  Json body = completion(null_content ? Json() : Json(content), "fake");
  std::lock_guard lock(mutex_);
  queue_.push_back(FakeUpstream::json(body));
}

void FakeOpenAI::fail(int status, std::string message) {
  std::lock_guard lock(mutex_);
  queue_.push_back(FakeUpstream::json({{"error", {{"message", message}}}}, status));
}

void FakeOpenAI::answer(Answer raw) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(raw));
}

void FakeOpenAI::delay(double seconds) {
  std::lock_guard lock(mutex_);
  delay_ = seconds;
}

void FakeOpenAI::models(std::vector<std::string> ids) {
  std::lock_guard lock(mutex_);
  models_ = std::move(ids);
}

void FakeOpenAI::models_status(int status) {
  std::lock_guard lock(mutex_);
  models_status_ = status;
}

Answer FakeOpenAI::next_chat(const ReceivedRequest& request) {
  std::lock_guard lock(mutex_);
  if (!queue_.empty()) {
    // Remembers the answer before removing it, so an empty queue repeats it.
    last_ = queue_.front();
    queue_.pop_front();
  }
  Answer a = last_;
  // Applies to the copy and replaces any delay a raw answer carried.
  a.delay = delay_;
  // Failures are sent as plain JSON even when the request asked for a stream.
  if (a.status == 200 && json::boolean(request.json(), "stream")) {
    Json parsed = json::parse(a.body).value_or(Json());
    const Json& choices = json::member(parsed, "choices");
    // If there is no first choice to read, the stream carries empty content.
    std::string content = choices.is_array() && !choices.empty()
                              ? json::str(json::member(choices[0], "message"), "content")
                              : "";
    Answer s = streamed(content);
    s.delay = delay_;
    return s;
  }
  return a;
}

}  // namespace fennix::testing
