// A small ReFS volume from the input: a sector count (u32, 1 to 8 MiB of sectors) and pieces
// written over a zeroed image (u32 offset, u16 length, the bytes), so a generated volume with a
// few fuzzed pages stays small. The boot record is recognised, the volume confirmed and opened,
// every table named in the object table walked, and every file's runs loaded and its bytes read,
// within a work budget (rows, files, bytes).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/devio.h"
#include "foundation/bytes.h"
#include "fuzz_ext_support.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsdrv_tree.h"
#include "unixfs/refsdrv_values.h"
#include "unixfs/refsvol.h"

namespace {

using namespace vorn;

struct budget {
  int rows = 20000;
  int files = 400;
  int64_t bytes = 8 << 20;
};

void readfile(trefs_volume& vol, refs_object& o, budget& b) {
  std::vector<uint8_t> buf(65536);
  for (int64_t pos = 0; pos < o.size && b.bytes > 0;) {
    uint32_t done = 0;
    vol.read_disk_data(&o, uint32_t(buf.size()), pos, buf.data(), 0, done, 0);
    if (done > buf.size()) __builtin_trap();
    if (done == 0) break;
    pos += done;
    b.bytes -= done;
  }
  int64_t devpos, virt, bytes;
  bool inl;
  uint32_t kind;
  for (int32_t i = 0; i < 64 && vol.objdata_getrun(&o, i, devpos, virt, bytes, inl, kind); i++) {
  }
  vol.objdata_record_disk_position(&o, 0);
  char16_t title[256];
  vol.drvdata_gettitle(&o, title, false, true, 255);
}

void walktable(trefs_volume& vol, int64_t objid, int64_t page, budget& b) {
  refs_btrvcbands t;
  refsvol_translator(vol.st, t, {});
  int64_t devofs = -1;
  logerror e = kLeOk;
  refs_nodeptr root = refsvol_getnode(vol.st, &t, devofs, e, {}, false, page, objid);
  if (!root) return;
  trefs_btraverse c;
  if (!c.init(vol.dev, vol.st.params, e, {}, true, root.release(), &t)) return;
  for (bool ok = c.firstleafkey(true); ok && b.rows-- > 0; ok = c.nextkey(true)) {
    const trefs_btraverse::level* l = c.current();
    if (!l || l->inner || !refs_value_isfileentry(c.row) || b.files-- <= 0) continue;
    refs_object o;
    if (!refs_file_fileinit(o.f, vol.st, *l->node, l->index, true, {}, objid)) continue;
    vol.setobject(o);
    readfile(vol, o, b);
    std::unique_ptr<objdata> copy(vol.copy_objdata(&o));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  if (size < 4) return 0;
  std::vector<uint8_t> image = fuzz::patchedimage(in);
  fuzz::ExtDevice dev = fuzz::extdevice(std::move(image));
  if (!dev) return 0;
  std::vector<uint8_t> boot(512);
  if (_readdevi(dev.get(), boot.data(), 512, 0, nullptr, 0, 0) != kDevOk) return 0;
  trefsdrv drv;
  fsbootrecog r;
  if (!drv.recognize_boot(boot, 512, r, true, 0)) return 0;
  refs_initparams p;
  drv.setinitparams_found(boot, r, &p);
  uint8_t copy = 0, start = 0;
  bool aborted = false;
  const bool tested = drv.initparams_testfs(dev.get(), &p, copy, start, 0, aborted, nullptr);
  char16_t label[256];
  if (drv.getvollabel(dev.get(), &p, label, 255, 0, aborted, 0) > 256) __builtin_trap();
  if (!tested) return 0;
  std::unique_ptr<trefs_volume> vol = trefs_volume::Open(dev.get(), p, {});
  if (!vol || !vol->st.objroot) return 0;
  budget b;
  // Every object of the object table.
  refs_btrvcbands t;
  refsvol_translator(vol->st, t, {});
  trefs_btraverse c;
  logerror e = kLeOk;
  std::vector<std::pair<int64_t, int64_t>> tables;
  if (c.init(dev.get(), vol->st.params, e, {}, false, vol->st.objroot.get(), &t))
    for (bool ok = c.firstleafkey(true); ok && tables.size() < 256; ok = c.nextkey(true)) {
      const std::span<const uint8_t> k = c.row.key();
      if (c.current()->inner || k.size() < 16) continue;
      const int64_t page = refs_dirrefentry_page(c.row);
      if (page != 0) tables.push_back({int64_t(bytes::le64(k, 8)), page});
    }
  for (const auto& [objid, page] : tables) {
    logerror fe = kLeOk;
    refs_findpage_by_dirid(vol->st, fe, objid, {});
    walktable(*vol, objid, page, b);
  }
  return 0;
}
