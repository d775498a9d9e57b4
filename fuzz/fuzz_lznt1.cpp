// LZNT1 decompression, chunk lookup and compressed attribute reads on arbitrary data. The first
// four bytes pick the destination size, the offset of a read and the runs of a one-unit
// attribute whose stored clusters are the rest of the input.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "ntfs/ntfscomp.h"
#include "ntfs/ntfslznt1.h"

namespace {

class fuzzattr : public vorn::ntfs_compattr {
 public:
  fuzzattr(std::span<const uint8_t> disk, int64_t stored, int64_t size)
      : disk_(disk), stored_(stored), size_(size) {}
  int64_t datasize() const override { return size_; }
  int64_t initsize() const override { return size_; }
  uint32_t clustersize() const override { return 512; }
  // Two runs per unit: `stored` clusters of data, then sparse ones up to 16.
  int32_t getclusrun(int64_t vcn, int64_t& lcn, int64_t& left) override {
    int64_t unit = vcn / 16, in = vcn % 16;
    if (in < stored_) {
      lcn = unit * 16 + in;
      left = stored_ - in;
      return int32_t(unit * 2);
    }
    lcn = -2;
    left = 16 - in;
    return int32_t(unit * 2 + 1);
  }
  bool getrun(int32_t run, int64_t& lcn, int64_t& length) override {
    if (run < 0 || int64_t(run) * 8 >= size_ / 512 + 16) return false;
    lcn = run % 2 ? -2 : run / 2 * 16;
    length = run % 2 ? 16 - stored_ : stored_;
    return length > 0;
  }
  int32_t readclus(uint8_t* buf, uint32_t& count, uint32_t, int64_t pos) override {
    for (uint32_t i = 0; i < count; i++) {
      int64_t at = pos + i;
      buf[i] = at >= 0 && uint64_t(at) < disk_.size() ? disk_[size_t(at)] : 0;
    }
    return 0;
  }

 private:
  std::span<const uint8_t> disk_;
  int64_t stored_, size_;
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
