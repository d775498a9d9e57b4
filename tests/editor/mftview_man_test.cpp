// Enter in the MFT record view through the NTFS volume manager, on the ntfs-4k fixture image:
// an attribute opens its data, the summary line the file's directory entry, the "Directory" line
// of an unfolded file name the entry in its parent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../ntfs/ntfstest_support.h"
#include "../ntfs/ntfsvol_support.h"
#include "editor/mftview.h"
#include "ntfs/ntfsobj.h"
#include "ntfs/tntpnlvolman.h"
#include "viewtest_port.h"

namespace vorn {
namespace {

TEST(MftViewManager, EnterFollowsTheLinks) {
  std::string why;
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  uint32_t n = 0;
  for (const test::manifestline& m : test::ntfsmanifest(dir))
    if (m.image == "ntfs-4k.img" && m.path == "frag/fragmented.bin") n = m.mft;
  ASSERT_NE(n, 0u);
  test::NtfsDevice dev = test::opendevice(dir + "/ntfs-4k.img");
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  ASSERT_TRUE(vol);
  tntfs_volume& v = *vol;
  drvdata dd;
  auto man = std::make_unique<tntpnlvolumemanager>(std::move(vol), &dd);
  man->InsRoots(false);
  test::PostHost host;
  drvdata rec;
  ASSERT_TRUE(_MFT_Data(v, rec, mftrecloc{-1, n}, 0));
  rec.viewkind = kViewMftRecord;
  const int64_t r0 = rec.currec;  // the file's record in the $MFT object
  drvdata nav;
  test::FakePort port;
  port.cols = 120;
  port.rows = 40;
  {
    TMFTViewer view(rec);
    view.volman = man.get();
    view.navtarget = &nav;
    view.attach(&port);
    view.SetBounds();
    view._vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, r0);
    ASSERT_TRUE(view.curvalid);
    ASSERT_EQ(view.record_to_disk_position(0, view.cur.record), (4 * 4096 + int64_t(n) * 1024));
    // The $DATA line opens the file's data.
    int32_t data = -1;
    for (int32_t l = 1; l < view.curlinesperrec() && data < 0; l++) {
      view._vSetFocus(nullptr, l, 0, kTrackMargin, 0, r0);
      if (view.curkind == kMftKindRuns) data = l;
    }
    ASSERT_GT(data, 0);
    EXPECT_EQ(view.GetHelpCtx(), 0x40000u | 1854u);
    ASSERT_TRUE(view.OnEnterFocused(nullptr, false));
    ASSERT_FALSE(host.posted.empty());
    EXPECT_EQ(host.posted.back().first, kCmdNavigateObject);
    EXPECT_EQ(drvdata_getsize64(nav, false), 491520);
    _clear_drive_object(nav);
    nav = drvdata{};
    // The summary line: the file's directory entry.
    view._vSetFocus(nullptr, 0, 0, kTrackMargin, 0, r0);
    ASSERT_TRUE(view.OnEnterFocused(nullptr, false));
    EXPECT_NE(nav.viewkind, 0u);
    _clear_drive_object(nav);
    nav = drvdata{};
    // The "Directory" line of the unfolded $FILE_NAME: its entry in the parent directory.
    int32_t fn = -1;
    for (int32_t l = 1; l < view.curlinesperrec() && fn < 0; l++) {
      view._vSetFocus(nullptr, l, 0, kTrackMargin, 0, r0);
      if (view.curkind == kMftKindFileName) fn = l;
    }
    ASSERT_GT(fn, 0);
    test::key(view, kKeySpace);
    ASSERT_EQ(view.expline, fn);
    view._vSetFocus(nullptr, fn + 2, 0, kTrackMargin, 0, r0);
    EXPECT_EQ(view.GetHelpCtx(), 1842u);
    ASSERT_TRUE(view.OnEnterFocused(nullptr, false));
    EXPECT_NE(nav.viewkind, 0u);
    _clear_drive_object(nav);
    _clear_drive_object(view.dd);
  }
  man.reset();
  _clear_drive_object(dd);
}

}  // namespace
}  // namespace vorn
