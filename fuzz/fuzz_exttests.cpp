// ext structure tests over arbitrary bytes and sizes: descriptor tables, directory entries and
// blocks, inode detection. The first two bytes choose sizes and in-values.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/bytes.h"
#include "unixfs/extfsdrv_tests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 2) return 0;
  const uint8_t a = data[0], b = data[1];
  std::span<const uint8_t> buf(data + 2, size - 2);

  // Descriptor tables: sizes 32 to 128 in steps of 32 (and any other from the byte), geometry
  // given or inferred.
  const uint32_t descsize = (a & 0x80) ? a : 32u << (a & 3);
  uint32_t bpg = (a & 4) ? 8192 : 0, flex = (a & 8) ? 16 : 0, count = (a & 0x10) ? b : 0;
  int32_t group = (a & 0x20) ? int32_t(b) : -1;
  extfs_test_gentries(buf, uint32_t(buf.size()), uint32_t(buf.size() / (1 + (b & 1))), descsize,
                      bpg, flex, group, count);

  // The early-stopping question (geometry inferred, count derived) answers as the grade does,
  // with the buffer's signatures kept (a second time from the kept ones) or not.
  {
    const uint32_t all = uint32_t(buf.size());
    uint32_t ibpg = 0, iflex = 0, icount = 0;
    int32_t igroup = -1;
    const bool good = testtype_good(
        extfs_test_gentries(buf, all, all, descsize, ibpg, iflex, igroup, icount));
    extgdsigmemo memo;
    memo.reset(buf.data(), buf.size());
    if (extfs_gentries_found(buf, descsize) != good ||
        extfs_gentries_found(buf, descsize, &memo) != good ||
        extfs_gentries_found(buf, descsize, &memo) != good)
      __builtin_trap();
  }

  // The fresh readings, kept runs and quick refusal of every 32-byte position answer alike
  // whatever instructions the memo may use (AVX-512, AVX2, one by one).
  for (uint32_t size : {32u, 64u}) {
    extgdsigmemo memos[3];
    for (extgdsigmemo& m : memos) m.reset(buf.data(), buf.size());
    for (size_t at = 0; at < buf.size(); at += 32) {
      const std::span<const uint8_t> stretch = buf.subspan(at, std::min<size_t>(buf.size() - at, 4096));
      extgdsigmemo::freshslot f[3];
      uint32_t run[3];
      bool none[3];
      for (int level = 0; level < 3; level++) {
        extgdsigmemo::simd = level;
        f[level] = memos[level].fresh(at, size);
        run[level] = memos[level].freshrun(size, at);
        none[level] = memos[level].norun(stretch, size);
      }
      extgdsigmemo::simd = 2;
      for (int level = 1; level < 3; level++)
        if (f[level].plain != f[0].plain || f[level].group != f[0].group ||
            f[level].sa != f[0].sa || f[level].sb != f[0].sb || run[level] != run[0] ||
            none[level] != none[0])
          __builtin_trap();
    }
  }

  // Directory blocks with and without a block length, and every entry position.
  uint32_t dot = (b & 2) ? 2 : 0, dotdot = (b & 4) ? 2 : 0;
  extfs_test_direntries(buf, (b & 8) ? uint32_t(buf.size()) : 0, dot, dotdot);
  for (size_t off = 0; off + 8 <= buf.size() && off < 4096; off += 4) {
    extfs_test_direntry(buf.subspan(off), uint32_t(buf.size() - off));
    extfs_test_entryname(buf.subspan(off));
  }

  // Inode records: each 128 or 256 bytes with the one before it.
  const size_t rec = (b & 16) ? 256 : 128;
  for (size_t off = 0; off + rec <= buf.size() && off < 64 * 256; off += rec) {
    bool isdir, isreg, bad;
    std::span<const uint8_t> prev;
    if (off >= rec) prev = buf.subspan(off - rec, rec);
    extfs_detectinode((b & 32) ? 1024u << (a & 3) : 0, buf.subspan(off, rec), prev, b & 64, isdir,
                      isreg, bad);
  }
  return 0;
}
