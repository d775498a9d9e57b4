// The window-free part of the RAID construction dialog: set and member counts, a member's
// segment, the member list's texts and the rotation table typed as text.
#include <gtest/gtest.h>

#include <string>

#include "devices/devinitopen.h"
#include "devices/devraid.h"
#include "devices/devraiddlg.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devices/devtitle.h"
#include "devtest_support.h"
#include "foundation/srcstr.h"

namespace vorn {
namespace {

// A set of kind of members with sizes (set sectors), none of them open.
raidparams unopened(uint8_t kind, std::initializer_list<uint64_t> sizes, uint32_t bps = 512) {
  raidparams r;
  raid_initparams(r);
  r.raidtype = kind;
  r.raidbps = bps;
  for (uint64_t s : sizes) {
    raidmember m;
    m.params.bps = bps;
    m.params.lbasize = s;
    m.size = s;
    r.members.push_back(m);
  }
  return r;
}

TEST(RaidDialogWork, CountsBetweenSetAndMemberSectors) {
  raidparams r = unopened(kRaidStripe, {});
  r.raidbps = 4096;
  devinitparams small, same;
  small.bps = 512;
  same.bps = 4096;
  EXPECT_EQ(lba_raid_to_dev(r, small, 10), 80u);
  EXPECT_EQ(lba_dev_to_raid(small, r, 87), 10u);
  EXPECT_EQ(lba_raid_to_dev(r, same, 10), 10u);
  EXPECT_EQ(lba_dev_to_raid(same, r, 87), 87u);
  EXPECT_EQ(lba_raid_to_dev(r, small, UINT64_MAX / 2), UINT64_MAX);  // saturates
  r.raidbps = 512;
  devinitparams large;
  large.bps = 4096;  // the set's sectors are smaller: unchanged both ways
  EXPECT_EQ(lba_raid_to_dev(r, large, 10), 10u);
  EXPECT_EQ(lba_dev_to_raid(large, r, 10), 10u);
}

// Segments on open members: a start beyond a member's device gives it start 0, a size beyond
// its end is cut; members that are not open take the size as theirs.
TEST(RaidDialogWork, SegmentOnOneOrEveryMember) {
  raidparams r = unopened(kRaidStripe, {0, 0, 0});
  const uint64_t devsizes[3] = {1000, 400, 5000};
  for (int i = 0; i < 3; i++) {
    r.members[size_t(i)].params = test::memparams(std::vector<uint8_t>(devsizes[i] * 512), 512);
    r.members[size_t(i)].params.lbasize = devsizes[i];
  }
  r.members.push_back(raidmember{});
  r.members.back().params.isnull = 1;
  r.descpath = u"/sets/r.ini";

  ASSERT_TRUE(raid_setsegment(r, 0, false, 100, 800));
  EXPECT_EQ(r.members[0].start, 100u);
  EXPECT_EQ(r.members[0].size, 800u);
  EXPECT_EQ(r.members[1].size, 0u);  // only the one member
  EXPECT_TRUE(r.descpath.empty());

  ASSERT_TRUE(raid_setsegment(r, 1, true, 500, 1000));
  EXPECT_EQ(r.members[0].start, 500u);
  EXPECT_EQ(r.members[0].size, 500u);   // cut to the device after the start
  EXPECT_EQ(r.members[1].start, 0u);    // the device is not larger than the start
  EXPECT_EQ(r.members[1].size, 400u);
  EXPECT_EQ(r.members[2].start, 500u);
  EXPECT_EQ(r.members[2].size, 1000u);  // fits
  EXPECT_EQ(r.members[3].start, 0u);    // NULL: its parameters take the size
  EXPECT_EQ(r.members[3].size, 1000u);
  EXPECT_EQ(r.members[3].params.lbasize, 1000u);
  EXPECT_FALSE(raid_setsegment(r, 4, false, 0, 1));
  EXPECT_FALSE(raid_setsegment(r, -1, true, 0, 1));
  close_devraidparams_ex(r);
}

TEST(RaidDialogWork, MemberListTexts) {
  srcstr_initialize();
  raidparams r = unopened(kRaidJbod, {100, 200, 300});
  EXPECT_EQ(raid_membertext(r, 0, kRaidColAt), u"+0");
  EXPECT_EQ(raid_membertext(r, 1, kRaidColAt), u"+100");
  EXPECT_EQ(raid_membertext(r, 2, kRaidColAt), u"+300");
  EXPECT_EQ(raid_membertext(r, 2, kRaidColSize), u"300");
  EXPECT_EQ(raid_membertext(r, 3, kRaidColSize), u"");
  EXPECT_EQ(raid_membertext(r, 1, kRaidColDisk).rfind(u"#1: ", 0), 0u);
  // An image member by its name, not its folders.
  r.members[0].params.devclass = -1;
  const std::u16string path = u"/a/long/folder/of/images/member0.img";
  std::copy(path.begin(), path.end(), r.members[0].params.path);
  const std::u16string disk = raid_membertext(r, 0, kRaidColDisk);
  EXPECT_NE(disk.find(u"member0.img"), std::u16string::npos);
  EXPECT_EQ(disk.find(u"/a/long"), std::u16string::npos);
  r.raidtype = kRaidStripe;
  EXPECT_EQ(raid_membertext(r, 1, kRaidColAt), u"");
  // A member of smaller sectors: its start in set sectors, a remainder in bytes.
  r.raidbps = 4096;
  r.members[1].params.bps = 512;
  r.members[1].start = 17;  // 8,704 bytes: two set sectors and 512 bytes
  EXPECT_EQ(raid_membertext(r, 1, kRaidColOffset), u"2::512");
  r.members[1].start = 16;
  EXPECT_EQ(raid_membertext(r, 1, kRaidColOffset), u"2");
  // A NULL member that stands for a path shows it.
  ASSERT_EQ(raid_addnulldiskex(r, "/sets/gone.img", nullptr, 0, 8), 3);
  const std::u16string t = raid_membertext(r, 3, kRaidColDisk);
  EXPECT_EQ(t.substr(t.size() - 16), u": /sets/gone.img") << std::string(t.begin(), t.end());
}

TEST(RaidDialogWork, RotationTableAsText) {
  struct Case {
    const char16_t* text;
    uint8_t kind;
    uint32_t delay;
    uint32_t rows;
    std::vector<int16_t> cells;
  };
  const Case cases[] = {
      // The separators in any mix.
      {u"0,1,-1\r\n2 -1\t3\n-1, 4,\t5", kRaid5Backward, 1, 3, {0, 1, -1, 2, -1, 3, -1, 4, 5}},
      // Seven values: three rows, the last two cells hold no data; no standard layout.
      {u"0 1 2 3 4 5 6", kRaidCustom, 7, 3, {0, 1, 2, 3, 4, 5, 6, -2, -2}},
      // The first character of no number ends the reading; values outside a table hold none.
      {u"5 99999 -7 1x 2 3", kRaidCustom, 7, 2, {5, -2, -2, 1, -2, -2}},
      {u"", kRaidCustom, 7, 0, {}},
  };
  for (const Case& c : cases) {
    raidparams r = unopened(kRaidStripe, {10, 10, 10});
    r.delay = 7;
    r.descpath = u"x";
    ASSERT_TRUE(raid_rotfromtext(r, c.text));
    EXPECT_EQ(r.raidtype, c.kind) << std::string(c.text, c.text + 10);
    EXPECT_EQ(r.delay, c.delay);
    EXPECT_EQ(r.rot->rows, c.rows);
    for (size_t i = 0; i < c.cells.size(); i++) EXPECT_EQ(r.rot->forward[i], c.cells[i]) << i;
    EXPECT_TRUE(r.descpath.empty());
  }
  raidparams two = unopened(kRaidStripe, {10, 10});
  EXPECT_FALSE(raid_rotfromtext(two, u"0 1"));

  // Written back: five places per value, tabs between, CR LF between rows; a short limit
  // stops adding values.
  raidparams r = unopened(kRaid5Backward, {10, 10, 10});
  raid_setrotation(kRaid5Backward, r);
  EXPECT_EQ(raid_rottotext(r, 114688),
            u"    0\t    1\t   -1\r\n    2\t   -1\t    3\r\n   -1\t    4\t    5");
  EXPECT_EQ(raid_rottotext(r, 30), u"    0\t    1");
  // Read back, the text gives the same kind.
  raidparams back = unopened(kRaidCustom, {10, 10, 10});
  ASSERT_TRUE(raid_rotfromtext(back, raid_rottotext(r, 114688)));
  EXPECT_EQ(back.raidtype, kRaid5Backward);
}

}  // namespace
}  // namespace vorn
