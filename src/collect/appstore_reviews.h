// The App Store customer-reviews feed (the JSON form of ".../rss/customerreviews/..."), as
// both the US and the China store collectors read it: where one app's newest reviews are, and
// the reviews of one answer. Each collector decides which reviews become signals. Pure
// functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace fennix::collectors {

struct AppStoreReview {
  int rating = 0;  // 0 when the label is missing or not a whole number
  std::string title;
  std::string content;
  std::string updated;  // the feed's own time text, not converted
  std::string link;
};

// The path of the first page of app `id`'s newest reviews in the `country` store ("us", "cn").
std::string appstore_reviews_path(std::string_view country, std::string_view id);

// Every review in the feed answer, in feed order; the app's own description entry is no review.
// A review without a link of its own, or whose link leads back into the feed, gets
// `fallback_link`.
std::vector<AppStoreReview> appstore_reviews(const Json& answer, std::string_view fallback_link);

}  // namespace fennix::collectors
