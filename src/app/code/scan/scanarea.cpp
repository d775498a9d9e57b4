// The scan-area dialog's rules.
#include "scan/scanarea.h"

#include <algorithm>

namespace vorn {
namespace {

using i128 = __int128;

// Saturates at the 64-bit limits where a plain cast would wrap.
int64_t clamp64(i128 v) {
  return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v);
}

}  // namespace

scanarea_scale scanarea_getscale(int64_t sectors, uint32_t sectorsize, int32_t kilobyte) {
  scanarea_scale s;
  const int64_t ss = sectorsize ? sectorsize : 512;
  const i128 k = kilobyte == 1024 ? 1024 : 1000;
  const i128 size = i128(std::max<int64_t>(sectors, 0)) * ss;
  // The three stages leave a step with 50 to under 250 steps on the device, unless it is smaller
  // than 50 kilobytes. For 10^9 sectors of 512 bytes and kilobyte 1000, the step grows to 10^9 and
  // then 10^10 bytes, which is 19,531,250 sectors and gives 52 positions.
  i128 step = k;
  while (size >= step * k * 50) step *= k;
  while (size >= step * 500) step *= 10;
  if (size >= step * 250) step *= 5;
  s.step = std::max<int64_t>(clamp64((step + ss / 2) / ss), 1);
  if (sectors > 1) {
    const int64_t n = (sectors - 1) / s.step + ((sectors - 1) % s.step ? 1 : 0);
    s.positions = int32_t(std::clamp<int64_t>(n, 1, INT32_MAX));
  }
  return s;
}

// A sector inside the first step still gets position 1, so position 0 means exactly the start.
int32_t scanarea_position(int64_t value, const scanarea_scale& s, int64_t lastsector) {
  if (value <= 0) return 0;
  if (value >= lastsector) return s.positions;
  return int32_t(std::clamp<int64_t>(value / s.step, 1, s.positions));
}

int64_t scanarea_slidervalue(int32_t code, int32_t position, int64_t value,
                             const scanarea_scale& s, int64_t sectors) {
  const i128 step = s.step, last = sectors - 1;
  i128 v = std::max<int64_t>(value, 0);
  auto capped = [&](i128 x) { return x >= sectors ? last : x; };
  switch (code) {
    // Subtracting 1 first makes a value already on a multiple move too: with step 100, 250 goes to
    // 200 and 200 to 100.
    case 1: v = v <= step ? 0 : ((v - 1) / step) * step; break;
    case 2: v = capped((v / step + 1) * step); break;
    case 3: v = v <= 10 * step ? 0 : ((v - 1) / (10 * step)) * 10 * step; break;
    // Unlike ten back, which lands on multiples of ten steps, this aligns to single steps: with
    // step 100, 250 goes to 1200.
    case 4: v = capped((v / step + 10) * step); break;
    case 5:
    case 6: v = position <= 0 ? 0 : capped(i128(position) * step); break;
    case 7: v = 0; break;
    case 8: v = last; break;
    default: break;
  }
  // With no sectors, last is -1; the lower bound turns it into 0.
  return clamp64(std::max<i128>(v, 0));
}

void scanarea_keeporder(bool endmoved, int64_t& first, int64_t& last, int64_t step,
                        int64_t lastsector) {
  if (last >= first) return;
  // The input just moved keeps its value and the other gives way by one step, stopping at the
  // device's edge.
  if (endmoved) first = last > step ? last - step : 0;
  else last = std::min<int64_t>(clamp64(i128(first) + step), lastsector);
}

int32_t scanarea_checkrange(bool parsed, int64_t first, int64_t last, int64_t sectors) {
  if (!parsed || last < first) return 1470;
  if (first >= sectors || last >= sectors || first < 0) return 1471;
  return 0;
}

scanarea_boxanswer scanarea_boxchanged(scanarea_boxes& b, int32_t changed,
                                       const std::function<bool()>& unlock) {
  scanarea_boxanswer a;
  const bool group = changed < 0;
  const uint32_t bit = !group && changed < 32 ? 1u << changed : 0;
  // The raw signature bit follows the raw box, and ticking it ticks raw.
  bool rawtick = false;
  int32_t sigbit = -1;  // -1 unchanged, 0 off, 1 on
  if (group && (b.calc & kAreaCalcSignatures) && !(b.mask & kKindRaw)) {
    rawtick = true;
    sigbit = 1;
  }
  const bool rawchanged = bit == kKindRaw;
  if (rawchanged) sigbit = (b.mask & kKindRaw) ? 1 : 0;
  bool refused = false;
  if (b.summary) {
    // Only a box change can pass without asking: with a comparable summary, unticking a kind or
    // ticking one the summary covers.
    const bool asks = group || !b.realsummary || !((b.summarymask & bit) || !(b.mask & bit));
    // An empty unlock counts as a refusal.
    if (asks && !(unlock && unlock())) {
      refused = true;
      sigbit = 0;
      // For the group bit is 0, so the kinds stay as they were.
      b.mask &= ~bit;
    }
  }
  if (!b.rawdone) {
    if (rawtick && !refused) b.mask |= kKindRaw;
    if (sigbit == 1) b.calc |= kAreaCalcSignatures;
    if (sigbit == 0) b.calc &= ~kAreaCalcSignatures;
  }
  a.signatures = b.ordinary && (b.mask & kKindRaw);
  a.scan = b.mask != 0;
  if (!a.scan) a.note = 1903;
  // This replaces 1903 only when some kind is ticked without raw.
  if (b.mask && !(b.mask & kKindRaw)) a.note = (b.mask & b.rawadvised) && !rawchanged ? 1968 : 1969;
  a.icons = !(b.mask & kKindRaw) || rawchanged;
  // One ticked kind outside rawonly is enough for the default; an empty mask leaves jumping as it
  // was.
  if (!group && b.mask) b.jumping = (b.mask & ~b.rawonly) ? b.defjumping : 0;
  return a;
}

}  // namespace vorn
