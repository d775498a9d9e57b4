// The partition-table readers on arbitrary disks: the MBR/EBR sector test, the GPT header test
// and both GPT loads (table and search mode), and the Apple map. The input is the disk; its
// last byte chooses 512-byte (even) or 4,096-byte (odd) sectors, and with bit 1 set the Apple
// map is loaded even where block 1 holds no map entry.
#include <cstring>
#include <vector>

#include "fuzz_part_support.h"
#include "partitions/partapple.h"
#include "partitions/partgpt.h"
#include "partitions/partinsert.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PartDisk d = fuzz::partdisk(data, size, 2);
  const std::vector<uint8_t>& disk = d.bytes;
  const uint32_t bps = d.bps;
  const uint8_t last = d.last;

  for (size_t s = 0; s < 4 && (s + 1) * 512 <= disk.size(); s++) {
    std::span<const uint8_t> sector(disk.data() + s * 512, 512);
    TestPTableSector(sector, false, true);
    TestPTableSector(sector, true, false);
  }
  const int64_t n = int64_t(disk.size() / bps);
  std::vector<uint8_t> header(disk.begin() + bps, disk.begin() + 2 * bps);
  TestGPTHeader(header, bps, true, n, 1);
  TestGPTHeader(header, bps, false, n, 1);

  fuzz::PartDevice dev = fuzz::partdevice(disk, bps);
  if (!dev) return 0;

  // Table mode, then search mode at both header places on the same list.
  disk_info* h = _new_disk_info(dev.get());
  if (!h) return 0;
  InsertPartitionFirstTable(h->pinfo, true);
  bool aborted = false;
  LoadGPT(h, 0, 0, 1, nullptr, aborted);
  LoadGPT(h, -1, 0, 1, nullptr, aborted);
  LoadGPT(h, -1, 0, n - 1, nullptr, aborted);

  // The Apple map on a fresh list.
  clear_disk_info(dev.get());
  h = _new_disk_info(dev.get());
  if (!h) return 0;
  InsertPartitionFirstTable(h->pinfo, false);
  std::vector<uint8_t> buf(2 * size_t(bps), 0);
  std::memcpy(buf.data(), disk.data(), bps);
  if (devpart_isApple(dev.get(), buf, bps, nullptr, aborted) || (last & 2))
    partApple_Load(h, nullptr, 1, aborted);
  return 0;
}
