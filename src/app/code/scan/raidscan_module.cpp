// The RAID calculation's scan module, its log section and the RAID description of a found row.
#include "scan/raidscan_module.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devraid.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devices/devraidselect.h"
#include "foundation/srcstr.h"
#include "scan/devscan_logtrack.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_packed.h"
#include "scan/devscpar.h"
#include "foundation/windos32_textfile.h"
#include "scan/scancfg.h"

namespace vorn {
namespace {

constexpr uint16_t kStrTitle = 3092, kStrMainResults = 2498, kStrAdditionalResults = 2499,
                   kStrRestResults = 2500;
constexpr char kSection[] = "[raidscan]";
// Bounds the index in a conf[n] line, so that one line cannot make the list grow without limit.
constexpr int32_t kLoadedMax = 1 << 22;  // configurations a log may name

// cap does not include the terminator, so buf must have room for cap + 1 characters. Longer text
// is cut.
int puttext(const std::u16string& t, char16_t* buf, int cap) {
  if (!buf || cap <= 0) return 0;
  const int n = std::min<int>(int(t.size()), cap);
  std::copy(t.begin(), t.begin() + n, buf);
  buf[n] = 0;
  return n;
}

// Widens byte by byte, which is right for ASCII only.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool pow2(uint64_t v) { return v != 0 && std::has_single_bit(v); }
uint64_t floorpow2(uint64_t v) { return v ? std::bit_floor(v) : 0; }

uint32_t sectorsizeof(const devscan_info* ctx) {
  return ctx && ctx->sectorsize ? ctx->sectorsize : 512;
}

// Numbers in the decimal or "0x" form separated by sep; the count read (at most max).
int readnumbers(const char* p, char sep, int64_t* out, int max) {
  // Relies on getint64old moving p past the number it read. Reading ends quietly at the first
  // thing that is no number or no separator, so callers compare the returned count with the one
  // they need.
  int n = 0;
  while (n < max) {
    while (*p == ' ' || *p == '\t') p++;
    bool ok = false;
    const bool neg = *p == '-';
    if (neg) p++;
    const int64_t v = getint64old(p, ok);
    if (!ok) break;
    out[n++] = neg ? -v : v;
    while (*p == ' ' || *p == '\t') p++;
    if (*p != sep) break;
    p++;
  }
  return n;
}

bool startswith(const char* line, const char* key) {
  return std::strncmp(line, key, std::strlen(key)) == 0;
}

// The pending parameter record of the scan preparation: one at a time, replaced by the next.
std::unique_ptr<raidscan_modparams> g_pending;

tdevscan_module* create(devscan_info* ctx) { return devscan_newmodule<traidscan_module>(ctx); }
bool issection(const char* line) { return raidscan_isloadsection(line); }

// Null when the scanned device is not a RAID, which the methods below use as their guard.
const raidparams* raidof(const devscan_info* ctx) {
  return ctx && ctx->dev && dev_israid(ctx->dev) ? &ctx->dev->params.raid : nullptr;
}

// The count of members that are not missing.
int32_t usablemembers(const raidparams& r) {
  int32_t n = 0;
  for (const raidmember& m : r.members)
    if (!m.params.isnull) n++;
  return n;
}

}  // namespace

bool raidscan_isloadsection(const char* line) {
  // Compares only the length of the header, so text after the closing bracket does not matter.
  return line && std::strncmp(line, kSection, sizeof kSection - 1) == 0;
}

// ---- Parameters ----

bool raidscan_correctparams(raidscan_params& p, int32_t members, uint32_t sectorsize,
                            bool checkorder) {
  // Kept to tell the caller whether something was changed. The steps build on each other: the disk
  // count limits levels and delays, and the stripe range limits the block size.
  const raidscan_params before = p;
  const uint32_t ss = pow2(sectorsize) ? sectorsize : 512;
  const int32_t P = std::max(members, 1);
  if (p.disks < 2) p.disks = 2;
  // Allows as many missing positions as there are members: 3 members permit up to 6 disks.
  if (p.disks > 2 * P) p.disks = 2 * P;
  p.disks = std::min(p.disks, p.fixedorder ? kRsFixedOrderMax : kRsOrderWidth);
  p.disks = std::max(p.disks, 2);
  // Bits 0 to 3 hold the levels, 4 to 7 the RAID-5 rotations and 8 to 11 the RAID-6 rotations.
  p.levelmask &= 0xFFF;
  // Two disks leave only RAID-0, and three disks rule out RAID-6 in the next line.
  if (p.disks <= 2 && (p.levelmask & ~kRsRaid0)) p.levelmask &= kRsRaid0;
  if (p.disks <= 3) p.levelmask &= ~(kRsAllRaid6 | 0xF00u);
  // Reached when the limits above removed every chosen level. Three disks with mask 0x300 end here
  // with 0xF4, which includes all four RAID-5 rotations.
  if (p.levelmask == 0) p.levelmask = p.disks == 2 ? uint32_t(kRsRaid0) : 0xF4u;
  // Rounds down to a power of two but not below a sector: 5000 becomes 4096, and 100 becomes 512
  // with 512-byte sectors.
  if (p.minstripe < ss || !pow2(p.minstripe)) p.minstripe = uint32_t(std::max<uint64_t>(floorpow2(p.minstripe), ss));
  p.minstripe = std::min<uint32_t>(p.minstripe, 1u << 30);
  if (p.minstripe > p.maxstripe) p.maxstripe = p.minstripe;
  // The maximum is rounded up instead, by doubling the minimum: 4096 and 100000 give 131072. The
  // bound of 1 << 30 keeps the loop and the 32-bit result in range.
  if (!pow2(p.maxstripe)) {
    uint64_t s = p.minstripe;
    while (s < p.maxstripe && s < (1u << 30)) s *= 2;
    p.maxstripe = uint32_t(s);
  }
  p.maxstripe = std::min<uint32_t>(p.maxstripe, 1u << 30);
  // Delays: bounded by what the double buffer holds per disk, at least 256.
  const uint64_t q = uint64_t(devcfg::dblbuffer) / ss / uint64_t(p.disks) / 2;
  uint64_t M = std::max<uint64_t>(floorpow2(q), 256);
  if (p.mindelay < 1) p.mindelay = 1;
  if (!pow2(p.mindelay)) p.mindelay = uint32_t(floorpow2(p.mindelay));
  // Raising the bound to the chosen minimum keeps the later cut of maxdelay from going below
  // mindelay. M remains a power of two, so the rounding of maxdelay that it caps still ends on
  // one.
  if (p.mindelay > M) M = p.mindelay;
  if (p.maxdelay < 1) p.maxdelay = 1;
  if (p.mindelay > p.maxdelay) p.maxdelay = p.mindelay;
  if (p.maxdelay > M) p.maxdelay = uint32_t(M);
  if (!pow2(p.maxdelay)) p.maxdelay = uint32_t(std::min<uint64_t>(std::bit_ceil(uint64_t(p.maxdelay)), M));
  // Keeps the lowest set bit, the largest power of two that divides the value: 12 becomes 4. Zero
  // is allowed and stays.
  if (p.samplespan && !pow2(p.samplespan)) p.samplespan &= ~(p.samplespan - 1);
  if (p.offset < 0) p.offset = 0;
  if (p.blocksize < ss) p.blocksize = ss;
  if (p.blocksize > p.maxstripe) p.blocksize = p.maxstripe;
  // Rounds up, 5000 to 8192, with maxstripe as the cap. That is already a power of two here, so
  // the result is one in either case.
  if (!pow2(p.blocksize)) p.blocksize = uint32_t(std::min<uint64_t>(std::bit_ceil(uint64_t(p.blocksize)), p.maxstripe));
  p.fixedorder = p.fixedorder ? 1 : 0;
  p.nullperstripe = p.nullperstripe ? 1 : 0;
  p.ntfstest = p.ntfstest ? 1 : 0;
  // The dialog passes false because its order still has to be read from the text field.
  if (!checkorder) {
  } else if (!p.fixedorder) {
    p.order.fill(0);
  } else {
    // Positions past the disk count are zeroed, and numbers that name no member become -1.
    for (int32_t i = 0; i < kRsFixedOrderMax; i++) {
      int8_t& d = p.order[size_t(i)];
      if (i >= p.disks) d = 0;
      else if (d < -1 || d >= members) d = -1;
    }
    // A member named twice: the later positions lose it.
    for (int32_t i = 0; i < p.disks; i++)
      for (int32_t j = 0; j < i; j++)
        if (p.order[size_t(i)] >= 0 && p.order[size_t(i)] == p.order[size_t(j)]) p.order[size_t(i)] = -1;
  }
  return std::memcmp(&before, &p, sizeof p) != 0;
}

uint32_t raidscan_suitstripesize(int32_t members, uint32_t sectorsize, const raidscan_params& p) {
  const uint64_t n = uint64_t(std::max(members, 1)), b = std::max<uint32_t>(sectorsize, 1);
  // Formed in 128 bits because a stripe of up to 1 << 30 times disks and delay can outgrow 64
  // bits.
  const unsigned __int128 run = (unsigned __int128)(2 * uint64_t(std::max(p.disks, 1))) *
                                p.maxstripe * std::max<uint32_t>(p.maxdelay, 1);
  // s counts sectors per member and doubles while the next row fits kRaidScanRowMax and either the
  // row is smaller than the double buffer or the member's part is within run. The result is a
  // power of two, and at least 1 even if that row exceeds the bound.
  uint64_t s = 1;
  // The read stripe never makes a row larger than the bound (the memory the buffer may take).
  while ((s * 2) * n * b <= kRaidScanRowMax &&
         (s * n * b < devcfg::dblbuffer || (unsigned __int128)(s * b) <= run))
    s *= 2;
  return uint32_t(s);
}

void raidscan_updateraidparams(device* dev) {
  if (!dev || !dev_israid(dev) || !dev->params.raid.calc) return;
  raidparams& r = dev->params.raid;
  const uint32_t ss = dev->sectorsize ? dev->sectorsize : 512;
  if (r.raidbps != ss) raid_setbps(r, ss);
  // Works on a copy: a record without parameters uses the defaults for the stripe only, and the
  // set's own record stays as it is.
  raidscan_params p = *r.calc;
  if (p.disks < 1) raidscan_defparams(p, int32_t(r.members.size()), ss);
  r.stripe = raidscan_suitstripesize(int32_t(r.members.size()), ss, p);
}

int32_t raidscan_defspblock(device* dev) {
  if (!dev || !dev_israid(dev) || dev->params.raid.raidtype != kRaidStripe) return 0;
  const raidparams& r = dev->params.raid;
  const uint64_t ss = dev->sectorsize ? dev->sectorsize : 512;
  // Buffer size in sectors, rounded up. The block is the row size doubled while it fits: 4 members
  // with a stripe of 128 and 5000 buffer sectors give 512, 1024, 2048 and finally 4096.
  const uint64_t n = (uint64_t(devcfg::dblbuffer) + ss - 1) / ss;
  uint64_t k = uint64_t(r.members.size()) * r.stripe;
  // A zero row would keep the doubling loop below from ever ending.
  if (k == 0) return 0;
  while (k * 2 <= n) k *= 2;
  return int32_t(std::min<uint64_t>(k, INT32_MAX));
}

// ---- The module ----

traidscan_module::traidscan_module(devscan_info* c) : tdevscan_module(c, kScanModuleRaid) {
  sectionversion = writerversion = logversion(1, 0);
}

traidscan_module::~traidscan_module() = default;

int64_t traidscan_module::memallocated(bool) {
  size_t classes = 0;
  // Counts capacity, not size, since reserved space is allocated too.
  for (const raidscan_calc::classtable& t : calc.classes)
    classes += t.entry.capacity() * sizeof(raidscan_calc::classsum);
  return int64_t(classes + calc.table.configs.capacity() * sizeof(raidscan_config) +
                 calc.ranked.capacity() * 8 + calc.distr.capacity() * sizeof(blkdistr) +
                 calc.distrgen.capacity() * 4 +
                 calc.paircache.capacity() * sizeof(raidscan_calc::pairslot) +
                 calc.best.capacity() * 8 + loaded.capacity() * sizeof(raidscan_config));
}

int traidscan_module::GetTitle(char16_t* buf, int cap) {
  return puttext(loadstrW(kStrTitle), buf, cap);
}

int traidscan_module::GetVTitle(int32_t index, char16_t* buf, bool longform, int cap) {
  // The index is checked before the ranked list is read; a row beyond it gets the ordinary title.
  const bool null = index >= 0 && size_t(index) < calc.ranked.size() &&
                    (calc.table.configs[size_t(calc.ranked[size_t(index)])].flags & kRcNull);
  const char* form = null ? (longform ? "Undefined %d" : "Undef %d")
                          : (longform ? "Config. %d" : "Conf %d");
  char text[48];
  std::snprintf(text, sizeof text, form, index);
  return puttext(widen(text), buf, cap);
}

int traidscan_module::GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap) {
  if (column != 8) {
    if (column == 0) return tdevscan_module::GetText(rec, column, buf, cap);
    return puttext(u"", buf, cap);
  }
  // The four numbers are those onvolumeschanged packs: level, order, delay and mean. The level
  // counts from 1 here, so 0 or less gives an empty text.
  int32_t d[4];
  std::memcpy(d, rec.data, sizeof d);
  const raidscan_prepared& r = calc.table;
  if (!prepared || d[0] <= 0 || d[0] > r.levels) return puttext(u"", buf, cap);
  raidscan_config c;
  c.level = int8_t(d[0] - 1);
  c.order = d[1];
  c.delay = 0;
  // Turns the delay value back into the exponent the table uses: with mindelay 1, a delay of 8
  // becomes 3. The limit of 31 also ends the loop if mindelay is 0.
  for (uint64_t v = r.mindelay; v < uint64_t(std::max(d[2], 1)) && c.delay < 31; v *= 2) c.delay++;
  return puttext(raidscan_configtext(r, c, calc.scorespresent, ctx && ctx->extended, d[3],
                                     size_t(std::max(cap, 0))),
                 buf, cap);
}

bool traidscan_module::onSetScanParams(bool apply, devscan_modparams* params) {
  // A record of another module, or a call without apply, changes nothing and still returns true.
  // Otherwise the record is written into the set and prepared is cleared, so the next use rebuilds
  // the table.
  auto* p = dynamic_cast<raidscan_modparams*>(params);
  if (p && apply && ctx && ctx->dev && dev_israid(ctx->dev) && ctx->dev->params.raid.calc) {
    *ctx->dev->params.raid.calc = p->params;
    prepared = false;
  }
  return true;
}

void traidscan_module::onSetDevScanInfo() {
  addvolgroup(0, TextArg::id(kStrMainResults));
  addvolgroup(1, TextArg::id(kStrAdditionalResults));
  addvolgroup(2, TextArg::id(kStrRestResults));
  prepared = false;
  modparamsprepare();
  tdevscan_module::onSetDevScanInfo();
}

bool traidscan_module::modparamsprepare() {
  // Called by whichever method needs the table first and does its work once. On failure prepared
  // stays false, so the next caller tries again and loaded results are kept for it.
  if (prepared) return true;
  const raidparams* r = raidof(ctx);
  if (!r || r->members.empty()) return false;
  const uint32_t ss = sectorsizeof(ctx);
  const int32_t members = int32_t(r->members.size());
  raidscan_params p;
  if (r->calc && r->calc->disks >= 1) {
    // A copy is corrected, not the record of the set.
    p = *r->calc;
    raidscan_correctparams(p, members, ss);
  } else {
    raidscan_defparams(p, members, ss);
  }
  // Saved before the table is rebuilt and put back only when loaded results are merged, because
  // their votes belong to that count.
  const int64_t voted = calc.blocksvoted;
  if (!raidscan_calcprepare(calc, p, members, ss, uint32_t(std::min<uint64_t>(uint64_t(r->stripe) * ss, UINT32_MAX)),
                            configlimit))
    return false;
  // Indexed by member of the set, not by position in a tried order.
  for (int32_t m = 0; m < members; m++)
    calc.unusablemember[size_t(m)] = r->members[size_t(m)].params.isnull ? 1 : 0;
  // Results read by load wait until the table exists, are merged into it once and then freed, so
  // that a later rebuild does not add them again.
  if (!loaded.empty()) {
    calc.blocksvoted = voted;
    raidscan_calcmerge(calc, loaded, loadedplain);
    loaded.clear();
    loaded.shrink_to_fit();
  }
  prepared = true;
  return true;
}

bool traidscan_module::processblock(uint32_t readable, uint32_t, int64_t sector, int64_t,
                                    uint8_t) {
  if (readable < 512 || !ctx) return false;
  const raidparams* r = raidof(ctx);
  if (!r || !modparamsprepare()) return false;
  const uint64_t ss = sectorsizeof(ctx);
  // Bytes one member contributes to a row. The evaluation takes it as 32 bits, hence the check
  // below.
  const uint64_t part = uint64_t(r->stripe) * ss;
  if (part == 0 || part > UINT32_MAX) return false;
  // The smallest of the three sizes, so that the evaluation does not read past valid data or the
  // end of the buffer.
  const size_t fill = std::min<size_t>({size_t(readable), size_t(ctx->buffill), ctx->scanbuf.size()});
  raidscan_evalbuffer(calc, std::span<const uint8_t>(ctx->scanbuf.data(), fill), sector,
                      int32_t(r->members.size()), uint32_t(part));
  // Counts evaluated buffers; store and load carry the number on through the log.
  testnum++;
  if (calc.voteschanged) onvolumeschanged();
  return true;
}

void traidscan_module::onvolumeschanged() {
  if (!prepared && !modparamsprepare()) return;
  // Ranks the configurations anew and exports each row under its position, so a row can stand for
  // another configuration after the votes change.
  const std::vector<raidscan_row> rows = raidscan_rank(calc);
  for (const raidscan_row& row : rows) {
    foundvolparams p;
    p.values[kValStart] = row.shiftbytes;
    p.values[kValMinSize] = row.stripebytes;
    p.values[kValCheckCount] = row.votes;
    p.values[kValFilesCount] = 0;
    p.permille[0] = p.permille[1] = row.score;
    p.permille[2] = p.permille[3] = -1;
    // GetText reads these four values back by position, so both places must change together. The
    // array lives only for this pass of the loop.
    const int32_t data[4] = {row.level, row.order, row.delay, row.mean};
    p.data = data;
    p.datalen = int32_t(sizeof data);
    devscan_exportvolumeparams(ctx, this, row.position, p, row.state);
  }
}

void traidscan_module::update_volumes_sync(bool, TPopStatusRec*) {
  if (!prepared && !modparamsprepare()) return;
  // The second condition covers rows that have not been exported yet, such as loaded ones: load
  // sets exported to 0.
  if (calc.voteschanged || int64_t(calc.ranked.size()) > calc.exported) onvolumeschanged();
}

int64_t traidscan_module::log_elementsnum() {
  const int64_t nloaded = int64_t(loaded.size());
  // Counts the whole table when scores are present, unless a plain list is still waiting to be
  // merged. Otherwise only the ranked rows count.
  if (calc.scorespresent && (nloaded == 0 || !loadedplain))
    return calc.table.total + 2 + calc.table.nullcount + nloaded;
  return int64_t(calc.ranked.size()) + 2 + nloaded;
}

// ---- The "[raidscan]" section ----

bool traidscan_module::store(logwriter& w) {
  // The order of lines matters to load: it needs the disk count before devfixorder and the
  // smallest stripe and delay before the conf lines, so params comes ahead of them.
  if (!w.writeline(kSection, -1) || !devscanmodule_logtrackstore(w, ltrack)) return false;
  const raidparams* r = raidof(ctx);
  if (!r || !r->calc) return false;
  const raidscan_params& p = *r->calc;
  const uint32_t ss = sectorsizeof(ctx);
  char line[512];
  // These bits differ from those of the dialog's option boxes: here 1 is the fixed order and 2 is
  // nullperstripe.
  const uint32_t options = (p.fixedorder ? 1u : 0u) | (p.nullperstripe ? 2u : 0u) | (p.ntfstest ? 4u : 0u);
  // load ignores the line unless it finds all nine values.
  std::snprintf(line, sizeof line, "params=%d:0x%x:%d:%d:%d:%d:%d:0x%x:%d", p.disks, p.levelmask,
                int32_t(p.minstripe), int32_t(p.maxstripe), int32_t(p.mindelay), int32_t(p.maxdelay),
                int32_t(p.samplespan), options, int32_t(p.blocksize));
  if (!w.writeline(line, -1)) return false;
  // The record keeps sectors and the log bytes: 8 sectors of 512 are written as 0x1000, and load
  // divides again.
  std::snprintf(line, sizeof line, "offset=0x%" PRIx64, uint64_t(p.offset) * ss);
  if (!w.writeline(line, -1)) return false;
  if (p.fixedorder) {
    std::string s = "devfixorder=";
    for (int32_t i = 0; i < std::min(p.disks, kRsFixedOrderMax); i++)
      s += (i ? "," : "") + std::to_string(p.order[size_t(i)]);
    if (!w.writeline(s.c_str(), -1)) return false;
  }
  std::snprintf(line, sizeof line, "testnum=%" PRId64, testnum);
  if (!w.writeline(line, -1)) return false;
  const raidscan_prepared& t = calc.table;
  // The plain lines hold the ranked configurations only, by rank. They come before the packed
  // list, which replaces them when both are loaded.
  if (devscan_logcompat2 && prepared) {
    for (size_t k = 0; k < calc.ranked.size(); k++) {
      const raidscan_config& c = t.configs[size_t(calc.ranked[k])];
      // The stripe is written in sectors: a smallest stripe of 4096 with exponent 2 and 512-byte
      // sectors gives 32. load turns it back into the exponent and does not use the first and the
      // seventh value.
      std::snprintf(line, sizeof line, "conf[%d]=%d:%d:%d:%d:%d:%d:0x%x:%" PRId64, int32_t(k),
                    t.disks, int32_t((t.smalleststripe / ss) << c.stripe), int32_t(c.level),
                    int32_t(t.delayof(c)), int32_t(raidscan_ishift2LBA(c, t)), c.order, 0u,
                    c.votes);
      if (!w.writeline(line, -1)) return false;
    }
  }
  const int64_t count = prepared ? int64_t(t.configs.size()) : 0;
  return log_storevalues(w, u"configs=", nullptr, nullptr, count, false, 8,
                         [&t](int64_t i, int32_t, int64_t* x) {
                           // The eight values must keep the order load expects. A null
                           // configuration is marked by level -1, from which load restores its
                           // flag.
                           const raidscan_config& c = t.configs[size_t(i)];
                           x[0] = c.stripe;
                           x[1] = (c.flags & kRcNull) ? -1 : c.level;
                           x[2] = c.delay;
                           x[3] = c.shift;
                           x[4] = c.order;
                           x[5] = c.votes;
                           x[6] = c.diffsum;
                           x[7] = c.pairs;
                           return int64_t(0);
                         });
}

bool traidscan_module::load(TTextFileEx* reader, char* line) {
  if (!ctx || !line) return false;
  if (!reader) reader = ctx->reader;
  if (!reader) return false;
  // line may already hold the section header; only otherwise is the reader moved forward to it.
  if (!raidscan_isloadsection(line) && !reader->loadseekstr(kSection, line)) return false;
  const raidparams* r = raidof(ctx);
  if (!r || !r->calc) return false;
  // The log's values go straight into the set's own record, not into a copy.
  raidscan_params& p = *r->calc;
  const uint32_t ss = sectorsizeof(ctx);
  const int32_t members = int32_t(r->members.size());
  ltrack = devscan_modltrack{};
  // Drops the state of an earlier load or scan. The table is rebuilt on the next use, from the
  // parameters read here.
  prepared = false;
  loaded.clear();
  loadedplain = false;
  testnum = 0;
  p.offset = 0;
  size_t count = 0;  // entries the plain lines named
  while (reader->loadgetnextstr(line)) {
    int64_t v[10] = {};
    if (devscanmodule_logtrackload(line, ltrack)) continue;
    if (startswith(line, "params=")) {
      // An incomplete line is skipped whole, so the record never gets half of it.
      if (readnumbers(line + 7, ':', v, 9) != 9) continue;
      // Keeps the count within the order array. The finer limits follow in raidscan_correctparams
      // after the last line.
      p.disks = int32_t(std::clamp<int64_t>(v[0], 0, kRsFixedOrderMax));
      p.levelmask = uint32_t(v[1]);
      p.minstripe = uint32_t(std::clamp<int64_t>(v[2], 0, UINT32_MAX));
      p.maxstripe = uint32_t(std::clamp<int64_t>(v[3], 0, UINT32_MAX));
      p.mindelay = uint32_t(std::clamp<int64_t>(v[4], 0, UINT32_MAX));
      p.maxdelay = uint32_t(std::clamp<int64_t>(v[5], 0, UINT32_MAX));
      p.samplespan = uint32_t(std::clamp<int64_t>(v[6], 0, UINT32_MAX));
      p.fixedorder = (v[7] & 1) ? 1 : 0;
      p.nullperstripe = (v[7] & 2) ? 1 : 0;
      p.ntfstest = (v[7] & 4) ? 1 : 0;
      p.blocksize = uint32_t(std::clamp<int64_t>(v[8], 0, UINT32_MAX));
    } else if (startswith(line, "offset=")) {
      // A negative or unreadable offset leaves the 0 set above.
      if (readnumbers(line + 7, ':', v, 1) == 1 && v[0] >= 0) p.offset = v[0] / int64_t(ss);
    } else if (startswith(line, "devfixorder=")) {
      const int32_t disks = std::clamp(p.disks, 0, kRsFixedOrderMax);
      // Starts with the members in turn, so that a list shorter than the disk count leaves usable
      // entries in the remaining positions.
      for (int32_t i = 0; i < disks; i++) p.order[size_t(i)] = int8_t(i < members ? i : -1);
      int64_t o[kRsFixedOrderMax] = {};
      const int n = readnumbers(line + 12, ',', o, disks);
      for (int i = 0; i < n; i++) p.order[size_t(i)] = int8_t(o[i] < 0 || o[i] >= members ? -1 : o[i]);
    } else if (startswith(line, "testnum=")) {
      if (readnumbers(line + 8, ':', v, 1) == 1) testnum = std::max<int64_t>(v[0], 0);
    } else if (startswith(line, "conf[")) {
      const char* q = line + 5;
      bool ok = false;
      const int64_t n = getint64old(q, ok);
      // After the number q must stand on the closing bracket and equals sign; lines with a bad or
      // too large index are skipped.
      if (!ok || n < 0 || n >= kLoadedMax || std::strncmp(q, "]=", 2) != 0) continue;
      if (readnumbers(q + 2, ':', v, 8) != 8) continue;
      // Index 70 makes the list 128 entries long. The real count is kept apart and the surplus is
      // cut off after the last line.
      if (size_t(n) >= loaded.size()) loaded.resize((size_t(n) / 64 + 1) * 64);
      raidscan_config& c = loaded[size_t(n)];
      c = raidscan_config{};
      // The stripe becomes the number of doublings from the smallest one: 32 sectors of 512 bytes
      // over 4096 give 2. The minimum of 1 keeps a zero from running to the limit of 31.
      const uint64_t minstripe = std::max<uint32_t>(p.minstripe, 1);
      uint8_t k = 0;
      while (k < 31 && (minstripe << k) < uint64_t(std::clamp<int64_t>(v[1], 0, INT32_MAX)) * ss) k++;
      c.stripe = k;
      c.level = int8_t(v[2] & 0xFF);
      c.flags = v[2] < 0 ? kRcNull : 0;
      k = 0;
      const uint64_t mindelay = std::max<uint32_t>(p.mindelay, 1);
      if (v[3] > 0)
        while (k < 31 && (mindelay << k) < uint64_t(std::min<int64_t>(v[3], INT32_MAX))) k++;
      c.delay = k;
      // The log has the shift in sectors and the table in steps of samplespan; without a span the
      // shift is 0, which also avoids dividing by zero.
      c.shift = p.samplespan ? int32_t(std::clamp<int64_t>(v[4] / p.samplespan, INT32_MIN, INT32_MAX)) : 0;
      c.order = int32_t(std::clamp<int64_t>(v[5], INT32_MIN, INT32_MAX));
      c.votes = v[7];
      loadedplain = true;
      count = std::max(count, size_t(n) + 1);
    } else if (startswith(line, "configs=")) {
      const char* text = line + 8;
      const int64_t n = log_getvaluesnum(text, 0);
      if (n <= 0) continue;
      // No table holds more than configlimit entries, so a longer list (a few bytes of packed
      // repeats can name millions) has nothing more to give.
      const int64_t most = std::min<int64_t>({n, kLoadedMax, std::max<int64_t>(configlimit, 0)});
      std::vector<raidscan_config> list;
      list.reserve(size_t(most));
      log_loadvalues(reader, line, text, [&](const int64_t* x, int64_t) {
        if (int64_t(list.size()) >= most) return false;
        raidscan_config c;
        c.stripe = uint8_t(x[0]);
        c.level = int8_t(x[1]);
        c.flags = x[1] < 0 ? kRcNull : 0;
        c.delay = uint8_t(x[2]);
        c.shift = int32_t(x[3]);
        c.order = int32_t(x[4]);
        c.votes = x[5];
        c.diffsum = x[6];
        c.pairs = x[7];
        list.push_back(c);
        return true;
      }, 8, 0, 0);
      // The packed list replaces entries from plain lines, because it also carries diffsum and
      // pairs.
      loaded = std::move(list);
      loadedplain = false;
      count = 0;
    }
  }
  // Runs after the last line because the single values were only clamped to their types, and the
  // limits depend on several of them together.
  raidscan_correctparams(p, usablemembers(*r), ss);
  // Plain lines grow the list in steps of 64; its count is the highest index read + 1.
  if (loadedplain) loaded.resize(count);
  // Makes update_volumes_sync export the loaded rows even if no new vote arrives.
  calc.exported = 0;
  return true;
}

// ---- Opening a found layout ----

bool raidscan_getraidparams(traidscan_module* m, int32_t row, raidparams& out) {
  // Builds in out the set that a ranked row describes. Failures up to the level check leave out
  // untouched; later ones clear it through fail.
  if (!m || !m->ctx || !m->prepared) return false;
  const raidparams* r = raidof(m->ctx);
  const raidscan_calc& c = m->calc;
  const raidscan_prepared& t = c.table;
  if (!r || row < 0 || size_t(row) >= c.ranked.size()) return false;
  const raidscan_config& cf = t.configs[size_t(c.ranked[size_t(row)])];
  // A null configuration names no level, so there is nothing to open.
  if ((cf.flags & kRcNull) || cf.level < 0 || cf.level >= t.levels) return false;
  const uint32_t ss = sectorsizeof(m->ctx);
  raid_doneparams(out);
  raid_initparams(out);
  out.configuration = row + 1;
  out.raidtype = t.types[size_t(cf.level)];
  // Stripe in sectors: a smallest stripe of 4096 bytes with 512-byte sectors and exponent 2 gives
  // 8 << 2 = 32.
  out.stripe = uint32_t(std::min<uint64_t>((uint64_t(t.smalleststripe) / ss) << cf.stripe, UINT32_MAX));
  out.delay = uint32_t(std::min<uint64_t>(t.delayof(cf), UINT32_MAX));
  auto fail = [&out] {
    raid_doneparams(out);
    return false;
  };
  if (!raid_setbps(out, ss)) return fail();
  const int32_t members = int32_t(r->members.size());
  for (int32_t pos = 0; pos < t.disks; pos++) {
    int32_t mi = -1;
    // With several orders the configuration selects a row of the order table; with one, the fixed
    // order or the table's first row applies.
    if (t.orders > 1) {
      if (cf.order < 0 || size_t(cf.order) >= t.orderrows.size() || pos >= kRsOrderWidth) return fail();
      mi = t.orderrows[size_t(cf.order)][size_t(pos)];
    } else {
      mi = c.fixed ? c.fixedorder[size_t(pos)]
                   : (pos < kRsOrderWidth && !t.orderrows.empty() ? t.orderrows[0][size_t(pos)] : -1);
    }
    // A missing member still takes its position, or the disks after it would move up and the
    // layout would no longer match.
    if (mi < 0 || mi >= members || r->members[size_t(mi)].params.isnull) {
      if (raid_addnulldisk(out, 0) < 0) return fail();
      continue;
    }
    const raidmember& mem = r->members[size_t(mi)];
    const uint64_t bps = mem.params.bps ? mem.params.bps : ss;
    const unsigned __int128 startbytes = (unsigned __int128)mem.start * bps;
    const unsigned __int128 devbytes = (unsigned __int128)mem.params.lbasize * bps;
    // Both starts must fall on a sector boundary of the new set, as they are divided by its sector
    // size below.
    if (startbytes % ss != 0 || uint64_t(t.offset) % ss != 0) return fail();
    const unsigned __int128 devsize = devbytes / ss;
    // All three parts are in sectors of the new set. A shift of 64, a member start of 2048 and an
    // offset of 1 MiB with 512-byte sectors give 4160.
    const unsigned __int128 start =
        (unsigned __int128)raidscan_ishift2LBA(cf, t) + startbytes / ss + uint64_t(t.offset) / ss;
    if (start >= devsize) return fail();
    // Ends the member at the device's end at the latest; the check above ensures that something is
    // left.
    const uint64_t length = uint64_t(std::min<unsigned __int128>(mem.size, devsize - start));
    if (raid_adddiskat(nullptr, out, int32_t(out.members.size()), mem.params, uint64_t(start), length,
                       true) < 0)
      return fail();
  }
  // The size can be computed only after all positions are filled. A set without size counts as a
  // failure.
  raid_updatesize(out, true);
  if (out.lbasize == 0) return fail();
  return true;
}

// ---- Registration ----

std::shared_ptr<raidscan_params> raidscan_newcalcparams() {
  // A disk count of 0 marks the record as new, and the functions here fill in the defaults when
  // they see it.
  return std::make_shared<raidscan_params>();
}

bool raidscan_attachparams(raidparams& set) {
  const int32_t usable = usablemembers(set);
  // Checked before a record is created, so a refused set stays as it was.
  if (usable < 2 || usable > kRsFixedOrderMax) return false;
  const uint32_t ss = set.raidbps ? set.raidbps : 512;
  if (!set.calc) set.calc = raidscan_newcalcparams();
  raidscan_params& p = *set.calc;
  if (p.disks < 1) raidscan_defparams(p, int32_t(set.members.size()), ss);
  raidscan_correctparams(p, usable, ss);
  set.stripe = raidscan_suitstripesize(int32_t(set.members.size()), ss, p);
  return true;
}

raidscan_modparams* raidscan_pendingparams(device* dev) {
  if (!dev || !dev_israid(dev) || !dev->params.raid.calc) return nullptr;
  // The module keeps ownership. The returned pointer is valid until the next call or until the
  // module is unregistered, which is why raidscan_paramsdlg asks for a new record only if its
  // holder has none.
  g_pending = std::make_unique<raidscan_modparams>();
  g_pending->params = *dev->params.raid.calc;
  return g_pending.get();
}

void raidscan_registermodule(bool install) {
  devscan_registermodule(kScanModuleRaid, install ? create : nullptr, install ? issection : nullptr);
  devscan_prephooks& h = devscan_hooks();
  // Removing the module clears the hooks, including a raidnewparams set elsewhere, and frees the
  // pending record.
  if (!install) {
    h.raidspblock = nullptr;
    h.raidupdateparams = nullptr;
    h.raidparamsof = nullptr;
    h.raidnewparams = nullptr;
    g_pending.reset();
    return;
  }
  h.raidspblock = [](device* dev) { return raidscan_defspblock(dev); };
  h.raidupdateparams = [](devscan_info* ctx) { raidscan_updateraidparams(ctx ? ctx->dev : nullptr); };
  // Until the parameter dialog asks, a calculation starts with the defaults.
  if (!h.raidnewparams)
    h.raidnewparams = [](TUIObjectCtrl*, device* dev) {
      // Runs without a window. It is installed only while the hook is empty, so a function already
      // set there is kept.
      if (!dev || !dev_israid(dev)) return false;
      if (!raidscan_attachparams(dev->params.raid)) return false;
      return true;
    };
  h.raidparamsof = [](device* dev) -> devscan_modparams* { return raidscan_pendingparams(dev); };
}

}  // namespace vorn
