// The fragments an opened NTFS volume chooses through the device scan's FS-fragments view: the
// view's rows for the volume's start and "Unmark base MFT" over a real mkntfs image.
#include <gtest/gtest.h>

#include "../scan/scandriver.h"
#include "ntfs/ntfsmkreq.h"
#include "ntfs/tntpnlvolman.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfsscan_services.h"
#include "ntfsscan_support.h"
#include "ntfstest_support.h"
#include "ntfsvol_support.h"
#include "scan/devscan_modreg.h"
#include "scan/fsblkarr.h"

namespace vorn {
namespace {

constexpr int32_t cmBase = 1137;

intptr_t ptr(fsblkarr& a) { return reinterpret_cast<intptr_t>(&a); }

using test::ntfsmodule;

TEST(NtfsFsFragments, AnOpenedVolumeChoosesItsFragmentsAndUnmarksItsOwnMft) {
  std::string why;
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  ntfsmodule reg;
  test::scandriver d;
  d.dev = test::openimagefile(dir + "/ntfs-4k.img");
  ASSERT_TRUE(d.dev);
  ASSERT_TRUE(d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, 1u << kScanModuleNtfs, true));
  ASSERT_TRUE(d.runtocompletion());
  auto* mod = static_cast<tntfsscan_module*>(devscan_getmodule(d.ctx(), kScanModuleNtfs));
  ASSERT_NE(mod, nullptr);
  std::unique_ptr<tntfs_volume> vol = test::openvolume(d.dev.get());
  ASSERT_TRUE(vol);
  const int64_t mftpos = vol->volstart + vol->mftcluster * int64_t(vol->clustersize);
  const int64_t mftend = mftpos + int64_t(vol->mftrecords) * vol->mftrecsize;
  drvdata dd;
  auto owned = std::make_unique<tntpnlvolumemanager>(std::move(vol), &dd);
  tntpnlvolumemanager& m = *owned;
  m.InsRoots(false);

  // The found blocks of the volume are the view's rows for its volume start, titled with the
  // volume's root and marked by the default categories.
  fsblocksrec rec;
  uint32_t wanted = 0, offered = 0;
  fragservices().getdeffsblocks(&m, mod, rec, 0, wanted, offered);
  ASSERT_TRUE(rec.arr);
  fsblkarr& a = *rec.arr;
  EXPECT_EQ(a.volume, m.vol());
  EXPECT_GE(a.volstart, 0) << "the volume's start among the calculation's starts";
  EXPECT_TRUE(a.hastitle);
  EXPECT_NE(a.title[0], 0);
  EXPECT_NE(offered, 0u);
  EXPECT_NE(wanted, 0u);
  ASSERT_GT(a.rowcount(), 0);
  EXPECT_EQ(rec.count(), a.rowcount());

  // Everything marked, then "Unmark base MFT": the fragments lying in the volume's own $MFT at
  // their own numbers lose their mark, the others ($MFTMirr's copy) keep it.
  fsblk_markall(a, true, nullptr);
  EXPECT_EQ(mod->clustypdlg_oncommand(cmBase, 0, ptr(a)), kFsCmdChanged);
  const mftsecruns& list = mod->info->mftruns;
  int inside = 0, outside = 0;
  for (int32_t r = 0; r < a.rowcount(); r++) {
    bool marked = false;
    const int64_t b = clustyps_fsblkindx(a, r, nullptr, nullptr, &marked);
    if (b < 0 || b >= list.count()) continue;
    const mftsecfrag& f = list.runs[size_t(b)];
    const bool own = f.ofs >= mftpos && f.end() <= mftend && f.file >= 0 &&
                     f.ofs - mftpos == int64_t(f.file) * f.FILE;
    SCOPED_TRACE(f.ofs);
    EXPECT_EQ(marked, !own);
    EXPECT_EQ(bool(f.selected), !own);
    (own ? inside : outside)++;
  }
  EXPECT_GT(inside, 0);
  EXPECT_GT(outside, 0);

  // The marks go into the fragment list and back through the services.
  mftsecruns& l = mod->info->mftruns;
  for (mftsecfrag& f : l.runs) f.selected = 1;
  EXPECT_TRUE(fragservices().mftruns_applyfsblockselection(l, mod, rec));
  fragservices().mftruns_tofsblockselection(l, rec);
  int marked = 0;
  for (int32_t r = 0; r < a.rowcount(); r++) {
    bool on = false;
    clustyps_fsblkindx(a, r, nullptr, nullptr, &on);
    marked += on;
  }
  EXPECT_EQ(marked, outside);
  // Without the application's dialog the services answer "refused".
  EXPECT_EQ(fragservices().volfsblocksdlg(nullptr, rec), 0);
  rec.arr.reset();
  owned.reset();
  _clear_drive_object(dd);
}

}  // namespace
}  // namespace vorn
