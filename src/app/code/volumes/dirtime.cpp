// Directory time conversions.
#include "volumes/dirtime.h"

#include "foundation/sysfunc.h"

namespace vorn {
namespace {

constexpr uint64_t kFileTime1980 = 0x01A8E79FE1D58000ull;  // 1980-01-01 in 100 ns since 1601
constexpr int kFileTimeShift = 39;
constexpr uint32_t kUnix1980 = 315532800;   // 1980-01-01 in seconds since 1970
constexpr uint32_t kHfsBase = 2712096000u;  // 1989-12-10 in seconds since 1904
constexpr int kSecondsShift = 16;

}  // namespace

uint16_t tm2dir(uint64_t filetime) {
  if (filetime < kFileTime1980) return 0;
  uint64_t d = (filetime - kFileTime1980) >> kFileTimeShift;
  return d > 0xFFFF ? 0 : uint16_t(d);
}

void dir2tm(uint16_t d, TDateRec& rec) {
  timest(rec, (uint64_t(d) << kFileTimeShift) + kFileTime1980);
}

uint16_t unixtm2dir(uint32_t t) {
  return t < kUnix1980 ? 0 : uint16_t((t - kUnix1980) >> kSecondsShift);
}

void unixdir2tm(uint16_t d, TDateRec& rec) {
  if (d == 0) {
    rec = TDateRec{};
    return;
  }
  // 64-bit: the latest directory times lie past what a 32-bit Unix time holds.
  sec2date(1970, rec, (int64_t(d) << kSecondsShift) + kUnix1980);
}

uint16_t hfs_tm2dir(uint32_t stored) {
  uint32_t t = __sw32(stored);
  return t < kHfsBase ? 0 : uint16_t((t - kHfsBase) >> kSecondsShift);
}

void hfs_dir2tm(uint16_t d, TDateRec& rec) {
  sec2date(1904, rec, (int64_t(d) << kSecondsShift) + kHfsBase);
}

}  // namespace vorn
