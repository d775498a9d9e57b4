// A small ReFS volume from the input (the form of fuzz_refsvol: a sector count, then pieces over
// a zeroed image) opened as the application opens it: the driver's parameter check and open
// slots, the volume manager, every directory loaded on demand, every item's panel record and
// list texts prepared, every file opened and read, within a budget (directories, items, bytes).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "devices/devio.h"
#include "foundation/bytes.h"
#include "fuzz_ext_support.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsvolman.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;

// One budget serves the whole walk, so a costly directory leaves less for those after it. The byte
// count can end below zero, since a read is charged only after it is done.
struct budget {
  int dirs = 300;
  int items = 3000;
  int64_t bytes = 4 << 20;
};

// Loads one directory inside a processing bracket. The bracket is opened and closed here only if
// no processing was under way, so a call made during an outer operation does not end that
// operation's state.
bool load(trefs_volumemanager& m, int32_t d) {
  bool brk = false;
  const bool entered = !m.processing();
  if (entered) m.OnProcessingTree(true);
  const bool ok = m.LoadDir(d, true, brk);
  if (entered) m.OnProcessingTree(false);
  return ok;
}

// Goes through the directories depth first with an explicit stack. The seen set ends cycles and
// shared children, but a repeated directory still costs one from the budget because the count
// drops before the set is asked.
void walk(trefs_volumemanager& m, budget& b) {
  std::vector<int32_t> todo{kDirFsRoot, kDirMetadata};
  std::set<int32_t> seen;
  std::vector<uint8_t> buf(65536);
  while (!todo.empty() && b.dirs-- > 0) {
    const int32_t d = todo.back();
    todo.pop_back();
    if (!seen.insert(d).second) continue;
    load(m, d);
    std::vector<int32_t> subs;
    int32_t files = 0;
    {
      // The lock covers only the copying of child indexes and the file count, and is gone before
      // items are prepared or files read.
      treelock lock(&m);
      if (!m.validdir(d)) continue;
      if (const auto& s = m.lists[size_t(d)].subdirs)
        for (int32_t e : *s) subs.push_back(int32_t(uint32_t(e) & kSubdirMask));
      if (const auto& l = m.lists[size_t(d)].files) files = int32_t(l->items.size());
    }
    todo.insert(todo.end(), subs.begin(), subs.end());
    refs_dirparams dp;
    m.preparedir(d, &dp, true);
    // Index -1 stands for the directory itself, so an empty directory still has one item prepared.
    for (int32_t e = -1; e < files && b.items-- > 0; e++) {
      const FId id{d, e < 0 ? kFIdDir : e};
      refs_frec rec;
      int32_t err;
      if (!m.PrepareFileDrawRec(id, &rec, &dp, 0, err)) continue;
      char16_t text[300];
      for (int32_t col = 0; col < 5; col++) m.GetListItemSzText(rec, 0, col, text, 299);
      if (id.isdir()) continue;
      drvdata dd;
      if (m.FileFId2Object(id, &dp, nullptr, &dd, 0, nullptr) && dd.object) {
        // The object's size comes from the volume and may exceed what can be read, so a read that
        // returns nothing ends the loop.
        for (int64_t pos = 0; pos < dd.object->size && b.bytes > 0;) {
          uint32_t done = 0;
          m.vol()->read_disk_data(dd.object, uint32_t(buf.size()), pos, buf.data(), 0, done, 0);
          if (done > buf.size()) __builtin_trap();
          if (done == 0) break;
          pos += done;
          b.bytes -= done;
        }
      }
      m.FileFId2EntryObject(id, 0);
      _clear_drive_object(dd);
    }
    m.preparedir(-1, &dp, false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  if (size < 4) return 0;
  // The copy has to be made before the image is moved into the device; it holds at most 128 KiB.
  std::vector<uint8_t> image = fuzz::patchedimage(in);
  // The first pages as an editor would show them, for the row-under-the-cursor command.
  const std::vector<uint8_t> shown(image.begin(), image.begin() + std::min<size_t>(image.size(), 8 * 16384));
  fuzz::ExtDevice dev = fuzz::extdevice(std::move(image));
  if (!dev) return 0;
  std::vector<uint8_t> boot(512);
  if (_readdevi(dev.get(), boot.data(), 512, 0, nullptr, 0, 0) != kDevOk) return 0;
  trefsdrv drv;
  fsbootrecog r;
  if (!drv.recognize_boot(boot, 512, r, true, 0)) return 0;
  refs_initparams p;
  drv.setinitparams_found(boot, r, &p);
  uint8_t scan = 0;
  int64_t a, b2;
  if (!drv.open_volume_params(nullptr, false, dev.get(), &p, scan, a, b2)) return 0;
  std::unique_ptr<tvolume> v = drv.open_volume(dev.get(), &p);
  auto* rv = dynamic_cast<trefs_volume*>(v.get());
  if (!rv) return 0;
  // Ownership passes to rv only after the cast has succeeded; on failure v still frees the volume.
  // The manager below takes it over.
  v.release();
  {
    drvdata dd;
    // dd is declared first because the manager keeps its address and must be destroyed before it.
    trefs_volumemanager m(std::unique_ptr<trefs_volume>(rv), &dd);
    m.InsRoots(false);
    budget b;
    walk(m, b);
    m.StartObject();
    m.BootObject();
    for (int32_t c : {kCmdRefsBootCopy, kCmdRefsRootDir, kCmdRefsObjects, kCmdRefsObjects2,
                      kCmdRefsRecordPage})
      m.NewObject(c);
    // Only whole pages are used, each probed at nine offsets: 48, 2088 and so on up to 16368.
    for (size_t at = 0; at + 16384 <= shown.size(); at += 16384)
      for (uint32_t ofs = 48; ofs < 16384; ofs += 2040)
        m.NodeRecOfs2Object(std::span(shown).subspan(at, 16384), dd, 0x600, ofs, int64_t(at));
    _clear_drive_object(dd);
  }
  return 0;
}
