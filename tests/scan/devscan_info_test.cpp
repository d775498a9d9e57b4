// The scan context: allocation, the module table, the found-volume lists and their window copies,
// the extension table.
#include <gtest/gtest.h>

#include "devices/device.h"
#include "scan/devscan.h"
#include "scantest_support.h"

namespace vorn {
namespace {

using test::ctxptr;
using test::stubmodule;

// Each test fills a scan context with stub modules, calls the devscan functions directly and then
// reads the context's fields. Volume records take a fixed path: an export or add writes them to
// the module's entries and marks the changed ones, and an import copies marked entries into the
// window area and clears the marks. Exports do nothing until a group has been added, because that
// creates the window area. The builder below supplies the records, with the start value as the
// part that tests vary to tell them apart.
foundvolparams vol(int64_t start, int32_t perm = 500) {
  foundvolparams p;
  p.values[kValStart] = start;
  p.values[kValMinSize] = 1 << 20;
  p.permille[kPermFiles] = perm;
  return p;
}

TEST(DevscanInfo, AllocationLinksTheDeviceAndSetsDefaults) {
  device dev;
  dev.sectorsize = 4096;
  dev.geometry.lbasize = 1000;
  devscan_extendedfigures = 1;
  // The device owns the context through its devscan pointer, so ctx is valid only until that
  // pointer is reset.
  devscan_info* ctx = devscan_allocinfo(&dev);
  EXPECT_EQ(dev.devscan.get(), ctx);
  EXPECT_EQ(ctx->dev, &dev);
  // Sectors count from 0, so 1000 sectors end at 999, while the size in bytes uses the full count:
  // 1000 * 4096 = 4,096,000.
  EXPECT_EQ(ctx->lastsector, 999);
  EXPECT_EQ(ctx->devsize, 1000 * 4096);
  EXPECT_EQ(ctx->ltrack.version, logversion(1, 1));
  EXPECT_EQ(ctx->ltrack.writerversion, logversion(1, 1));
  EXPECT_EQ(ctx->build, 770u);
  for (uint32_t f : ctx->module_flags) EXPECT_EQ(f, 3u);
  EXPECT_EQ(ctx->modselected, -1);
  EXPECT_EQ(ctx->focusmod, -1);
  EXPECT_EQ(ctx->sortstate, -1);
  EXPECT_EQ(ctx->volsortcol, 3);
  EXPECT_EQ(ctx->keeplayout, 1);
  EXPECT_EQ(ctx->extended, 1);
  // The detailed-view choice outlives the context.
  ctx->extended = 0;
  // Destroying the context writes its choice back to the global. That was set to 1 above, so the 0
  // read next can only come from the context.
  dev.devscan.reset();
  EXPECT_EQ(devscan_extendedfigures, 0);
}

TEST(DevscanInfo, ClearingDestroysEveryModuleAndTrimsTheTable) {
  ctxptr ctx;
  int destroyed = 0;
  // Modules take entries in order of creation, so a to d sit in 0 to 3. The stubs report their
  // destruction through the shared counter.
  auto* a = devscan_newmodule<stubmodule>(ctx, kScanModuleNtfs, &destroyed);
  auto* b = devscan_newmodule<stubmodule>(ctx, kScanModuleFat, &destroyed);
  auto* c = devscan_newmodule<stubmodule>(ctx, kScanModuleExfat, &destroyed);
  auto* d = devscan_newmodule<stubmodule>(ctx, kScanModuleRaid, &destroyed);
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(devscan_getmodule(ctx, kScanModuleExfat), c);
  EXPECT_EQ(devscan_getmodule(ctx, kScanModuleRefs), nullptr);
  EXPECT_EQ(devscan_getmodule(nullptr, kScanModuleFat), nullptr);
  // Entry 2 empty, then the highest one: the count drops past the inner hole.
  devscan_freemodule(c);
  EXPECT_EQ(ctx->module_count, 4);
  devscan_freemodule(d);
  // Freeing entry 3 also drops the empty entry 2 from the count, which stops at b in entry 1,
  // giving 2.
  EXPECT_EQ(ctx->module_count, 2);
  EXPECT_EQ(destroyed, 2);
  // Modules in entries 0 and 3 are both destroyed by clearing.
  auto* e = devscan_newmodule<stubmodule>(ctx, kScanModuleExt, &destroyed);
  auto* f = devscan_newmodule<stubmodule>(ctx, kScanModuleHfs, &destroyed);
  ASSERT_TRUE(e && f);
  // Holes at entries 1 and 2 leave the count at 4. Clearing must walk past them to reach f;
  // stopping at the first empty entry would destroy only a.
  devscan_freemodule(b);
  devscan_freemodule(e);
  EXPECT_EQ(ctx->modules[0], a);
  EXPECT_EQ(ctx->modules[3], f);
  devscan_clearinfo(ctx);
  EXPECT_EQ(ctx->module_count, 0);
  // Two modules were freed before the refill, two after it, and clearing destroyed the last two.
  EXPECT_EQ(destroyed, 6);
  InitCriticalSection(ctx->lock);  // the holder clears the context once more
}

TEST(DevscanInfo, TheModuleTableHoldsEightModules) {
  ctxptr ctx;
  for (int k = 0; k < kScanModulesMax; k++)
    ASSERT_NE(devscan_newmodule<stubmodule>(ctx, k), nullptr);
  EXPECT_EQ(devscan_newmodule<stubmodule>(ctx, 0), nullptr);
}

TEST(DevscanVolumes, AddingBeyondTheCountFillsRemovedCopies) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleNtfs);
  // An entry's position is its index, so adding at 5 to an empty list must create 0 to 4 as well.
  // They are marked removed so that they don't count as found volumes.
  EXPECT_EQ(devscan_addvolume(ctx, m, 5, vol(1234), kGroupMain), 5);
  ASSERT_EQ(m->vols.entries.size(), 6u);
  for (int i = 0; i < 5; i++) {
    const foundvolume& r = m->vols.entries[size_t(i)];
    EXPECT_EQ(r.index, i);
    EXPECT_EQ(r.state, kVolRemoved);
    EXPECT_EQ(r.start(), 1234);
    EXPECT_EQ(r.owner, m);
  }
  EXPECT_EQ(m->vols.entries[5].state, kGroupMain);
  // Capacity grows in steps of 4096, so six entries already reserve a whole step.
  EXPECT_EQ(m->vols.capacity, 4096);
  // 4,097 entries need two steps; an index past the cap is refused, never allocated.
  EXPECT_EQ(devscan_addvolume(ctx, m, 4096, vol(1), 0), 4096);
  EXPECT_EQ(m->vols.capacity, 8192);
  // The limit is exclusive: an index equal to it is refused.
  EXPECT_EQ(devscan_addvolume(ctx, m, kFoundVolumeIndexMax, vol(1), 0), -1);
  EXPECT_EQ(devscan_addvolume(ctx, m, -1, vol(1), 0), -1);
  EXPECT_EQ(m->vols.entries.size(), 4097u);
}

TEST(DevscanVolumes, ExportNeedsTheWindowAreaAndMarksChangesOnce) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleFat);
  // No group has been added yet, so there is no window area. The export has to fail without
  // leaving an entry or a change mark behind.
  EXPECT_EQ(devscan_exportvolumeparams(ctx, m, 0, vol(100), kGroupMain), -1);
  EXPECT_TRUE(m->vols.entries.empty());
  EXPECT_FALSE(ctx->volumes_changed);
  EXPECT_FALSE(devscan_exportvolumeparams_remove(ctx, m, 0, 0));

  m->addvolgroup(kGroupMain, TextArg::id(2498));
  EXPECT_EQ(devscan_exportvolumeparams(ctx, m, 0, vol(100, -5), kGroupMain), 0);
  // A negative permille is stored as kPermilleUnknown, not as the number passed in.
  EXPECT_EQ(m->vols.entries[0].permille[kPermFiles], kPermilleUnknown);
  EXPECT_TRUE(ctx->volumes_changed);
  // The import consumes both marks, the one on the context and the one on the entry, so a later
  // mark means a new change.
  devscan_importvolumeparams(ctx);
  EXPECT_FALSE(ctx->volumes_changed);
  EXPECT_EQ(m->vols.entries[0].changed, 0);
  // The same values again change nothing; other values mark the entry.
  EXPECT_EQ(devscan_exportvolumeparams(ctx, m, 0, vol(100, -5), kGroupMain), 0);
  EXPECT_FALSE(ctx->volumes_changed);
  EXPECT_EQ(devscan_exportvolumeparams(ctx, m, 0, vol(200), -1), 0);
  EXPECT_TRUE(ctx->volumes_changed);
  EXPECT_EQ(m->vols.entries[0].state, kGroupMain);  // state -1 keeps it
  EXPECT_EQ(m->vols.entries[0].start(), 200);
  // State -1 adds nothing.
  EXPECT_EQ(devscan_exportvolumeparams(ctx, m, 3, vol(1), -1), -1);
  // The refused index 3 did not create filler entries 1 and 2 either.
  EXPECT_EQ(m->vols.entries.size(), 1u);
}

TEST(DevscanVolumes, RemovingToTheEndCountsOnlyLiveEntries) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleFat);
  m->addvolgroup(kGroupMain, TextArg::id(2498));
  for (int i = 0; i < 10; i++) devscan_exportvolumeparams(ctx, m, i, vol(i), kGroupMain);
  m->vols.entries[4].state = kVolRemoved;
  for (auto& e : m->vols.entries) e.changed = 0;
  // A count of 0 means up to the end of the list, here entries 2 to 9.
  EXPECT_TRUE(devscan_exportvolumeparams_remove(ctx, m, 2, 0));
  for (int i = 0; i < 10; i++) {
    const foundvolume& e = m->vols.entries[size_t(i)];
    EXPECT_EQ(e.state, i < 2 ? kGroupMain : kVolRemoved) << i;
    // Entry 4 was already removed, so it gets no new mark and causes no needless copy to the
    // window.
    EXPECT_EQ(e.changed, (i >= 2 && i != 4) ? 1 : 0) << i;
  }
  // Nothing left to remove: no change.
  EXPECT_FALSE(devscan_exportvolumeparams_remove(ctx, m, 2, 0));
  // A run reaching past the list stops at its end.
  EXPECT_TRUE(devscan_exportvolumeparams_remove(ctx, m, 1, 100));
}

TEST(DevscanVolumes, UpdatesKeepTheWindowBytesAndSkipOtherRows) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleFat);
  auto* other = devscan_newmodule<stubmodule>(ctx, kScanModuleExfat);
  devscan_addvolume(ctx, m, 1, vol(5), 0);
  // These two bytes belong to the entry itself. The incoming record carries zeros in them, so a
  // plain copy of the whole record would lose them.
  m->vols.entries[0].placed = 1;
  m->vols.entries[0].updated = 1;
  foundvolume recs[2];
  recs[0] = m->vols.entries[0];
  recs[0].placed = 0;  // the entry's own bytes are kept
  recs[0].updated = 0;
  recs[0].changed = 0;
  recs[0].values[kValStart] = 77;
  recs[1] = m->vols.entries[1];
  recs[1].header = kRowGroupHeader;  // not a volume row: skipped
  EXPECT_TRUE(devscan_setvolumesparams(ctx, m, 0, recs, 2));
  EXPECT_EQ(m->vols.entries[0].start(), 77);
  EXPECT_EQ(m->vols.entries[0].placed, 1);
  EXPECT_EQ(m->vols.entries[0].updated, 1);
  EXPECT_EQ(m->vols.entries[1].header, kRowVolume);
  // An entry of another owner is not touched.
  m->vols.entries[0].owner = other;
  recs[0].values[kValStart] = 1;
  EXPECT_FALSE(devscan_setvolumesparams(ctx, m, 0, recs, 1));
}

TEST(DevscanVolumes, ImportCopiesChangedRowsBehindTheGroupHeaders) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleNtfs);
  auto* quiet = devscan_newmodule<stubmodule>(ctx, kScanModuleFat);
  m->addvolgroup(kGroupMain, TextArg::id(2498));
  m->addvolgroup(kGroupRest, TextArg::id(2500));
  EXPECT_EQ(m->expgrp, 1);
  ASSERT_EQ(m->vols.area.size(), 3u);
  // Group 0's header is the last of the three header rows, next to the first volume row.
  EXPECT_EQ(m->vols.header(0), &m->vols.area[2]);
  EXPECT_EQ(m->vols.header(kGroupRest)->state, kGroupRest);
  EXPECT_EQ(m->vols.header(kGroupAdditional)->caption, TextArg());  // not enabled
  // The mask bit is the module's kind, not its entry in the table.
  EXPECT_EQ(ctx->group_mask & (1u << kScanModuleNtfs), 1u << kScanModuleNtfs);
  ctx->groups_changed = false;
  // 4100 rows exceed one step of 4096, so the window copy has to grow to 8192, plus the three
  // headers. Distinct starts would reveal a row copied to the wrong place.
  for (int i = 0; i < 4100; i++) devscan_exportvolumeparams(ctx, m, i, vol(i * 512), 0);
  devscan_importvolumeparams(ctx);
  EXPECT_TRUE(ctx->groups_changed);
  EXPECT_EQ(m->vols.wincount, 4100);
  EXPECT_EQ(m->vols.wincapacity, 8192);
  EXPECT_EQ(m->vols.area.size(), 8192u + 3);
  EXPECT_EQ(m->vols.row(4099)->start(), 4099 * 512);
  EXPECT_EQ(m->vols.row(7)->updated, 1);
  EXPECT_EQ(m->vols.header(kGroupRest)->header, kRowGroupHeader);
  EXPECT_TRUE(quiet->vols.area.empty());
  // Only the changed row is copied again.
  m->vols.row(7)->changed = 0;
  m->vols.row(8)->changed = 0;
  devscan_exportvolumeparams(ctx, m, 8, vol(1), 2);
  devscan_importvolumeparams(ctx);
  // Row 7 had its mark cleared in the window copy only. It stays 0 because its entry has not
  // changed since the last import.
  EXPECT_EQ(m->vols.row(7)->changed, 0);
  EXPECT_EQ(m->vols.row(8)->changed, 1);
  EXPECT_EQ(m->vols.row(8)->state, 2);
}

TEST(DevscanVolumes, GroupsAreMarkedForRedrawing) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleExt);
  devscan_updatevolgroups(m, false);  // no area: nothing
  EXPECT_EQ(ctx->group_mask.load(), 0u);
  m->addvolgroup(-1, TextArg::id(2498));
  m->addvolgroup(3, TextArg::id(2498));
  // Groups run from 0 to 2, so -1 and 3 are refused before an area is created.
  EXPECT_TRUE(m->vols.area.empty());
  m->addvolgroup(kGroupAdditional, TextArg::id(2499));
  m->vols.header(kGroupAdditional)->changed = 0;
  ctx->group_mask = 0;
  devscan_updatevolgroups(m, true);
  EXPECT_EQ(m->vols.header(kGroupAdditional)->changed, 1);
  EXPECT_EQ(ctx->group_mask.load(), 1u << kScanModuleExt);
  EXPECT_EQ(m->expgrp, 0);  // only group 0 expands the list
}

TEST(DevscanExtensions, ChainsPerKeyAndRaiseTheFirstEntrysOptions) {
  ctxptr ctx;
  const uint32_t jpg = devscan_extkey(u"jpg", 3), doc = devscan_extkey8("docx!", 5);
  // The first character goes in the lowest byte: j is 0x6A, p is 0x70 and g is 0x67, giving
  // 0x67706A.
  EXPECT_EQ(jpg, 0x67706Au);
  // A key has room for four characters, so the fifth is ignored.
  EXPECT_EQ(doc, devscan_extkey8("docx", 4));
  EXPECT_EQ(devscan_extadd(ctx, jpg, 0, 0, 0, 0), 0);
  EXPECT_EQ(devscan_extadd(ctx, doc, 0, 0, 0, 0), 1);
  // A type reuses the first entry without one, a second type gets an entry of its own.
  EXPECT_EQ(devscan_extadd(ctx, jpg, 18, 1, 1, 0), 0);
  EXPECT_EQ(devscan_extadd(ctx, jpg, 18, 1, 1, 0), 0);
  EXPECT_EQ(devscan_extadd(ctx, jpg, 102, 2, 1, 1), 2);
  // Links are entry indexes that must point forward. No valid link can therefore lead to entry 0,
  // which lets 0 mark the end of a chain.
  EXPECT_EQ(ctx->exttable[0].next, 2);
  EXPECT_EQ(ctx->exttable[0].bymarker, 1);
  // The flag of 2 was passed only with type 102, which has its own entry 2, yet it also raises the
  // first entry of the chain.
  EXPECT_EQ(ctx->exttable[0].flag, 2);
  // A damaged link (backwards) is cut instead of followed.
  ctx->exttable[2].next = 0;
  ctx->exttable[0].next = 0;
  ctx->exttable[1].next = 0;
  ctx->exttable.push_back(devscan_extentry{jpg, 5, 0, 0, 0, 0});
  ctx->exttable[0].next = 3;
  ctx->exttable[3].next = 0;
  EXPECT_EQ(devscan_extadd(ctx, jpg, 7, 0, 0, 0), 4);
  // The walk goes 0, 3 and finds no type 7, so the new entry is linked behind 3. Its index is 4
  // because entries are appended to the table, whatever chain they join.
  EXPECT_EQ(ctx->exttable[3].next, 4);
  ctx->exttable[4].next = 0;
  ctx->exttable[3].next = 3;  // points at itself
  // Following entry 3's link to itself would never end. The walk stops there and appends entry 5.
  EXPECT_EQ(devscan_extadd(ctx, jpg, 8, 0, 0, 0), 5);
  // The table holds 512 entries.
  while (ctx->exttable.size() < size_t(kExtTableMax))
    devscan_extadd(ctx, uint32_t(ctx->exttable.size()) + 0x1000, 0, 0, 0, 0);
  // The filler keys run from 0x1006 to 0x11FF, so this key is new and would need a 513th entry.
  EXPECT_EQ(devscan_extadd(ctx, 0x7A7A7A, 0, 0, 0, 0), -1);
}

}  // namespace
}  // namespace vorn
