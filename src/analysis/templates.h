// Domain templates: fixed scan presets, each pointing the scanner at one kind of customer
// through a list of industry keywords. The user picks one by the setting `fennix_template`; a
// scan started without keywords searches with the chosen template's keywords. The table is fixed
// at build time and constant-initialised, so every function here is safe from any thread.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fennix::templates {

struct Template {
  std::string_view id;
  std::string_view name;
  std::string_view desc;
  std::span<const std::string_view> keywords;  // English and Chinese terms; may be empty
  std::string_view audience;
};

// In display order; the first ("general") is the default.
extern const std::span<const Template> TEMPLATES;
extern const std::map<std::string_view, const Template*> BY_ID;

// The template whose id equals the trimmed text; "general" for an empty or unlisted id.
const Template& get(std::string_view template_id = {});
// A copy of the keywords of get(template_id).
std::vector<std::string> keywords(std::string_view template_id = {});

}  // namespace fennix::templates
