#include "collect/appstore_reviews.h"

#include <fmt/format.h>

#include <charconv>

#include "collect/collectors.h"
#include "util/text.h"

namespace fennix::collectors {

namespace {

std::string label(const Json& entry, std::string_view key) {
  return json::str(json::member(entry, key), "label");
}

// The whole label must be a whole number; anything else counts as no rating.
int rating_of(const Json& entry) {
  const std::string digits = text::trim(label(entry, "im:rating"));
  const char* begin = digits.data();
  const char* end = digits.data() + digits.size();
  if (begin != end && *begin == '+') ++begin;
  int value = 0;
  const auto [stop, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && stop == end ? value : 0;
}

std::string link_of(const Json& entry) {
  for (const Json& link : list_field(entry, "link")) {
    std::string href = json::str(json::member(link, "attributes"), "href");
    if (!href.empty()) return href;
  }
  return "";
}

}  // namespace

std::string appstore_reviews_path(std::string_view country, std::string_view id) {
  return fmt::format("/{}/rss/customerreviews/page=1/id={}/sortby=mostrecent/json", country, id);
}

std::vector<AppStoreReview> appstore_reviews(const Json& answer, std::string_view fallback_link) {
  std::vector<AppStoreReview> reviews;
  for (const Json& entry : list_field(json::member(answer, "feed"), "entry")) {
    // The feed may open with the app's own description, which is no review.
    if (!json::member(entry, "im:name").is_null()) continue;
    AppStoreReview review{rating_of(entry), label(entry, "title"), label(entry, "content"),
                          label(entry, "updated"), link_of(entry)};
    // A link back into the feed is no address of the review.
    if (review.link.empty() || text::contains(review.link, "rss/customerreviews")) {
      review.link = fallback_link;
    }
    reviews.push_back(std::move(review));
  }
  return reviews;
}

}  // namespace fennix::collectors
