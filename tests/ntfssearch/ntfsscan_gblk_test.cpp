// A group block of the device scan's volume-start calculation leads the NTFS search along the
// $MFT's own runs, as a fragment's own confirmed starts do.
#include <gtest/gtest.h>

#include "ntfssearch/nttools.h"
#include "ntfsscan_support.h"
#include "scan/clustyps.h"

namespace vorn {
namespace {

class NtfsGroupBlock : public test::ntfstreebytes {};

TEST_F(NtfsGroupBlock, AGroupBlockFollowsTheMftRunsAtItsReliableStarts) {
  // Records 4 to 103 zeroed: the hit of record 0 makes a fragment of records 0 to 3 only; the
  // group block of the calculation holding it, with the volume start 0, leads to the rest of
  // the $MFT through its own data runs.
  zerorecs(4, 100);
  struct {
    uint8_t flags;
    bool followed;
  } cases[] = {{kBsReliable | kBsFoundAgain, true}, {kBsFoundAgain, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.flags));
    search s = hit(0);
    ASSERT_EQ(s.run->s.mftruns.count(), 1);
    EXPECT_EQ(s.run->s.mftruns.runs[0].len, 4);
    EXPECT_FALSE(s.run->s.mftruns.runs[0].processed);
    Gblk g;
    g.firstblock = 0;
    blkstart b;
    b.position = 0;
    b.clustersize = 4096;
    b.flags = c.flags;
    g.starts.push_back(b);
    EXPECT_EQ(OnMftStartRunLoaded(s.run->s, -1, &g), c.followed);
    EXPECT_EQ(bool(s.run->s.mftruns.runs[0].processed), c.followed);
    bool rest = false;
    for (const mftsecfrag& f : s.run->s.mftruns.runs)
      if (f.file >= 104 && f.ofs == kMft + int64_t(f.file) * kRec) rest = true;
    EXPECT_EQ(rest, c.followed) << "the records after the zeroed ones";
    // Once followed, a fragment is not followed again.
    EXPECT_FALSE(OnMftStartRunLoaded(s.run->s, -1, &g));
  }
  // A group block without starts or fragment names nothing.
  search s = hit(0);
  Gblk empty;
  EXPECT_FALSE(OnMftStartRunLoaded(s.run->s, -1, &empty));
  EXPECT_FALSE(OnMftStartRunLoaded(s.run->s, -1, nullptr));
  empty.firstblock = 7;
  empty.starts.resize(1);
  empty.starts[0].flags = kBsReliable;
  EXPECT_FALSE(OnMftStartRunLoaded(s.run->s, -1, &empty)) << "no fragment 7";
}

TEST_F(NtfsGroupBlock, AFragmentsConfirmedStartsEachLoadTheOtherRunsOnce) {
  // The same 4-record fragment from record 0 whose $MFT data names 2,110 records, with two
  // confirmed starts of its own: the true one (0) finds the records after the hole, the other
  // (8 MiB) reads where nothing lies; a second call follows nothing.
  zerorecs(4, 100);
  search s = hit(0);
  ASSERT_EQ(s.run->s.mftruns.count(), 1);
  mftsecfrag& f = s.run->s.mftruns.runs[0];
  f.starts = allocaltvaluesarr(8);
  AddValue(&*f.starts, 0, 3, 0, 4, false);
  AddValue(&*f.starts, 1, 3, 8 << 20, 4, false);
  ASSERT_TRUE(ArrIndxIsPossValue(f.startsp(), 0));
  ASSERT_TRUE(ArrIndxIsPossValue(f.startsp(), 1));
  s.run->s.mode4 = 0;
  EXPECT_TRUE(OnMftStartRunLoaded(s.run->s, 0));
  const int32_t after = s.run->s.mftruns.count();
  bool rest = false;
  for (const mftsecfrag& r : s.run->s.mftruns.runs)
    if (r.file >= 104 && r.ofs == kMft + int64_t(r.file) * kRec) rest = true;
  EXPECT_TRUE(rest);
  EXPECT_TRUE(s.run->s.mftruns.runs[0].processed);
  EXPECT_FALSE(OnMftStartRunLoaded(s.run->s, 0));
  EXPECT_EQ(s.run->s.mftruns.count(), after);
}

}  // namespace
}  // namespace vorn
