// The ext driver and volume object over the first 64 KiB of a volume from the input (superblock,
// descriptors, inode table, root directory) on an in-memory device: recognition, the record,
// the volume test, opening, inodes 1 to 64 made into objects, their runs listed and their first
// 64 KiB read.
#include <cstdint>
#include <vector>

#include "fuzz_ext_support.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsvol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  constexpr size_t kVolume = 65536;
  std::vector<uint8_t> bytes(data, data + std::min(size, kVolume));
  bytes.resize(kVolume, 0);
  std::span<const uint8_t> sb(bytes.data() + kExtSbOffset, kExtSbReadSize);
  textfsdrv drv;
  fsbootrecog r;
  const bool primary = drv.recognize_boot(sb, 512, r, true, kExtSbOffset);
  extfs_initparams p{};
  if (primary) drv.setinitparams_found(sb, r, &p);
  else extfs_setinitparams(sb, 0, 0, kTestNone, kTestNone, p);
  fuzz::ExtDevice dev = fuzz::extdevice(std::move(bytes));
  if (!dev) return 0;
  testtype grade, second;
  bool brk = false;
  extfs_initparams_testfs(dev.get(), p, nullptr, brk, 0, grade, second);
  std::unique_ptr<tvolume> base = drv.open_volume(dev.get(), &p);
  auto* vol = dynamic_cast<textfs_volume*>(base.get());
  if (!vol) return 0;
  std::vector<uint8_t> buf(kVolume);
  for (uint32_t n = 1; n <= 64; n++) {
    uint8_t inode[kExtInodeCopy];
    int64_t pos;
    uint32_t got;
    logerror code;
    if (!vol->get_inoderec(n, pos, inode, sizeof inode, 0, got, code)) continue;
    auto o = extfs_newobject(*vol, n, nullptr, inode, pos, code, 0, 0);
    if (!o) continue;
    int64_t devpos, gap, len;
    bool isinline;
    uint32_t kind;
    for (int32_t i = 0; i < 256 && vol->objdata_getrun(o.get(), i, devpos, gap, len, isinline, kind);
         i++) {
    }
    uint32_t done = 0;
    vol->read_disk_data(o.get(), uint32_t(buf.size()), 0, buf.data(), 0, done, 0);
    if (done > buf.size()) __builtin_trap();
    vol->objdata_record_disk_position(o.get(), 1000);
    int64_t second2;
    vol->objdata_disk_to_object_pos(o.get(), second2, 4096);
  }
  return 0;
}
