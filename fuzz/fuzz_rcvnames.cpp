// Names from a disk made into recovered output names: whatever the units, the repaired name is
// one safe host component of at most 255 bytes, and the counters keep their length bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/_utf8.h"
#include "volumes/rcvnames.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The length is measured in UTF-8 bytes, not UTF-16 units, so a short name can still fail: 86
// units of three bytes each make 258.
bool safe(const std::u16string& n) {
  if (n.empty() || n == u"." || n == u"..") return false;
  for (char16_t c : n)
    if (c == u'/' || c < 0x20 || c == 0x7F) return false;
  return vorn::wc_to_utf8(n.data(), nullptr, int(n.size()), 0) <= vorn::kHostNameBytesMax;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  std::u16string name;
  // Units are little-endian byte pairs and an odd last byte is dropped, so a 2-byte input gives an
  // empty name.
  for (size_t i = 1; i + 1 < size && name.size() < 600; i += 2)
    name.push_back(char16_t(data[i] | data[i + 1] << 8));
  if (name.size() > size_t(kRcvOutNameMax)) name.resize(kRcvOutNameMax);

  std::u16string h = name;
  rcvname_hostsafe(h);
  check(safe(h));

  std::u16string c = name;
  NameIncCounter(c, selector & 1);
  // One unit over the maximum is accepted, and the second call, working on the first one's result,
  // must keep the same bound.
  check(c.size() <= size_t(kRcvOutNameMax) + 1);
  NameIncCounter(c, true);
  check(c.size() <= size_t(kRcvOutNameMax) + 1);

  std::u16string p = name;
  bool added = false;
  const int32_t part = 1 + int32_t(selector) * 140;
  // When there is no colon, find returns npos, which narrows to -1, the same value as for no
  // stream.
  const int32_t streampos = (selector & 2) ? int32_t(p.find(u':')) : -1;
  if (NameAddCounter(p, part, streampos, added)) check(p.size() <= size_t(kRcvOutNameMax));
  if (NameAddCounter(p, part + 1, streampos, added)) check(p.size() <= size_t(kRcvOutNameMax));

  std::u16string v = name;
  NameValidate(v, selector & 4, selector & 8, selector & 16);
  check(!v.empty());
  // NameValidate only has to leave something in the name; the safety check applies after the host
  // repair.
  rcvname_hostsafe(v);
  check(safe(v));
  return 0;
}
