// What the partitions view derives from a focused row on a disk made by sfdisk: the focus
// record, where the sector editor is sent, the enabled commands before and after a journalled
// change, and the colours and icons of rows.
#include "partitions/partviewpos.h"

#include <gtest/gtest.h>

#include "devices/devmod.h"
#include "partitions/partman_ops.h"
#include "partitions/partreload.h"
#include "partitions/partview.h"
#include "partman_support.h"

namespace vorn {
namespace {

// The image holds 131072 sectors of 512 bytes. Three primaries start at 2048, 18432 and 26624, and
// the extended partition at 34816. The logicals give no start, so sfdisk places them: 34816 + 2048
// = 36864, then 36864 + 8192 + 2048 = 47104, then 57344. The tests look items up by these start
// sectors, so changing a size here moves the numbers they expect.
constexpr char kMbrScript[] =
    "truncate -s 64M $IMG; sfdisk -q $IMG >/dev/null <<'SF'\n"
    "label: dos\nlabel-id: 0x12345678\n"
    "start=2048, size=16384, type=7, bootable\nstart=18432, size=8192, type=83\n"
    "start=26624, size=8192, type=c\nstart=34816, size=90112, type=5\n"
    "size=8192, type=6\nsize=8192, type=b\nsize=16384, type=83\nSF\n";

// Each test gets a freshly made image, so the changes some tests make to rows, items or the
// journal don't reach the next one.
struct ViewPos : ::testing::Test {
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test meets the null `h` this
    // early return leaves.
    if (!test::havetool("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
    img = std::make_unique<test::PmImage>(kMbrScript);
    h = img->open();
    ASSERT_NE(h, nullptr);
    // Must follow the open, since it works on the opened disk's `pinfo`, whose `viewrows` the
    // helpers below search and extend.
    _setpartitionsviewmode(h->pinfo);
  }
  // Gives the first row that matches both item and kind, or -1. The kind matters because a
  // partition's own row and its entry row carry the same item.
  int32_t rowof(int32_t item, uint8_t kind = kRowItem) const {
    const auto& rows = h->pinfo.viewrows;
    for (size_t i = 0; i < rows.size(); i++)
      if (rows[i].item == item && rows[i].kind == kind) return int32_t(i);
    return -1;
  }
  // Adds the entry row of an item (the detailed view shows them; the test needs only the row).
  int32_t entryrow(int32_t item) {
    part_viewrow r;
    r.item = item;
    r.kind = kRowEntry;
    r.inuse = 1;
    // Appended at the end so that row numbers taken earlier still hold; references into `viewrows`
    // may not survive the push.
    h->pinfo.viewrows.push_back(r);
    return int32_t(h->pinfo.viewrows.size() - 1);
  }
  std::unique_ptr<test::PmImage> img;
  // Comes from `img->open()`; the fixture never frees it.
  disk_info* h = nullptr;
};

TEST_F(ViewPos, DeviceRowShowsTheMbrAndNoRowTheWholeDevice) {
  partview_focus f = partview_getfocus(h, 0, true);
  EXPECT_EQ(f.item, 0);
  EXPECT_EQ(f.start, 0);
  part_editorpos pos;
  ASSERT_TRUE(partview_editorpos(h, 0, f, pos));
  EXPECT_EQ(pos.viewtype, kViewMbr);
  EXPECT_EQ(pos.sector, 0);
  EXPECT_EQ(pos.addofs, 0);
  // Counted in sectors: 64 MiB at 2048 sectors per MiB is 131072. The focus sizes below are in
  // bytes.
  EXPECT_EQ(pos.rangelen, 64 * 2048);
  EXPECT_EQ(pos.flag, 1);
  EXPECT_EQ(devpart_viewtype(h), kViewMbr);

  // The two nearest rows out of range: one before the first and one past the last.
  for (int32_t row : {-1, int32_t(h->pinfo.viewrows.size())}) {
    f = partview_getfocus(h, row, true);
    EXPECT_EQ(f.item, -1);
    EXPECT_EQ(f.found, -1);
    EXPECT_EQ(f.size, 64 << 20) << "the whole device";
    EXPECT_FALSE(partview_editorpos(h, row, f, pos));
  }
  // With no disk there is no device to fall back on, so the size is 0.
  EXPECT_EQ(partview_getfocus(nullptr, 0, true).size, 0);
}

TEST_F(ViewPos, EntryRowsPointAtTheirTableSlot) {
  // The first and second logicals: each is entry 0 of its own extended boot record, which
  // sfdisk places 2048 sectors before the partition.
  for (int64_t start : {36864, 47104}) {
    const int32_t item = test::itemat(h, kPartLogical, start);
    ASSERT_GE(item, 0) << start;
    const int32_t row = entryrow(item);
    part_editorpos pos;
    ASSERT_TRUE(partview_editorpos(h, row, partview_getfocus(h, row, true), pos));
    EXPECT_EQ(pos.viewtype, kViewMbr);
    // For the first logical this is 36864 - 2048 = 34816, the extended partition's own first
    // sector; for the second it is 45056.
    EXPECT_EQ(pos.sector, start - 2048);
    // The partition table starts at byte 446 of a boot record, so entry 0 lies right there.
    EXPECT_EQ(pos.addofs, 446);
  }
  // The third primary is slot 2 of the MBR.
  const int32_t p3 = test::itemat(h, kPartPrimary, 26624);
  ASSERT_GE(p3, 0);
  const int32_t row = entryrow(p3);
  part_editorpos pos;
  ASSERT_TRUE(partview_editorpos(h, row, partview_getfocus(h, row, true), pos));
  EXPECT_EQ(pos.sector, 0);
  // Entries are 16 bytes long and slots count from 0: 446 + 32 = 478.
  EXPECT_EQ(pos.addofs, 446 + 16 * 2);
}

TEST_F(ViewPos, PartitionRowsShowTheirBootSector) {
  const int32_t linux1 = test::itemat(h, kPartPrimary, 18432);
  ASSERT_GE(linux1, 0);
  const int32_t row = rowof(linux1);
  ASSERT_GE(row, 0);
  const partview_focus f = partview_getfocus(h, row, true);
  // The focus holds bytes while the editor position holds sectors, hence the factor of 512 here
  // and none below.
  EXPECT_EQ(f.start, 18432 * 512);
  EXPECT_EQ(f.size, 8192 * 512);
  EXPECT_FALSE(f.canopen) << "no volume was found there";
  part_editorpos pos;
  ASSERT_TRUE(partview_editorpos(h, row, f, pos));
  // The superblock lies 1024 bytes into the partition, which is two sectors, so the editor opens
  // at 18434.
  EXPECT_EQ(pos.sector, 18432 + 2) << "a Linux partition is shown at its superblock";
  EXPECT_EQ(pos.secofs, 0);

  const int32_t first = test::itemat(h, kPartPrimary, 2048);
  ASSERT_TRUE(partview_editorpos(h, rowof(first), partview_getfocus(h, rowof(first), true), pos));
  // The type 7 partition gets no such shift: its boot sector is its first sector.
  EXPECT_EQ(pos.sector, 2048);
}

TEST_F(ViewPos, CommandsFollowTheJournal) {
  device* dev = h->dev;
  // Row -1 focuses no item, so the answers below depend on the mode and the journal, not on a
  // partition.
  const partview_focus none = partview_getfocus(h, -1, true);
  // `before` is the answer expected while the journal is still empty. Commands 1028 and 4742 are
  // listed in both modes because their answer flips: enabled when browsing, disabled in selection
  // mode.
  struct Case {
    int32_t command;
    bool browse, before;
  } cases[] = {
      {1028, true, true},   {1028, false, false}, {1030, true, false}, {1029, true, false},
      {6154, true, false},  {1027, false, true},  {4742, true, true},  {4742, false, false},
      {4744, true, false},  {1031, true, false},  {1, false, true},     {1056, true, false},
      {9999, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(partview_commandenabled(h, none, c.browse, c.command), c.before) << c.command;

  test::PmFakeUi ui;
  const int32_t linux1 = test::itemat(h, kPartPrimary, 18432);
  // The change has to sit between the start and the end of an action under the same owner; the
  // checks come after the end, when the journal holds it.
  ASSERT_TRUE(dev_startmodaction(nullptr, dev, kOwnerPartMan, true, false));
  ASSERT_TRUE(PartMan_ToggleBootable(test::owner(), h, linux1));
  dev_endmodaction(dev, kOwnerPartMan, true);
  EXPECT_TRUE(partview_commandenabled(h, none, true, 1030));
  EXPECT_TRUE(partview_commandenabled(h, none, true, 6154));
  EXPECT_FALSE(partview_commandenabled(h, none, true, 6155));
  EXPECT_FALSE(partview_commandenabled(h, none, true, 1028)) << "the device holds changes";
  EXPECT_FALSE(partview_commandenabled(h, none, false, 1030)) << "selection mode";
  // Rolling the change turns 6155 on, which was still off just after the change was made.
  ASSERT_TRUE(dev_rollmodaction(dev, kOwnerPartMan, true));
  EXPECT_TRUE(partview_commandenabled(h, none, true, 6155));
}

TEST_F(ViewPos, ColoursAndIcons) {
  // A reference, so the edits to items and rows below are what the colour functions read through
  // `h`.
  partitions_info& l = h->pinfo;
  const int32_t ext = test::itemat(h, kPartExtended, 34816);
  const int32_t logical = test::itemat(h, kPartLogical, 36864);
  const int32_t primary = test::itemat(h, kPartPrimary, 2048);
  ASSERT_GE(ext, 0);
  EXPECT_EQ(partview_icon(h, 0), 0);
  EXPECT_EQ(partview_icon(h, rowof(primary)), 7);
  EXPECT_EQ(partview_icon(h, rowof(logical)), 8);
  // The extended partition must exist as an item, but the view need not give it a row, so its icon
  // is checked only when there is one.
  if (rowof(ext) >= 0) {
    EXPECT_EQ(partview_icon(h, rowof(ext)), 5);
  }

  uint32_t c = 0;
  EXPECT_TRUE(partview_cellcolour(h, 0, 2, c));
  EXPECT_EQ(c, kPartColourGrey);
  // A false result means the cell has no colour of its own; `c` is not checked then.
  EXPECT_FALSE(partview_cellcolour(h, 0, 5, c));
  const int32_t row = rowof(primary);
  EXPECT_FALSE(partview_cellcolour(h, row, 5, c));
  // A start error on the entry reddens "First sector"; an end error "Last sector".
  l.viewitems[size_t(primary)].starterror = 1;
  EXPECT_TRUE(partview_cellcolour(h, row, 5, c));
  EXPECT_EQ(c, kPartColourError);
  // The mark stays in its own column: a bad start leaves column 6 uncoloured.
  EXPECT_FALSE(partview_cellcolour(h, row, 6, c));
  // A row not in use is grey in every column; the current volume blue in the first two.
  l.viewrows[size_t(row)].inuse = 0;
  EXPECT_TRUE(partview_cellcolour(h, row, 3, c));
  EXPECT_EQ(c, kPartColourGrey);
  l.viewrows[size_t(row)].currentshown = 1;
  // The row is still marked as not in use, so this also shows that the current volume's colour
  // wins over grey in column 1.
  EXPECT_TRUE(partview_cellcolour(h, row, 1, c));
  EXPECT_EQ(c, kPartColourCurrent);

  // State 0 gives no colour. State 7 takes the error colour just as 1 does, while 2 and 3 have
  // their own.
  struct { uint16_t state; uint32_t colour; } states[] = {
      {0, 0}, {1, kPartColourError}, {2, kPartColourGreen}, {3, kPartColourGrey}, {7, kPartColourError}};
  for (const auto& s : states) EXPECT_EQ(partview_indicatorcolour(s.state), s.colour) << s.state;
}

// Needs no disk, so it uses no fixture and runs even where sfdisk is absent.
TEST(ViewTypes, SchemesAndItems) {
  EXPECT_EQ(devparttype_to_viewtype(kSchemeMbr), kViewMbr);
  EXPECT_EQ(devparttype_to_viewtype(kSchemeGpt), kViewGpt);
  // A hybrid disk is shown through its GPT, not its MBR.
  EXPECT_EQ(devparttype_to_viewtype(kSchemeHybrid), kViewGpt);
  EXPECT_EQ(devparttype_to_viewtype(kSchemeApple), kViewAppleMap);
  // 0 stands for no table view, here for a disk with a bare file system and for one with no
  // scheme.
  EXPECT_EQ(devparttype_to_viewtype(kSchemeFs), 0);
  EXPECT_EQ(devparttype_to_viewtype(kSchemeNone), 0);
}

}  // namespace
}  // namespace vorn
