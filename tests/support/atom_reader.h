// Reads an Atom 1.0 document back the way a feed reader would (libxml2, strict, no network):
// the entries of the feed, each as the names of its child elements. For tests whose binary
// links libxml2.
#pragma once

#include <libxml/parser.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fennix::testing {

// Nothing when the text is not well-formed or its root is not an Atom feed.
inline std::optional<std::vector<std::set<std::string>>> atom_entries(const std::string& doc) {
  static constexpr const char* kAtom = "http://www.w3.org/2005/Atom";
  xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "feed.atom", nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!parsed) return std::nullopt;
  auto is_atom = [](xmlNodePtr n, const char* name) {
    return n->type == XML_ELEMENT_NODE && n->ns && xmlStrEqual(n->ns->href, BAD_CAST kAtom) &&
           xmlStrEqual(n->name, BAD_CAST name);
  };
  std::optional<std::vector<std::set<std::string>>> out;
  xmlNodePtr root = xmlDocGetRootElement(parsed);
  if (root && is_atom(root, "feed")) {
    out.emplace();
    for (xmlNodePtr n = root->children; n; n = n->next) {
      if (!is_atom(n, "entry")) continue;
      std::set<std::string> names;
      for (xmlNodePtr c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) names.insert(reinterpret_cast<const char*>(c->name));
      out->push_back(std::move(names));
    }
  }
  xmlFreeDoc(parsed);
  return out;
}

}  // namespace fennix::testing
