/*
 * Reads and writes JSON without letting bad input surface as a parse exception. Text passes
 * through parse, which measures its shape, repairs its UTF-8 and only then builds a tree;
 * read_file adds file access in front of it. The field readers share member and field for the
 * lookup, then convert what they find or return the caller's fallback. write_file sends dump's
 * text through a temporary file that replaces the target in one step.
 */
#include "util/json.h"

#include <fmt/format.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/json_shape.h"
#include "util/text.h"

namespace fennix::json {
namespace {

// Folds a missing key, a null value and a non-object into one null pointer, so each reader tests
// for its fallback once. The pointer leads into obj and holds while obj is unchanged.
const Json* field(const Json& obj, std::string_view key) {
  const Json& value = member(obj, key);
  return value.is_null() ? nullptr : &value;
}

std::string_view strip_spaces(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// from_chars accepts neither leading spaces nor "+", so both are removed first. The whole text
// must be used up: " +7 " gives 7, "12abc" gives nothing.
template <typename T>
std::optional<T> parse_number(std::string_view s) {
  s = strip_spaces(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parse(std::string_view text) {
  // Comes first because the parse itself is what the bounds protect against: its cost grows with
  // the square of an object's width.
  if (beyond_bounds(text)) return std::nullopt;
  // The parser rejects ill-formed UTF-8 inside strings; outside data is repaired first instead.
  std::string repaired;
  // text is redirected to view the repaired copy, which therefore has to live until the parse is
  // done.
  if (!text::is_valid_utf8(text)) {
    repaired = text::valid_utf8(text);
    text = repaired;
  }
  try {
    // With exceptions off, a syntax error comes back as a discarded value; the catch is for
    // whatever is still thrown.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool beyond_bounds(std::string_view text) {
  JsonShape shape = json_shape(text, kMaxDepth);
  // Both limits are inclusive: depth 64 passes and 65 does not, 10,000 members pass and 10,001 do
  // not.
  return shape.depth > kMaxDepth || shape.widest_object > kMaxObjectMembers;
}

std::string refusal(std::string_view text) {
  JsonShape shape = json_shape(text, kMaxDepth);
  // Depth is tested first because the scan stops once it is passed, leaving the width only partly
  // counted.
  if (shape.depth > kMaxDepth) return fmt::format("JSON 嵌套超过 {} 层，无法读取", kMaxDepth);
  if (shape.widest_object > kMaxObjectMembers)
    return fmt::format("JSON 里有一个对象的字段超过 {} 个，无法读取", kMaxObjectMembers);
  // Runs a full parse just for the verdict, so calling this before parse does the work twice; it
  // suits the path where parse has already failed.
  return parse(text) ? std::string() : std::string("不是有效的 JSON");
}

std::optional<long long> to_integer(const Json& v) {
  if (v.is_number_unsigned()) {  // before is_number_integer(), which holds for these too
    auto u = v.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(LLONG_MAX)) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 2^63 exactly is out of range; every double below it in magnitude converts.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
      return std::nullopt;
    return static_cast<long long>(d);
  }
  return std::nullopt;
}

const Json& member(const Json& obj, std::string_view key) {
  // One shared null outlives the calls, so the returned reference stays valid when nothing is
  // found.
  static const Json missing;
  if (!obj.is_object()) return missing;
  auto it = obj.find(key);
  return it == obj.end() ? missing : *it;
}

std::string str(const Json& obj, std::string_view key, std::string_view fallback) {
  const Json* v = field(obj, key);
  if (!v) return std::string(fallback);
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  // Unsigned first: is_number_integer() holds for unsigned numbers too.
  if (v->is_number_unsigned()) return std::to_string(v->get<unsigned long long>());
  if (v->is_number_integer()) return std::to_string(v->get<long long>());
  // dump writes 1.5 as "1.5", where std::to_string would give "1.500000".
  if (v->is_number_float()) return v->dump();
  return std::string(fallback);
}

long long integer(const Json& obj, std::string_view key, long long fallback) {
  const Json* v = field(obj, key);
  if (!v) return fallback;
  if (v->is_number_unsigned()) {  // before is_number_integer(), which holds for these too
    auto u = v->get<unsigned long long>();
    return u > static_cast<unsigned long long>(LLONG_MAX) ? fallback : static_cast<long long>(u);
  }
  if (v->is_number_integer()) return v->get<long long>();
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  std::optional<double> d;
  if (v->is_number_float()) d = v->get<double>();
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    // Tried before the double, which cannot hold each large integer: "9007199254740993" would lose
    // its last digit. Text such as "3.9" or "1e3" fails here and becomes 3 or 1000 through the
    // double.
    if (auto i = parse_number<long long>(s)) return *i;
    d = parse_number<double>(s);
  }
  // The bound sits a little under 2^63, about 9.223e18, so the cast stays in range; NaN,
  // infinities and larger values give the fallback.
  if (d && std::isfinite(*d) && std::fabs(*d) < 9.2e18) return static_cast<long long>(*d);
  return fallback;
}

double number(const Json& obj, std::string_view key, double fallback) {
  const Json* v = field(obj, key);
  if (!v) return fallback;
  if (v->is_number()) return v->get<double>();
  if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  if (v->is_string()) {
    if (auto d = parse_number<double>(v->get_ref<const std::string&>())) return *d;
  }
  return fallback;
}

bool boolean(const Json& obj, std::string_view key, bool fallback) {
  const Json* v = field(obj, key);
  if (!v) return fallback;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0.0;
  if (v->is_string()) {
    std::string s = text::ascii_lower(strip_spaces(v->get_ref<const std::string&>()));
    if (s == "true" || s == "1" || s == "yes" || s == "on") return true;
    // A blank string means false, not the fallback; a word in neither list, such as "maybe", gives
    // the fallback.
    if (s == "false" || s == "0" || s == "no" || s == "off" || s.empty()) return false;
  }
  return fallback;
}

std::optional<Json> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string content = ss.str();
  std::string_view view = content;
  // The parser gets the text without the three mark bytes; an empty file fails in parse and gives
  // nothing.
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  return parse(view);
}

bool write_file(const std::string& path, const Json& value, int indent) {
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  // The error code is not checked here: if the folder is still missing, mkstemp fails and false is
  // returned.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::string content = dump(value, indent) + "\n";
  // A unique temporary beside the target, so that a reader never sees half a file and two
  // writers never share one temporary.
  std::string tmp = path + ".XXXXXX";
  // Replaces the X's in place with a unique ending and creates the file with owner-only access,
  // which the rename carries over to the target.
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // A signal before any byte was written is no failure, so the write is repeated. A short write
    // advances done and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so the target's name does not come to point at
  // unwritten content. ok stands on the right so that fsync and close run even after a failed
  // write.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  // Being in the same folder keeps both names on one file system, which rename needs to replace
  // the target in one step.
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace fennix::json
