// The scan engine's configuration variables and their defaults.
#include "scan/scancfg.h"

#include "foundation/cfgkeys.h"

namespace vorn {

int64_t devscan_except_at = 0;
uint8_t devscan_logcompat = 0;
uint8_t devscan_logcompat2 = 0;
int32_t devscan_volumeseachblock = 4194304;
int32_t showvolumesnum = 2048;
std::atomic<uint32_t> scanmemlimit{kScanMemLimitDefault};

bool scancfg_setline(const char* line) {
  // The entries capture nothing and reach the variables directly, so a new key takes just one more
  // entry here.
  static const cfgkey kKeys[] = {
      {"devscan_except_at=",
       [](const char* l, const char* k) { cfg_int64(l, k, devscan_except_at); }},
      {"devscan_logcompat=",
       [](const char* l, const char* k) {
         int64_t v;
         // One number drives both flags: 0 clears them, 1 sets only the first and 2 sets both. A
         // value that does not parse returns before either changes.
         if (!cfg_num(l, k, u"%l", v)) return;
         devscan_logcompat = v != 0;
         devscan_logcompat2 = v == 2;
       }},
      {"volumeseachblock=",
       [](const char* l, const char* k) {
         cfg_pow2(l, k, kMinVolumesEachBlock, devscan_volumeseachblock);
       }},
      {"showvolumesnum=", [](const char* l, const char* k) { cfg_int32(l, k, showvolumesnum); }},
  };
  return cfg_setline(kKeys, line);
}

}  // namespace vorn
