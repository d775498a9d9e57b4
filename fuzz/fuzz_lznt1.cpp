// LZNT1 decompression, chunk lookup and compressed attribute reads on arbitrary data. The first
// four bytes pick the destination size, the offset of a read and the runs of a one-unit
// attribute whose stored clusters are the rest of the input.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "ntfs/ntfscomp.h"
#include "ntfs/ntfscomp_runs.h"
#include "ntfs/ntfslznt1.h"

namespace {

// The input as the volume: unit k's first `stored` clusters at LCN 16k, the rest sparse.
class fuzzattr : public vorn::ntfs_runsattr {
 public:
  fuzzattr(std::span<const uint8_t> disk, int64_t stored, int64_t size)
      : ntfs_runsattr(units(stored, size), 512, size, size), disk_(disk) {}

 protected:
  vorn::logerror readvolume(uint8_t* buf, uint32_t n, int64_t offset) override {
    for (uint32_t i = 0; i < n; i++)
      buf[i] = uint64_t(offset) + i < disk_.size() ? disk_[size_t(offset) + i] : 0;
    return 0;
  }

 private:
  static std::vector<vorn::ntfs_maprun> units(int64_t stored, int64_t size) {
    std::vector<vorn::ntfs_maprun> runs;
    for (int64_t vcn = 0; vcn * 512 < size; vcn += 16) {
      runs.push_back({vcn, stored, vcn});
      if (stored < 16) runs.push_back({vcn + stored, 16 - stored, vorn::kLcnSparse});
    }
    return runs;
  }
  std::span<const uint8_t> disk_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 4) return 0;
  const uint32_t dstsize = (uint32_t(data[0]) << 8 | data[1]) % 65537;
  const uint32_t offset = uint32_t(data[2]) * 64;
  std::span<const uint8_t> src(data + 4, size - 4);

  std::vector<uint8_t> dst(dstsize, 0);
  ntfs_decompress(dst, src);
  int64_t block = ntfs_compressed_get_block(src, offset);
  if (block >= 0)
    ntfs_decompress(std::span<uint8_t>(dst).first(std::min<size_t>(dst.size(), 5000)),
                    src.subspan(size_t(block)));

  fuzzattr attr(src, 1 + data[3] % 16, int64_t(src.size()) + data[3] * 100);
  ntfs_compbuffers bufs;
  std::vector<uint8_t> out(std::min<size_t>(dstsize, 20000));
  uint32_t count = uint32_t(out.size());
  _ntfs_read_compressed(bufs, attr, out.data(), count, 0, offset);
  return 0;
}
