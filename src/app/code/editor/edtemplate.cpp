// Editor templates: the template record, the lines of a template file, the keywords, sections
// and flow control of the compiler.
#include "editor/edtemplate.h"

#include <algorithm>
#include <cstring>

#include "editor/edtemplate_impl.h"
#include "foundation/_utf8.h"

namespace vorn {

using templ::text;

// ---- The template record ----

editortemplate& editortemplate::operator=(const editortemplate& o) {
  if (this == &o) return *this;
  std::memcpy(guid, o.guid, sizeof guid);
  singlerecord = o.singlerecord;
  fixedrecsize = o.fixedrecsize;
  enable = o.enable;
  relative = o.relative;
  bigendian = o.bigendian;
  std::memcpy(header, o.header, sizeof header);
  std::memcpy(name, o.name, sizeof name);
  std::memcpy(secfirst, o.secfirst, sizeof secfirst);
  std::memcpy(secend, o.secend, sizeof secend);
  std::memcpy(shortcut, o.shortcut, sizeof shortcut);
  items = o.items;
  formats_ = o.formats_;
  fmtindex_ = o.fmtindex_;
  // The copied items still point into the other template's strings, so each pointer is rebuilt
  // from this template's own formats_. An index of -1 means the item has no format.
  for (size_t i = 0; i < items.size(); i++)
    items[i].format = fmtindex_[i] >= 0 ? formats_[size_t(fmtindex_[i])].c_str() : nullptr;
  return *this;
}

// The caller's format pointer is discarded, since it may refer to text this template does not own;
// text passed with hasformat is stored here instead.
int32_t editortemplate::add(const itemformat& item, std::u16string_view format, bool hasformat) {
  items.push_back(item);
  fmtindex_.push_back(-1);
  items.back().format = nullptr;
  const int32_t i = int32_t(items.size() - 1);
  if (hasformat) setformat(i, format);
  return i;
}

void editortemplate::truncate(size_t n) {
  // Items and fmtindex_ shrink together to stay parallel; strings of removed items remain in
  // formats_, so the indexes of the others still hold.
  if (n >= items.size()) return;
  items.resize(n);
  fmtindex_.resize(n);
}

void editortemplate::setformat(int32_t i, std::u16string_view format) {
  if (i < 0 || size_t(i) >= items.size()) return;
  // Items keep raw pointers into formats_, so its elements must stay in place when it grows.
  // Setting a format twice adds a second string and leaves the first one unused.
  formats_.emplace_back(format);
  fmtindex_[size_t(i)] = int32_t(formats_.size() - 1);
  items[size_t(i)].format = formats_.back().c_str();
}

void editortemplate_free(editortemplate& t) {
  t = editortemplate{};
}

// ---- Lines ----

bool templreader::nextline(std::string& line) {
  line.clear();
  // Byte 26, the old DOS end-of-file mark, ends the text like the real end does. It is not stepped
  // over, so later calls also return false.
  if (pos_ >= data_.size() || data_[pos_] == 26) return false;
  size_t end = pos_;
  while (end < data_.size() && data_[end] != '\r' && data_[end] != '\n' && data_[end] != 0 &&
         data_[end] != 26)
    end++;
  // An overlong line is cut, but pos_ still moves to its real end, so the remainder does not come
  // back as a line of its own.
  line.assign(data_.substr(pos_, std::min<size_t>(end - pos_, kTemplateLineMax)));
  pos_ = end;
  if (pos_ < data_.size()) {
    // CR LF counts as one line end: in "a\r\nb" the position goes from 1 to 3. A lone CR, LF or
    // zero byte takes one step, and an empty line still returns true.
    if (data_[pos_] == '\r' && pos_ + 1 < data_.size() && data_[pos_ + 1] == '\n') pos_ += 2;
    else if (data_[pos_] != 26) pos_++;
  }
  return true;
}

namespace {

// UTF-8 text into a UTF-16 buffer of at most max characters and a terminator.
void utf16into(std::string_view s, char16_t* out, int max) {
  // The clamp turns a negative result into an empty string; out must have room for max + 1
  // characters.
  const int n = utf8_to_wc(s.data(), out, int(s.size()), max);
  out[std::clamp(n, 0, max)] = 0;
}


// n hexadecimal digits into v.
bool hexdigits(text& t, int n, uint64_t& v) {
  // On failure the digits already read stay consumed, so a caller that wants to retry must restore
  // the position itself.
  v = 0;
  for (int i = 0; i < n; i++) {
    const int d = templ::hexdigit(t.peek());
    if (d < 0) return false;
    v = v << 4 | uint64_t(d);
    t.p++;
  }
  return true;
}

}  // namespace

namespace templ {

bool guid(text& t, uint8_t out[16]) {
  uint64_t d1, d2, d3, d4, d5;
  if (!(hexdigits(t, 8, d1) && t.take("-") && hexdigits(t, 4, d2) && t.take("-") &&
        hexdigits(t, 4, d3) && t.take("-") && hexdigits(t, 4, d4) && t.take("-") &&
        hexdigits(t, 12, d5)))
    return false;
  // The first three groups are stored low byte first and the last two in written order: 00112233
  // becomes 33 22 11 00, while 8899 becomes 88 99. Nothing is written to out unless the whole text
  // parsed.
  for (int i = 0; i < 4; i++) out[i] = uint8_t(d1 >> (8 * i));
  for (int i = 0; i < 2; i++) out[4 + i] = uint8_t(d2 >> (8 * i));
  for (int i = 0; i < 2; i++) out[6 + i] = uint8_t(d3 >> (8 * i));
  out[8] = uint8_t(d4 >> 8);
  out[9] = uint8_t(d4);
  for (int i = 0; i < 6; i++) out[10 + i] = uint8_t(d5 >> (8 * (5 - i)));
  return true;
}

int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool number(text& t, int64_t& v) {
  t.blanks();
  size_t q = t.p;
  bool neg = false;
  if (t.peek() == '-' || t.peek() == '+') {
    neg = t.peek() == '-';
    t.p++;
  }
  // Digits gather in an unsigned value, where overflow wraps with defined behaviour; the sign is
  // applied at the end, so "-0x10" gives -16. "0x" needs a hex digit after it, otherwise just the
  // 0 is read. Without digits the position returns to just after the blanks.
  uint64_t u = 0;
  int digits = 0;
  if (t.peek() == '0' && (t.peek(1) == 'x' || t.peek(1) == 'X') && templ::hexdigit(t.peek(2)) >= 0) {
    t.p += 2;
    while (templ::hexdigit(t.peek()) >= 0) {
      u = u << 4 | uint64_t(templ::hexdigit(t.peek()));
      t.p++;
      digits++;
    }
  } else {
    while (t.peek() >= '0' && t.peek() <= '9') {
      u = u * 10 + uint64_t(t.peek() - '0');
      t.p++;
      digits++;
    }
  }
  if (!digits) {
    t.p = q;
    return false;
  }
  v = neg ? int64_t(0 - u) : int64_t(u);
  return true;
}

int32_t varid(text& t) {
  static const struct {
    const char* name;
    int32_t id;
  } kBuiltins[] = {{"$OFFSET", kVarOffset},       {"$RECOFFSET", kVarRecOffset},
                   {"$RECSIZE", kVarRecSize},     {"$VOLDATAOFS", kVarVolDataOfs},
                   {"$XOFS", kVarXOfs}};
  t.blanks();
  for (const auto& b : kBuiltins)
    if (t.take(b.name)) return b.id;
  if (t.peek() != '$') return 0;
  size_t q = t.p + 1;
  int32_t n = 0, digits = 0;
  // At most three digits are read, which keeps n small; "$12" gives 12. A number outside 1 to
  // kTemplateVars returns 0 and leaves the "$" unread.
  while (q < t.s.size() && t.s[q] >= '0' && t.s[q] <= '9' && digits < 3) {
    n = n * 10 + (t.s[q] - '0');
    q++;
    digits++;
  }
  if (!digits || n < 1 || n > kTemplateVars) return 0;
  t.p = q;
  return n;
}

// ---- Items and sections ----

int32_t compiler::append(itemformat item, std::u16string_view format, bool hasformat) {
  if (int32_t(t_.items.size()) >= kTemplateItemsMax) return -1;
  const int32_t i = int32_t(t_.items.size());
  // A section is a single range [secfirst, secend), so display items on both sides of a block
  // cannot share one. With display items 0 to 2 and a block item 3, the display range is emptied
  // and restarts at 4 with the next display item.
  if (section_ != kSecDisplay && t_.secend[kSecDisplay] > t_.secfirst[kSecDisplay])
    t_.secfirst[kSecDisplay] = t_.secend[kSecDisplay] = 0;  // display lines before a block go
  if (t_.secend[section_] <= t_.secfirst[section_]) t_.secfirst[section_] = i;
  t_.secend[section_] = i + 1;
  // A templword of 0 or more merely requests a reference to the item itself; its index is known
  // only here. Negative values stay.
  if (item.templword >= 0) item.templword = i;
  return t_.add(item, format, hasformat);
}

void compiler::truncate(int32_t count) {
  // Takes back items from count on, along with everything that refers to them. A section 4 to 9
  // cut at 6 becomes 4 to 6, cut at 3 it becomes the empty 3 to 3, and waiting jumps from removed
  // items are forgotten.
  if (count < 0 || size_t(count) >= t_.items.size()) return;
  t_.truncate(size_t(count));
  for (int s = 0; s < kSections; s++) {
    t_.secend[s] = std::min(t_.secend[s], count);
    t_.secfirst[s] = std::min(t_.secfirst[s], t_.secend[s]);
  }
  std::erase_if(pending_, [&](const auto& p) { return p.first >= count; });
}

// ---- Flow control ----

void compiler::placelabel(int32_t label) {
  // Label 0 stands for no label. Waiting jumps to the label receive the index of the next item to
  // be appended, which may be one past the last. Jumps outside the current section's range stay
  // pending, so a block does not link across sections.
  if (label == 0) return;
  const int32_t next = int32_t(t_.items.size());
  std::erase_if(pending_, [&](const std::pair<int32_t, int32_t>& p) {
    if (p.second != label) return false;
    const int32_t i = p.first;
    if (i < t_.secfirst[section_] || i >= t_.secend[section_]) return false;
    t_.items[size_t(i)].column = next;
    return true;
  });
}

void compiler::addgoto(int32_t label, uint32_t flags) {
  itemformat it;
  it.kind = kItemConst;
  it.offset = -1;
  it.flags = flags | kTiNoOutput;
  auto known = userlabels_.find(label);
  // A user label already seen gives its item index at once, which is the backward jump. Otherwise
  // column holds the label number until placelabel or LABEL replaces it, which is why the item
  // joins pending_.
  it.column = known != userlabels_.end() ? known->second : label;
  const int32_t i = append(it);
  if (i >= 0 && known == userlabels_.end()) pending_.push_back({i, label});
}

void compiler::keyword(int k, text& t) {
  int64_t n = 0;
  const bool limited = depth_ < kTemplateNesting;
  // IFs and WHILEs beyond the nesting limit are counted in depth_ without getting a block. top is
  // then null, so ELSE and ELSEIF at that depth do nothing instead of altering the enclosing
  // block.
  block* top = depth_ > 0 && depth_ <= int32_t(blocks_.size()) ? &blocks_[size_t(depth_ - 1)] : nullptr;
  auto condition = [&](uint32_t extra) {
    return addexpression(t.rest(), 0, extra, true, nullptr);
  };
  switch (k) {
    case 0:  // guid:
      if (t.take(" {")) {
        uint8_t g[16];
        // Parsed into a local first, so a malformed line leaves the template's guid as it was.
        if (templ::guid(t, g) && t.take("}")) std::memcpy(t_.guid, g, sizeof g);
      }
      return;
    case 1:
      if (templ::number(t, n)) t_.enable = int32_t(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
      return;
    case 2:
      if (templ::number(t, n)) t_.relative = n != 0;
      return;
    case 3:
      if (templ::number(t, n)) t_.singlerecord = n == 0;
      return;
    case 4:
      if (templ::number(t, n)) t_.bigendian = n != 0;
      return;
    case 5:
      utf16into(t.rest(), t_.header, kTemplateTextMax);
      return;
    case 6: case 8: case 10:  // the section starts
      // Start keywords 6, 8, 10 and end keywords 7, 9, 11 map to sections 0, 1, 2. A start counts
      // only in the display section and an end only for the open section, so sections cannot nest.
      if (section_ == kSecDisplay) section_ = (k - 6) / 2;
      return;
    case 7: case 9: case 11:  // and their ends
      if (section_ == (k - 7) / 2) section_ = kSecDisplay;
      return;
    case 12: {
      itemformat it;
      it.offset = -1;
      it.flags = kTiLineBreak | kTiNoOutput;
      append(it);
      return;
    }
    case 13:  // GOTO:
      if (!templ::number(t, n) || n < 0 || n > 0x3FFFFFFF) return;
      gotos_ = true;
      // User numbers are lifted into 0x40000000 to 0x7FFFFFFF, so label 5 becomes 0x40000005; the
      // range check keeps the sum within int32_t.
      addgoto(int32_t(n) + 0x40000000);
      return;
    case 14: {  // LABEL:
      if (!templ::number(t, n) || n < 0 || n > 0x3FFFFFFF) return;
      gotos_ = true;
      const int32_t label = int32_t(n) + 0x40000000;
      // The first definition of a label wins. Jumps waiting for it are then set to the label item
      // itself, whatever section they are in.
      if (userlabels_.count(label)) return;
      itemformat it;
      it.offset = label;
      it.flags = kTiLabel | kTiNoOutput;
      const int32_t i = append(it);
      if (i < 0) return;
      userlabels_[label] = i;
      std::erase_if(pending_, [&](const std::pair<int32_t, int32_t>& p) {
        if (p.second != label) return false;
        t_.items[size_t(p.first)].column = i;
        return true;
      });
      return;
    }
    case 15:  // ELSEIF
      if (!top || top->loop) return;
      // The order matters: the goto ends the previous branch, and the failed test must land behind
      // it. With IF at item 0, its body at 1 and this goto at 2, item 0 jumps to 3, where the new
      // condition starts. If that condition does not compile, next stays 0 and there is nothing to
      // link later.
      addgoto(top->end);
      placelabel(top->next);
      top->next = 0;
      if (const int32_t c = condition(kTiCondJump); c >= 0) {
        top->next = newlabel();
        t_.items[size_t(c)].column = top->next;
        pending_.push_back({c, top->next});
      }
      return;
    case 16:  // ELSE
      if (!top || top->loop) return;
      addgoto(top->end);
      placelabel(top->next);
      top->next = 0;
      return;
    case 17:    // IF
    case 19: {  // WHILE
      const int32_t c = condition(limited ? kTiCondJump : 0);
      if (c < 0) return;
      depth_++;
      if (!limited) return;
      block b;
      b.loop = k == 19;
      b.end = newlabel();
      // A loop remembers its condition's index for the jump back and leaves through end; an IF
      // needs a separate next label, because a false test goes to the following branch and not to
      // the end.
      if (b.loop) {
        b.start = c;
        t_.items[size_t(c)].column = b.end;
        pending_.push_back({c, b.end});
      } else {
        b.next = newlabel();
        t_.items[size_t(c)].column = b.next;
        pending_.push_back({c, b.next});
      }
      blocks_.push_back(b);
      return;
    }
    case 18:  // ENDIF
    case 20:  // ENDWHILE
      if (depth_ == 0) return;
      // Closes a block that was only counted past the nesting limit, so there is nothing to link.
      if (depth_ > int32_t(blocks_.size())) {
        depth_--;
        return;
      }
      if (!top || top->loop != (k == 20)) return;
      // The end label is placed after the jump back, so leaving the loop skips that jump:
      // condition 5, body 6 and jump 7 put the end at 8. For an IF without ELSE, next is still
      // open and lands here too.
      if (top->loop) {
        itemformat it;
        it.offset = -1;
        it.flags = kTiJump | kTiNoOutput;
        it.column = top->start;
        append(it);
      } else {
        placelabel(top->next);
      }
      placelabel(top->end);
      blocks_.pop_back();
      depth_--;
      return;
    case 21:    // BREAK
    case 22: {  // CONTINUE
      // Searches outwards past enclosing IFs for the nearest loop; outside a loop the line has no
      // effect. CONTINUE knows its target already, while BREAK waits for the end label.
      for (auto b = blocks_.rbegin(); b != blocks_.rend(); ++b) {
        if (!b->loop) continue;
        if (k == 21) {
          addgoto(b->end);
        } else {
          itemformat it;
          it.offset = -1;
          it.flags = kTiJump | kTiNoOutput;
          it.column = b->start;
          append(it);
        }
        return;
      }
      return;
    }
    default:
      break;
  }
  // The $-commands.
  static const int32_t kCommands[] = {kTcOpenLba,       kTcOpenVolSec,  kTcOpenCluster,
                                      kTcOpenFileNum,   kTcOpenFileRecOfs, kTcOpenAttrOfs,
                                      kTcGotoRecOfs,    kTcGotoRec,     kTcGotoOfs,
                                      kTcOpenTemplate,  kTcOpenTemplOfs};
  // kCommands is indexed by keyword number less 23, so both tables must keep the same order. A
  // command without an assignment sign is dropped.
  if (k >= 23 && k <= 33 && (t.take(" :=") || t.take(" ="))) statement(t, kCommands[k - 23]);
}

void compiler::statement(text& t, int32_t target) {
  const size_t start = t.p;
  if (target == 0) {
    const int32_t id = templ::varid(t);
    if (id > 0 && (t.take(" :=") || t.take(" ="))) {
      target = id;
    } else {
      // Not an assignment, so the position goes back and the whole text is read as an expression,
      // or as an output format after "x:" in the display section.
      t.p = start;
      t.blanks();
      if (section_ == kSecDisplay && t.take("x:")) {
        setfmtitemoutput(-1, t.rest());
        return;
      }
      t.p = start;
    }
  }
  std::string_view display;
  const int32_t first = addexpression(t.rest(), target ? -target : 0, 0, target != 0,
                                      section_ == kSecDisplay ? &display : nullptr);
  if (first < 0) return;
  if (target == kVarRecSize) {
    itemformat& it = t_.items[size_t(first)];
    // Only a lone plain constant can fix the record size, and only outside blocks and before any
    // GOTO or LABEL, where the assignment cannot be skipped. "$RECSIZE := 512" gives 512; larger
    // values are capped at kRecordSizeMax.
    const bool constant = t_.items.size() == size_t(first) + 1 && it.kind == kItemConst &&
                          !(it.flags & (kTiVariable | kTiOpMask | kTiNode));
    int64_t v;
    std::memcpy(&v, it.value, 8);
    if (constant && v > 0 && depth_ == 0 && !gotos_)
      t_.fixedrecsize = uint32_t(std::min<int64_t>(v, kRecordSizeMax));
    if (section_ != kSecCalcSize) it.templword = first;
    return;
  }
  if (section_ == kSecDisplay && !display.empty()) setfmtitemoutput(first, display);
}

// ---- One line ----

void compiler::line(std::string_view l) {
  // The index is the case number in keyword(), and the first match wins, so longer words stand
  // ahead of their beginnings: ELSEIF before ELSE, $GOTORECOFS before $GOTOREC.
  static const char* const kKeywords[] = {
      "guid:",         "fuse:",      "o:",          "flow:",       "big-endian:",
      "h:",            "CALCSIZESTART", "CALCSIZEEND", "LOADSTART", "LOADEND",
      "FLUSHSTART",    "FLUSHEND",   "=",           "GOTO:",       "LABEL:",
      "ELSEIF",        "ELSE",       "IF",          "ENDIF",       "WHILE",
      "ENDWHILE",      "BREAK",      "CONTINUE",    "$OPENLBA",    "$OPENVOLSEC",
      "$OPENCLUSTER",  "$OPENFILENUM", "$OPENFILERECOFS", "$OPENATTROFS", "$GOTORECOFS",
      "$GOTOREC",      "$GOTOOFS",   "$OPENTEMPLATE", "$OPENTEMPLOFS"};
  text t{l};
  t.blanks();
  if (t.end() || t.peek() == ';') return;
  for (int k = 0; k < int(std::size(kKeywords)); k++) {
    if (t.take(kKeywords[k])) {
      keyword(k, t);
      return;
    }
  }
  statement(t, 0);
}

}  // namespace templ

bool editortemplates_loadsinglenext(templreader& reader, std::string& line, editortemplate& t,
                                    int64_t& linecount) {
  // The line is carried between calls: it may already hold the header that ended the previous
  // template, and only otherwise are lines read up to the next "[".
  editortemplate_free(t);
  // To the header.
  while (line.empty() || line[0] != '[') {
    if (!reader.nextline(line)) return false;
    linecount++;
  }
  std::string_view h(line);
  h.remove_prefix(1);
  // The last "]" closes the name, so "[a]b]" yields "a]b"; without one the rest of the line is the
  // name.
  const size_t close = h.rfind(']');
  if (close != std::string_view::npos) h = h.substr(0, close);
  char16_t name[kTemplateTextMax + 1];
  utf16into(h, name, kTemplateTextMax);
  std::memcpy(t.name, name, sizeof name);
  for (int s = 0; s < kSections; s++) t.secfirst[s] = t.secend[s] = 0;
  templ::compiler c(t);
  bool fused = false;
  while (reader.nextline(line)) {
    linecount++;
    // True means another header is waiting in line. False means the text has ended, yet t may
    // still hold the last template, so the caller has to look at it too.
    if (!line.empty() && line[0] == '[') return true;
    if (fused) continue;
    c.line(line);
    if (t.enable == 0) {
      // "fuse: 0" removes the whole template; its other lines are skipped.
      editortemplate_free(t);
      // Freeing restores the defaults, so the zero is set again to mark the template as removed.
      // Lines are still read and counted up to the next header.
      t.enable = 0;
      fused = true;
    }
  }
  line.clear();
  return false;
}

int64_t templ_resolvecode(int32_t code, int64_t limit, int64_t def, const int64_t* vars) {
  int64_t v;
  // A code of 0 or more is the value itself; -1 down to -kVarLast selects a variable, -3 being
  // vars[2], so vars needs kVarLast entries. Lower codes, absent variables and results outside 0
  // to limit give def.
  if (code >= 0) v = code;
  else if (code >= -kVarLast) v = vars ? vars[-code - 1] : def;
  else return def;
  return v >= 0 && v <= limit ? v : def;
}

}  // namespace vorn
