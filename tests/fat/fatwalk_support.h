// Walking a FAT or exFAT volume manager's tree through the find API that recovery uses: every
// item by path with its kind, deleted mark, size and the SHA-256 of the data read.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../support/sha256.h"
#include "fat/tfatvolman.h"
#include "volumes/drvdata.h"
#include "volumes/tfilepanelmodel.h"

namespace vorn::test {

struct item {
  bool dir = false, deleted = false;
  int64_t size = 0;
  std::string sha;  // of the data read (files)
  bool opened = false;
  bool damaged = false;  // the panel's record marks the item damaged
};

inline std::string utf8(const char16_t* s, int32_t n) {
  std::string out;
  for (int32_t i = 0; i < n; i++) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c >= 0x10000) {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline std::string sha(tfatpnlvolumemanager&, drvdata& dd, int64_t size) {
  sha256 h;
  std::vector<uint8_t> buf(1 << 16);
  for (int64_t at = 0; at < size;) {
    const uint32_t n = uint32_t(std::min<int64_t>(int64_t(buf.size()), size - at));
    uint32_t done = 0;
    if (dd.volume->read_disk_data(dd.object, n, at, buf.data(), 0, done, 0) != kLeOk || done != n)
      return "unreadable";
    h.update(buf.data(), n);
    at += n;
  }
  return h.hex();
}

// Every item below dir through the find API, by path.
inline void walk(tfatpnlvolumemanager& m, int32_t dir, const std::string& prefix,
          std::map<std::string, item>& out, int depth = 0) {
  ASSERT_LT(depth, 64);
  rcvparams p;
  p.rmask = kRmClasses;
  p.alldirs = 1;
  finddata fd;
  bool empty = false, brk = false;
  findhandle* h = m.FindFirstFileEx(dir, &p, p.rmask, &fd, empty, brk);
  if (!h) return;
  std::vector<std::pair<int32_t, std::string>> subdirs;
  do {
    FId id;
    drvdata dd;
    const bool ok = m.FindFile2Object(h, &dd, 0, id);
    item it;
    it.dir = id.isdir() || (fd.attributes & kAttrDirectory);
    it.deleted = fd.flags & kItemRemoved;
    it.size = fd.size;
    const std::string path = prefix + utf8(fd.name, fd.namelen);
    if (!it.dir && ok && dd.object) {
      it.opened = true;
      it.sha = sha(m, dd, fd.size);
    }
    fat_frec rec;
    bool incomplete = false;
    int32_t error = 0;
    if (m.PrepareFRecEx(id, &rec, nullptr, 0, incomplete, error))
      it.damaged = (rec.flags & kFxDamaged) != 0;
    _clear_drive_object(dd);
    if (it.dir && id.isdir()) subdirs.emplace_back(id.dir, path + "/");
    out[path] = it;
  } while (m.FindNextFile(h, &fd));
  m.FindClose(h);
  for (const auto& [d, path] : subdirs) walk(m, d, path, out, depth + 1);
}

// Every item of the manager's tree by path, the tree held for processing meanwhile.
inline std::map<std::string, item> walkall(tfatpnlvolumemanager& m) {
  std::map<std::string, item> out;
  if (!m.OnProcessingTree(true)) {
    ADD_FAILURE() << "the tree could not be held for processing";
    return out;
  }
  walk(m, kDirFsRoot, "", out);
  m.OnProcessingTree(false);
  return out;
}

}  // namespace vorn::test
