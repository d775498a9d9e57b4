// Test helpers of the ReFS volume manager: a manager over a generated image, opened as the
// application opens it, and the manifest's way of writing names a path cannot hold.
#pragma once

#include <memory>
#include <string>

#include "refs_support.h"
#include "unixfs/refsdrv_open.h"
#include "unixfs/refsvolman.h"
#include "volumes/drvdata.h"

namespace vorn::test {

inline std::string utf8of(const char16_t* s) {
  std::string out;
  for (; *s; s++) {
    const char16_t c = *s;
    if (c < 0x80) out += char(c);
    else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    else out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
  }
  return out;
}

// A name as UTF-16LE in hex, as the manifest writes names a path cannot hold.
inline std::string hexname(const std::u16string& name) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char16_t c : name)
    for (int b : {c & 0xFF, c >> 8}) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

// The manifest's odd name as the volume shows it: cut at 255 characters and at a NUL.
inline std::string shownodd(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string hex = path.substr(slash + 1);
  std::string shown;
  for (size_t i = 0; i + 4 <= hex.size() && shown.size() < 255 * 4; i += 4) {
    if (hex.compare(i, 4, "0000") == 0) break;
    shown += hex.substr(i, 4);
  }
  return path.substr(0, slash + 1) + shown;
}

struct managed {
  test::ExtDevice dev;
  drvdata dd;
  std::unique_ptr<trefs_volumemanager> m;
  explicit managed(const std::string& path) : managed(test::filedevice(path)) {}
  explicit managed(test::ExtDevice d) {
    dev = std::move(d);
    if (!dev) return;
    refs_initparams p;
    if (!test::refsparams(dev.get(), p)) return;
    trefsdrv drv;
    uint8_t scan = 0;
    int64_t a, b;
    if (!drv.open_volume_params(nullptr, false, dev.get(), &p, scan, a, b)) return;
    std::unique_ptr<tvolume> v = drv.open_volume(dev.get(), &p);
    auto* rv = dynamic_cast<trefs_volume*>(v.get());
    if (!rv) return;
    v.release();
    m = std::make_unique<trefs_volumemanager>(std::unique_ptr<trefs_volume>(rv), &dd);
    m->InsRoots(false);
  }
  ~managed() {
    m.reset();
    _clear_drive_object(dd);
  }
  bool load(int32_t d) {
    bool brk = false;
    const bool entered = !m->processing();
    if (entered) m->OnProcessingTree(true);
    const bool ok = m->LoadDir(d, true, brk);
    if (entered) m->OnProcessingTree(false);
    return ok && !brk;
  }
  std::string dirpath(int32_t d) {
    std::string path;
    for (int n = 0; d != kDirFsRoot && m->validdir(d) && n < 1000; n++) {
      char16_t name[kTreeNameMax + 1];
      m->GetDirName(d, name, kTreeNameMax);
      path = "/" + utf8of(name) + path;
      d = m->dirs[size_t(d)].parent;
    }
    return path;
  }
};

}  // namespace vorn::test
