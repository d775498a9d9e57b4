// The recovery and search parameters of a volume manager, as far as the panel service needs
// them before the recovery parameters are built: the name mask, the two class masks, the
// search options and the callback of rejected items.
#pragma once

#include <cstdint>

#include "volumes/voltree.h"

namespace vorn {

struct rcvparams;
// Called for each candidate a filter rejects: the record, the item, the flag.
using rcvonskip = void (*)(rcvparams* params, FId id, bool flag);

constexpr int kMaskBufMax = 254;

struct rcvparams {
  char16_t* namemask = nullptr;  // nil, or maskbuf: the name filter is active when set
  uint32_t rmask = 0;            // the match mask
  uint32_t rmaskavail = 0;       // the bits that can match anything
  uint8_t listdirnames = 0;
  uint8_t septhread = 0;
  uint8_t listonpanel = 0;
  uint8_t unmarkmatches = 0;
  rcvonskip onskip = nullptr;
  char16_t maskbuf[kMaskBufMax + 1] = {};
};

}  // namespace vorn
