// ext directory reading over a volume of at most 1 MiB from the input on an in-memory device:
// every directory reachable from the root walked entry by entry (deleted entries included),
// each entry's name decoded and its bytes read again by offset. The tree of the volume manager
// grows on this walk.
#include <cstdint>
#include <set>
#include <vector>

#include "fuzz_ext_support.h"
#include "unixfs/extfsdir.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsvol.h"

namespace {

using namespace vorn;

void walk(textfs_volume& vol, int64_t n, std::set<int64_t>& seen, int depth) {
  if (depth > 64 || seen.size() > 512 || !seen.insert(n).second) return;
  extfs_dirsearch s;
  int32_t kind = 0;
  if (!extfs_loaddir_inodefindfirst(s, vol, n, 0, 0, 1, 0, kind, -2)) return;
  std::vector<int64_t> subdirs;
  uint32_t steps = 0;
  do {
    const std::span<const uint8_t> e = s.entry();
    if (s.offset + kExtDeHeader > s.blocksize()) __builtin_trap();
    char16_t name[kExtNameMax + 1];
    extfs_direntry_getname(e, s.blocksize() - s.offset, name);
    uint8_t again[264];
    logerror err;
    if (extfs_getdirentry(vol, s.r, again, err, 0, 0, sizeof again, s.entrypos()) > sizeof again)
      __builtin_trap();
    if (bytes::u8(e, kExtDeFileType) == kExtFtDir && !s.inslack)
      subdirs.push_back(bytes::le32(e, kExtDeInode));
    if (++steps > (1u << 20)) __builtin_trap();  // the walk must end by itself
  } while (extfs_loaddir_findnext(s));
  extfs_loaddir_findclose(s);
  for (int64_t d : subdirs) walk(vol, d, seen, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMax = 1 << 20;
  std::vector<uint8_t> bytes(data, data + std::min(size, kMax));
  if (bytes.size() < 2048) return 0;
  extfs_initparams p{};
  extfs_setinitparams(std::span<const uint8_t>(bytes).subspan(kExtSbOffset, kExtSbReadSize), 0, 0,
                      kTestGood, kTestNone, p);
  fuzz::ExtDevice dev = fuzz::extdevice(std::move(bytes));
  if (!dev) return 0;
  auto vol = textfs_volume::Open(dev.get(), p);
  if (!vol) return 0;
  std::set<int64_t> seen;
  walk(*vol, 2, seen, 0);
  return 0;
}
