// Just enough of a workbook reader for the report tests: the archive is opened with libzip and
// the sheet parts are read with patterns that match what a spreadsheet writer emits.
#pragma once

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/unzip.h"

namespace fennix::testing {

// One sheet, with its maps keyed by cell reference. `cells` and `numeric` have the same keys;
// `styles` can also hold cells that have a format but no value.
struct XlsxSheet {
  std::string name;
  std::map<std::string, std::string> cells;   // "A1" -> text; numbers as written
  std::map<std::string, bool> numeric;        // "A1" -> the cell holds a number
  std::map<std::string, std::string> styles;  // "A1" -> style index
  std::vector<double> widths;                 // by column, from A
  std::string frozen_at;                      // top-left cell of the frozen pane, or empty

  // Returns "" for a cell that is absent as well as for one with empty text.
  std::string at(const std::string& ref) const {
    auto it = cells.find(ref);
    return it == cells.end() ? "" : it->second;
  }
  // The texts of one row from column A up to the last filled column.
  std::vector<std::string> row(int n) const {
    std::vector<std::string> out;
    for (char col = 'A'; col <= 'Z'; ++col) {
      std::string ref = std::string(1, col) + std::to_string(n);
      if (!cells.count(ref)) continue;
      // Growing the vector at filled cells alone drops trailing empty columns but keeps gaps: a
      // row with just A and C filled gives three texts, the middle one empty.
      out.resize(col - 'A' + 1);
      out[col - 'A'] = cells.at(ref);
    }
    return out;
  }
  int rows() const {
    int last = 0;
    for (const auto& [ref, value] : cells) {
      // The keys are sorted as strings, with "A10" before "A2", so the last key need not be in the
      // last row and all are scanned. For "J12" the digits start at index 1 and give 12.
      last = std::max(last, std::stoi(ref.substr(ref.find_first_of("0123456789"))));
    }
    return last;
  }
};

struct Xlsx {
  std::map<std::string, std::string> parts;
  std::vector<XlsxSheet> sheets;

  // The pointer leads into `sheets`, so it is valid while this book exists and the vector is
  // unchanged. It is null for an unknown name.
  const XlsxSheet* sheet(const std::string& name) const {
    for (const XlsxSheet& s : sheets) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const XlsxSheet& s : sheets) out.push_back(s.name);
    return out;
  }
};

inline std::string xml_text(std::string s) {
  static const std::vector<std::pair<std::string, std::string>> entities = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    // "&amp;" comes last in the list so that "&amp;lt;" becomes "&lt;" and not "<". The search
    // resumes behind the replacement, so a new "&" is not decoded a second time.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
  return s;
}

// One element <name attrs>body</name> (or <name attrs/>) of a part. Found by a loop, not by
// std::regex: libstdc++ matches "[\s\S]*?" by recursing once per character, which a long shared
// string or cell overflows on a thread's stack (ThreadSanitizer's frames are larger still).
struct Element {
  std::string attrs;  // as written between the name and the ">", e.g. ` r="A1" t="s"`
  std::string body;
};

inline std::vector<Element> elements(const std::string& xml, const std::string& name) {
  std::vector<Element> out;
  const std::string open = "<" + name, close = "</" + name + ">";
  for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const size_t after = at + open.size();
    if (after >= xml.size() || (xml[after] != '>' && xml[after] != ' ' && xml[after] != '/'))
      continue;
    const size_t head_end = xml.find('>', after);
    if (head_end == std::string::npos) break;
    Element e;
    if (xml[head_end - 1] == '/') {
      e.attrs = xml.substr(after, head_end - 1 - after);
    } else {
      e.attrs = xml.substr(after, head_end - after);
      const size_t body_end = xml.find(close, head_end + 1);
      if (body_end == std::string::npos) break;
      e.body = xml.substr(head_end + 1, body_end - head_end - 1);
      at = body_end;
    }
    out.push_back(std::move(e));
  }
  return out;
}

inline std::optional<Xlsx> read_xlsx(const std::string& path) {
  Xlsx book;
  book.parts = unzip(path);
  if (!book.parts.count("xl/workbook.xml")) return std::nullopt;

  std::vector<std::string> strings;
  const std::string& sst = book.parts["xl/sharedStrings.xml"];
  for (const Element& si : elements(sst, "si")) {
    std::string joined;
    for (const Element& t : elements(si.body, "t")) joined += t.body;
    strings.push_back(xml_text(joined));
  }

  std::map<std::string, std::string> targets;
  const std::string& rels = book.parts["xl/_rels/workbook.xml.rels"];
  const std::regex rel(R"re(<Relationship Id="([^"]+)" Type="[^"]*" Target="([^"]+)")re");
  for (std::sregex_iterator it(rels.begin(), rels.end(), rel), end; it != end; ++it) {
    targets[(*it)[1]] = "xl/" + std::string((*it)[2]);
  }

  const std::string& wb = book.parts["xl/workbook.xml"];
  const std::regex sheet_re(R"re(<sheet name="([^"]*)" sheetId="\d+" r:id="([^"]+)")re");
  const std::regex type_re(R"re( t="(\w+)")re"), style_re(R"re( s="(\d+)")re");
  const std::regex col_re(R"re(<col min="(\d+)" max="(\d+)" width="([\d.]+)")re");
  const std::regex pane_re(R"re(<pane [^>]*topLeftCell="([A-Z]+\d+)"[^>]*state="frozen")re");
  for (std::sregex_iterator it(wb.begin(), wb.end(), sheet_re), end; it != end; ++it) {
    XlsxSheet sheet;
    sheet.name = xml_text((*it)[1]);
    const std::string& xml = book.parts[targets[(*it)[2]]];
    for (const Element& c : elements(xml, "c")) {
      const size_t ref_at = c.attrs.find(" r=\"");
      if (ref_at != 0) continue;
      const size_t ref_end = c.attrs.find('"', 4);
      std::string ref = c.attrs.substr(4, ref_end - 4), attrs = c.attrs.substr(ref_end + 1);
      std::smatch m;
      std::string type = std::regex_search(attrs, m, type_re) ? std::string(m[1]) : "n";
      if (std::regex_search(attrs, m, style_re)) sheet.styles[ref] = m[1];
      const std::vector<Element> values = elements(c.body, "v");
      if (values.empty()) continue;
      std::string v = values[0].body;
      sheet.cells[ref] = type == "s" ? strings.at(std::stoul(v)) : xml_text(v);
      sheet.numeric[ref] = type == "n";
    }
    for (std::sregex_iterator c(xml.begin(), xml.end(), col_re); c != end; ++c) {
      size_t last = std::stoul((*c)[2]);
      if (sheet.widths.size() < last) sheet.widths.resize(last, 0);
      for (size_t i = std::stoul((*c)[1]); i <= last; ++i) sheet.widths[i - 1] = std::stod((*c)[3]);
    }
    std::smatch pane;
    if (std::regex_search(xml, pane, pane_re)) sheet.frozen_at = pane[1];
    book.sheets.push_back(std::move(sheet));
  }
  return book;
}

}  // namespace fennix::testing
