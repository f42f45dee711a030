/*
 * Builds an .xlsx package in memory and writes it as a zip of XML parts. The sheet methods append
 * cell XML straight to a string, turn texts into numbers of a shared table, and track the used
 * range. Sixteen rows at a time are moved into the sheet's finished data, because each row states
 * the columns its whole block spans. `WorkbookFile::write` flushes the last block of each sheet
 * and then emits the parts. These refer to each other by name and by relationship id, so the
 * functions that number sheets, links and strings have to count in the same order.
 */
#include "report/workbook_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "report/workbook_theme.h"
#include "util/zip_writer.h"

namespace fennix::report {
namespace {

constexpr std::string_view kDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNamespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Rows and columns are zero-based in the calls, so the last valid ones are 1048575 and 16383,
// written as XFD1048576.
constexpr uint32_t kRows = 1048576;
constexpr uint16_t kColumns = 16384;
constexpr uint32_t kBlockRows = 16;

// Shared texts escape the control characters XML cannot hold as _xHHHH_; attribute values
// also escape the double quote.
enum class Escape { data, shared, attribute };

// Copies runs of ordinary bytes in one go: `done` is the start of what has not been copied yet,
// and only a byte that needs an entity ends a run. For `a<b` it appends `a`, then `&lt;`, and the
// last append adds `b`.
void append_xml(std::string& out, std::string_view s, Escape mode) {
  size_t done = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that the bytes of multi-byte UTF-8 characters compare as 0x80 and above and do
    // not fall under the control character test.
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::string_view entity;
    char control[8];
    if (c == '&') {
      entity = "&amp;";
    } else if (c == '<') {
      entity = "&lt;";
    } else if (c == '>') {
      entity = "&gt;";
    } else if (c == '"' && mode == Escape::attribute) {
      entity = "&quot;";
    } else if (c < 0x20 && c != '\t' && c != '\n' && mode == Escape::shared) {
      // Seven characters and the terminating zero fill `control` exactly. A carriage return
      // becomes `_x000D_`, while tab and newline stay as they are. `entity` points into this
      // buffer, so it has to be appended within the same round of the loop.
      std::snprintf(control, sizeof control, "_x%04X_", c);
      entity = control;
    } else {
      continue;
    }
    out.append(s, done, i - done);
    out += entity;
    done = i + 1;
  }
  out.append(s, done);
}

// Callers with a narrower integer convert it to uint64_t first, since a uint32_t would be
// ambiguous between this overload and the one for double. The buffer has room for the 20 digits of
// the largest value.
void append_number(std::string& out, uint64_t n) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// Sixteen significant digits hide the usual binary rounding noise: 0.1 + 0.2 is written as 0.3. %G
// also drops trailing zeros, so 5.0 becomes 5. The longest result, with sign, point and exponent,
// is 23 characters and fits the buffer.
void append_number(std::string& out, double x) {
  char digits[32];
  int n = std::snprintf(digits, sizeof digits, "%.16G", x);
  out.append(digits, n);
}

// Turns zero-based coordinates into a reference such as AB1, for row 0 and column 27.
void append_ref(std::string& out, uint32_t row, uint16_t col) {
  char letters[4];
  int n = 0;
  // Column letters count without a zero digit (Z is followed by AA), hence the 1 taken off before
  // each division. They come out last letter first: column 27 gives c = 28, letter B, then c = 1,
  // letter A, and the next loop reverses them to AB. The last column, XFD, needs three letters.
  for (unsigned c = col + 1u; c > 0; c = (c - 1) / 26) letters[n++] = 'A' + (c - 1) % 26;
  while (n > 0) out += letters[--n];
  append_number(out, uint64_t{row} + 1);
}

// The width a spreadsheet stores: whole pixels of a 7-pixel digit plus 5 pixels of padding.
double stored_width(double chars) {
  // Adding 0.5 rounds to the nearest pixel: a width of 10 characters gives 70 pixels, 75 with the
  // padding.
  unsigned pixels = static_cast<unsigned>(chars * 7 + 0.5) + 5;
  // Cut down to a multiple of 1/256 of a character: 75 pixels give 2742 / 256 = 10.7109375.
  return static_cast<unsigned>(pixels / 7.0 * 256.0) / 256.0;
}

// Cell formats in the order of WorkbookFile::Style: plain, header, link, date, wrapped. Cells
// sit at the top of their row, since wrapped texts make rows tall.
constexpr std::string_view kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\-mm\-dd"/></numFmts>)"
    R"(<fonts count="3"><font><sz val="11"/><color theme="1"/><name val="Calibri"/>)"
    R"(<family val="2"/><scheme val="minor"/></font><font><b/><sz val="11"/>)"
    R"(<color rgb="FFFFFFFF"/><name val="Calibri"/><family val="2"/><scheme val="minor"/>)"
    R"(</font><font><u/><sz val="11"/><color theme="10"/><name val="Calibri"/>)"
    R"(<family val="2"/><scheme val="minor"/></font></fonts><fills count="3"><fill>)"
    R"(<patternFill patternType="none"/></fill><fill>)"
    R"(<patternFill patternType="gray125"/></fill><fill><patternFill patternType="solid">)"
    R"(<fgColor rgb="FF0F172A"/><bgColor indexed="64"/></patternFill></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"
    R"(</cellStyleXfs><cellXfs count="5"><xf numFmtId="0" fontId="0" fillId="0" borderId="0")"
    R"( xfId="0" applyAlignment="1"><alignment vertical="top"/></xf><xf numFmtId="0")"
    R"( fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1")"
    R"( applyAlignment="1"><alignment vertical="center"/></xf><xf numFmtId="0" fontId="2")"
    R"( fillId="0" borderId="0" xfId="0" applyFont="1" applyAlignment="1"><alignment)"
    R"( vertical="top"/></xf><xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0")"
    R"( applyNumberFormat="1" applyAlignment="1"><alignment vertical="top"/></xf><xf)"
    R"( numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1">)"
    R"(<alignment vertical="top" wrapText="1"/></xf></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(<dxfs count="0"/><tableStyles count="0" defaultTableStyle="TableStyleMedium9")"
    R"( defaultPivotStyle="PivotStyleLight16"/></styleSheet>)";

// The entry point of the package: a reader finds the workbook and the two property parts through
// these targets, so they must match the names `write` gives those parts.
constexpr std::string_view kPackageRelationships =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/)"
    R"(relationships/officeDocument" Target="xl/workbook.xml"/><Relationship Id="rId2" Type=")"
    R"(http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties")"
    R"( Target="docProps/core.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.)"
    R"(org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>)"
    R"(</Relationships>)";

// Declares the type of each part other than the .rels files, which the default for their extension
// covers. Both arguments must describe what `write` really adds, since a declared part that is
// absent, or a part without its type, makes the package invalid.
std::string content_types(size_t sheets, bool strings) {
  constexpr std::string_view office = "application/vnd.openxmlformats-officedocument.";
  std::string out(kDeclaration);
  out += R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)";
  out += R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.)";
  out += R"(relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>)";
  // With `n` at 0 the name is already whole; otherwise the number and the extension are added, so
  // 2 gives /xl/worksheets/sheet2.xml.
  auto part = [&](std::string_view name, std::string_view type, size_t n = 0) {
    out += "<Override PartName=\"";
    out += name;
    if (n > 0) {
      append_number(out, uint64_t{n});
      out += ".xml";
    }
    out += "\" ContentType=\"";
    out += type;
    out += "\"/>";
  };
  part("/docProps/app.xml", std::string(office) + "extended-properties+xml");
  part("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  part("/xl/styles.xml", std::string(office) + "spreadsheetml.styles+xml");
  part("/xl/theme/theme1.xml", std::string(office) + "theme+xml");
  part("/xl/workbook.xml", std::string(office) + "spreadsheetml.sheet.main+xml");
  for (size_t n = 1; n <= sheets; ++n) {
    part("/xl/worksheets/sheet", std::string(office) + "spreadsheetml.worksheet+xml", n);
  }
  if (strings)
    part("/xl/sharedStrings.xml", std::string(office) + "spreadsheetml.sharedStrings+xml");
  out += "</Types>";
  return out;
}

// The sheets come first so that sheet N has the id rIdN, which is what `write` puts in
// xl/workbook.xml. The other parts take the ids after them: with two sheets the theme is rId3, the
// styles rId4 and the shared strings rId5.
std::string workbook_relationships(size_t sheets, bool strings) {
  std::string out(kDeclaration);
  out += R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  size_t id = 0;
  auto relationship = [&](std::string_view type, std::string_view target, size_t n = 0) {
    out += "<Relationship Id=\"rId";
    append_number(out, uint64_t{++id});
    out += "\" Type=\"";
    out += kRelationships;
    out += '/';
    out += type;
    out += "\" Target=\"";
    out += target;
    if (n > 0) {
      append_number(out, uint64_t{n});
      out += ".xml";
    }
    out += "\"/>";
  };
  for (size_t n = 1; n <= sheets; ++n) relationship("worksheet", "worksheets/sheet", n);
  relationship("theme", "theme/theme1.xml");
  relationship("styles", "styles.xml");
  if (strings) relationship("sharedStrings", "sharedStrings.xml");
  out += "</Relationships>";
  return out;
}

std::string core_properties(std::time_t now) {
  std::tm utc{};
  // UTC, because the stamp ends in Z; the reentrant form fills the caller's own struct instead of
  // a static one.
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string out(kDeclaration);
  out += R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/)";
  out += R"(core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://)";
  out += R"(purl.org/dc/terms/" xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://)";
  out += R"(www.w3.org/2001/XMLSchema-instance"><dc:creator></dc:creator><cp:lastModifiedBy>)";
  out += R"(</cp:lastModifiedBy><dcterms:created xsi:type="dcterms:W3CDTF">)";
  out += stamp;
  out += R"(</dcterms:created><dcterms:modified xsi:type="dcterms:W3CDTF">)";
  out += stamp;
  out += "</dcterms:modified>";
  out += "</cp:coreProperties>";
  return out;
}

}  // namespace

// Each distinct text once, numbered in the order first written.
class SharedStrings {
 public:
  // Returns the number a cell stores in place of its text, adding the text when it is new. Writing
  // a, b, a returns 0, 1, 0 and leaves a count of 3 with 2 distinct texts. `s` must not be empty,
  // since its first and last characters are read.
  uint32_t index(std::string_view s) {
    ++count_;
    auto it = index_.find(s);
    if (it != index_.end()) return it->second;
    // The size before the insertion is the next free number. It equals the position of the new
    // element in `xml_`, which is how a reader looks the text up, so both must grow together.
    uint32_t n = static_cast<uint32_t>(index_.size());
    index_.emplace(std::string(s), n);
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    // Without the attribute a reader may strip blanks at either end of the text.
    xml_ += space(s.front()) || space(s.back()) ? "<si><t xml:space=\"preserve\">" : "<si><t>";
    append_xml(xml_, s, Escape::shared);
    xml_ += "</t></si>";
    return n;
  }

  bool empty() const { return count_ == 0; }

  std::string xml() const {
    std::string out(kDeclaration);
    out.reserve(xml_.size() + 200);
    out += "<sst xmlns=\"";
    out += kMainNamespace;
    out += "\" count=\"";
    // `count` is the number of cells that use the table, repeats included; `uniqueCount` is the
    // number of entries.
    append_number(out, count_);
    out += "\" uniqueCount=\"";
    append_number(out, uint64_t{index_.size()});
    out += "\">";
    out += xml_;
    out += "</sst>";
    return out;
  }

 private:
  // Being transparent, together with std::equal_to<>, lets `find` take a string_view, so a
  // repeated text is looked up without allocating a string.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> index_;
  std::string xml_;
  uint64_t count_ = 0;
};

// May be called at any point before `write`; a second call for the same column replaces the first.
void WorkbookFile::Sheet::width(uint16_t col, double chars) { widths_[col] = chars; }

// On success the start tag is left open after its attributes. The caller must close the element
// and then store the new length of `cells_` as the end of the row, or `flush_block` would cut the
// row short.
bool WorkbookFile::Sheet::open_cell(uint32_t row, uint16_t col, Style style) {
  if (row >= kRows || col >= kColumns) {
    // Only noted here, so the caller can go on filling the sheet; `write` turns it into an
    // exception.
    out_of_range_ = true;
    return false;
  }
  if (rows_.empty() || rows_.back().first != row) {
    // Rows 0 to 15 form block 0 and rows 16 to 31 block 1, so going from row 15 to row 16 flushes.
    // This has to come before the column bounds below are updated, because the flush resets them
    // for the new block.
    if (!rows_.empty() && rows_.back().first / kBlockRows != row / kBlockRows) flush_block();
    // The end of 0 is a placeholder until the cell has been closed.
    rows_.emplace_back(row, 0);
  }
  // These four bounds cover the whole sheet and feed its dimension; the two block bounds after
  // them feed the row spans.
  first_row_ = std::min(first_row_, row);
  last_row_ = std::max(last_row_, row);
  first_col_ = std::min(first_col_, col);
  last_col_ = std::max(last_col_, col);
  block_first_col_ = std::min(block_first_col_, col);
  block_last_col_ = std::max(block_last_col_, col);
  cells_ += "<c r=\"";
  append_ref(cells_, row, col);
  cells_ += '"';
  // Plain is format 0, which a cell has when it names none.
  if (style != Style::plain) {
    cells_ += " s=\"";
    append_number(cells_, uint64_t{static_cast<unsigned>(style)});
    cells_ += '"';
  }
  return true;
}

void WorkbookFile::Sheet::text(uint32_t row, uint16_t col, std::string_view s, Style style) {
  // A styled empty text goes on and becomes a cell without a value, so that, for example, a
  // header's fill still shows.
  if (s.empty() && style == Style::plain) return;
  if (!open_cell(row, col, style)) return;
  if (s.empty()) {
    cells_ += "/>";
  } else {
    cells_ += " t=\"s\"><v>";
    append_number(cells_, uint64_t{strings_->index(s)});
    cells_ += "</v></c>";
  }
  rows_.back().second = cells_.size();
}

void WorkbookFile::Sheet::number(uint32_t row, uint16_t col, double x, Style style) {
  if (!open_cell(row, col, style)) return;
  cells_ += "><v>";
  append_number(cells_, x);
  cells_ += "</v></c>";
  rows_.back().second = cells_.size();
}

void WorkbookFile::Sheet::boolean(uint32_t row, uint16_t col, bool b, Style style) {
  if (!open_cell(row, col, style)) return;
  cells_ += b ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>";
  rows_.back().second = cells_.size();
}

void WorkbookFile::Sheet::link(uint32_t row, uint16_t col, std::string_view url) {
  // Tested before the cell is opened, so that `text` can write the whole cell itself, without the
  // link style.
  if (links_.size() == kLinksPerSheet) {
    text(row, col, url);
    return;
  }
  // Returning here keeps a cell outside the sheet from leaving an entry in `links_` that refers to
  // no cell.
  if (!open_cell(row, col, Style::link)) return;
  cells_ += " t=\"s\"><v>";
  // The cell shows the address as given; only the target below is encoded.
  append_number(cells_, uint64_t{strings_->index(url)});
  cells_ += "</v></c>";
  rows_.back().second = cells_.size();
  std::string ref;
  append_ref(ref, row, col);
  // Blanks and control characters may not stand in a relationship's target.
  std::string target;
  for (char c : url) {
    if (static_cast<unsigned char>(c) > 0x20 && c != 0x7F) {
      target += c;
    } else {
      char hex[4];
      // A space becomes %20 and DEL becomes %7F, three characters and the terminating zero. UTF-8
      // bytes from 0x80 up are kept as they are.
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      target += hex;
    }
  }
  // The position in `links_` is the link's identity: `xml` and `relationships` both derive rId1,
  // rId2 and so on from it.
  links_.emplace_back(std::move(ref), std::move(target));
}

// Moves the finished rows of the current block into `data_`. It waits for the block to end because
// the spans of its first row depend on its last: if one row uses columns 0 to 2 and another 0 to
// 4, both say 1:5. With no rows pending it changes nothing.
void WorkbookFile::Sheet::flush_block() {
  size_t from = 0;
  for (const auto& [row, end] : rows_) {
    data_ += "<row r=\"";
    append_number(data_, uint64_t{row} + 1);
    data_ += "\" spans=\"";
    append_number(data_, uint64_t{block_first_col_} + 1);
    data_ += ':';
    append_number(data_, uint64_t{block_last_col_} + 1);
    data_ += "\">";
    // `cells_` holds the rows back to back. With ends at 40 and 90, the first row takes bytes 0 to
    // 40 and the second 40 to 90.
    data_.append(cells_, from, end - from);
    data_ += "</row>";
    from = end;
  }
  rows_.clear();
  cells_.clear();
  // The widest possible minimum and the lowest maximum, so the first cell of the next block sets
  // both.
  block_first_col_ = UINT16_MAX;
  block_last_col_ = 0;
}

// Call it after `flush_block`, since it reads only `data_` and not the pending cells. The file
// format fixes the order of the child elements, so a new one must go in its proper place, not
// simply at the end.
std::string WorkbookFile::Sheet::xml(bool first) const {
  std::string out(kDeclaration);
  out.reserve(data_.size() + 2000);
  out += "<worksheet xmlns=\"";
  out += kMainNamespace;
  out += "\" xmlns:r=\"";
  out += kRelationships;
  out += "\">";
  if (print_as_table_) out += R"(<sheetPr><pageSetUpPr fitToPage="1"/></sheetPr>)";
  out += "<dimension ref=\"";
  // True only while no cell has been written, when the bounds still hold their starting values. A
  // single cell gives one reference, more cells a range such as A1:C5.
  if (first_row_ > last_row_) {
    out += "A1";
  } else {
    append_ref(out, first_row_, first_col_);
    if (first_row_ != last_row_ || first_col_ != last_col_) {
      out += ':';
      append_ref(out, last_row_, last_col_);
    }
  }
  out += "\"/><sheetViews><sheetView ";
  if (first) out += "tabSelected=\"1\" ";
  out += "workbookViewId=\"0\"";
  out += frozen_ ? R"(><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>)"
                   R"(<selection pane="bottomLeft"/></sheetView>)"
                 : "/>";
  out += "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
  if (!widths_.empty()) {
    out += "<cols>";
    // The map yields the columns in ascending order, whatever the order of the `width` calls.
    for (const auto& [col, chars] : widths_) {
      out += "<col min=\"";
      append_number(out, uint64_t{col} + 1);
      out += "\" max=\"";
      append_number(out, uint64_t{col} + 1);
      out += "\" width=\"";
      append_number(out, stored_width(chars));
      out += "\" customWidth=\"1\"/>";
    }
    out += "</cols>";
  }
  if (data_.empty()) {
    out += "<sheetData/>";
  } else {
    out += "<sheetData>";
    out += data_;
    out += "</sheetData>";
  }
  if (!links_.empty()) {
    out += "<hyperlinks>";
    for (size_t i = 0; i < links_.size(); ++i) {
      out += "<hyperlink ref=\"";
      out += links_[i].first;
      out += "\" r:id=\"rId";
      append_number(out, uint64_t{i} + 1);
      out += "\"/>";
    }
    out += "</hyperlinks>";
  }
  out += R"(<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3")"
         R"( footer="0.3"/>)";
  // Works with the fitToPage flag set at the top: one page wide, while a height of 0 allows as
  // many pages as the rows need.
  if (print_as_table_)
    out += R"(<pageSetup paperSize="9" orientation="landscape" fitToWidth="1" fitToHeight="0"/>)";
  out += "</worksheet>";
  return out;
}

std::string WorkbookFile::Sheet::relationships() const {
  std::string out(kDeclaration);
  out += R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (size_t i = 0; i < links_.size(); ++i) {
    out += "<Relationship Id=\"rId";
    append_number(out, uint64_t{i} + 1);
    out += "\" Type=\"";
    out += kRelationships;
    out += "/hyperlink\" Target=\"";
    // Addresses with several query parameters contain `&`, which has to be escaped inside the
    // attribute.
    append_xml(out, links_[i].second, Escape::attribute);
    out += "\" TargetMode=\"External\"/>";
  }
  out += "</Relationships>";
  return out;
}

// The constructor and destructor are defined here because the header only declares
// `SharedStrings`, and a unique_ptr needs the complete type to delete it.
WorkbookFile::WorkbookFile() : strings_(std::make_unique<SharedStrings>()) {}
WorkbookFile::~WorkbookFile() = default;

WorkbookFile::Sheet& WorkbookFile::add_sheet(std::string name) {
  // Plain `new`, because the constructor is private and make_unique could not reach it. Holding
  // the sheets by pointer keeps the returned reference valid when later sheets make the vector
  // grow.
  sheets_.push_back(std::unique_ptr<Sheet>(new Sheet(std::move(name))));
  sheets_.back()->strings_ = strings_.get();
  return *sheets_.back();
}

void WorkbookFile::write(const std::filesystem::path& path, std::time_t now) {
  // All sheets are checked and flushed before the zip is opened, so a cell out of range throws
  // before any output is started.
  for (const auto& sheet : sheets_) {
    if (sheet->out_of_range_) {
      throw std::runtime_error("工作表「" + sheet->name_ + "」超出了 1048576 行或 16384 列的上限");
    }
    sheet->flush_block();
  }
  // One answer decides the content type, the relationship and the part itself, which must be
  // present or absent together.
  bool strings = !strings_->empty();
  // A fast level: a third of the time of the usual level 6, for a file about 7 % larger.
  ZipWriter zip(path, 3);
  zip.add("[Content_Types].xml", content_types(sheets_.size(), strings));
  zip.add("_rels/.rels", std::string(kDeclaration) + std::string(kPackageRelationships));
  zip.add("xl/_rels/workbook.xml.rels", workbook_relationships(sheets_.size(), strings));
  for (size_t i = 0; i < sheets_.size(); ++i) {
    std::string name = "sheet" + std::to_string(i + 1) + ".xml";
    zip.add("xl/worksheets/" + name, sheets_[i]->xml(i == 0));
    // The part's name ties it to its sheet: the links of sheet1.xml are looked up in
    // _rels/sheet1.xml.rels. It is written under the same condition as the sheet's hyperlinks
    // element, whose ids it resolves.
    if (!sheets_[i]->links_.empty())
      zip.add("xl/worksheets/_rels/" + name + ".rels", sheets_[i]->relationships());
  }

  std::string book(kDeclaration);
  book += "<workbook xmlns=\"";
  book += kMainNamespace;
  book += "\" xmlns:r=\"";
  book += kRelationships;
  book += R"("><fileVersion appName="xl" lastEdited="4" lowestEdited="4" rupBuild="4505"/>)"
          R"(<workbookPr defaultThemeVersion="124226"/><bookViews><workbookView xWindow="240")"
          R"( yWindow="15" windowWidth="16095" windowHeight="9660"/></bookViews><sheets>)";
  for (size_t i = 0; i < sheets_.size(); ++i) {
    book += "<sheet name=\"";
    append_xml(book, sheets_[i]->name_, Escape::attribute);
    book += "\" sheetId=\"";
    append_number(book, uint64_t{i} + 1);
    book += "\" r:id=\"rId";
    // The id under which `workbook_relationships` lists this sheet.
    append_number(book, uint64_t{i} + 1);
    book += "\"/>";
  }
  book += "</sheets>";
  std::string titles;
  for (size_t i = 0; i < sheets_.size(); ++i) {
    if (!sheets_[i]->print_as_table_) continue;
    titles += "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"";
    // Zero-based, unlike the sheetId above, which starts at 1.
    append_number(titles, uint64_t{i});
    titles += "\">'";
    std::string quoted;  // a quote inside a sheet name is doubled
    // A sheet named Q1's gives 'Q1''s'!$1:$1. The doubling is part of the reference syntax and
    // comes before the XML escaping, which deals with other characters.
    for (char c : sheets_[i]->name_) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    append_xml(titles, quoted, Escape::data);
    titles += "'!$1:$1</definedName>";
  }
  // The element is left out when no sheet asked for repeated titles, as it may not be empty.
  if (!titles.empty()) book += "<definedNames>" + titles + "</definedNames>";
  book += R"(<calcPr calcId="124519" fullCalcOnLoad="1"/></workbook>)";
  zip.add("xl/workbook.xml", book);

  if (strings) zip.add("xl/sharedStrings.xml", strings_->xml());
  zip.add("xl/theme/theme1.xml", kWorkbookTheme);
  zip.add("xl/styles.xml", std::string(kDeclaration) + std::string(kStyles));
  zip.add("docProps/core.xml", core_properties(now));

  std::string app(kDeclaration);
  app += R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/)"
         R"(extended-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/)"
         R"(2006/docPropsVTypes"><Application>Microsoft Excel</Application><DocSecurity>0)"
         R"(</DocSecurity><ScaleCrop>false</ScaleCrop><HeadingPairs><vt:vector size="2")"
         R"( baseType="variant"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>)"
         R"(<vt:variant><vt:i4>)";
  append_number(app, uint64_t{sheets_.size()});
  app += R"(</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=")";
  // Must equal the number of names that follow, as must the count in the heading pair before it.
  append_number(app, uint64_t{sheets_.size()});
  app += "\" baseType=\"lpstr\">";
  for (const auto& sheet : sheets_) {
    app += "<vt:lpstr>";
    append_xml(app, sheet->name_, Escape::data);
    app += "</vt:lpstr>";
  }
  app += R"(</vt:vector></TitlesOfParts><Company></Company><LinksUpToDate>false</LinksUpToDate>)"
         R"(<SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged>)"
         R"(<AppVersion>12.0000</AppVersion></Properties>)";
  zip.add("docProps/app.xml", app);
  // Has to follow the last part, as it completes the archive.
  zip.finish();
}

}  // namespace fennix::report
