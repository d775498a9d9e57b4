// The EFS raw backup stream over fuzzed files: the input gives a "$EFS" value and up to four
// resident data streams (names and values), whether every stream is included, sizes for the
// layout's arithmetic (allocated and data sizes up to 2^63) and read positions and lengths.
// The stream's total size and every read must equal a model built here from the format's
// tables; the size functions must never overflow silently.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "fuzz_small.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsattrwrite.h"
#include "ntfs/ntfsefs.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsvol.h"

namespace {

using namespace vorn;

constexpr uint32_t kRecord = 65536;

struct input {
  const uint8_t* d;
  size_t n, at = 0;
  uint8_t u8() { return at < n ? d[at++] : 0; }
  uint32_t u16() { return u8() | uint32_t(u8()) << 8; }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= uint64_t(u8()) << (8 * i);
    return v;
  }
  std::vector<uint8_t> bytes(size_t k) {
    std::vector<uint8_t> v;
    while (k-- && at < n) v.push_back(d[at++]);
    return v;
  }
};

void le(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}
void u16s(std::vector<uint8_t>& out, std::u16string_view s) {
  for (char16_t c : s) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
}

// The model: the whole stream written from the tables.
std::vector<uint8_t> model(const std::vector<uint8_t>& efs,
                           const std::vector<std::pair<std::u16string, std::vector<uint8_t>>>& s) {
  std::vector<uint8_t> m;
  le(m, 0x100);
  u16s(m, u"ROBS");
  m.resize(m.size() + 8);
  le(m, 30);
  u16s(m, u"NTFS");
  m.resize(m.size() + 12);
  le(m, 2);
  m.push_back(0x10);
  m.push_back(0x19);
  le(m, uint32_t(efs.size() + 16));
  u16s(m, u"GURE");
  m.resize(m.size() + 4);
  m.insert(m.end(), efs.begin(), efs.end());
  auto header = [&](const std::u16string& name) {
    le(m, uint32_t(42 + 2 * name.size()));
    u16s(m, u"NTFS");
    m.resize(m.size() + 12);
    le(m, uint32_t(2 * (name.size() + 7)));
    u16s(m, u":" + name + u":$DATA");
  };
  if (!s.empty() && !s[0].first.empty()) header(u"");
  for (const auto& [name, value] : s) {
    header(name);
    for (size_t at = 0, k = 0; at < value.size(); at += 65536, k++) {
      const uint32_t len = uint32_t(std::min<size_t>(65536, value.size() - at));
      le(m, len + 512);
      u16s(m, u"GURE");
      m.resize(m.size() + 6);
      le(m, uint32_t(k));
      m.resize(m.size() + 2);
      for (uint32_t w : {0x1F0u, len, len, 0u, 0x00010100u, len}) le(m, w);
      m.resize(m.size() + 464);
      m.insert(m.end(), value.begin() + ptrdiff_t(at), value.begin() + ptrdiff_t(at + len));
    }
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input in{data, size};
  // The layout's arithmetic at any size.
  {
    ntattr a;
    a.nonresident = 1;
    a.allocsize = int64_t(in.u64() & INT64_MAX);
    a.datasize = int64_t(in.u64() & INT64_MAX);
    const int64_t n = ntfs_efsbackup_streamdatasize(&a, kEfsChunk);
    const __int128 blocks = (__int128(a.allocsize) + kEfsChunk - 1) / kEfsChunk;
    const __int128 want = __int128(a.allocsize) + blocks * 512;
    if (want > INT64_MAX ? n != -1 : n != int64_t(want)) __builtin_trap();
  }
  const uint8_t mode = in.u8();
  const bool all = mode & 1;
  const size_t streams = 1 + (mode >> 1) % 4;
  ntfile f;
  f.rec.assign(kRecord, 0);
  bytes::putle16(f.rec, kFileUsaOffset, 48);
  bytes::putle16(f.rec, kFileAttrsOffset, 56);
  bytes::putle32(f.rec, kFileBytesInUse, 64);
  bytes::putle32(f.rec, kFileBytesAlloc, kRecord);
  bytes::putle32(f.rec, 56, kAttrEnd);
  std::vector<std::pair<std::u16string, std::vector<uint8_t>>> made;
  ntattr* a;
  const std::vector<uint8_t> efs = in.bytes(in.u16() % 4096);
  if (_ntfs_create_attr(f, kAttrLoggedUtilityStream, u"$EFS", efs, a)) return 0;
  for (size_t i = 0; i < streams; i++) {
    std::u16string name;
    const size_t len = i == 0 ? in.u8() % 3 : 1 + in.u8() % 8;
    for (size_t k = 0; k < len; k++) name += char16_t(1 + in.u16() % 0xFFFE);
    const std::vector<uint8_t> value = in.bytes(in.u16() % 3000);
    if (_ntfs_create_attr(f, kAttrData, name, value, a)) continue;
    made.emplace_back(name, value);
  }
  if (made.empty()) return 0;
  // The object's stream: the first made; the others in the order of the attribute array.
  std::sort(made.begin() + 1, made.end(), [](const auto& x, const auto& y) {
    return ntfs_uni_strncmp(x.first, y.first) < 0;
  });
  ntfs_objdata o;
  o.file = std::move(f);
  int32_t index;
  o.attr = _ntfs_find_attr_uni(o.file, kAttrData, made[0].first, index);
  o.attrindex = index;
  ntattr* efsattr = _ntfs_find_attr_uni(o.file, kAttrLoggedUtilityStream, u"$EFS", index);
  if (!o.attr || !efsattr) __builtin_trap();
  // Only the streams after the object's own in the array are further streams.
  std::vector<std::pair<std::u16string, std::vector<uint8_t>>> want = {made[0]};
  if (all)
    for (size_t i = 1; i < made.size(); i++)
      if (ntfs_uni_strncmp(made[i].first, made[0].first) > 0) want.push_back(made[i]);
  if (!ntfs_efsbackup_prepare(o, efsattr, all, 0, 0)) return 0;
  const std::vector<uint8_t> m = model(efs, want);
  if (o.objsize != int64_t(m.size())) __builtin_trap();
  while (in.at < in.n) {
    const int64_t pos = int64_t(in.u16() * 7 % (m.size() + 64));
    const uint32_t count = 1 + in.u16() % 9000;
    std::vector<uint8_t> buf(count, 0xEE);
    uint32_t done = 0;
    if (ntfs_efsbackup_read(o, count, buf.data(), pos, 0, done, 0)) __builtin_trap();
    const size_t expect = pos >= int64_t(m.size()) ? 0 : std::min<size_t>(count, m.size() - size_t(pos));
    if (done != expect || !std::equal(buf.begin(), buf.begin() + done, m.begin() + pos))
      __builtin_trap();
  }
  return 0;
}
