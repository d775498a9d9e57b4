// Test helpers of the directory tree: a manager without a device and a builder of directories.
#pragma once

#include <string>

#include "volumes/tvolmanager.h"

namespace vorn::test {

struct Tree {
  Tree() {
    // The root and the reserved folders 1-7 (1, 2 and 7 virtual), as the panel level makes them.
    for (int32_t i = 0; i < 8; i++) {
      bool created;
      uint32_t status = (i == 1 || i == 2 || i == 7) ? kDirVirtual : 0;
      m.InsDirExEx(nullptr, -1, created, 0, nullptr, tname(), status, 0, kRefNone, 0, -1 - i);
      if (i > 0 && i != 4) m._InsSubDir(0, i);
    }
  }
  // A directory keyed (fsid, 0) under parent (-1: none), with a name and reference 0.
  int32_t dir(int32_t fsid, int32_t parent, const char16_t* name = nullptr, uint32_t status = 0) {
    bool created;
    int32_t d =
        m.InsDirExEx(nullptr, parent, created, 0, nullptr, tname(name), status, 0, 0, 0, fsid);
    if (parent >= 0) m._InsSubDir(parent, d);
    return d;
  }
  int32_t file(int32_t d, const char16_t* name, uint32_t flags = 0) {
    return m.InsDirFile(d, flags, nullptr, tname(name), 0, 0);
  }
  int32_t subs(int32_t d) {
    enumdirrec e;
    m.enumdirfilesfirst(d, true, e);
    return e.nsubdirs;
  }
  std::u16string name(int32_t d) {
    char16_t buf[300];
    m.GetDirName(d, buf, 299);
    return buf;
  }
  std::u16string path(int32_t d, bool self = true, int max = 4000) {
    std::u16string buf(size_t(max) + 1, u'\0');
    int n = m._GetDirPathW(d, self, buf.data(), max);
    buf.resize(size_t(n));
    return buf;
  }
  tvolmanager m{nullptr};
};

}  // namespace vorn::test
