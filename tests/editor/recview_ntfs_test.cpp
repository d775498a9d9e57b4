// The records-and-sectors switch on a fragmented NTFS file of the fixture images: the focus stays
// on the same device byte both ways.
#include <gtest/gtest.h>

#include "../ntfs/ntfstest_support.h"
#include "../ntfs/ntfsvol_support.h"
#include "ntfs/ntfsobj.h"
#include "viewtest_port.h"

namespace vorn {
namespace {

TEST(RawSwitch, AFragmentedNtfsFileKeepsTheDeviceByte) {
  std::string why;
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  uint32_t mft = 0;
  for (const test::manifestline& m : test::ntfsmanifest(dir))
    if (m.image == "ntfs-4k.img" && m.path == "frag/fragmented.bin") mft = m.mft;
  // The lookup leaves 0 when no manifest line matches, so 0 here means the fixture does not list
  // the file.
  ASSERT_NE(mft, 0u);
  test::NtfsDevice dev = test::opendevice(dir + "/ntfs-4k.img");
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  ASSERT_TRUE(vol);
  test::FakePort port;
  drvdata target;
  ASSERT_TRUE(NTFS_Data(*vol, -1, mft, target, 0));
  ASSERT_FALSE(_drvdata_israw(target));
  test::ItemViewer v(target);
  v.attach(&port);
  for (uint32_t offset : {100u, 300u, 480u}) {
    SCOPED_TRACE(offset);
    // Marks the current record stale so that the focus is set afresh for each offset.
    v.curvalid = 0;
    v._vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, int32_t(offset), 0);
    ASSERT_EQ(v.cur.record, 0);
    // This is a byte on the device, not an offset in the file. A negative result would mean no
    // place on the device, and there would be nothing to compare.
    const int64_t before = v.record_disk_position(v.recpos(0, v.dd.recofs));
    ASSERT_GE(before, 0);
    v.OnCommand(kCmdRawSwitch, 0);
    ASSERT_TRUE(_drvdata_israw(v.dd));
    // The raw view may number its records differently, so the position is taken from the viewer's
    // current record instead of record 0; only the device byte has to agree.
    EXPECT_EQ(v.record_disk_position(v.recpos(v.cur.record, v.dd.recofs)), before);
    v.OnCommand(kCmdRawSwitch, 0);
    ASSERT_FALSE(_drvdata_israw(v.dd));
    EXPECT_EQ(v.cur.record, 0);
    EXPECT_EQ(v.record_disk_position(v.recpos(v.cur.record, v.dd.recofs)), before);
  }
  _clear_drive_object(v.dd);
}

}  // namespace
}  // namespace vorn
