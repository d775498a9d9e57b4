// The fragment and short-run phases of a tree reconstruction over a device made from the input,
// with a fragment list that the input describes as the NTFS search would hand it over (positions,
// first MFT numbers and counts it read from a hostile disk).
//
// Input: 32 bytes of list, then the device's bytes. Byte 0: bits 0-1 the record size (512 << n),
// bit 2 "Shifted", bit 3 read every short run, bit 4 huge counts (the list must be refused),
// bits 5-6 "ntfsrestrunlen". Then three fragments of 6 bytes (position in sectors as 16 bits,
// first MFT number as 16 bits with 0xFFFF unknown, record count, selected-order byte) and three
// short runs of 3 bytes (position in sectors as 16 bits, record count).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "foundation/bytes.h"
#include "fuzz_small.h"
#include "ntfs/ntfsmktree.h"
#include "ntfs/tntvolman.h"
#include "ntfssearch/mftsecruns.h"
#include "volumes/drvdata.h"

namespace {

constexpr size_t kHeader = 32;
constexpr size_t kFrags = 3, kFragBytes = 6, kRuns = 3, kRunBytes = 3;
constexpr uint32_t kSector = 512;
constexpr size_t kMinDevice = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < kHeader) return 0;
  std::span<const uint8_t> h(data, kHeader);
  const uint8_t mode = h[0];
  const uint32_t recsize = 512u << (mode & 3);
  const bool huge = mode & 0x10;

  std::vector<uint8_t> bytes(data + kHeader, data + size);
  bytes.resize(std::max(kMinDevice, (bytes.size() + kSector - 1) / kSector * kSector), 0);
  fuzz::smalldevices();
  fuzz::smallvolumes();
  devinitparams p = devfaulty_params(std::move(bytes), kSector, {}, nullptr);
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  if (!dev) return 0;

  mftsecruns list;
  std::vector<std::pair<uint8_t, int32_t>> order;
  for (size_t i = 0; i < kFrags; i++) {
    const size_t at = 1 + i * kFragBytes;
    mftsecfrag f;
    f.ofs = int64_t(bytes::le16(h, at)) * kSector;
    const uint16_t first = bytes::le16(h, at + 2);
    f.file = first == 0xFFFF ? -1 : first;
    f.len = huge && i == 0 ? 0x7FFFFFF0 : bytes::u8(h, at + 4);
    f.FILE = recsize;
    f.CLUS = 4096;
    order.push_back({bytes::u8(h, at + 5), int32_t(i)});
    list.runs.push_back(f);
  }
  for (size_t j = 0; j < kRuns; j++) {
    const size_t at = 1 + kFrags * kFragBytes + j * kRunBytes;
    list.rest.push_back(
        mftshortrun{int64_t(bytes::le16(h, at)) * kSector, bytes::u8(h, at + 2), recsize});
  }
  if (mode & 0x8) list.flags |= kMftRunsReadShort;
  mftsecruns_sortshortruns(list);
  std::sort(order.begin(), order.end());

  static drvdata dd;
  auto vol = std::make_unique<tntfs_volume>(dev.get());
  vol->clustersize = 4096;
  vol->mftrecsize = recsize;
  vol->sectorsize = kSector;
  {
    tntvolumemanager m(std::move(vol), &dd);
    m.setloadingenabled(false);
    m.InsRoots(false);
    ntfs_mktree t;
    t.m = &m;
    m.activefrags = &list;
    for (auto [key, i] : order)
      if (key & 0x80) t.frags.selected.push_back(key & 0x40 ? -1 : i);
    t.params.shifted = mode & 0x4 ? 1 : 0;
    t.frags.restrunlen = (mode >> 5) & 3;
    fsblocks_refs refs;
    (void)preparemftfragrefvs(t, 4, refs);
    if (!m.OnProcessingTree(true)) return 0;
    mktree_host host;
    (void)_ntfs_maketree_scan(t, host, 0);
    // Gaps bridged by hand, with and without numbers.
    (void)ntfstree_addMftgapShortruns(t, host, -1, 4, int64_t(bytes::le16(h, 30)) * kSector, 0);
    m.OnProcessingTree(false);
    _ntfs_maketree_finish(t);
  }
  return 0;
}
