// Item names and find data on arbitrary FILE records (fixups applied): the name under every
// kind of parent, with the stream suffix of every attribute, and the find data of the record;
// the bytes past the record as a directory index entry. The first byte picks the record size
// and the clusters, as in the file-model target.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_ntfs_support.h"
#include "ntfs/ntfsfind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint32_t recsize = fuzz::recordsize(mode);
  tntfs_volume vol(nullptr);
  ntfile f;
  fuzz::loadrecord(data, size, vol, f);
  char16_t name[300];
  int32_t namelen;
  for (int32_t parent : {-1, -4, 5, -20}) {
    int32_t p = parent;
    _ntfs_getfilename_ex(f, nullptr, p, false, name, 300, namelen);
    for (int32_t i = 0; i < f.count() && i < 64; i++) {
      p = parent;
      _ntfs_getfilename_ex(f, &f.attrs[size_t(i)], p, true, name, 1 + (i * 37) % 300, namelen);
    }
  }
  ntfs_finddata fd;
  _ntfs_file2SysFindData(fd, f, mode & 0x80, nullptr, 0, true, -1, f.count() ? 0 : -1);
  ntfs_frec r;
  ntfs_SysFindData2DrawParams(fd, r);

  if (size > recsize + 1) _ntfs_entry2SysFindData({data + 1 + recsize, size - 1 - recsize}, fd, 0);
  return 0;
}
