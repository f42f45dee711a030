// How a saved secret (a model or search key, a mail password, a webhook address) is shown: the
// one mask every answer to the browser uses, so that no answer carries a secret in full. Pure;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace fennix::secrets {

// "" for no secret; "…" and the last 4 characters of one longer than 12 characters (enough to
// tell two keys apart, too few to guess the rest); "已填写" for a shorter one.
std::string mask(std::string_view secret);

// True when `posted` is the mask of `stored`: an interface that sends back what it was shown
// leaves the stored secret as it is.
bool is_mask_of(std::string_view posted, std::string_view stored);

}  // namespace fennix::secrets
