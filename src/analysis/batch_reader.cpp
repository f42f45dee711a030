/*
 * Turns the text of one raw cluster file into Signals in a single pass over parser events.
 * read_cluster_file loads and checks the text, then feeds a ClusterReader through
 * read_plain_events; if that gives up, it empties the result and starts again with a new reader
 * under Json::sax_parse. ClusterReader tracks which container it stands in, fills one reused
 * RawRecord field by field and passes it to to_signal when the record's object closes. Members
 * that are arrays or objects are assembled by TreeBuilder, which takes over the events until that
 * value is complete. A std::exception or parse error on the way ends as an empty ClusterFile with
 * a warning.
 */
#include "analysis/batch_reader.h"

#include <array>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "analysis/batch_events.h"
#include "analysis/normalize.h"
#include "util/text.h"

namespace fennix::batch {
namespace fs = std::filesystem;
namespace {

// The members of a raw record that a Signal is made of; every other member is passed over.
enum Field : size_t {
  // The order must match kFieldNames: field_of turns a position in that table into an enumerator,
  // and RawRecord uses the enumerator as an index. "url" stands at position 3 and so gives kUrl.
  kId,
  kSource,
  kPlatform,
  kUrl,
  kDate,
  kLang,
  kTitle,
  kQuote,
  kQuoteZh,
  kPersona,
  kPain,
  kPainZh,
  kWorkaround,
  kMoneySignal,
  kMoneyLevel,
  kFrequency,
  kAudienceHint,
  kAiFit,
  kConfidence,
  kNotes,
  kFieldCount,
  // One past the last slot of RawRecord, so it has to be ruled out before a Field is used as an
  // index there.
  kIgnored = kFieldCount,
};

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "id",        "source",        "platform",   "url",          "date",
    "lang",      "title",         "quote",      "quote_zh",     "persona",
    "pain",      "pain_zh",       "workaround", "money_signal", "money_level",
    "frequency", "audience_hint", "ai_fit",     "confidence",   "notes",
};

Field field_of(std::string_view key) {
  for (size_t i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == key) return static_cast<Field>(i);
  }
  return kIgnored;
}

// The members of the record being read. Values keep their storage from one record to the
// next, so that reading a record of strings allocates nothing once the first is read.
class RawRecord {
 public:
  // Only the presence bits are reset; the values of the last record stay behind for reuse, so
  // reads must go through operator[], which checks the bit.
  void clear() { present_.reset(); }

  const Json& operator[](Field field) const {
    // A member the record lacks reads as null, just like one written as null in the file.
    static const Json absent;
    return present_[field] ? values_[field] : absent;
  }

  void set(Field field, std::string& text) {
    present_.set(field);
    Json& value = values_[field];
    // Assigning into a string left by an earlier record reuses its buffer. A slot of another type
    // has to be replaced, because get_ref<std::string&> throws on a type mismatch.
    if (value.is_string()) {
      value.get_ref<std::string&>() = text;
    } else {
      value = text;
    }
  }

  // The slot a value other than a string is written into.
  Json& slot(Field field) {
    // The slot counts as present from here on although it may still hold an earlier record's
    // value, so the caller must overwrite it.
    present_.set(field);
    return values_[field];
  }

 private:
  std::array<Json, kFieldCount> values_;
  std::bitset<kFieldCount> present_;
};

std::string or_default(std::string value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// Everything but the identifier, which depends on the records before it: until the run draws
// it, `id` holds the record's own id.
Signal to_signal(const RawRecord& raw, std::string_view cluster, std::string_view collected_at) {
  using normalize::clean;
  auto cleaned = [&](Field field) { return clean(raw[field]); };
  Signal sig;
  sig.id = cleaned(kId);
  sig.cluster = cluster;
  sig.source = or_default(cleaned(kSource), "other");
  sig.platform = cleaned(kPlatform);
  sig.url = cleaned(kUrl);
  // The norm_ functions get the raw JSON value and not its cleaned text, so numbers and other
  // types reach them as they are.
  sig.date = normalize::norm_date(raw[kDate]);
  // Lowered first and then cut, so "ZH-CN" becomes "zh"; an empty or missing language becomes
  // "en".
  sig.lang = text::cut(text::lower(or_default(cleaned(kLang), "en")), 2);
  sig.title = cleaned(kTitle);
  sig.quote = cleaned(kQuote);
  sig.quote_zh = cleaned(kQuoteZh);
  sig.persona = cleaned(kPersona);
  sig.pain = cleaned(kPain);
  // Falls back on sig.pain, which must be set before this line.
  sig.pain_zh = or_default(cleaned(kPainZh), sig.pain);
  sig.workaround = cleaned(kWorkaround);
  sig.money_signal = or_default(cleaned(kMoneySignal), "无");
  sig.money_level = normalize::norm_money(raw[kMoneyLevel]);
  sig.frequency = normalize::norm_freq(raw[kFrequency]);
  sig.audience_hint = cleaned(kAudienceHint);
  sig.ai_fit = normalize::norm_ai_fit(raw[kAiFit]);
  sig.confidence = normalize::norm_conf(raw[kConfidence]);
  sig.notes = cleaned(kNotes);
  sig.collected_at = collected_at;
  sig.status = "new";
  // The key and the score are made from the cleaned fields, so they come after every field they
  // read.
  sig.dedupe_key = normalize::dedupe_key(sig.url, sig.quote, sig.title);
  sig.signal_score = normalize::signal_score(
      normalize::ScoredFields{sig.money_level, sig.confidence, sig.frequency, sig.ai_fit,
                              sig.persona, sig.quote, sig.money_signal});
  return sig;
}

// Builds the one value whose events it is given, as the parser's own tree builder would:
// a repeated key keeps its first place and takes the last value.
class TreeBuilder {
 public:
  void start(Json& root) {
    // The old content of `root` is not cleared here; the first open() or value() replaces it.
    root_ = &root;
    open_.clear();
  }
  bool active() const { return root_ != nullptr; }

  void key(std::string& name) { key_ = std::move(name); }
  void value(Json&& value) { place(std::move(value)); }
  // The stored pointer stays valid while the container is open: only the innermost open container
  // receives elements, so the parent that holds this one does not grow and move it.
  void open(Json&& container) { open_.push_back(&place(std::move(container))); }
  // Whether the value is complete.
  bool close() {
    open_.pop_back();
    if (!open_.empty()) return false;
    // Forgetting the root makes active() false, which returns the following events to
    // ClusterReader.
    root_ = nullptr;
    return true;
  }

 private:
  Json& place(Json&& value) {
    // With no container open, the value becomes the root itself.
    if (open_.empty()) return *root_ = std::move(value);
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return parent.back();
    }
    // The member is created as soon as its value starts, so the keys of a nested object may then
    // overwrite key_ without harm.
    return parent[key_] = std::move(value);
  }

  Json* root_ = nullptr;
  std::vector<Json*> open_;
  std::string key_;
};

// Follows the parser's events through the file's shape, turning each record into a Signal as
// soon as its object closes.
class ClusterReader final : public nlohmann::json_sax<Json> {
 public:
  // Keeps a reference and two views, so `out` and the characters behind both views must outlive
  // the reader.
  ClusterReader(ClusterFile& out, std::string_view cluster, std::string_view collected_at)
      : out_(out), cluster_(cluster), collected_at_(collected_at) {}

  const std::string& error() const { return error_; }

  bool null() override { return scalar(Json()); }
  bool boolean(bool value) override { return scalar(Json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value)); }
  bool binary(binary_t&) override { return true; }  // JSON text has none

  bool string(string_t& value) override {
    // Shortcut for the commonest value, a string field of a record, copied into its slot without a
    // Json in between. The conditions repeat those of scalar() and role(), since a string inside a
    // tree or a skipped container does not belong to the record itself.
    if (!tree_.active() && !skipped_ && !open_.empty() && open_.back() == Place::kRecord &&
        field_ != kIgnored) {
      record_.set(field_, value);
      return true;
    }
    return scalar(Json(std::move(value)));
  }

  bool key(string_t& name) override {
    if (tree_.active()) {
      // Names inside a tree go to the builder; letting them reach field_ or top_key_ would
      // misplace the values that follow.
      tree_.key(name);
    } else if (!skipped_ && open_.back() == Place::kRecord) {
      field_ = field_of(name);
    } else if (!skipped_) {
      top_key_ = std::move(name);
    }
    return true;
  }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    error_ = error.what();
    // Returning false makes Json::sax_parse stop and return false; the message waits in error_.
    return false;
  }

 private:
  // The containers that matter, from the outside in.
  enum class Place { kTop, kRecords, kRecord };

  // What a value standing where the parser is stands for.
  enum class Role { kNone, kRecords, kRecord, kHypotheses, kField };

  Role role() const {
    // The outermost value takes the role of the records, because a file may be the bare array;
    // open() handles an outermost object separately.
    if (open_.empty()) return Role::kRecords;
    switch (open_.back()) {
      case Place::kTop:
        if (top_key_ == "signals") return Role::kRecords;
        if (top_key_ == "hypotheses") return Role::kHypotheses;
        return Role::kNone;
      case Place::kRecords:
        return Role::kRecord;
      case Place::kRecord:
        return field_ == kIgnored ? Role::kNone : Role::kField;
    }
    return Role::kNone;
  }

  bool scalar(Json&& value) {
    if (tree_.active()) {
      tree_.value(std::move(value));
      return true;
    }
    if (skipped_) return true;
    switch (role()) {
      case Role::kRecords:
        // A later "signals" replaces an earlier one even when it is a scalar:
        // {"signals":[{}],"signals":null} ends with no records.
        if (!open_.empty()) drop_records();
        break;
      case Role::kHypotheses:
        out_.hypotheses = Json::array();
        break;
      case Role::kField:
        record_.slot(field_) = std::move(value);
        break;
      case Role::kNone:
      case Role::kRecord:
        break;
    }
    return true;
  }

  bool open(Json&& container) {
    if (tree_.active()) {
      tree_.open(std::move(container));
      return true;
    }
    // Inside a passed-over container only the depth is counted. For [[{}]] the inner array raises
    // skipped_ to 1 and the object to 2, and their ends bring it back to 0.
    if (skipped_) {
      ++skipped_;
      return true;
    }
    const bool array = container.is_array();
    const bool top = open_.empty();
    switch (role()) {
      case Role::kRecords:
        if (!top) drop_records();
        if (array) {
          open_.push_back(Place::kRecords);
        } else if (top) {
          open_.push_back(Place::kTop);
        } else {
          // A "signals" member that is an object holds no records, yet it has already replaced
          // those of an earlier "signals".
          ++skipped_;
        }
        break;
      case Role::kRecord:
        if (array) {
          ++skipped_;
        } else {
          // Without this, members missing from the new record would show the previous record's
          // values.
          record_.clear();
          field_ = kIgnored;
          open_.push_back(Place::kRecord);
        }
        break;
      case Role::kHypotheses:
        // Built whole whatever its type; take_hypotheses sorts out the shape once the tree is
        // complete.
        tree_.start(hypotheses_);
        tree_.open(std::move(container));
        building_hypotheses_ = true;
        break;
      case Role::kField:
        // The tree grows directly in the record's slot, so nothing has to be moved when it ends.
        tree_.start(record_.slot(field_));
        tree_.open(std::move(container));
        break;
      case Role::kNone:
        ++skipped_;
        break;
    }
    return true;
  }

  bool close() {
    if (tree_.active()) {
      // The flag tells a finished hypotheses tree from a finished record field, which needs no
      // further step.
      if (tree_.close() && building_hypotheses_) {
        building_hypotheses_ = false;
        take_hypotheses();
      }
      return true;
    }
    if (skipped_) {
      --skipped_;
      return true;
    }
    // Reached only when neither a tree nor a skipped container is open, so the end belongs to the
    // top of open_.
    const Place closed = open_.back();
    open_.pop_back();
    if (closed == Place::kRecord) {
      const Signal& sig = out_.signals.emplace_back(to_signal(record_, cluster_, collected_at_));
      // The ids and hashes run parallel to signals: entry i of each belongs to Signal i, so all
      // three grow together here and are emptied together in drop_records.
      out_.derived_ids.push_back(
          normalize::derived_signal_id(sig.cluster, sig.url, sig.quote, sig.title));
      out_.key_hashes.push_back(std::hash<std::string_view>{}(sig.dedupe_key));
    }
    return true;
  }

  void drop_records() {
    out_.signals.clear();
    out_.derived_ids.clear();
    out_.key_hashes.clear();
  }

  void take_hypotheses() {
    // Starting from an empty list lets the last "hypotheses" member win; one that is an object
    // leaves the list empty.
    out_.hypotheses = Json::array();
    if (!hypotheses_.is_array()) return;
    for (Json& h : hypotheses_) {
      if (!h.is_object()) continue;
      // Overwrites any "cluster" the file itself gave.
      h["cluster"] = cluster_;
      out_.hypotheses.push_back(std::move(h));
    }
  }

  ClusterFile& out_;
  std::string_view cluster_, collected_at_;
  std::vector<Place> open_;
  size_t skipped_ = 0;  // depth inside a container whose contents are passed over
  std::string top_key_;
  Field field_ = kIgnored;
  RawRecord record_;
  TreeBuilder tree_;
  Json hypotheses_;
  bool building_hypotheses_ = false;
  std::string error_;
};

}  // namespace

std::string read_input_text(const fs::path& path) {
  // Reads errno when called, so it must be called before anything else can change it.
  auto failed = [&] { return std::runtime_error(path.string() + ": " + std::strerror(errno)); };
  // Opening at the end makes tellg() the file size; a failed open or tellg() gives -1.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) throw failed();
  std::string text(static_cast<size_t>(size), '\0');
  in.seekg(0);
  in.read(text.data(), size);
  // A read that comes up short sets the fail bit, so a file that shrank after it was measured is
  // an error and not a text padded with zero bytes.
  if (!in) throw failed();
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  if (!text::is_valid_utf8(text)) text = text::valid_utf8(text);
  return text;
}

ClusterFile read_cluster_file(const fs::path& path, std::string_view cluster,
                              std::string_view collected_at) {
  ClusterFile out;
  std::string error;
  try {
    std::string text = read_input_text(path);
    if (json::beyond_bounds(text)) throw std::runtime_error(json::refusal(text));
    ClusterReader plain(out, cluster, collected_at);
    if (!read_plain_events(text, plain)) {
      // The first attempt may already have added records, which would otherwise appear twice.
      out = ClusterFile{};
      ClusterReader reader(out, cluster, collected_at);
      if (!Json::sax_parse(text, &reader)) error = reader.error();
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    // Drops what was read before the error, so a file counts either whole or not at all.
    out = ClusterFile{};
    out.warning = "[warn] 跳过无法解析的文件 " + path.string() + ": " + error + "\n";
  }
  return out;
}

}  // namespace fennix::batch
