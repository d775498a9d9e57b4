// Item formats over arbitrary items, formats, texts and record bytes: the value of the item in
// the record, its text and default width, the hexadecimal cells at every line width with a caret
// column, the conversion of a typed text back into a value, and the store into the record. Record
// and value buffers are exactly their sizes on the heap, so any access outside them is caught.
//
// Input: byte 0 the kind (low 3 bits) and switches (bit 3 UTF-16 text mode, bit 4 a constant
// table); bytes 1-4 offset, 5-8 size, 9-12 flags, 13-14 width (little-endian); byte 15 the
// format's length in units (at most 64), then the format (UTF-16); one byte the text's length
// (at most 96) and the text; one byte the caret column; 256 bytes of value area; the rest is the
// record (at most 65,536 bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "editor/codetables.h"
#include "editor/hexcells.h"
#include "editor/itemedit.h"
#include "editor/itemfmt.h"
#include "foundation/codepages.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t u(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= uint32_t(take()) << (8 * i);
    return v;
  }
  uint8_t take() {
    if (!n) return 0;
    n--;
    return *p++;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorn::LoadBuiltinXLTables();
  vorn::curcodetable = 0;
  vorn::UpdateCodeTables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  Reader r{data, size};
  const uint8_t mode = r.take();
  unicodetext = (mode & 8) ? 1 : 0;
  itemformat it;
  it.kind = mode & 7;
  it.offset = int32_t(r.u(4));
  it.size = int32_t(r.u(4));
  it.flags = r.u(4);
  it.width = int32_t(r.u(2));
  std::vector<char16_t> format(size_t(r.take() % 65) + 1, 0);
  for (size_t i = 0; i + 1 < format.size(); i++) format[i] = char16_t(r.u(2));
  it.format = (mode & 0x20) ? nullptr : format.data();
  edititem e;
  e.textlen = r.take() % (kEditTextMax + 1);
  for (int i = 0; i < e.textlen; i++) e.text[i] = char16_t(r.u(2));
  const int caret = r.take();
  for (int i = 0; i < kItemValueArea; i++) it.value[i] = r.take();
  std::vector<uint8_t> record(r.p, r.p + std::min<size_t>(r.n, 65536));
  const uint32_t recsize = uint32_t(record.size());

  std::vector<uint8_t> value(kItemValueBuf, 0);
  const bool has = itemdata_get(record.data(), recsize, value.data(), it);
  std::vector<char16_t> text(kItemTextMax + 1);
  bool istext;
  itemformat_getstr(it, nullptr, value.data(), istext, kItemTextMax, text.data());
  itemformat_defwidth(it);
  itemformat_szwidth(it);
  itemformat_isfixed(it);

  std::vector<char16_t> line(kHexLineMax + 1);
  for (int n = 1; n <= kHexLineMax; n++) {
    int laid;
    const int valid = std::min<int>(n, int(recsize));
    hexv_data_to_str(record.data(), line.data(), n, laid, caret & 1, kHexLineMax, valid, valid);
    const int col = caret % (hexv_maxlen(n) + 1);
    hexv_nextpos(n, valid, valid, col, true);
    hexv_nextpos(n, valid, valid, col, false);
    hexv_pos_to_ofs(n, valid, col);
    hexv_ofs_to_pos(n, caret % (n + 1), caret & 2);
    bool intext;
    int width, column = col, byte = -1;
    hexv_cellparams(n, valid, valid, intext, width, column, byte);
  }
  std::vector<uint8_t> bytes(size_t(e.textlen) + 1);
  hexv_str_to_data(e.text, bytes.data(), e.textlen);

  e.item = it;
  std::memcpy(e.startvalue, value.data(), kItemValueBuf);
  std::memcpy(e.value, value.data(), kItemValueBuf);
  edititem_formats(it.format, e.dispfmt, e.scanfmt);
  e.active = e.modified = 1;
  edititem_texttovalue(e);
  if (has || it.kind != kItemExpander) itemdata_put(record.data(), recsize, e.value, e.item);
  edititem_valuetotext(e);
  return 0;
}
