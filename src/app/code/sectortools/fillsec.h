// Fill Sectors' engine: the pattern buffer (a pattern shorter than a sector repeated whole
// within the first sector, padded to a sector with alignment, repeated through the buffer) and
// the walk that writes it block by block, continuing the pattern across blocks, counting the
// ranges whose writes failed. Toolkit-free: the dialog and the command are in fillsec_ui.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/driverex_progress.h"
#include "volumes/logerror.h"

namespace vorn {

// Fills buffer (its size: the block length) from the pattern; period receives the length of
// the whole repetitions of the pattern's period in it. False for an empty pattern or buffer.
bool fillsec_buildbuffer(const uint8_t* pattern, uint32_t length, uint32_t sectorsize, bool align,
                         std::vector<uint8_t>& buffer, uint32_t& period);
// After a block of blocklen bytes: the buffer continues the pattern where the block stopped.
void fillsec_rotate(std::vector<uint8_t>& buffer, uint32_t period, uint32_t blocklen);

// Writes count bytes at a byte position; kLeAborted when the user chose to stop.
using fillwriter = std::function<logerror(int64_t position, uint32_t count, const uint8_t* data)>;

struct fillresult {
  int64_t written = 0;  // bytes passed, failed ones included
  bool stopped = false;
  std::vector<std::pair<int64_t, int64_t>> failed;  // first and last sector of failed blocks
};

// The walk over [start, start + length) bytes (sector multiples).
fillresult fillsec_run(const fillwriter& write, int64_t start, int64_t length,
                       std::vector<uint8_t>& buffer, uint32_t period, uint32_t sectorsize,
                       TPopStatusRec* progress);

struct device;
// The writer of the fill on a device: _writedevi with the fill's flag word, the device's
// deferred write status taken after a call that reports success.
fillwriter fillsec_devwriter(device* dev);

// The report of the failed ranges: one "%I %I" line (first and last sector) a range.
std::string fillsec_report(const fillresult& r);

}  // namespace vorn
