// A processed resident $FILE_NAME attribute as the directory index writer takes it, for the
// tests, fuzz targets and benchmarks of the NTFS write engine that insert names of their own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "ntfs/ntfsfile.h"

namespace vorn::test {

// The name of a file of the parent directory, in the Win32 name space.
inline ntattr fnattr(uint32_t parent, const std::u16string& name) {
  std::vector<uint8_t> v(kFnName + 2 * name.size(), 0);
  bytes::putle32(v, kFnParent, parent);
  v[kFnNameLength] = uint8_t(name.size());
  v[kFnNameSpace] = 1;
  for (size_t i = 0; i < name.size(); i++) bytes::putle16(v, kFnName + 2 * i, name[i]);
  ntattr a;
  a.type = kAttrFileName;
  a.state = kAttrProcessed;
  a.segments = a.loadedsegs = 1;
  a.hdr.assign(kAttrResidentHeader + ((v.size() + 7) & ~size_t(7)), 0);
  bytes::putle32(a.hdr, kAttrType, kAttrFileName);
  bytes::putle32(a.hdr, kAttrLength, uint32_t(a.hdr.size()));
  bytes::putle32(a.hdr, kAttrValueLength, uint32_t(v.size()));
  bytes::putle16(a.hdr, kAttrValueOffset, kAttrResidentHeader);
  std::copy(v.begin(), v.end(), a.hdr.begin() + kAttrResidentHeader);
  a.datasize = int64_t(v.size());
  return a;
}

}  // namespace vorn::test
