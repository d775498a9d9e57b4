// An HFS+ volume from the input (at most 1 MiB) opened with its volume manager: the roots, every
// folder of the tree loaded from the catalog, the record, find data and object of every item
// with a read of its fork (and its resource fork), and one find-file enumeration of the root
// folder, within a work budget (folders, items, bytes).
#include <cstdint>
#include <vector>

#include "fuzz_ext_support.h"
#include "fuzz_hfs_support.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/hfsvol.h"
#include "unixfs/hfsvolman.h"

namespace {

using namespace vorn;

constexpr int kMaxFolders = 400, kMaxItems = 4000;
constexpr int64_t kMaxBytes = 16 << 20;

void readobject(thfs_volume& vol, drvdata& dd, int64_t& bytes) {
  if (auto* f = dynamic_cast<hfs_file*>(dd.object)) fuzz::readfork(vol, *f, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(data, data + std::min<size_t>(size, 1 << 20));
  if (image.size() < 1536) return 0;
  const std::vector<uint8_t> header(image.begin() + 1024, image.begin() + 1536);
  fuzz::ExtDevice dev = fuzz::extdevice(std::move(image), 4096);
  if (!dev) return 0;
  hfs_initparams p;
  std::unique_ptr<thfs_volume> opened = fuzz::openhfs(dev.get(), header, p);
  if (!opened) return 0;
  thfs_volume* hv = opened.get();
  drvdata dd;
  {
    thfsvolumemanager m(std::move(opened), &dd);
    m.InsRoots(false);
    m.OnProcessingTree(true);
    int64_t bytes = kMaxBytes;
    int items = kMaxItems;
    int folders = 0;
    for (int32_t d = kDirMetadata; d < m.dircount() && folders < kMaxFolders; d++) {
      if (d > kDirMetadata && d < kDirFsRoot) continue;
      bool brk = false;
      if (!m.IsDirLoaded(d)) m.LoadDir(d, true, brk);
      folders++;
      const tfilelist* files = m.lists[size_t(d)].files.get();
      const int32_t n = files ? int32_t(files->items.size()) : 0;
      for (int32_t e = -1; e < n && items-- > 0; e++) {
        const FId id{d, e < 0 ? kFIdDir : e};
        hfs_frec rec;
        finddata fd;
        logerror err;
        if (m.PrepareFileRecEx(id, nullptr, rec, false, nullptr, &fd, 0, 0, err) &&
            (fd.namelen < 0 || fd.namelen >= kFindNameMax))
          __builtin_trap();
        char16_t text[64];
        for (int32_t col = 0; col < 5; col++)
          if (m.GetListItemSzText(rec, 0, col, text, 63) > 63) __builtin_trap();
        if (!m.FileFId2Object(id, nullptr, nullptr, &dd, 0, nullptr)) continue;
        readobject(*hv, dd, bytes);
        int32_t width = 0;
        if (m.FileLinkObjectNextStream(id, nullptr, width, dd, 0)) readobject(*hv, dd, bytes);
        m.FileFId2EntryObject(id, 0);
      }
    }
    // One enumeration of the root folder through the find API.
    enumdirrec en;
    if (m.enumdirfilesfirst(kDirFsRoot, true, en)) {
      rcvparams rp;
      rp.rmask = kRmClasses;
      finddata fd;
      int steps = kMaxItems;
      for (findhandle* h = m.FindFirstFileStart(kDirFsRoot, &rp, 0, en, &fd); h && steps-- > 0;) {
        FId id;
        if (m.FindFile2Object(h, &dd, 0, id)) readobject(*hv, dd, bytes);
        if (!m.FindNextFile(h, &fd) || steps == 0) {
          m.FindClose(h);
          break;
        }
      }
    }
    m.OnProcessingTree(false);
  }
  _clear_drive_object(dd);
  return 0;
}
