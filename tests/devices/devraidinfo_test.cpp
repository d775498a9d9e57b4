// RAID descriptions: written and read back, bounded against hostile values, members that
// cannot be opened, on-demand image members, VMDK descriptors as spanned sets, scan logs, the
// set's sector size, and whether devices share storage.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/devimage.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devices/devraidsame.h"
#include "devices/devraidselect.h"
#include "devices/devtitle.h"
#include "devtest_support.h"
#include "foundation/srcstr.h"

namespace vorn {
namespace {

using test::ScratchDir;

// The messages the loaders showed; the check box is ticked when tick is set.
struct Messages {
  // Static because the hook is installed as a plain function and has no object to write to. The
  // record is therefore shared, so two Messages objects should not overlap: a later constructor
  // clears the list, and whichever is destroyed first removes the hook for both.
  static inline std::vector<std::u16string> shown;
  static inline bool tick = false;
  // Returns true when the message came with a check box and tick is set. That is how a test plays
  // a user who asks not to be told again.
  static bool hook(TUIObjectCtrl*, const char16_t* text, bool withcheck) {
    shown.push_back(text);
    return withcheck && tick;
  }
  // Clears what an earlier object recorded before installing the hook, so the counts in a test
  // start from zero.
  Messages(bool t = false) {
    shown.clear();
    tick = t;
    dev_setmessagehook(hook);
  }
  ~Messages() { dev_setmessagehook(nullptr); }
};


// Loads the string table once for the suite, because several tests compare the text of messages
// and not just their number.
class RaidInfo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { srcstr_initialize(); }
};

// A description text read from memory.
bool loadtext(const std::string& text, raidparams& r, const char16_t* base = nullptr,
              const char* section = "[RAID]", TUIObjectCtrl* owner = test::ownerwindow()) {
  // The reader works on the caller's bytes instead of a file, which is why it gets false and -1.
  // Base stands in for the path of the description and is what relative member names are resolved
  // against; the default owner lets messages reach the hook.
  TTextFileEx reader;
  reader.loadinitEx(false, -1, text.data(), text.size(), kRaidLineMax, '[', 0);
  bool ok = raid_loadinfoex(owner, base, section, reader, nullptr, true, r);
  reader.loaddone();
  return ok;
}

// Writes through a real descriptor and returns the file's bytes as text. The scratch file lies in
// a folder of its own, yet member names come out relative to base, so the text can be loaded again
// with the same base after this folder is gone.
std::string storetext(raidparams& r, const char16_t* base = nullptr, bool jbodcomments = false) {
  ScratchDir dir;
  std::string f = dir.file("out.ini");
  int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GT(raid_storeinfo(r, base, fd, "[RAID]", nullptr, 0, jbodcomments, false), 0u);
  ::close(fd);
  auto bytes = test::readfile(f);
  return std::string(bytes.begin(), bytes.end());
}

// The size is in 512-byte sectors. The file is created empty and then extended, so even the 1 GiB
// image of the VMDK test is made without writing data.
std::string makeimage(const ScratchDir& dir, const std::string& name, uint64_t sectors) {
  std::string f = dir.file(name);
  { std::ofstream(f, std::ios::binary); }
  std::filesystem::resize_file(f, sectors * 512);
  return f;
}

// A set of image members, opened.
raidparams imageset(const ScratchDir& dir, uint32_t kind, std::vector<uint64_t> sectors) {
  // Members start at sector 0 and take the whole image. The total is computed once, after the last
  // member is in. The images are open on return, so callers finish with close_devraidparams_ex.
  raidparams r;
  r.raidtype = uint8_t(kind);
  for (size_t i = 0; i < sectors.size(); i++) {
    std::u16string p = test::u16(makeimage(dir, "m" + std::to_string(i) + ".img", sectors[i]));
    devinitparams d;
    EXPECT_TRUE(get_imagedevice_params(nullptr, d, p.c_str(), -1, 0));
    // The return value is the index of the new member, so this also checks that members keep the
    // order in which they were added.
    EXPECT_EQ(_raid_adddisk(nullptr, r, d, 0, d.lbasize), int32_t(i));
  }
  raid_updatesize(r, true);
  return r;
}

TEST_F(RaidInfo, StoredTextOfADescription) {
  ScratchDir dir;
  // Three members give three rows with the parity cell (-1) moving from the last member to the
  // first: 0 1 -1, then 2 -1 3, then -1 4 5. The member names are stored without a folder because
  // base lies in the same folder as the images.
  raidparams r = imageset(dir, kRaid5Backward, {1000000, 1000000, 1000000});
  std::u16string base = test::u16(dir.file("raidinfo.ini"));
  EXPECT_EQ(storetext(r, base.c_str()),
            "[RAID]\nraidtype=4\nstripe=128\nraidbps=512\nraiddelay=1\nraidrotation=\\\n"
            "  0,  1, -1,\\\n  2, -1,  3,\\\n -1,  4,  5\n"
            "dev=0:1000000::2:-1:0:-1:0x0:512:1000000:\"m0.img\"\n"
            "dev=0:1000000::2:-1:0:-1:0x0:512:1000000:\"m1.img\"\n"
            "dev=0:1000000::2:-1:0:-1:0x0:512:1000000:\"m2.img\"\n");
  // Storing also records the path it was given as the set's own description path.
  EXPECT_EQ(r.descpath, base);
  // Into a buffer the rotation rows join into one line; a buffer too small fails.
  char buf[512];
  // The returned length excludes the terminating zero. In this form the member names also lose
  // their quotes, as the search for m0.img below shows.
  uint32_t n = raid_storeinfo(r, base.c_str(), -1, nullptr, buf, sizeof buf, false, true);
  EXPECT_EQ(n, std::strlen(buf));
  EXPECT_NE(std::string(buf).find("raidrotation=  0,  1, -1,  2, -1,  3, -1,  4,  5\n"),
            std::string::npos);
  EXPECT_NE(std::string(buf).find("::2:-1:0:-1:0x0:512:1000000:m0.img\n"), std::string::npos);
  EXPECT_EQ(raid_storeinfo(r, base.c_str(), -1, nullptr, nullptr, 0, false, true), n);  // counts
  // 40 bytes cannot hold the text, and the result is 0 rather than the length of a shortened text.
  EXPECT_EQ(raid_storeinfo(r, nullptr, -1, nullptr, buf, 40, false, true), 0u);
  close_devraidparams_ex(r);
}

TEST_F(RaidInfo, RoundTrips) {
  ScratchDir dir;
  std::u16string base = test::u16(dir.file("raidinfo.ini"));
  // The first group of values is what the set is given, kindline is what must appear in the text,
  // and the want values are what loading must return. They differ in two rows: double parity comes
  // back as a custom table, and of flags 0x410 just 0x10 survives.
  struct Case {
    const char* what;
    uint32_t kind, delay, flags;
    const char* kindline;
    uint32_t wantkind, wantdelay, wantflags;
  } cases[] = {
      {"spanned", kRaidJbod, 1, 0, "raidtype=-2", kRaidJbod, 1, 0},
      {"differencing chain", kRaidDiffChain, 1, 0, "raidtype=-3", kRaidDiffChain, 1, 0},
      {"forward parity, delay 3", kRaid5Forward, 3, 0, "raidtype=3", kRaid5Forward, 3, 0},
      {"double parity is custom", kRaid6Forward, 1, 0, "raidtype=-1", kRaidCustom, 1, 0},
      {"flags never loaded", kRaidStripe, 1, 0x410, "raidtype=0", kRaidStripe, 1, 0x10},
  };
  for (const Case& c : cases) {
    raidparams r = imageset(dir, c.kind, {2048, 2048, 2048, 2048, 2048});
    r.delay = c.delay;
    r.raidflags = c.flags;
    // The delay was changed after imageset had computed the layout, so it is computed again before
    // the table is saved for comparison.
    raid_updatesize(r, true);
    // A copy by value, so the comparison after loading does not depend on what storing does to r.
    const raidrottable table = *r.rot;
    std::string text = storetext(r, base.c_str());
    EXPECT_NE(text.find(std::string(c.kindline) + "\n"), std::string::npos) << c.what;
    EXPECT_EQ(text.find("raidflags=") != std::string::npos, c.flags != 0) << c.what;
    // Relies on the numeric order of the kinds: those from kRaid4 through kRaidCustom carry a
    // rotation table in the text, the others are expected without one.
    EXPECT_EQ(text.find("raidrotation=") != std::string::npos,
              c.kind >= kRaid4 && c.kind <= kRaidCustom) << c.what;
    raidparams back;
    ASSERT_TRUE(loadtext(text, back, base.c_str())) << c.what;
    EXPECT_EQ(back.raidtype, c.wantkind) << c.what;
    EXPECT_EQ(back.delay, c.wantdelay) << c.what;
    EXPECT_EQ(back.raidflags, c.wantflags) << c.what;
    EXPECT_EQ(back.lbasize, r.lbasize) << c.what;
    // Stops here on a wrong count, because the next line indexes member 3.
    ASSERT_EQ(back.members.size(), 5u);
    // The text holds a name relative to base; equal full paths show that loading joined it to the
    // same folder again.
    EXPECT_STREQ(back.members[3].params.path8, r.members[3].params.path8);
    // Double parity is written as a custom table, so the cells are the one place where its layout
    // is kept. They must match the table saved before storing.
    if (c.wantkind == kRaidCustom) {
      EXPECT_EQ(back.rot->rows, table.rows);
      EXPECT_TRUE(back.rot->forward == table.forward) << c.what;
    }
    close_devraidparams_ex(back);
    close_devraidparams_ex(r);
  }
}

TEST_F(RaidInfo, CustomTablesAndWideRows) {
  // A custom table holding the layout of kind 5 with delay 2 reads back as kind 5, delay 2.
  ScratchDir dir;
  raidparams r = imageset(dir, kRaidCustom, {4096, 4096, 4096, 4096});
  raidparams k5 = r;
  k5.delay = 2;
  // Fills k5 with the table of a known kind. That table is then copied into r, whose type stays
  // custom, so the loader has nothing but the cells to recognise the kind and the delay by.
  raid_setrotation(kRaid5BackwardDyn, k5);
  *r.rot = *k5.rot;
  // Passing false keeps the table just copied in; the sizes are updated around it.
  raid_updatesize(r, false);
  raidparams back;
  ASSERT_TRUE(loadtext(storetext(r), back));
  EXPECT_EQ(back.raidtype, kRaid5BackwardDyn);
  EXPECT_EQ(back.delay, 2u);
  close_devraidparams_ex(back);
  close_devraidparams_ex(r);

  // 30 members: a row is longer than a line and continues; the table reads back unchanged.
  raidrottable want;
  // Row 0 has its parity at member 0 and then data blocks 0 to 28. Row 1 has block 29 at member 0,
  // parity at member 1, and blocks 30 to 57 after it: for m = 2 the formula gives 29 + 2 - 1 = 30.
  // Subtracting (m > row) closes the gap the parity cell leaves.
  want.rows = 2;
  for (int row = 0; row < 2; row++)
    for (int m = 0; m < 30; m++)
      want.forward[size_t(row * 30 + m)] = int16_t(m == row ? -1 : row * 29 + m - (m > row));
  // NULL members are enough here, since the layout depends on their number and sizes and no image
  // has to be opened.
  raidparams wide;
  wide.raidtype = kRaidCustom;
  for (int m = 0; m < 30; m++) raid_addnulldisk(wide, 1024);
  *wide.rot = want;
  raid_updatesize(wide, false);
  const std::string text = storetext(wide);
  // Walks the text line by line and limits the length without the line break to 81 characters. The
  // message prints the offending line.
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    EXPECT_LE(nl - at, 81u) << text.substr(at, nl - at);
  ASSERT_TRUE(loadtext(text, back));
  EXPECT_EQ(back.rot->rows, 2u);
  // Compares the 60 cells in use, 2 rows of 30 members.
  EXPECT_TRUE(std::equal(back.rot->forward.begin(), back.rot->forward.begin() + 60,
                         want.forward.begin()));
  // Sets whose members were not opened are released with raid_doneparams; the tests use
  // close_devraidparams_ex where images were opened.
  raid_doneparams(back);

  // A last row with fewer values than members gets -2 in the missing cells; values that are
  // no cells of a table hold no data.
  ASSERT_TRUE(loadtext("[RAID]\nraidtype=-1\nraidrotation=  0,  1, -1,\\\n  2, 70000\n"
                       "dev=0:1024::0:-1:0:-1:0x0:512:1024:\ndev=0:1024::0:-1:0:-1:0x0:512:1024:\n"
                       "dev=0:1024::0:-1:0:-1:0x0:512:1024:\n",
                       back));
  EXPECT_EQ(back.rot->rows, 2u);
  // With three members the five values fill row 0 and two cells of row 1. 70000 does not fit a
  // 16-bit cell and becomes -2, as does the missing sixth value. Blocks 0, 1 and 2 remain, hence
  // the three data blocks.
  const int16_t cells[] = {0, 1, -1, 2, -2, -2};
  EXPECT_TRUE(std::equal(std::begin(cells), std::end(cells), back.rot->forward.begin()));
  EXPECT_EQ(back.rot->datablocks, 3u);
  raid_doneparams(back);
}

// A bad value leaves the setting as it was and does not fail the load. Bad values are given twice
// for several keys, to cover both ends of a range, so the expected results are the defaults of an
// untouched set.
TEST_F(RaidInfo, HostileValuesAreIgnored) {
  raidparams r;
  ASSERT_TRUE(loadtext("[RAID]\nraidtype=14\nstripe=0\nraiddelay=-1\nraidbps=1000\n"
                       "raidflags=zz\nstripe=99999999999\nraiddelay=20000\nraidbps=131072\n"
                       "raidtype=5x\ndev=0:99999999999999999999::0:-1:0:-1:0x0:512:8:\n"
                       "dev=-1:8::0:-1:0:-1:0x0:512:8:\nstray line\n;LBA:0,8\n"
                       "dev=0:8::0:-1:0:-1:0x0:512:8:\n",
                       r));
  EXPECT_EQ(r.raidtype, kRaidJbod);
  EXPECT_EQ(r.stripe, 128u);
  EXPECT_EQ(r.delay, 1u);
  EXPECT_EQ(r.raidbps, 512u);
  EXPECT_EQ(r.raidflags, 0u);
  // One member line has a size beyond 64 bits and another a negative start. Both are dropped along
  // with the stray line and the comment line, and the last line still loads.
  ASSERT_EQ(r.members.size(), 1u);  // the member lines with bad numbers are not members
  raid_doneparams(r);
  // Flags in decimal; the earlier form of a NULL member.
  ASSERT_TRUE(loadtext("[RAID]\nraidflags=16\ndev=0,\"\",{0,0,0,0},0,4096\n", r));
  EXPECT_EQ(r.raidflags, 0x10u);
  ASSERT_EQ(r.members.size(), 1u);
  EXPECT_TRUE(r.members[0].params.isnull);
  // In this form the size is the last number on the line.
  EXPECT_EQ(r.members[0].size, 4096u);
  raid_doneparams(r);
  // No member, no section: failures.
  EXPECT_FALSE(loadtext("[RAID]\nraidtype=3\n", r));
  EXPECT_FALSE(loadtext("[other]\ndev=0:8::0:-1:0:-1:0x0:512:8:\n", r));
  // A failed load leaves no members behind for the caller to release.
  EXPECT_TRUE(r.members.empty());
}

// Just m1.img exists, so members 0 and 2 fail to open. They stay in the set as NULL members with
// their start and size, which keeps the positions of the others and the geometry intact.
TEST_F(RaidInfo, MembersThatCannotBeOpened) {
  ScratchDir dir;
  makeimage(dir, "m1.img", 2048);
  std::u16string base = test::u16(dir.file("raidinfo.ini"));
  const std::string text =
      "[RAID]\nraidtype=5\nstripe=16\n"
      "dev=0:2048::2:-1:0:-1:0x0:512:2048:\"gone0.img\"\n"
      "dev=0:2048::2:-1:0:-1:0x0:512:2048:\"m1.img\"\n"
      "dev=7:2048::2:-1:0:-1:0x0:512:2048:\"gone2.img\"\n";
  // Without the tick there are two messages, one for each missing image. With it, the answer to
  // the first message silences the second.
  for (bool tick : {false, true}) {
    Messages msgs(tick);
    raidparams r;
    ASSERT_TRUE(loadtext(text, r, base.c_str()));
    // Shown for every such member until the box is ticked.
    ASSERT_EQ(msgs.shown.size(), tick ? 1u : 2u);
    EXPECT_NE(msgs.shown[0].find(u"Error reading file\n"), std::u16string::npos);
    // The message names the full path joined from base, not the short name from the description.
    EXPECT_NE(msgs.shown[0].find(test::u16(dir.file("gone0.img"))), std::u16string::npos);
    ASSERT_EQ(r.members.size(), 3u);
    EXPECT_TRUE(r.members[0].params.isnull);
    EXPECT_FALSE(r.members[1].params.isnull);
    EXPECT_TRUE(r.members[2].params.isnull);
    EXPECT_EQ(r.members[2].start, 7u);
    EXPECT_EQ(r.members[2].size, 2048u);
    // One cell in three is parity, so three members of 2048 sectors hold two members' worth of
    // data.
    EXPECT_EQ(r.lbasize, 2 * 2048u);
    // Stored again, a missing member keeps its line.
    std::string again = storetext(r, base.c_str());
    // The member is NULL in memory, yet its line comes back with the original name, start and
    // sizes. Loading and saving a set while a disk is absent therefore does not lose that disk.
    EXPECT_NE(again.find("dev=7:2048::2:-1:0:-1:0x0:512:2048:\"gone2.img\"\n"), std::string::npos);
    close_devraidparams_ex(r);
  }
  // Without an owner nothing is shown.
  Messages quiet;
  raidparams r;
  ASSERT_TRUE(loadtext(text, r, base.c_str(), "[RAID]", nullptr));
  EXPECT_TRUE(quiet.shown.empty());
  close_devraidparams_ex(r);
}

// The paths do not exist, so an attempt to open them would have produced NULL members. Instead
// they keep their paths, are not NULL and have no open state.
TEST_F(RaidInfo, OnDemandMembersAreNotOpened) {
  raidparams r;
  ASSERT_TRUE(loadtext("[RAID]\nraidtype=0\nstripe=8\nraidflags=0x1\n"
                       "dev=0:100::2:-1:0:-1:0x0:512:100:\"/nowhere/a.img\"\n"
                       "dev=0:100::2:-1:0:-1:0x0:512:100:\"b.img\"\n",
                       r, u"/sets/raid.ini"));
  ASSERT_EQ(r.members.size(), 2u);
  for (const raidmember& m : r.members) {
    EXPECT_EQ(m.flags, 7u);
    EXPECT_FALSE(m.params.isnull);
    EXPECT_EQ(m.params.openstate, nullptr);
  }
  // A relative name is joined to the folder of the description even though the file is not opened.
  EXPECT_STREQ(r.members[1].params.path8, "/sets/b.img");
  // Sizes are rounded down to whole stripes: 100 sectors hold 12 stripes of 8, so 96 sectors of
  // each member count.
  EXPECT_EQ(r.lbasize, 2 * 96u);
  raid_doneparams(r);
}

TEST_F(RaidInfo, SectorSizes) {
  // Members' sector sizes: a set of 512-byte sectors takes 4,096-byte members when its sizes
  // divide; a spanned set refuses when one does not.
  devinitparams big;
  big.bps = 4096;
  big.lbasize = 100;
  for (uint32_t kind : {kRaidStripe, kRaidJbod}) {
    for (uint64_t size : {800ull, 801ull}) {
      Messages msgs;
      raidparams r;
      r.raidtype = uint8_t(kind);
      raid_addnulldisk(r, size);
      raid_addnulldisk(r, 1600);
      // The new member goes in at index 1, between the two existing ones. On success the old
      // second member moves to index 2, where its size is checked below.
      const int32_t at = raid_adddiskat(test::ownerwindow(), r, 1, big, 0, 100, false);
      // 800 sectors of 512 bytes are exactly 100 sectors of 4,096, while 801 leave a remainder. A
      // striped set drops that remainder; in a spanned set it would shift the data of the members
      // that follow.
      const bool refused = kind == kRaidJbod && size == 801;
      EXPECT_EQ(at, refused ? -1 : 1);
      EXPECT_EQ(msgs.shown.size(), refused ? 1u : 0u);
      if (refused) {
        EXPECT_EQ(msgs.shown[0], u"Cannot add devices with different sector sizes.");
        // A refused member leaves the sector size of the set unchanged.
        EXPECT_EQ(r.raidbps, 512u);
      } else {
        EXPECT_EQ(r.raidbps, 4096u);
        // Existing sizes are divided by 8 when the set changes to larger sectors: 800 and 801 both
        // give 100, and 1600 gives 200.
        EXPECT_EQ(r.members[0].size, 100u);
        EXPECT_EQ(r.members[2].size, 200u);
        EXPECT_EQ(r.members[0].params.bps, 4096u);
      }
    }
  }
  // A 512-byte member of 2,000 sectors in a set of 4,096-byte sectors: 250 of them.
  raidparams r;
  // Set before the first member is added, so the member is converted to the set's sectors: 2000 *
  // 512 / 4096 = 250.
  r.raidbps = 4096;
  devinitparams small;
  small.bps = 512;
  EXPECT_EQ(_raid_adddisk(nullptr, r, small, 0, 2000), 0);
  EXPECT_EQ(r.members[0].size, 250u);
  // A description of 4,096-byte sectors whose first member is missing keeps that size in its
  // own sectors.
  raidparams d;
  ASSERT_TRUE(loadtext("[RAID]\nraidtype=0\nstripe=8\nraidbps=4096\n"
                       "dev=0:1000::2:-1:0:-1:0x0:4096:1000:\"/nowhere/m0.img\"\n"
                       "dev=0:1000::0:-1:0:-1:0x0:4096:1000:\n",
                       d));
  EXPECT_EQ(d.raidbps, 4096u);
  // The sizes in the text already count sectors of 4,096 bytes; dividing them again would give
  // 125.
  EXPECT_EQ(d.members[0].size, 1000u);
  EXPECT_EQ(d.lbasize, 2000u);
  raid_doneparams(d);
}

TEST_F(RaidInfo, VmdkDescriptorIsASpannedSet) {
  // The sparse extent has to be a genuine VMDK file, which qemu-img makes. Where the tool is
  // absent the test is skipped.
  if (std::system("command -v qemu-img >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
  ScratchDir dir;
  // A flat extent is plain data without a header, so an ordinary image will do. 2097152 sectors
  // are 1 GiB, the size given in the descriptor.
  makeimage(dir, "disk-flat.vmdk", 2097152);
  ASSERT_EQ(std::system(("qemu-img create -q -f vmdk " + dir.file("disk-s002.vmdk") + " 512M")
                            .c_str()),
            0);
  // Lies in the same folder as the extents, since the descriptor names them without a path.
  const std::string desc = dir.file("disk.vmdk");
  std::ofstream(desc) << "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
                         "createType=\"twoGbMaxExtentSparse\"\n\n# Extent description\n"
                         "RW 2097152 FLAT \"disk-flat.vmdk\" 0\n"
                         "RDONLY 1048576 SPARSE \"disk-s002.vmdk\"\n"
                         "RW 4096 SPARSE \"missing.vmdk\"\n";
  Messages msgs;
  raidparams r;
  std::u16string path = test::u16(desc);
  // The file has no [RAID] section; the same loader recognises the descriptor and makes one member
  // per extent, in the order of the lines.
  ASSERT_TRUE(raid_loadinfofromfile(test::ownerwindow(), path.c_str(), "[RAID]", r));
  EXPECT_EQ(r.raidtype, kRaidJbod);
  ASSERT_EQ(r.members.size(), 3u);
  EXPECT_EQ(r.members[0].start, 0u);
  EXPECT_EQ(r.members[0].size, 2097152u);
  EXPECT_EQ(r.members[1].start, 0u);
  // 512 MiB are 1048576 sectors. The size is that of the virtual disk, not of the sparse file,
  // which is far smaller.
  EXPECT_EQ(r.members[1].size, 1048576u);
  EXPECT_EQ(r.members[1].params.imagetype, 2);
  EXPECT_TRUE(r.members[2].params.isnull);
  EXPECT_EQ(msgs.shown.size(), 1u);
  // The missing extent still counts with the 4096 sectors from its line.
  EXPECT_EQ(r.lbasize, 2097152u + 1048576u + 4096u);
  EXPECT_EQ(r.descpath, path);
  close_devraidparams_ex(r);
  // A damaged extent line would shift every member after it: the descriptor is not read.
  std::ofstream(desc) << "# Disk DescriptorFile\nRW 2097152 FLAT \"disk-flat.vmdk\" 0\n"
                         "RDONLY 10x8576 SPARSE \"disk-s002.vmdk\"\n"
                         "RW 4096 FLAT \"disk-flat.vmdk\" 0\n";
  // The same hook object is still installed, so the message of the first load has to go before
  // counting again.
  msgs.shown.clear();
  raidparams d;
  EXPECT_FALSE(raid_loadinfofromfile(test::ownerwindow(), path.c_str(), "[RAID]", d));
  ASSERT_EQ(msgs.shown.size(), 1u);
  // Searching backwards from position 0 can match just at the start, so this checks that the
  // message begins with the text; what follows it is left open.
  EXPECT_EQ(msgs.shown[0].rfind(loadstrW(kMsgVmdkExtentLine), 0), 0u);
  close_devraidparams_ex(d);
}

// Recognises the heading by its first 10 characters, the length of "[ntfsscan]", and returns the
// section's name; nullptr means the line is not its section.
const char* ntfslog(const char* line) {
  return std::strncmp(line, "[ntfsscan]", 10) == 0 ? "[ntfsscan]" : nullptr;
}

TEST_F(RaidInfo, ScanLogs) {
  ScratchDir dir;
  makeimage(dir, "disk.img", 4096);
  // The older log format is known just through this registration. It is global state, so it is
  // cleared at the end to keep it from later tests.
  dev_registerscansection(ntfslog);
  // An image that opens reports its own 4096 sectors instead of the 0 on its line; a missing one
  // keeps the 777 written there. Older logs give a byte range: 8192000 / 4096 = 2000 sectors, and
  // 51200 / 512 = 100. The unusable sector size 1000 falls back to 512.
  struct Case {
    const char* what;
    std::string text;
    bool found, isnull;
    uint64_t size;
    uint32_t bps;
  } cases[] = {
      {"scan log", "[devscan]\nscan_dev=2:-1:0:-1:0x0:512:0:\"disk.img\"\n", true, false, 4096, 512},
      {"scan log later in the file", "[RAID]\nraidtype=0\n[devscan]\nscan_x=1\n"
                                     "scan_dev=2:-1:0:-1:0x0:512:0:\"disk.img\"\n", true, false, 4096, 512},
      {"missing device", "[devscan]\nscan_dev=2:-1:0:-1:0x0:512:777:\"gone.img\"\n", true, true, 777, 512},
      {"older log", "[ntfsscan]\nscan_bps=4096\nscan_range=\"0-8192000\"\n", true, true, 2000, 4096},
      {"older log, default sectors", "[ntfsscan]\nscan_range=0 51200\n", true, true, 100, 512},
      {"older log, bad sectors", "[ntfsscan]\nscan_bps=1000\nscan_range=0 51200\n", true, true, 100, 512},
      {"no scan", "[other]\nscan_dev=2:-1:0:-1:0x0:512:0:\"disk.img\"\n", false, false, 0, 0},
  };
  std::u16string base = test::u16(dir.file("scan.log"));
  for (const Case& c : cases) {
    ASSERT_TRUE(test::writefile(dir.file("scan.log"), {c.text.begin(), c.text.end()}));
    int fd = ::open(dir.file("scan.log").c_str(), O_RDONLY | O_CLOEXEC);
    devinitparams p;
    EXPECT_EQ(dev_loadfromIniHandle(nullptr, base.c_str(), fd, p), c.found) << c.what;
    // Asking for the flags of a closed descriptor fails with -1, which makes this a check that the
    // loader did not close it.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the caller's file stays open";
    ::close(fd);
    if (!c.found) continue;
    EXPECT_EQ(bool(p.isnull), c.isnull) << c.what;
    EXPECT_EQ(p.lbasize, c.size) << c.what;
    EXPECT_EQ(p.bps, c.bps) << c.what;
    close_device_initparams(p);
  }
  dev_clearscansections();
}

TEST_F(RaidInfo, ScanFollowsTheDescription) {
  ScratchDir dir;
  makeimage(dir, "m0.img", 2048);
  makeimage(dir, "m1.img", 2048);
  const std::string members = "dev=0:2048::2:-1:0:-1:0x0:512:2048:\"m0.img\"\n"
                              "dev=0:2048::2:-1:0:-1:0x0:512:2048:\"m1.img\"\n";
  // The expected flags depend on what comes after the members. A [devscan] section with a device
  // sets kRaidScanLog; when the description itself asks for kRaidAutoCalc, a [raidscan] section
  // adds kRaidCalcScan, and without it the flag stays alone.
  struct Case {
    std::string text;
    uint32_t flags;
  } cases[] = {
      {"[RAID]\nraidtype=0\n" + members + "[devscan]\nscan_dev=x\n", kRaidScanLog},
      {"[RAID]\nraidtype=0\nraidflags=0x100\n" + members + "[devscan]\n[raidscan]\n",
       kRaidAutoCalc | kRaidCalcScan},
      {"[RAID]\nraidtype=0\nraidflags=0x100\n" + members + "[devscan]\n", kRaidAutoCalc},
      {"[RAID]\nraidtype=0\n" + members + "[other]\n", 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(test::writefile(dir.file("set.ini"), {c.text.begin(), c.text.end()}));
    raidparams r;
    std::u16string p = test::u16(dir.file("set.ini"));
    ASSERT_TRUE(raid_loadinfofromfile(nullptr, p.c_str(), "[RAID]", r));
    EXPECT_EQ(r.raidflags, c.flags) << c.text;
    close_devraidparams_ex(r);
  }
  Messages msgs;
  raidparams r;
  EXPECT_FALSE(raid_loadinfofromfile(test::ownerwindow(), u"/nowhere/set.ini", "[RAID]", r));
  ASSERT_EQ(msgs.shown.size(), 1u);
  EXPECT_EQ(msgs.shown[0], u"Could not open\n/nowhere/set.ini");
}

// Disk and partition nodes (made with mknod: nothing is opened) and a fake sysfs tree that
// says which disk a partition belongs to.
TEST(RaidSame, DisksPartitionsImagesAndSets) {
  ScratchDir dir;
  // Returns the path, or an empty string when the node cannot be created, which the check below
  // turns into a skip.
  auto node = [&](const std::string& name, unsigned ma, unsigned mi) {
    std::string p = dir.file(name);
    return ::mknod(p.c_str(), S_IFBLK | 0600, makedev(ma, mi)) == 0 ? p : std::string();
  };
  const std::string sda = node("sda", 8, 0), sda1 = node("sda1", 8, 1), sdaa = node("sdaa", 65, 160);
  if (sda.empty() || sda1.empty() || sdaa.empty()) GTEST_SKIP() << "mknod needs root";
  const std::string sys = dir.file("sys");
  // The tree mirrors the kernel's: /dev/block/8:1 links to the partition's folder, whose
  // "partition" file marks it as one, and the parent folder's "dev" file gives the disk's number,
  // 8:0. The link is relative, so it resolves inside the scratch folder.
  std::filesystem::create_directories(sys + "/devices/sda/sda1");
  std::filesystem::create_directories(sys + "/dev/block");
  std::ofstream(sys + "/devices/sda/dev") << "8:0\n";
  std::ofstream(sys + "/devices/sda/sda1/partition") << "1\n";
  std::filesystem::create_directory_symlink("../../devices/sda/sda1", sys + "/dev/block/8:1");
  // Replaces the root for the whole process; the last line of the test puts the default back.
  dev_setsysfsroot(sys.c_str());
  auto params = [](const std::string& path, bool physical) {
    devinitparams p;
    p.devclass = -1;
    p.devindex = -1;
    p.isphysical = physical;
    std::strncpy(p.path8, path.c_str(), kDevPathMax);
    return p;
  };
  makeimage(dir, "a.img", 8);
  makeimage(dir, "b.img", 8);
  // Nesting is 1 when b is a partition of a, -1 when a is a partition of b, and 0 otherwise. Two
  // spellings of one image path must still count as the same device.
  struct Case {
    std::string a, b;
    bool physical, same;
    int32_t nesting;
  } cases[] = {
      {sda, sda, true, true, 0},
      {sda, sda1, true, false, 1},
      {sda1, sda, true, false, -1},
      {sda, sdaa, true, false, 0},  // a path that begins with another names no partition of it
      {dir.file("a.img"), dir.path() + "/./a.img", false, true, 0},
      {dir.file("a.img"), dir.file("b.img"), false, false, 0},
  };
  for (const Case& c : cases) {
    // Both outputs start with values that are not expected, so a call that leaves them untouched
    // is noticed.
    int32_t nesting = 7;
    bool flag = true;
    EXPECT_EQ(devinitparams_thesame(params(c.a, c.physical), params(c.b, c.physical), nesting, flag),
              c.same) << c.a << " " << c.b;
    EXPECT_EQ(nesting, c.nesting) << c.a << " " << c.b;
    EXPECT_FALSE(flag);
  }
  // Two NULL devices are not the same, even with equal paths.
  devinitparams nul = params(sda, true);
  nul.isnull = 1;
  int32_t nesting = 0;
  bool flag = false;
  EXPECT_FALSE(devinitparams_thesame(nul, nul, nesting, flag));

  // A set and one of its members share storage without being the same device; so do a disk
  // and its partition.
  devinitparams a = params(dir.file("a.img"), false), b = params(dir.file("b.img"), false);
  // A set is described by params.raid.members and a single device by params.init; devs_intersects
  // has to take either kind on either side.
  device set, member, other, disk, part;
  set.params.raid.members.resize(2);
  set.params.raid.members[0].params = a;
  set.params.raid.members[1].params = b;
  member.params.init = b;
  other.params.init = params(sdaa, true);
  disk.params.init = params(sda, true);
  part.params.init = params(sda1, true);
  // Starts as true so that the check for false below proves it was written.
  bool same = true;
  EXPECT_TRUE(devs_intersects(&set, &member, same, flag));
  EXPECT_FALSE(same);
  EXPECT_TRUE(devs_intersects(&member, &set, same, flag));
  EXPECT_FALSE(devs_intersects(&set, &other, same, flag));
  EXPECT_TRUE(devs_intersects(&disk, &part, same, flag));
  EXPECT_FALSE(same);
  EXPECT_TRUE(devs_intersects(&disk, &disk, same, flag));
  EXPECT_TRUE(same);
  EXPECT_FALSE(devs_intersects(&disk, &other, same, flag));
  dev_setsysfsroot(nullptr);
}


// ---- From the device selection to device parameters, with fake dialogs ----

struct FakeDialogs {
  static inline std::string chosen;     // the file the user picks
  static inline uint8_t answer = 0;     // the request byte the selection gives back
  static inline int selections = 0, constructions = 0;
  static inline int cancelconstructions = 0;  // the first n constructions are cancelled
  static inline size_t startmembers = 0;      // members of the set the last construction began with
  static inline size_t buildmembers = 3;      // members of a set the construction makes
  // Gives up on the fourth call, so a selection loop that keeps coming back ends with a failure
  // instead of hanging the test.
  static bool select(TUIObjectCtrl*, DeviceParams& p, uint8_t& request) {
    selections++;
    if (selections > 3) return false;  // the user gives up
    std::u16string w = test::u16(chosen);
    close_device_initparams(p.init);  // what an earlier round chose
    EXPECT_TRUE(get_imagedevice_params(nullptr, p.init, w.c_str(), -1, -1));
    request = answer;
    return true;
  }
  // Cancelled calls are counted too, but return before changing the set. A set that already has
  // members, as one read from a description does, is accepted as it is; an empty one is filled
  // with NULL members.
  static bool construct(TUIObjectCtrl*, raidparams& r, uint8_t, int32_t& showpartitions) {
    constructions++;
    startmembers = r.members.size();
    if (constructions <= cancelconstructions) return false;
    if (r.members.empty()) {
      r.raidtype = kRaidStripe;
      for (size_t i = 0; i < buildmembers; i++) raid_addnulldisk(r, 1024);
      raid_updatesize(r, true);
    }
    showpartitions = 1;
    return true;
  }
  // A zeroed block of 16 bytes stands in for the scan parameters, since the tests look just at
  // whether the pointer is set. The deleter casts back to char so that the release matches the
  // array allocation.
  static std::shared_ptr<raidscan_params> calc() {
    return std::shared_ptr<raidscan_params>(reinterpret_cast<raidscan_params*>(new char[16]()),
                                            [](raidscan_params* p) { delete[] reinterpret_cast<char*>(p); });
  }
  // Resets the counters and the settings for construction, so a test has to change
  // cancelconstructions and buildmembers after creating the object.
  FakeDialogs(const std::string& file, uint8_t ans) {
    chosen = file;
    answer = ans;
    selections = constructions = cancelconstructions = 0;
    startmembers = 0;
    buildmembers = 3;
    dev_setselectdialogs({select, construct, calc});
  }
  ~FakeDialogs() { dev_setselectdialogs(devselect_dialogs{}); }
};

TEST_F(RaidInfo, DeviceSelection) {
  ScratchDir dir;
  makeimage(dir, "disk.img", 2048);
  makeimage(dir, "m0.img", 2048);
  makeimage(dir, "m1.img", 2048);
  const std::string members = "dev=0:2048::2:-1:0:-1:0x0:512:2048:\"m0.img\"\n"
                              "dev=0:2048::2:-1:0:-1:0x0:512:2048:\"m1.img\"\n";
  // Returns the path so that a file can be written inside the case table. The rows are evaluated
  // in order, which lets the fifth case use the set.ini that the fourth one wrote.
  auto write = [&](const std::string& name, const std::string& text) {
    EXPECT_TRUE(test::writefile(dir.file(name), {text.begin(), text.end()}));
    return dir.file(name);
  };
  // Two rows are easy to misread: a cancelled construction leads back to the selection, so the
  // second attempt makes the count 2, and a constructed set of a single member ends as a plain
  // device, hence 0 members.
  struct Case {
    const char* what;
    std::string file;
    uint8_t request, answer;
    int cancel;  // constructions cancelled first
    size_t buildmembers;
    bool ok;
    size_t members;        // of the resulting set (0: a single device)
    int constructions;
    size_t startmembers;   // of the last construction
    bool head;             // the parameters came from a description file or a scan log
    uint32_t flags;
    bool calc;
  } cases[] = {
      {"a plain image", dir.file("disk.img"), 0, 0, 0, 3, true, 0, 0, 0, false, 0, false},
      {"construct, cancel once", dir.file("disk.img"), 0x10, 0x10, 1, 3, true, 3, 2, 0, false, 0, false},
      {"construct one member", dir.file("disk.img"), 0x10, 0x10, 0, 1, true, 0, 1, 0, false, 0, false},
      {"a description opens the construction", write("set.ini", "[RAID]\nraidtype=0\n" + members),
       0x10, 0, 0, 3, true, 2, 1, 2, false, 0, false},
      {"a description not offered as RAID", dir.file("set.ini"), 0x20, 0, 0, 3, true, 0, 0, 0, false, 0, false},
      {"a set followed by its scan log",
       write("log.ini", "[RAID]\nraidtype=0\n" + members + "[devscan]\nscan_dev=x\n"), 0x90, 0,
       0, 3, true, 2, 0, 0, true, 0, false},
      {"a RAID calculation with its scan",
       write("calc.ini", "[RAID]\nraidtype=0\nraidflags=0x100\n" + members + "[devscan]\n[raidscan]\n"),
       0x90, 0, 0, 3, true, 2, 0, 0, false, kRaidAutoCalc | kRaidCalcScan, true},
      {"a scan log", write("scan.log", "[devscan]\nscan_dev=2:-1:0:-1:0x0:512:0:\"disk.img\"\n"),
       0x10, 0, 0, 3, true, 0, 0, 0, true, 0, false},
  };
  for (const Case& c : cases) {
    FakeDialogs fake(c.file, c.answer);
    fake.cancelconstructions = c.cancel;
    fake.buildmembers = c.buildmembers;
    DeviceParams dp;
    // Passed by reference and open to change by the call, so each case works on its own copy.
    uint8_t request = c.request;
    EXPECT_EQ(GetDeviceInitParamsEx(nullptr, dp, nullptr, request), c.ok) << c.what;
    EXPECT_EQ(dp.raid.members.size(), c.members) << c.what;
    EXPECT_EQ(FakeDialogs::constructions, c.constructions) << c.what;
    if (c.constructions) {
      EXPECT_EQ(FakeDialogs::startmembers, c.startmembers) << c.what;
      // The 1 that construct stores in showpartitions is expected here.
      EXPECT_EQ(dp.init.callertag, 1) << c.what;
    }
    EXPECT_EQ(bool(dp.fromfile), c.head) << c.what;
    if (c.members) {
      // The set followed by its scan log ends with flags 0, although loading such a file sets
      // kRaidScanLog: by now that fact is carried by fromfile.
      EXPECT_EQ(dp.raid.raidflags, c.flags) << c.what;
    }
    EXPECT_EQ(dp.raid.calc != nullptr, c.calc) << c.what;
    if (c.head && !c.members) {
      // For a plain scan log, headpath names the log that was chosen while the device opened is
      // the disk the log refers to.
      EXPECT_EQ(std::u16string(dp.headpath), test::u16(c.file)) << c.what;
      EXPECT_STREQ(dp.init.path8, dir.file("disk.img").c_str()) << c.what;
    }
    close_devinitparams_ex(dp);
  }
  // Cancelling the selection cancels all.
  FakeDialogs fake(dir.file("disk.img"), 0);
  // Uses up the three allowed selections, so the next call to select returns false at once, as if
  // the user had cancelled.
  FakeDialogs::selections = 3;
  DeviceParams dp;
  uint8_t request = 0;
  EXPECT_FALSE(GetDeviceInitParamsEx(nullptr, dp, nullptr, request));
}
}  // namespace
}  // namespace vorn
