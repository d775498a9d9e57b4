// The HFS+ tree reconstruction over a volume of at most 1 MiB from the input on an in-memory
// device: the input's last 64 bytes give up to eight found node runs (4-byte sector, 2-byte node
// count, a node-size exponent byte (512 << e) and a flags byte: bit 0 chosen), the rest is the
// image with its header at byte 1,024. Every pass runs on the manager (the extents, catalog and
// journal passes and the chosen runs), then every item's record is prepared and everything is
// recovered into a temporary folder within a budget; a recovery past 20 s is a finding.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_ext_support.h"
#include "fuzz_hfs_support.h"
#include "hostilevolume.h"
#include "unixfs/hfsvolman.h"
#include "volumes/rcvparams.h"
#include "volumes/volcfg.h"

namespace {

using namespace vorn;

constexpr size_t kTail = 64, kRun = 8;
constexpr int32_t kMaxItems = 20000;

void records(thfsvolumemanager& m) {
  int32_t items = 0;
  for (int32_t d = 0; d < m.dircount() && items < kMaxItems; d++) {
    for (int32_t i = 0; items < kMaxItems; i++, items++) {
      {
        treelock lock(&m);
        const tfilelist* f = m.lists[size_t(d)].files.get();
        if (!f || i >= int32_t(f->items.size())) break;
      }
      hfs_frec rec;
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
  const std::vector<uint8_t> header(bytes.begin() + 1024, bytes.begin() + 1536);
  fuzz::ExtDevice dev = fuzz::extdevice(std::move(bytes));
  if (!dev) return 0;
  hfs_initparams p{};
  std::unique_ptr<thfs_volume> vol = fuzz::openhfs(dev.get(), header, p);
  if (!vol) return 0;
  filecachesize = 64;
  drvdata dd;
  {
    thfsvolumemanager m(std::move(vol), &dd);
    m.InsRoots(false);
    for (size_t k = 0; k + kRun <= kTail; k += kRun) {
      const uint32_t e = tail[k + 6] & 7;
      m.foundsel.push_back({int32_t(m.foundruns.size()), (tail[k + 7] & 1) != 0});
      m.foundruns.push_back({int64_t(bytes::le32(tail, k)) * 512, bytes::le16(tail, k + 4),
                             512u << e});
    }
    m.runmaketree();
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
