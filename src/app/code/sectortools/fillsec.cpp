// Fill Sectors' engine: the pattern buffer, its rotation and the block walk.
#include "sectortools/fillsec.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devio.h"
#include "foundation/argblock.h"

namespace vorn {
namespace {

constexpr const char16_t* kFillProgress = u"Filled LBA: %~I (%IV) %l%%";
constexpr uint32_t kFillWriteFlags = 0x106000;

}  // namespace

bool fillsec_buildbuffer(const uint8_t* pattern, uint32_t length, uint32_t sectorsize, bool align,
                         std::vector<uint8_t>& buffer, uint32_t& period) {
  period = 0;
  if (!pattern || length == 0 || buffer.empty() || sectorsize == 0) return false;
  const size_t B = buffer.size();
  length = uint32_t(std::min<size_t>(length, B));
  if (buffer.data() != pattern) std::memmove(buffer.data(), pattern, length);
  // A pattern shorter than a sector: whole repetitions within the first sector.
  uint32_t p = length;
  if (length < sectorsize && size_t(sectorsize) <= B) {
    const uint32_t reps = sectorsize / length;
    for (uint32_t k = 1; k < reps; k++) std::memcpy(buffer.data() + size_t(k) * length, buffer.data(), length);
    p = reps * length;
  }
  if (align && p % sectorsize != 0) {
    const uint32_t padded = (p / sectorsize + 1) * sectorsize;
    if (padded <= B) {
      std::memset(buffer.data() + p, 0, padded - p);
      p = padded;
    }
  }
  // The period repeated whole through the buffer, the rest its beginning.
  size_t at = p;
  while (at < B) {
    const size_t n = std::min<size_t>(p, B - at);
    std::memcpy(buffer.data() + at, buffer.data(), n);
    at += n;
  }
  period = uint32_t(B / p * p);
  return true;
}

void fillsec_rotate(std::vector<uint8_t>& buffer, uint32_t period, uint32_t blocklen) {
  const size_t B = buffer.size();
  if (period == 0 || period >= blocklen || blocklen > B) return;
  // The last period's worth of the block moves to the front; the rest repeats it.
  std::memmove(buffer.data(), buffer.data() + (blocklen - period), period);
  for (size_t at = period; at < B;) {
    const size_t n = std::min<size_t>(period, B - at);
    std::memcpy(buffer.data() + at, buffer.data(), n);
    at += n;
  }
}

fillresult fillsec_run(const fillwriter& write, int64_t start, int64_t length,
                       std::vector<uint8_t>& buffer, uint32_t period, uint32_t sectorsize,
                       TPopStatusRec* progress) {
  fillresult r;
  const int64_t S = sectorsize ? sectorsize : 512;
  const int64_t B = int64_t(buffer.size());
  if (B <= 0 || length <= 0) return r;
  while (r.written < length) {
    if (progress) {
      FmtArgs a;
      const int64_t pct = r.written * 100 / length;
      a.I(r.written / S).I(r.written).l(uint32_t(pct));
      PopStatusStr(progress, TextArg(kFillProgress), &a, int32_t(pct));
      if (popstatus_getbreak(progress)) {
        r.stopped = true;
        return r;
      }
    }
    const uint32_t block = uint32_t(std::min(B, length - r.written));
    const logerror e = write(start + r.written, block, buffer.data());
    if (e == kLeAborted) {
      // The user chose to stop in the error dialog: nothing counts as written.
      if (progress) popstatus_setbreak(progress);
      if (!progress || popstatus_getbreak(progress)) {
        r.stopped = true;
        return r;
      }
      continue;
    }
    if (e != kLeOk) {
      // The block is written again sector by sector: the good ones are filled and the report
      // names exactly the sectors that could not be written.
      for (int64_t at = 0; at < block; at += S) {
        const uint32_t n = uint32_t(std::min<int64_t>(S, block - at));
        const logerror se = write(start + r.written + at, n, buffer.data() + at);
        if (se == kLeAborted) {
          if (progress) popstatus_setbreak(progress);
          if (!progress || popstatus_getbreak(progress)) {
            r.stopped = true;
            return r;
          }
          at -= S;  // the stop was not confirmed: the sector is tried again
          continue;
        }
        if (se == kLeOk) continue;
        const int64_t sector = (start + r.written + at) / S;
        if (!r.failed.empty() && r.failed.back().second + 1 == sector)
          r.failed.back().second = sector;
        else
          r.failed.push_back({sector, sector});
      }
    }
    r.written += block;
    if (r.written < length && period < block) fillsec_rotate(buffer, period, block);
  }
  return r;
}

fillwriter fillsec_devwriter(device* dev) {
  return [dev](int64_t position, uint32_t count, const uint8_t* data) {
    if (!dev) return kLeWriteNotPossible;
    devio_status st = _writedevi(dev, data, count, position, kFillWriteFlags, 0);
    if (st == 0) st = dev->lastwriteerror;
    return st ? drv_to_logerror(st, kFillWriteFlags) : kLeOk;
  };
}

std::string fillsec_report(const fillresult& r) {
  std::string out;
  for (auto [first, last] : r.failed) out += std::to_string(first) + " " + std::to_string(last) + "\n";
  return out;
}

}  // namespace vorn
