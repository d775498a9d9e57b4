// Building RAID sets: members, NULL placeholders, the set's sector size; the loaders' messages.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/devraidinfo.h"
#include "devices/devtitle.h"
#include "foundation/_utf8.h"
#include "foundation/srcstr.h"
#include "foundation/uihooks.h"

namespace vorn {
namespace {

// Builds a set by adding members at the end or at an index, each call giving the new member's
// index or -1. Member sizes are counted in the set's sectors, so adding a device with larger
// sectors first rescales the members already there through raid_setbps. The message hook and the
// list of section tests are shared by the whole process, the first atomic, the second guarded by a
// mutex.
std::atomic<TDevMessageHook> g_message{nullptr};
std::mutex g_sectionlock;
std::vector<TScanSectionTest> g_sections;

bool full(const raidparams& r) { return r.members.size() >= size_t(kRaidMaxMembers); }

// Both forms of a path given as UTF-16.
void setpath16(devinitparams& p, const char16_t* path) {
  // A null path gives an empty one; a longer path is cut at kDevPathMax units.
  size_t n = 0;
  if (path)
    for (; path[n] && n < size_t(kDevPathMax); n++) p.path[n] = path[n];
  p.path[n] = 0;
  wc_to_utf8(p.path, p.path8, -1, kDevPathMax);
}

int32_t append(raidparams& r, raidmember&& m, uint64_t start, uint64_t size) {
  m.start = start;
  m.size = size;
  r.members.push_back(std::move(m));
  return int32_t(r.members.size() - 1);
}

}  // namespace

void dev_setmessagehook(TDevMessageHook hook) { g_message.store(hook); }

bool dev_message(TUIObjectCtrl* owner, const char16_t* text, bool withcheck) {
  if (!owner) return false;
  // Loaded once, so that the hook tested is the hook called even if another thread replaces it.
  if (TDevMessageHook h = g_message.load()) return h(owner, text, withcheck);
  FoundationMessageBox(text, kMbOk);
  return false;
}

void dev_registerscansection(TScanSectionTest test) {
  std::lock_guard<std::mutex> lock(g_sectionlock);
  for (TScanSectionTest t : g_sections)
    if (t == test) return;
  g_sections.push_back(test);
}

void dev_clearscansections() {
  std::lock_guard<std::mutex> lock(g_sectionlock);
  g_sections.clear();
}

bool dev_isolderscansection(const char* line) {
  // The tests run with the lock held, so a test must not register or clear sections itself: the
  // mutex is not recursive.
  std::lock_guard<std::mutex> lock(g_sectionlock);
  for (TScanSectionTest t : g_sections)
    if (t(line) != nullptr) return true;
  return false;
}

bool raid_validbps(uint32_t bps) { return bps >= 128 && bps <= 65536 && (bps & (bps - 1)) == 0; }

bool raid_setbps(raidparams& r, uint32_t bps) {
  if (!raid_validbps(bps)) return false;
  if (r.members.empty() || bps == r.raidbps) {
    r.raidbps = bps;
    return true;
  }
  if (r.raidbps == 0 || bps % r.raidbps != 0) return false;
  const uint32_t k = bps / r.raidbps;
  // Checked for every member before anything changes, so a refusal leaves the set as it was. Other
  // kinds drop the remainder: from 512 to 4,096 bytes k is 8, and 1,001 sectors become 125.
  if (r.raidtype == kRaidJbod)
    for (const raidmember& m : r.members)
      if (m.size % k != 0) return false;
  for (raidmember& m : r.members) {
    m.size /= k;
    // A placeholder follows the set's sector size; a real member keeps its device's.
    if (m.params.isnull) m.params.bps = bps;
  }
  r.raidbps = bps;
  r.descpath.clear();
  return true;
}

int32_t raid_addnulldiskex(raidparams& r, const char* path8, const char16_t* path16,
                           uint64_t start, uint64_t size) {
  if (full(r)) return -1;
  raidmember m;
  devinitparams& p = m.params;
  devinit_setdefiosets(p.iosets);
  // The set keeps its sector size: a description states it before its first member, whose
  // size is counted in it.
  if (r.members.empty()) {
    p.cylinders = 1;
    p.heads = 255;
    p.sectors = 63;
    p.lbasize = size;
    p.chsdisplay = devcfg::displayCHS;
  } else {
    const devinitparams& prev = r.members.back().params;
    p.cylinders = prev.cylinders;
    p.heads = prev.heads;
    p.sectors = prev.sectors;
    p.chsdisplay = prev.chsdisplay;
    // In a JBOD set each placeholder has its own length; in other kinds it copies the previous
    // member's device size.
    p.lbasize = r.raidtype == kRaidJbod ? size : prev.lbasize;
  }
  p.bps = r.raidbps;
  p.isnull = 1;
  p.devclass = -1;
  p.devindex = -1;
  if (path8) {
    size_t n = strnlen(path8, 511);
    std::memcpy(p.path8, path8, n);
    p.path8[n] = 0;
    utf8_to_wc(p.path8, p.path, int(n), kDevPathMax);
  } else if (path16) {
    setpath16(p, path16);
  }
  return append(r, std::move(m), start, size);
}

int32_t raid_addnulldisk(raidparams& r, uint64_t size) {
  return raid_addnulldiskex(r, nullptr, nullptr, 0, size);
}

int32_t raid_adddiskat(TUIObjectCtrl* owner, raidparams& r, int32_t index, const devinitparams& p,
                       uint64_t start, uint64_t size, bool insetsectors) {
  if (full(r) || index < 0 || size_t(index) > r.members.size()) return -1;
  const uint32_t mbps = p.bps;
  bool fits = raid_validbps(mbps);
  // A device with larger sectors raises the set's sector size, and is refused if raid_setbps
  // cannot convert the members.
  if (fits && mbps > r.raidbps) fits = raid_setbps(r, mbps);
  if (fits) fits = r.raidbps % mbps == 0;
  if (!fits) {
    dev_message(owner, loadstrW(kMsgRaidBpsMismatch), false);
    return -1;
  }
  raidmember m;
  m.params = p;
  m.start = start;
  // A size given in the device's sectors is converted, dropping a remainder: 80,000 sectors of 512
  // bytes in a 4,096-byte set become 10,000.
  m.size = insetsectors ? size : size / (r.raidbps / mbps);
  r.members.insert(r.members.begin() + index, std::move(m));
  r.descpath.clear();
  return index;
}

int32_t _raid_adddisk(TUIObjectCtrl* owner, raidparams& r, const devinitparams& p, uint64_t start,
                      uint64_t size) {
  return raid_adddiskat(owner, r, int32_t(std::min<size_t>(r.members.size(), INT32_MAX)), p,
                        start, size, false);
}

int32_t raid_addimagepath(raidparams& r, const char16_t* path, uint64_t start, uint64_t size) {
  if (full(r)) return -1;
  raidmember m;
  devinitparams& p = m.params;
  devinit_setdefiosets(p.iosets);
  if (!devinit_mayresethandle(p, true)) p.iosets.handleresetonerror = p.iosets.autoresume = 0;
  p.devclass = -1;
  p.devindex = -1;
  p.serviceid = kServiceOS;
  p.bps = r.members.empty() ? 512 : r.raidbps;
  // The file's real length is not looked up here; the size is just what the member's range needs.
  p.lbasize = start + size;
  setpath16(p, path);
  return append(r, std::move(m), start, size);
}

}  // namespace vorn
