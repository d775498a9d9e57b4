// The NTFS search's configuration variables and their defaults.
#include "ntfssearch/ntfssearchcfg.h"

#include <algorithm>

#include "foundation/cfgkeys.h"

namespace vorn {

// Holds the tunable limits of the NTFS search with their start values and changes them from
// configuration lines. ntfssearchcfg_setline hands a line to a table that pairs each key with a
// small parser, and that parser writes straight into the matching global. A parser that refuses a
// value leaves the earlier setting in place.
int32_t ntfs_volumeseachblock = 4194304;
int32_t ntfsmaxvolumes = 1024;
int32_t ntfsmaxprocstarts = 1024;
int32_t ntfsmaxmftruns = 2097152;
int32_t ntfsmaxprocmftruns = 32767;
int32_t ntfsmaxindxrecs = 0;
uint8_t ntfsthoroughsearch = 1;
int32_t ntfsmftshift = 4;
int32_t ntfsrestrunlen = 4;

namespace {

constexpr int32_t kMaxMftRuns = 16777215;
constexpr int32_t kMaxMftShift = 512;

// "ntfsmaxmftruns=" and "ntfsmaxprocmftruns=": positive, at most kMaxMftRuns.
void mftruns(const char* line, const char* key, int32_t& var) {
  int64_t v;
  // The number is read into 64 bits so that the cap applies before the narrowing cast: 20,000,000
  // is stored as 16,777,215. Zero and negative values change nothing.
  if (cfg_num(line, key, u"%l", v) && v > 0) var = int32_t(std::min<int64_t>(v, kMaxMftRuns));
}

}  // namespace

bool ntfssearchcfg_setline(const char* line) {
  static const cfgkey kKeys[] = {
      {"volumeseachblock=",
       [](const char* l, const char* k) {
         cfg_pow2(l, k, kMinVolumesEachBlock, ntfs_volumeseachblock);
       }},
      {"ntfsmaxvolumes=", [](const char* l, const char* k) { cfg_positive(l, k, ntfsmaxvolumes); }},
      {"ntfsmaxprocstarts=",
       [](const char* l, const char* k) { cfg_positive(l, k, ntfsmaxprocstarts); }},
      {"ntfsmaxmftruns=", [](const char* l, const char* k) { mftruns(l, k, ntfsmaxmftruns); }},
      {"ntfsmaxprocmftruns=",
       [](const char* l, const char* k) { mftruns(l, k, ntfsmaxprocmftruns); }},
      {"ntfsmaxindxrecs=",
       [](const char* l, const char* k) { cfg_atleast(l, k, 0, ntfsmaxindxrecs); }},
      {"ntfsthoroughsearch=",
       [](const char* l, const char* k) { cfg_flag(l, k, ntfsthoroughsearch); }},
      {"ntfsmftshift=",
       [](const char* l, const char* k) {
         int64_t v;
         // An unreadable number must return here, before v is used. Large values are cut to 512
         // before the power-of-two step, so 5,000 counts as 512.
         if (!cfg_num(l, k, u"%l", v)) return;
         // 0 turns it off, a negative value is 1, others become a power of two up to 512.
         ntfsmftshift = v == 0  ? 0
                        : v < 0 ? 1
                                : cfg_largestpow2(std::min<int64_t>(v, kMaxMftShift));
       }},
      {"ntfsrestrunlen=", [](const char* l, const char* k) { cfg_int32(l, k, ntfsrestrunlen); }},
  };
  return cfg_setline(kKeys, line);
}

}  // namespace vorn
