// The checks of the RAID calculation's parameter dialog: order text, configuration count and
// acceptance. Kept apart from the dialog so that they run without a window.
#include <algorithm>
#include <array>

#include "devices/devraid.h"
#include "devices/devraidmap.h"
#include "scan/raidscan_module.h"

namespace vorn {
namespace {

constexpr uint64_t kAskAbove = 4194304;           // configurations: question 3086
// At 36 bytes each the limit allows 59652323 records, so with K = 1 the largest accepted T is
// 29826161.
constexpr uint64_t kBytesLimit = 2147483647;      // (2T + K) x 36 bytes: error 3087

bool separator(char16_t c) { return c == u'\r' || c == u'\n' || c == u',' || c == u' ' || c == u'\t'; }

int32_t usable(const raidparams& set) {
  int32_t n = 0;
  for (const raidmember& m : set.members)
    if (!m.params.isnull) n++;
  return n;
}

}  // namespace

// Fills p.order from the typed text and accepts only if it names exactly p.disks positions with no
// member twice. An empty text gets a default order, which is shown to the user before it can be
// accepted.
raidscan_dlgstep raidscan_readorder(const std::u16string& text, raidscan_params& p,
                                    const raidparams& set) {
  const int32_t members = int32_t(set.members.size());
  std::array<int8_t, kRsFixedOrderMax> order;
  order.fill(0);
  int32_t count = 0;
  bool toomany = false;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && separator(text[at])) at++;
    if (at >= text.size()) break;
    size_t end = at;
    if (text[end] == u'-') end++;
    const size_t digits = end;
    while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') end++;
    if (end == digits) break;  // the first character that begins no number ends the reading
    if (count == kRsFixedOrderMax) {
      toomany = true;
      break;
    }
    int64_t v = 0;
    // Stopping once v reaches 1000 keeps a long run of digits from overflowing; v never exceeds
    // 9999.
    for (size_t i = digits; i < end && v < 1000; i++) v = v * 10 + (text[i] - u'0');
    if (text[at] == u'-') v = -v;
    // Numbers that name no member become -1, a missing disk: with 4 members, "4" and "-1" both end
    // as -1.
    order[size_t(count++)] = int8_t(v < 0 || v >= members ? -1 : v);
    at = end;
  }
  if (count == 0) {
    // The default order: the members in turn, missing ones and positions past them as -1.
    int8_t next = 0;
    for (int32_t i = 0; i < kRsFixedOrderMax; i++) {
      if (i >= p.disks) {
        p.order[size_t(i)] = 0;
        continue;
      }
      const bool missing = i >= members || set.members[size_t(i)].params.isnull;
      p.order[size_t(i)] = missing ? int8_t(-1) : next++;
    }
    return raidscan_dlgstep::showadditional;
  }
  // Stored even when the checks below fail, so that the dialog can show the order as it was
  // understood.
  p.order = order;
  if (toomany || count != p.disks) return raidscan_dlgstep::showadditional;
  // Only real members must be unique; -1 may appear several times.
  for (int32_t i = 0; i < count; i++)
    for (int32_t j = 0; j < i; j++)
      if (order[size_t(i)] >= 0 && order[size_t(i)] == order[size_t(j)])
        return raidscan_dlgstep::showadditional;
  return raidscan_dlgstep::accept;
}

// The total is the product of level types, stripe sizes, delays, disk orders and shifts. K, the
// number of stripe sizes, is also handed back because the memory limit in raidscan_dlgcheck needs
// it on its own.
uint64_t raidscan_configcount(const raidscan_params& p, int32_t P, uint32_t ss, uint64_t& K) {
  K = 0;
  bool parity = false;
  const uint64_t R = raidscan_leveltypes(p.levelmask, p.fixedorder != 0, parity).size();
  uint64_t O = 1;
  if (!p.fixedorder) {
    const int64_t o = raidscan_ordercount(p.disks, P, INT64_MAX / 2);
    // A total of 0 reports that the orders could not be counted, and raidscan_dlgcheck treats it
    // as too many.
    if (o <= 0) return 0;
    O = uint64_t(o);
  }
  int32_t unit = 0;
  const uint64_t S = uint64_t(raidscan_maxshiftsnum(p.disks, ss, parity && p.samplespan != 0, unit, p));
  K = 1;
  // Counts the doublings: 4096 to 65536 gives K = 5. Starting from at least 1 matters, since
  // doubling zero would never reach the maximum.
  for (uint64_t s = std::max<uint32_t>(p.minstripe, 1); s < p.maxstripe && K < 64; s *= 2) K++;
  uint64_t D = 1;
  for (uint64_t d = std::max<uint32_t>(p.mindelay, 1); d < p.maxdelay && D < 64; d *= 2) D++;
  // The product is formed in 128 bits and capped, so a huge search shows as a huge number instead
  // of wrapping to a small one.
  const unsigned __int128 T = (unsigned __int128)R * K * D * O * S;
  return T > UINT64_MAX / 4 ? UINT64_MAX / 4 : uint64_t(T);
}

// Corrects p in place, and a correction sends the user back to the main page to see it. The order
// text is read only after that, because it is checked against the corrected disk count.
raidscan_dlgstep raidscan_dlgcheck(raidscan_params& p, const raidparams& set,
                                   const std::u16string& ordertext, bool countconfirmed) {
  const uint32_t ss = set.raidbps ? set.raidbps : 512;
  const int32_t P = usable(set);
  // Rules 1 to 12 and 20: the order is read from the text below.
  if (raidscan_correctparams(p, P, ss, false)) return raidscan_dlgstep::showmain;
  if (!p.fixedorder) {
    p.order.fill(0);
  } else {
    const raidscan_dlgstep s = raidscan_readorder(ordertext, p, set);
    if (s != raidscan_dlgstep::accept) return s;
  }
  uint64_t K = 0;
  const uint64_t T = raidscan_configcount(p, P, ss, K);
  if (T == 0 || (unsigned __int128)(2 * (unsigned __int128)T + K) * 36 > kBytesLimit)
    return raidscan_dlgstep::toomany;
  // Exactly 4194304 configurations still pass without the question.
  if (T > kAskAbove && !countconfirmed) return raidscan_dlgstep::askmany;
  return raidscan_dlgstep::accept;
}

void raidscan_dlgaccept(raidparams& set, const raidscan_params& p, bool wasnew) {
  // Members are removed before the read stripe is computed at the end, since that depends on their
  // number. An existing record keeps its missing members.
  if (wasnew && usable(set) < int32_t(set.members.size())) {
    set.members.erase(std::remove_if(set.members.begin(), set.members.end(),
                                     [](const raidmember& m) { return m.params.isnull != 0; }),
                      set.members.end());
    raid_updatesize(set, false);
  }
  if (!set.calc) set.calc = raidscan_newcalcparams();
  *set.calc = p;
  set.stripe = raidscan_suitstripesize(int32_t(set.members.size()), set.raidbps ? set.raidbps : 512, p);
}

}  // namespace vorn
