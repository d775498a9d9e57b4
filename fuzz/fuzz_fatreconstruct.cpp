// The virtual reconstruction of a small FAT or exFAT image (the header and records of
// fuzz_fat_support.h): fragments from a scan of its data area and from the input's last bytes
// (cluster and parent pairs, so that cycles, self-parents and chains are tried), linked into a
// tree whose items are all recovered into a temporary folder under a byte budget and a time
// limit (tests/support/hostilefat.h).
#include <cstdint>
#include <memory>
#include <string>

#include "fat/fatreconstr.h"
#include "fat/tfatvolman.h"
#include "foundation/bytes.h"
#include "fuzz_fat_support.h"
#include "hostilefat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  fuzz::fatvolume fv = fuzz::openfat(data, size);
  if (!fv.dev || !fv.vol) return 0;
  drvdata dd;
  auto m = std::make_unique<tfatpnlvolumemanager>(std::move(fv.vol), &dd);
  m->InsRoots(false);
  _tfat_volume& v = *m->vol();
  fat_reconstr_start(m->rs, v, kReconstrRescan, false);
  sysfat_getfolderslist(v, m->rs, nullptr, 0);
  // Up to 64 fragments from the input's tail.
  const size_t n = std::min<size_t>(data[size - 1] % 65, (size - fuzz::kFatHeader) / 8);
  const std::span<const uint8_t> tail(data + size - n * 8, n * 8);
  for (size_t i = 0; i < n; i++)
    addfrag(m->rs.folderslist, tail[i * 8] & 1, bytes::le32(tail, i * 8) >> 1,
            bytes::le32(tail, i * 8 + 4));
  fat_fragsflush(m->rs.folderslist);
  if (m->OnProcessingTree(true)) {
    m->maketree();
    m->OnProcessingTree(false);
  }
  hostile::budget b;
  b.perfile = int64_t(fuzz::kFatImageMax) + 1;
  b.total = int64_t(64) << 20;
  b.millis = 20000;
  hostile::tempfolder out(hostile::scratchparent());
  if (!out.path.empty()) {
    const hostile::outcome o = hostile::recover(fv.dev.get(), *m, kRmClasses, out.path, b, kDirRoot);
    if (o.ran && !o.withinbudget()) __builtin_trap();
  }
  m.reset();
  _clear_drive_object(dd);
  return 0;
}
