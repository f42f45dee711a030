// Text that arrives from outside services, made fit to show: markup removed, character
// references decoded after the tags are gone (so "&lt;b&gt;" stays visible text and users never
// see "&#x27;"), bodies in GBK read as such. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace fennix::collectors {

// Tags removed (replaced by a space with `tag_space`, else by nothing), character references
// decoded, whitespace collapsed, trimmed.
std::string clean_outside(std::string_view html, bool tag_space = false);

// The body as UTF-8; when decoding it as UTF-8 puts a replacement character within its first
// 3000 characters, it is read as GBK instead (with replacement).
std::string decode_body(std::string_view bytes);

// A feed body as UTF-8 text (decode_body) with the XML declaration's encoding removed, since
// the text no longer is in the encoding it names.
std::string feed_text(std::string_view bytes);

// Only http and https addresses may become links, sources or landing pages.
bool is_web_link(std::string_view url);

// "[label](url)" with the label's brackets escaped and the characters that would end the link
// percent-encoded; empty text when the address is not a web link.
std::string markdown_link(std::string_view label, std::string_view url);

}  // namespace fennix::collectors
