// The NTFS search's record hits over a small device made of the input: probed every few bytes
// for FILE, BAAD and INDX as the search loop does, every hit handed to the search (fragment
// assembly backwards and forwards, left-over runs, record 0's runs, volume-start evidence), the
// candidates folded after each block, with small limits. The first byte picks the probe step,
// the block size, the record buffer and the mode.
#include <cstdint>
#include <cstring>
#include <vector>

#include "hostilevolume.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntsearch_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> bytes(data + 1, data + std::min<size_t>(size, (1 << 20) + 1));
  bytes.resize(std::max<size_t>((bytes.size() + 511) / 512 * 512, 4096), 0);
  hostile::deviceptr dev = hostile::memorydevice(std::move(bytes));
  if (!dev) return 0;
  ntfsmaxvolumes = 16;
  ntfsmaxprocstarts = 32;
  ntfsmaxmftruns = 4096;
  ntfsmaxindxrecs = 64;
  test::searchrun run(dev.get(), mode & 0x10 ? 4096 : 65536);
  run.s.maxmftnumallow = 1 << 16;
  run.s.mode4 = mode & 0x20 ? 1 : 0;
  run.s.linearscan = mode & 0x40 ? 1 : 0;
  run.run(int64_t(4096) << (mode & 7), mode & 0x08 ? 2 : 4);
  return 0;
}
