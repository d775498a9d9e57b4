// Enter in the MFT record view through the NTFS volume manager, on the ntfs-4k fixture image:
// an attribute opens its data, the summary line the file's directory entry, the "Directory" line
// of an unfolded file name the entry in its parent.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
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


// The MFT record view's line of the first attribute of a type, -1 none.
int32_t attrline(TMFTViewer& view, uint32_t type) {
  for (int32_t l = 1; l < view.curlinesperrec(); l++) {
    int32_t position, inserted;
    const uint8_t* a = view.mftrecattr(view.cur, l, position, inserted);
    uint32_t t = 0;
    if (a && inserted < 0) std::memcpy(&t, a, 4);
    if (t == type) return l;
  }
  return -1;
}

// Opens an MFT record in the record view, follows Enter on the line of an attribute type and
// returns the object the manager opened (nav), with the record view gone.
bool openattribute(tntfs_volume& v, tvolmanager* man, uint32_t mft, uint32_t type, drvdata& nav) {
  drvdata rec;
  if (!_MFT_Data(v, rec, mftrecloc{-1, mft}, 0)) return false;
  rec.viewkind = kViewMftRecord;
  const int64_t r0 = rec.currec;
  test::FakePort port;
  port.cols = 120;
  port.rows = 40;
  TMFTViewer view(rec);
  view.volman = man;
  view.navtarget = &nav;
  view.attach(&port);
  view.SetBounds();
  view._vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, r0);
  const int32_t line = attrline(view, type);
  bool ok = line > 0;
  if (ok) {
    view._vSetFocus(nullptr, line, 0, kTrackMargin, 0, r0);
    ok = view.OnEnterFocused(nullptr, false) && nav.viewkind != 0;
  }
  _clear_drive_object(view.dd);
  return ok;
}

// Enter in the index view of Docs (its INDX record opened from the $INDEX_ALLOCATION line):
// the summary line of record 0 opens the upper directory (kind 5), an entry the file's data
// (6), Ctrl+Enter on an entry its FILE record (1) and on the summary line the directory's entry
// (5185); Enter in the attribute list of frag/attrlist.bin opens the attribute an entry names (7).
TEST(MftViewManager, IndexAndAttributeListLinks) {
  std::string why;
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  std::map<std::string, uint32_t> numbers;
  std::map<uint32_t, int64_t> sizes;
  for (const test::manifestline& m : test::ntfsmanifest(dir))
    if (m.image == "ntfs-4k.img") {
      numbers[m.path] = m.mft;
      sizes[m.mft] = m.size;
    }
  ASSERT_TRUE(numbers.count("Docs") && numbers.count("frag/attrlist.bin"));
  test::NtfsDevice dev = test::opendevice(dir + "/ntfs-4k.img");
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  ASSERT_TRUE(vol);
  tntfs_volume& v = *vol;
  drvdata dd;
  auto man = std::make_unique<tntpnlvolumemanager>(std::move(vol), &dd);
  man->InsRoots(false);
  test::PostHost host;
  test::FakePort port;
  port.cols = 120;
  port.rows = 40;
  drvdata indx;
  ASSERT_TRUE(openattribute(v, man.get(), numbers["Docs"], 0xA0, indx));
  {
    // The attribute's data (opened in the data view) shown as an index.
    indx.viewkind = kViewIndex;
    TIndexViewer view(indx);
    drvdata nav;
    view.volman = man.get();
    view.navtarget = &nav;
    view.attach(&port);
    view.SetBounds();
    view._vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, 0);
    ASSERT_TRUE(view.curvalid);
    auto follow = [&](int32_t line, bool ctrl) {
      _clear_drive_object(nav);
      nav = drvdata{};
      view._vSetFocus(nullptr, line, 0, kTrackMargin, 0, 0);
      return view.OnEnterFocused(nullptr, ctrl) && nav.viewkind != 0;
    };
    // Kind 5: the summary line of record 0 opens the directory above.
    EXPECT_TRUE(follow(0, false));
    // The entries: kind 6 opens a file's data of the file's size, kind 1 its FILE record.
    int files = 0;
    for (int32_t l = 1; l < view.curlinesperrec(); l++) {
      view._vSetFocus(nullptr, l, 0, kTrackMargin, 0, 0);
      if (!view.openable) continue;
      uint64_t ref;
      std::memcpy(&ref, view.entry, 8);
      const uint32_t mft = uint32_t(ref & 0xFFFFFFFFFFFFull);
      if (!sizes.count(mft) || sizes[mft] < 1000) continue;
      ASSERT_TRUE(follow(l, false)) << "line " << l;
      EXPECT_EQ(drvdata_getsize64(nav, false), sizes[mft]) << "MFT " << mft;
      ASSERT_TRUE(follow(l, true)) << "line " << l;
      EXPECT_EQ(nav.viewkind & 0xFF, kViewMftRecord) << "MFT " << mft;
      files++;
    }
    EXPECT_GE(files, 2);
    // Ctrl+Enter on the summary line: the directory's own entry (5185).
    _clear_drive_object(nav);
    nav = drvdata{};
    view._vSetFocus(nullptr, 0, 0, kTrackMargin, 0, 0);
    EXPECT_TRUE(view.OnEnterFocused(nullptr, true));
    _clear_drive_object(nav);
    _clear_drive_object(view.dd);
  }
  drvdata list;
  ASSERT_TRUE(openattribute(v, man.get(), numbers["frag/attrlist.bin"], 0x20, list));
  {
    list.viewkind = kViewAttrList;
    TAttrListViewer view(list);
    drvdata nav;
    view.volman = man.get();
    view.navtarget = &nav;
    view.attach(&port);
    view.SetBounds();
    view._vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, 0);
    ASSERT_TRUE(view.curvalid);
    ASSERT_GE(view.curlinesperrec(), 3);
    int opened = 0;
    for (int32_t l = 0; l < view.curlinesperrec(); l++) {
      _clear_drive_object(nav);
      nav = drvdata{};
      view._vSetFocus(nullptr, l, 0, kTrackMargin, 0, 0);
      if (view.OnEnterFocused(nullptr, false) && nav.viewkind != 0) opened++;
    }
    EXPECT_GE(opened, 3);
    _clear_drive_object(nav);
    _clear_drive_object(view.dd);
  }
  man.reset();
  _clear_drive_object(dd);
}

}  // namespace
}  // namespace vorn
