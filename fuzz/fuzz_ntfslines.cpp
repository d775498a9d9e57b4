// The NTFS text lines over an arbitrary FILE or INDX record, with and without its fixups: the
// header lines; every attribute the walk finds through each renderer (standard information, file
// name, volume information, attribute list, index entries, hexadecimal dump, runlist) with its
// line count and every line; the record as a bare attribute list and as an index record.
//
// Input: a record of up to 4,096 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "editor/ntfslines.h"
#include "foundation/codepages.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsrec.h"

namespace {

using namespace vorn;

template <class Count, class Draw>
void all(Count count, Draw draw) {
  TVChar row[512];
  const int32_t n = std::min(count(), 4096);
  for (int32_t l = -1; l <= n; l++) draw(l, row);
}

void record(std::vector<uint8_t>& rec) {
  const uint8_t* d = rec.data();
  const uint32_t size = uint32_t(rec.size());
  all([&] { return mfthead_linescount(d, size); },
      [&](int32_t l, TVChar* r) {
        int32_t o, s;
        mfthead_itempos(d, size, l, o, s);
        mfthead_GetDrawText(d, size, l, r, 120, 7);
      });
  all([&] { return attrs_count(d, nullptr, size); },
      [&](int32_t l, TVChar* r) { attrs_GetDrawText(d, nullptr, size, l, r, 120, 7); });
  all([&] { return _Indexcount(d, nullptr, size); },
      [&](int32_t l, TVChar* r) { _indx_GetDrawText(d, nullptr, size, l, r, 120, 7); });
  all([&] { return _Indexcount(d, d, size); },
      [&](int32_t l, TVChar* r) { _indx_GetDrawText(d, d, size, l, r, 120, 7); });
  ntfs_attrcursor c(rec, rec.size());
  int steps = 0;
  for (mftattr a = ntfs_firstmftattr(c); c.valid() && steps < 512;
       a = ntfs_nextmftattr(c), steps++) {
    if (!a) continue;
    const uint8_t* h = a.bytes().data();
    const uint32_t rest = uint32_t(d + size - h);
    const std::span<const uint8_t> v = a.value();
    const uint32_t vl = uint32_t(v.size());
    all([&] { return NTFSStdInf_linescount(vl); },
        [&](int32_t l, TVChar* r) { NTFSStdInf_GetDrawText(v.data(), vl, l, r, 120, 7); });
    all([&] { return ntfsname_linescount(); },
        [&](int32_t l, TVChar* r) { NTFSName_GetDrawText(v.data(), vl, l, r, 120, 7); });
    all([&] { return NTFSVolInfo_linescount(); },
        [&](int32_t l, TVChar* r) { NTFSVolInfo_GetDrawText(v.data(), vl, l, r, 120, 7); });
    all([&] { return attrs_count(d, h, size); },
        [&](int32_t l, TVChar* r) { attrs_GetDrawText(d, h, size, l, r, 120, 7); });
    all([&] { return _Indexcount(h, h, rest); },
        [&](int32_t l, TVChar* r) { _indx_GetDrawText(h, h, rest, l, r, 120, 7); });
    all([&] { return _Indexcount(d, h, size); },
        [&](int32_t l, TVChar* r) { _indx_GetDrawText(d, h, size, l, r, 120, 7); });
    all([&] { return hex_linescount(d, size, h); },
        [&](int32_t l, TVChar* r) { hex_GetDrawText(d, size, h, l, r, 120, 7); });
    all([&] { return runs_linescount(d, size, h); },
        [&](int32_t l, TVChar* r) { runs_GetDrawText(d, size, h, l, r, 120, 7); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LoadBuiltinXLTables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> rec(data, data + std::min<size_t>(size, 4096));
  record(rec);
  // The same bytes after their fixups (a copy: the input stays as it is).
  const uint32_t magic = rec.size() >= 4 && rec[0] == 'I' ? kNtfsMagicINDX : kNtfsMagicFILE;
  if (_ntfs_fixup_record_ex(rec, magic, uint32_t(rec.size()))) record(rec);
  return 0;
}
