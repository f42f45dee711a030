#include "collect/feed.h"

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include "collect/collectors.h"
#include "util/regex.h"
#include "util/text.h"

namespace fennix::collectors {

namespace {

constexpr const char* kAtomNs = "http://www.w3.org/2005/Atom";
constexpr const char* kRss1Ns = "http://purl.org/rss/1.0/";

enum class Ns { kPlain, kAtom };

bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Compares the namespace address, not the prefix, so a feed may bind it to a prefix of its own
// choice.
bool in_ns(const xmlNode* node, const char* href) {
  return node->ns != nullptr && node->ns->href != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), href) == 0;
}

// "Plain" is no namespace; RSS 1.0 items keep their children in the RSS 1.0 namespace, which
// counts as plain too.
bool matches(const xmlNode* node, const char* name, Ns ns) {
  if (!named(node, name)) return false;
  if (ns == Ns::kAtom) return in_ns(node, kAtomNs);
  return node->ns == nullptr || in_ns(node, kRss1Ns);
}

// libxml2 hands over ownership of the strings it returns in the two readers below; this deleter
// gives them back through its own xmlFree.
struct XmlFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFree>;

std::string content(const xmlNode* node) {
  // Joins the text of the node and its descendants, CDATA included; a null result becomes an empty
  // string.
  XmlText raw(xmlNodeGetContent(node));
  return raw ? std::string(reinterpret_cast<const char*>(raw.get())) : std::string();
}

std::string attribute(const xmlNode* node, const char* name) {
  XmlText raw(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
  return raw ? std::string(reinterpret_cast<const char*>(raw.get())) : std::string();
}

const xmlNode* first_child(const xmlNode* entry, const char* name, Ns ns) {
  // Looks at direct children only, so a title nested deeper, as in an image block, is not taken
  // for the entry's own.
  for (const xmlNode* child = entry->children; child != nullptr; child = child->next) {
    if (matches(child, name, ns)) return child;
  }
  return nullptr;
}

struct Candidate {
  const char* name;
  Ns ns;
};

// The first candidate child whose text is not blank, without its markup.
std::string first_text(const xmlNode* entry, std::initializer_list<Candidate> candidates,
                       bool tag_space) {
  for (const Candidate& candidate : candidates) {
    const xmlNode* child = first_child(entry, candidate.name, candidate.ns);
    if (child == nullptr) continue;
    std::string value = content(child);
    if (!text::trim(value).empty()) return strip_html(value, tag_space);
  }
  return "";
}

// Atom entries may carry several links; the alternate one is the post itself.
std::string href_link(const xmlNode* entry, bool atom) {
  std::string first;
  for (const xmlNode* child = entry->children; child != nullptr; child = child->next) {
    if (!matches(child, "link", Ns::kPlain) && !(atom && matches(child, "link", Ns::kAtom))) {
      continue;
    }
    std::string href = text::trim(attribute(child, "href"));
    if (href.empty()) continue;
    const std::string rel = attribute(child, "rel");
    // In Atom a link without rel counts as alternate, so it ends the search at once.
    if (rel.empty() || rel == "alternate") return href;
    // Kept as a fallback: with rel "self" followed by "alternate" the second wins, with "self"
    // alone its address is used.
    if (first.empty()) first = std::move(href);
  }
  return first;
}

FeedEntry read_entry(const xmlNode* entry, bool atom, bool tag_space) {
  FeedEntry out;
  out.title = first_text(entry, {{"title", Ns::kPlain}, {"title", Ns::kAtom}}, tag_space);
  out.desc = first_text(
      entry, {{"description", Ns::kPlain}, {"summary", Ns::kAtom}, {"content", Ns::kAtom}},
      tag_space);
  if (const xmlNode* link = first_child(entry, "link", Ns::kPlain))
    out.link = text::trim(content(link));
  if (out.link.empty()) out.link = href_link(entry, atom);
  out.date = text::cut(
      first_text(entry, {{"pubDate", Ns::kPlain}, {"updated", Ns::kAtom}}, tag_space), 25);
  return out;
}

// Loops over siblings and recurses into children, so matches are collected in document order and a
// null node ends the walk. `found` borrows the nodes and is valid only while the document lives.
void find_all(const xmlNode* node, bool atom, std::vector<const xmlNode*>& found) {
  for (; node != nullptr; node = node->next) {
    if (atom ? matches(node, "entry", Ns::kAtom) : matches(node, "item", Ns::kPlain)) {
      found.push_back(node);
    }
    find_all(node->children, atom, found);
  }
}

void ignore_structured(void*, xmlErrorPtr) {}
void ignore_generic(void*, const char*, ...) {}

// The value of a short run of ASCII digits; -1 for anything else. Never throws.
int ascii_number(std::string_view digits) {
  int value = 0;
  if (digits.empty() || digits.size() > 4) return -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() ? value : -1;
}

std::string parse_error(xmlParserCtxt* ctxt) {
  // The context keeps its last error although the parse flags silence printing, so this must run
  // before the context is freed.
  const xmlError* error = xmlCtxtGetLastError(ctxt);
  if (error == nullptr || error->message == nullptr) return "不是有效的 XML 文档";
  return fmt::format("不是有效的 XML 文档（第 {} 行）: {}", error->line,
                     text::trim(error->message));
}

}  // namespace

FeedRead _parse_rss_entries(std::string_view body, bool tag_space) {
  static std::once_flag init;
  std::call_once(init, xmlInitParser);
  // XML_PARSE_NOERROR silences the parser's own reports, but libxml2 2.9 raises encoding
  // errors without the parser context, through the thread's generic handler, which prints to
  // standard error: a broken feed would fill the log. The handlers are per thread; the reader
  // still learns the document's last error from the context.
  xmlSetStructuredErrorFunc(nullptr, ignore_structured);
  xmlSetGenericErrorFunc(nullptr, ignore_generic);

  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(),
                                                                    xmlFreeParserCtxt);
  if (!ctxt) return {{}, "XML 解析器无法启动"};
  // No network, no entity substitution from outside: a feed is data, never a fetch order.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlCtxtReadMemory(ctxt.get(), body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  if (!doc) return {{}, parse_error(ctxt.get())};

  const xmlNode* root = xmlDocGetRootElement(doc.get());
  std::vector<const xmlNode*> nodes;
  bool atom = false;
  find_all(root, atom, nodes);
  if (nodes.empty()) {
    atom = true;
    find_all(root, atom, nodes);
  }
  FeedRead read;
  for (const xmlNode* node : nodes) read.entries.push_back(read_entry(node, atom, tag_space));
  return read;
}

bool _keep_by_since(const FeedEntry& entry, const std::string& since) {
  if (since.empty() || entry.date.empty()) return true;
  // Day, month and year as written are the date in the entry's own zone; the zone itself may
  // have been cut off with the 25-character limit. The regex runs in Unicode mode, where \d
  // would also take Arabic-Indic and other digits: only ASCII digits are matched, and they are
  // read without a conversion that can throw.
  static const Regex rfc2822(
      R"(^\s*(?:[A-Za-z]{3}[A-Za-z]*\s*,\s*)?([0-9]{1,2})\s+([A-Za-z]{3})[A-Za-z]*\s+([0-9]{2}|[0-9]{4})\s+[0-9]{1,2}:[0-9]{2}\b)");
  const auto m = rfc2822.find(entry.date);
  if (!m) return true;
  static constexpr std::string_view kMonths = "janfebmaraprmayjunjulaugsepoctnovdec";
  const auto month_at = kMonths.find(text::ascii_lower(m->group(2)));
  const int day = ascii_number(m->group(1));
  if (month_at == std::string_view::npos || month_at % 3 != 0 || day < 1 || day > 31) {
    return true;
  }
  int year = ascii_number(m->group(3));
  if (year < 0) return true;
  if (m->group(3).size() == 2) year += year < 50 ? 2000 : 1900;
  const std::string date = fmt::format("{:04d}-{:02d}-{:02d}", year, month_at / 3 + 1, day);
  return date >= text::cut(since, 10);
}

}  // namespace fennix::collectors
