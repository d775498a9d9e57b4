// The ext tree reconstruction over a volume of at most 1 MiB from the input on an in-memory
// device: the input's last 64 bytes choose up to four found inode tables (4-byte sector,
// 2-byte slot count, 4-byte signed first inode number, a flags byte: bit 0 chosen, bit 1 its
// numbers known; 5 bytes unused), the rest is the image. The normal pass and the found-results
// pass run on the manager, then every item's record is prepared and everything is recovered
// into a temporary folder within a budget; a recovery past 20 s is a finding.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_ext_support.h"
#include "hostilevolume.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsrec.h"
#include "unixfs/extfsvol.h"
#include "unixfs/textfsvolman.h"
#include "volumes/rcvparams.h"
#include "volumes/volcfg.h"

namespace {

using namespace vorn;

constexpr size_t kTail = 64, kFragment = 16;
constexpr int32_t kMaxItems = 20000;

void records(textfsvolumemanager& m) {
  int32_t items = 0;
  for (int32_t d = 0; d < m.dircount() && items < kMaxItems; d++) {
    for (int32_t i = 0; items < kMaxItems; i++, items++) {
      {
        treelock lock(&m);
        const tfilelist* f = m.lists[size_t(d)].files.get();
        if (!f || i >= int32_t(f->items.size())) break;
      }
      extfs_frec rec;
      int32_t error = 0;
      if (m.PrepareFileDrawRec(FId{d, i}, &rec, nullptr, 0, error) &&
          WideStrLen(rec.name, kFRecNameMax + 1) > kFRecNameMax)
        __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMax = 1 << 20;
  if (size < 2048 + kTail) return 0;
  const std::span<const uint8_t> tail(data + size - kTail, kTail);
  std::vector<uint8_t> bytes(data, data + std::min(size - kTail, kMax));
  extfs_initparams p{};
  extfs_setinitparams(std::span<const uint8_t>(bytes).subspan(kExtSbOffset, kExtSbReadSize), 0, 0,
                      kTestGood, kTestNone, p);
  fuzz::ExtDevice dev = fuzz::extdevice(std::move(bytes));
  if (!dev) return 0;
  auto vol = textfs_volume::Open(dev.get(), p);
  if (!vol) return 0;
  for (size_t k = 0; k + kFragment <= kTail; k += kFragment) {
    extfs_foundtable t;
    t.position = int64_t(bytes::le32(tail, k)) * 512;
    t.slots = bytes::le16(tail, k + 4);
    t.base = int32_t(bytes::le32(tail, k + 6));
    const uint8_t flags = tail[k + 10];
    t.flagged = flags & 1;
    t.known = flags & 2;
    vol->found.push_back(t);
  }
  filecachesize = 64;
  drvdata dd;
  {
    textfsvolumemanager m(std::move(vol), &dd);
    m.InsRoots(false);
    if (m.OnProcessingTree(true)) {
      m.ClearDirsTree(false, true);
      m.mkfoundpass = true;
      m.MakeTreeSync();
      m.OnProcessingTree(false);
    }
    records(m);
    hostile::tempfolder out(hostile::scratchparent());
    if (!out.path.empty()) {
      hostile::budget b;
      b.perfile = int64_t(64) << 20;
      b.total = int64_t(128) << 20;
      b.millis = 20000;
      const hostile::outcome o =
          hostile::recover(dev.get(), m, kRmNormal | kRmRemoved, out.path, b, kDirRoot);
      if (o.overtime) {
        std::fprintf(stderr, "recovery out of time: %lld bytes in all\n",
                     static_cast<long long>(o.written));
        __builtin_trap();
      }
    }
  }
  _clear_drive_object(dd);
  return 0;
}
