// Reading the entries of a language file: ids, duplicates, list entries and load reports.
#include <vector>

#include "foundation/_utf8.h"
#include "foundation/srcstr_file.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uihooks.h"

namespace vorn {

namespace {

// Fills the entries of a read state from the logical lines of one language file. lng_read_entries
// splits each line at '=', undoes the escapes and stores the text under its id; the first
// definition of an id wins. Problems go through lng_report, whose answer, like an id 98 line, can
// change the reports switch for the lines that follow and for the later lng_build_table.
constexpr uint32_t kReportFlags = 2;  // icon kind 2, OK and Cancel, OK the default
constexpr int kReportUnits = 1023;

std::u16string utf16_of(std::string_view s) {
  std::u16string out(s.size(), u'\0');
  int n = utf8_to_wc(s.data(), out.data(), int(s.size()), int(s.size()));
  out.resize(size_t(n > 0 ? n : 0));
  return out;
}

// lastid is the last well-formed id before the line, 0 at the start; the line is cut to its first
// 63 bytes.
void report_format(LngReadState& st, int lineno, int lastid, std::string_view line) {
  if (!st.reports) return;
  std::u16string head = utf16_of(line.substr(0, 63));
  char16_t buf[kReportUnits + 1];
  FmtArgs a;
  a.s(st.filename.c_str()).l(int32_t(lineno)).l(int32_t(lastid)).s(head.c_str());
  FormatStrW(buf, u"Language file \"%s\"\rline %l (next to %l=) format error:\r==\r%s...", &a, kReportUnits);
  lng_report(st, buf);
}

void report_duplicate(LngReadState& st, int lineno, int id) {
  if (!st.reports) return;
  char16_t buf[kReportUnits + 1];
  FmtArgs a;
  a.s(st.filename.c_str()).l(int32_t(lineno)).l(int32_t(id));
  FormatStrW(buf, u"Language file \"%s\" line %l error.\rString %l= already defined.", &a, kReportUnits);
  lng_report(st, buf);
}

}  // namespace

void lng_report(LngReadState& st, const char16_t* text) {
  if (st.reports && FoundationMessageBox(text, kReportFlags) != kIdOk) st.reports = false;
}

void lng_read_entries(LngLineReader& reader, bool headeronly, LngReadState& st) {
  std::string line;
  int lineno = 0, lastid = 0;
  while (reader.next(line, lineno)) {
    size_t i = 0;
    uint32_t id = 0;
    while (i < line.size() && i < 6 && line[i] >= '0' && line[i] <= '9') id = id * 10 + uint32_t(line[i++] - '0');
    // At most six digits are read, so a seventh digit is found where '=' should be and fails the
    // line.
    if (i == 0 || i >= line.size() || line[i] != '=' || id < kLangMinId || id > kLangMaxId) {
      report_format(st, lineno, lastid, line);
      continue;
    }
    lastid = int(id);
    auto& slot = st.entries[id];
    // The slot may also have been filled by an item of an earlier list.
    if (slot) {
      report_duplicate(st, lineno, int(id));
      continue;
    }
    // Lines are taken in file order, so a header entry placed after the first id of 119 or more is
    // not read.
    if (headeronly && id >= kLangHeaderEnd) break;
    std::string bytes = lng_unescape(std::string_view(line).substr(i + 1));
    if (lang_is_raw_id(int(id))) {
      slot = std::move(bytes);
    } else if (id < 256) {
      slot = std::string(lng_text8(bytes));
    } else {
      // A list: the entry keeps the items up to the first empty one; item k also fills id + k.
      std::vector<std::string_view> items;
      std::string_view rest(bytes);
      for (;;) {
        size_t z = rest.find('\0');
        std::string_view item = rest.substr(0, z);
        // "300=One\0Two\0\0Three" keeps One and Two under 300 and puts Two under 301; an empty
        // first item is kept.
        if (item.empty() && !items.empty()) break;
        items.push_back(item);
        if (z == std::string_view::npos) break;
        rest.remove_prefix(z + 1);
      }
      std::string whole;
      for (size_t k = 0; k < items.size(); k++) {
        if (k) whole.push_back('\0');
        whole.append(items[k]);
      }
      for (size_t k = 1; k < items.size() && id + k <= uint32_t(kLangMaxId); k++) {
        auto& next = st.entries[id + k];
        if (next)
          report_duplicate(st, lineno, int(id + k));
        else
          next = std::string(items[k]);
      }
      slot = std::move(whole);
    }
    if (id == kLngReports) {
      uint64_t v = 0;
      // Text without a number leaves v at 0 and so turns reports off.
      lng_number(*slot, v);
      st.reports = v != 0;
    }
  }
}

}  // namespace vorn
