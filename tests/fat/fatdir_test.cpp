// The directory walk: hand-made FAT16, FAT32 and exFAT directories for the cases formatters do
// not make (damaged clusters, foreign dot pairs, exFAT sets at their limits, searches by
// cluster), then every live folder of the fixture images listed against fls -r -p.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "devices/devio.h"
#include "fat/fatdir.h"
#include "fat/fatvol.h"
#include "fatmem_support.h"
#include "fattest_support.h"

namespace vorn {
namespace {

using entry = std::array<uint8_t, 32>;

// A DOS date and time in one 32-bit value, the date in the high half. 0x5821 is year 44 after
// 1980, month 1, day 1 (44<<9 | 1<<5 | 1), and 0x6000 is hour 12 (12<<11).
constexpr uint32_t kDosDateTime = 0x58216000;  // 2024-01-01 12:00

// Builds one 32-byte short entry. The name must have its full 11 characters, padded with spaces
// and without a dot, because exactly 11 bytes are copied; a first byte of 0xE5 makes the entry a
// deleted one. The cluster is split over two 16-bit fields, so 0x20009 is stored as high word 2
// and low word 9.
entry sfn(const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
  entry e{};
  std::memcpy(e.data(), name11, 11);
  e[kDeAttr] = attr;
  bytes::putle32(e, kDeCreate, kDosDateTime);
  bytes::putle32(e, kDeWrite, kDosDateTime);
  bytes::putle16(e, kDeClusterHigh, uint16_t(cluster >> 16));
  bytes::putle16(e, kDeClusterLow, uint16_t(cluster));
  bytes::putle32(e, kDeSize, size);
  return e;
}

// The position is a byte offset into the image and is not checked, so the 32 bytes from there must
// lie inside it. Tests that edit an image after opening it call open() again before they walk it.
void put(test::memfat& m, int64_t at, const entry& e) {
  std::copy(e.begin(), e.end(), m.image.begin() + at);
}

// Entries written one after another from a device position.
struct writer {
  test::memfat& m;
  // Offset of the next free slot. It moves on by 32 bytes for each entry and knows nothing of
  // cluster ends, so a caller that writes too many entries runs on into whatever follows in the
  // image.
  int64_t at;
  writer& operator<<(const entry& e) {
    put(m, at, e);
    at += 32;
    return *this;
  }
};

// Turns UTF-16 into UTF-8 so that names can be compared with plain literals and with the output of
// fls. U+4E2D, for example, becomes E4 B8 AD. A surrogate without its partner is not dropped but
// written in the three-byte form, so a damaged name still shows up in a comparison.
std::string utf8(const char16_t* s, int32_t n) {
  std::string o;
  for (int32_t i = 0; i < n; i++) {
    uint32_t c = s[i];
    // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. The test of i + 1 < n keeps the look ahead inside the given length.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      o += char(c);
    } else if (c < 0x800) {
      o += char(0xC0 | (c >> 6));
      o += char(0x80 | (c & 63));
    } else if (c < 0x10000) {
      o += char(0xE0 | (c >> 12));
      o += char(0x80 | ((c >> 6) & 63));
      o += char(0x80 | (c & 63));
    } else {
      o += char(0xF0 | (c >> 18));
      o += char(0x80 | ((c >> 12) & 63));
      o += char(0x80 | ((c >> 6) & 63));
      o += char(0x80 | (c & 63));
    }
  }
  return o;
}

// A copy of what one step of the walk delivered, needed because the find record is reused for the
// next entry.
struct listed {
  std::string name;
  bool deleted = false, sys = false;
  int32_t grade = 0;
  // Byte offset within the directory, not within the image: the last slot of a 32-sector root is
  // 32 * 512 - 32. Divided by 32 it gives the entry's index.
  int64_t pos = 0;
  fat_entryrec rec;
};

// Walks a directory: the delivered entries, and the walk's closing error.
std::vector<listed> walk(_tfat_volume& v, const runs& r, int64_t parent, bool firstonly,
                         bool skipbad, logerror& err, uint32_t bufsize = 0,
                         uint32_t ioflags = 0) {
  // Runs the find-first, find-next and complete calls in the order they need. The caller's err is
  // handed to both find calls, so after the return it holds the state in which the walk ended;
  // tests check it to tell a normal end from a refused or unreadable directory.
  std::vector<listed> out;
  fat_findrec f;
  const uint32_t limit = uint32_t(v.highest);
  for (bool ok = _fat_dir_find_first_entry(&v, parent, r, ioflags, err, limit, firstonly, skipbad,
                                           bufsize, f);
       ok; ok = fat_dir_find_next_entry(f, err)) {
    // A step can succeed without having an entry to deliver; such a step is passed over but does
    // not end the walk.
    if (!f.present) continue;
    char16_t name[300];
    const int32_t n = fat_GetFileNameW(f.entry.shortentry(), f.lfn, f.lfnlen, false, 280, name);
    out.push_back({utf8(name, n), bool(f.deleted), bool(f.sysentry), f.grade, f.entrypos, f.entry});
    EXPECT_LE(f.lfnlen, 255);
  }
  // Reached after a failed first call as well as after a full walk, so the find record is closed
  // on both paths.
  fat_dir_complete_search_entries(f);
  return out;
}

std::vector<std::string> names(const std::vector<listed>& v) {
  std::vector<std::string> n;
  for (auto& e : v) n.push_back(e.name);
  return n;
}

// Makes the run list of the directory that starts at the given cluster; the FAT16 tests pass 0 for
// the fixed root, which has no cluster number. The caller owns the list and has to clear it, which
// the tests leave to runsguard.
runs chainruns(_tfat_volume& v, uint32_t first) {
  runs r{};
  v.fat_process_runsEx(first, false, 0, 0, r, true, 0);
  return r;
}

// Clears the run list when the test's scope ends, also when a failed ASSERT returns early. It is
// declared after the image, so the list is cleared before the image goes away.
struct runsguard {
  runs r;
  ~runsguard() { runs_clear(r); }
};

// The folder sits in cluster 5 and its parent is cluster 0. The walk takes it when "." names the
// first cluster of the runs and ".." names the parent passed in, so parent 0 lists A.TXT while
// parent 7 gives no entries and kLeNoData. Changing "." to 6 makes the same walk fail for the
// right parent.
TEST(FatDirWalk, DotPairsMustPointAtTheDirectoryAndItsParent) {
  auto m = test::makefat16(200);
  m.chain({5});
  writer(m, m.clusterpos(5)) << sfn(".          ", kAttrDirectory, 5, 0)
                             << sfn("..         ", kAttrDirectory, 0, 0)
                             << sfn("A       TXT", kAttrArchive, 9, 10);
  auto& v = m.open();
  runsguard g{chainruns(v, 5)};
  logerror err = 0;
  EXPECT_EQ(names(walk(v, g.r, 0, false, false, err)), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(err, kLeOk);
  // Another parent, or a "." of another cluster: not this directory.
  EXPECT_TRUE(walk(v, g.r, 7, false, false, err).empty());
  EXPECT_EQ(err, kLeNoData);
  put(m, m.clusterpos(5), sfn(".          ", kAttrDirectory, 6, 0));
  auto& v2 = m.open();
  runsguard g2{chainruns(v2, 5)};
  EXPECT_TRUE(walk(v2, g2.r, 0, false, false, err).empty());
  EXPECT_EQ(err, kLeNoData);
  // Unknown parent: the walk skips the dot pair itself.
  EXPECT_EQ(names(walk(v2, g2.r, -1, false, false, err)), std::vector<std::string>{"A.TXT"});
}

TEST(FatDirWalk, FixedRootIsWalkedWhole) {
  auto m = test::makefat16(200);
  // The fixed root follows directly after the reserved sectors and the FAT copies.
  const int64_t root = int64_t(m.p.reserved + m.p.nfats * m.p.spf) * 512;
  writer w(m, root);
  // Sixteen entries of 32 bytes fill the first sector exactly. No zero entry is left in it, so the
  // walk cannot end there and has to go on into the damaged sector.
  for (int i = 0; i < 16; i++) {
    char name[12];
    std::snprintf(name, sizeof name, "F%02d     TXT", i);
    w << sfn(name, kAttrArchive, uint32_t(9 + i), 10);
  }
  std::fill_n(m.image.begin() + root + 512, 512, 0xFF);  // a sector that is no directory
  writer(m, root + 1024) << sfn("B       TXT", kAttrArchive, 30, 10);
  writer(m, root + 32 * 512 - 32) << sfn("LAST    TXT", kAttrArchive, 31, 10);  // its last slot
  auto& v = m.open();
  runsguard g{chainruns(v, 0)};
  // Without skipbad the walk ends at the zero entry after B.TXT, having delivered 16 + 16 + 1 = 33
  // entries. With it the walk passes the end marks and also finds LAST.TXT in the final slot,
  // which makes 34.
  for (bool skip : {false, true}) {
    logerror err = 0;
    auto l = walk(v, g.r, -1, false, skip, err);
    ASSERT_GE(l.size(), 33u) << skip;
    EXPECT_EQ(l.front().name, "F00.TXT");
    // The failing sector's 16 entries come with lowered grades, never skipped.
    for (size_t i = 16; i < 32; i++) EXPECT_LT(l[i].grade, 0) << i;
    EXPECT_EQ(l[32].name, "B.TXT");
    if (skip) {
      ASSERT_EQ(l.size(), 34u);  // past the end marks to the area's last slot
      EXPECT_EQ(l[33].name, "LAST.TXT");
      EXPECT_EQ(l[33].pos, 32 * 512 - 32);
    } else {
      EXPECT_EQ(l.size(), 33u);
    }
  }
}

// A FAT32 directory of two 2 KiB clusters 3 and 4; cluster 4's first two sectors are given.
test::memfat twoclusters(const std::vector<uint8_t>& second0, const std::vector<uint8_t>& second1) {
  // Clusters have four sectors, and C.TXT goes into the third sector of cluster 4, behind both
  // given ones. It is therefore listed only if the walk gets past them within that cluster. The
  // ".." holds 0, which is how FAT32 writes the root as parent, although the tests pass the root's
  // cluster 2.
  auto m = test::makefat32(100, 4);
  m.chain({3, 4});
  writer(m, m.clusterpos(3)) << sfn(".          ", kAttrDirectory, 3, 0)
                             << sfn("..         ", kAttrDirectory, 0, 0)
                             << sfn("A       TXT", kAttrArchive, 9, 10);
  std::copy(second0.begin(), second0.end(), m.image.begin() + m.clusterpos(4));
  std::copy(second1.begin(), second1.end(), m.image.begin() + m.clusterpos(4) + 512);
  writer(m, m.clusterpos(4) + 1024) << sfn("C       TXT", kAttrArchive, 12, 10);
  return m;
}

TEST(FatDirWalk, DamagedClustersEndOrAreSkippedAsAsked) {
  const std::vector<uint8_t> junk(512, 0xFF);
  auto m = twoclusters(junk, junk);
  auto& v = m.open();
  runsguard g{chainruns(v, 3)};
  // With both flags off the walk stops at the first bad cluster. With skipbad it goes on inside
  // cluster 4 and reaches C.TXT. With firstonly it stays in cluster 3, so skipbad has nothing to
  // add.
  struct {
    bool firstonly, skipbad;
    std::vector<std::string> want;
  } cases[] = {
      {false, false, {"A.TXT"}},
      {false, true, {"A.TXT", "C.TXT"}},  // resumes at the cluster's first passing sector
      {true, true, {"A.TXT"}},
  };
  for (auto& c : cases) {
    logerror err = 0;
    EXPECT_EQ(names(walk(v, g.r, 2, c.firstonly, c.skipbad, err)), c.want)
        << c.firstonly << c.skipbad;
  }
  // Unreadable sectors count as failing the test, and the sectors after them are still read.
  auto m2 = twoclusters(std::vector<uint8_t>(512, 0), std::vector<uint8_t>(512, 0));
  const uint64_t sec = uint64_t(m2.clusterpos(4) / 512);
  auto& v2 = m2.open({sec, sec + 1});
  runsguard g2{chainruns(v2, 3)};
  logerror err = 0;
  // The list must be the same whether or not the read is asked to hand its errors back.
  for (uint32_t flags : {uint32_t(0), uint32_t(kDioErrorsBack)})
    EXPECT_EQ(names(walk(v2, g2.r, 2, false, true, err, 0, flags)),
              (std::vector<std::string>{"A.TXT", "C.TXT"}));
}

// The "." in cluster 4 names cluster 4 itself, as the start of a different folder would, so it
// cannot continue the folder in cluster 3. C.TXT still lies further on in that cluster and skipbad
// is on: a walk that treated the dot pair as mere damage would list it.
TEST(FatDirWalk, AClusterWithItsOwnDotPairEndsTheWalk) {
  std::vector<uint8_t> dots(512, 0);
  auto d0 = sfn(".          ", kAttrDirectory, 4, 0), d1 = sfn("..         ", kAttrDirectory, 3, 0);
  std::copy(d0.begin(), d0.end(), dots.begin());
  std::copy(d1.begin(), d1.end(), dots.begin() + 32);
  auto m = twoclusters(dots, std::vector<uint8_t>(512, 0xFF));
  auto& v = m.open();
  runsguard g{chainruns(v, 3)};
  logerror err = 0;
  EXPECT_EQ(names(walk(v, g.r, 2, false, true, err)), std::vector<std::string>{"A.TXT"});
}

// Long-name entries for name (13 characters each), the last piece first.
std::vector<entry> lfnentries(const std::u16string& name, uint8_t checksum, bool deleted) {
  // Rounds up to whole pieces: the 29 characters of the test's long name need (29 + 12) / 13 = 3.
  // They are built from the highest piece down because that is their order on disk, directly
  // before the short entry.
  const size_t pieces = (name.size() + 12) / 13;
  std::vector<entry> v;
  for (size_t k = pieces; k-- > 0;) {
    entry e{};
    // A live piece carries its number, with the last-piece flag on the one that holds the end of
    // the name. Deletion overwrites that byte, so deleted pieces can be joined only by their place
    // and checksum.
    e[0] = deleted ? kDeDeleted : uint8_t((k + 1) | (k + 1 == pieces ? kLfnLast : 0));
    e[kDeAttr] = kAttrLongName;
    e[kLfnChecksum] = checksum;
    for (size_t i = 0; i < 13; i++) {
      const size_t at = k * 13 + i;
      // One zero ends the name and 0xFFFF fills the rest: the third piece of a 29-character name
      // has 3 characters, the zero and 9 fillers. A name that fills its pieces exactly, such as
      // one of 13 characters, gets no zero at all.
      const uint16_t c = at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF;
      bytes::putle16(e, kLfnCharOffsets[i], c);
    }
    v.push_back(e);
  }
  return v;
}

TEST(FatDirWalk, LongNamesLiveDeletedAndHostile) {
  auto m = test::makefat32(100, 4);
  m.chain({3});
  const std::u16string longname = u"A rather long name, \u00e9t\u00e9 \u4e2d.txt";
  auto s1 = sfn("ARATHE~1TXT", kAttrArchive, 9, 10);
  auto s2 = sfn("\xE5" "RATHE~2TXT", kAttrArchive, 10, 10);
  const uint8_t c1 = FATEntryChecksum(std::span<const uint8_t>(s1.data(), 11), 0);
  // The deleted entry has lost its first character to 0xE5, while its long-name pieces keep the
  // checksum of the name before deletion. Passing 'A' puts that character back for the
  // calculation.
  const uint8_t c2 = FATEntryChecksum(std::span<const uint8_t>(s2.data(), 11), 'A');
  writer w(m, m.clusterpos(3));
  w << sfn(".          ", kAttrDirectory, 3, 0) << sfn("..         ", kAttrDirectory, 0, 0);
  for (auto& e : lfnentries(longname, c1, false)) w << e;
  w << s1;
  auto del = lfnentries(longname + u"2", c2, true);
  for (auto& e : del) w << e;
  w << s2;
  // 25 long-name pieces without a start: the name stays within 255 characters.
  for (int i = 0; i < 25; i++) {
    entry e = lfnentries(u"abcdefghijklm", 0, false)[0];
    // Every piece gets number 3 and no last-piece flag, so neither a start nor a falling order
    // limits the run. Together they hold 25 * 13 = 325 characters. The expected 247 is 19 * 13, as
    // a twentieth piece would make 260 and pass the limit of 255.
    e[0] = 3;
    w << e;
  }
  w << sfn("HOSTILE TXT", kAttrArchive, 11, 10);
  auto& v = m.open();
  runsguard g{chainruns(v, 3)};
  logerror err = 0;
  auto l = walk(v, g.r, 2, false, false, err);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].name, utf8(longname.data(), int32_t(longname.size())));
  EXPECT_EQ(l[0].grade, 2);
  EXPECT_FALSE(l[0].deleted);
  const std::u16string delname = longname + u"2";
  EXPECT_EQ(l[1].name, utf8(delname.data(), int32_t(delname.size())));
  EXPECT_TRUE(l[1].deleted);
  EXPECT_EQ(l[2].name.size(), 247u);  // cut to whole pieces within 255

  // The same names read back from the buffer.
  std::vector<uint8_t> buf(m.image.begin() + m.clusterpos(3), m.image.begin() + m.clusterpos(3) + 2048);
  // Room for 255 characters and the closing zero, on which the comparison through std::u16string
  // relies.
  char16_t out[256];
  const int32_t at1 = int32_t(l[0].pos / 32), at2 = int32_t(l[1].pos / 32);
  // The index is that of the short entry, here 5, after the dot pair and three pieces; the name is
  // gathered from the entries before it. A checksum of -1 accepts whatever the pieces carry.
  EXPECT_EQ(fat_bufGetLongName(buf, at1, out, -1, true), int32_t(longname.size()));
  EXPECT_EQ(std::u16string(out), longname);
  EXPECT_EQ(fat_bufGetLongName(buf, at2, out, -1, true), 0);  // deleted pieces stop a live walk
  EXPECT_EQ(fat_bufGetLongName(buf, at2, out, -1, false), int32_t(delname.size()));
  EXPECT_EQ(fat_bufGetLongName(buf, at1, out, c1 ^ 1, false), 0);  // another checksum
  EXPECT_LE(fat_bufGetLongName(buf, int32_t(l[2].pos / 32), out, -1, false), 255);
  // The buffer holds 2048 / 32 = 64 entries, so index 1000 lies outside it and must give an empty
  // result.
  EXPECT_EQ(fat_bufGetLongName(buf, 1000, out, -1, false), 0);
}

// An exFAT entry set: a file entry, its stream extension and the name entries.
std::vector<entry> exfatset(const std::u16string& name, uint32_t cluster, uint64_t size,
                            bool deleted, size_t extranames = 0) {
  // Fifteen characters fit in a name entry, so 255 need 17; with the stream extension that is 18
  // secondaries. Extra entries go on top and are included in the secondary count but not in the
  // stored name length, which makes the set contradict itself on purpose.
  const size_t nameentries = (name.size() + 14) / 15 + extranames;
  std::vector<entry> v(2 + nameentries);
  // exFAT marks a deleted entry by clearing the in-use bit of its type, so the bit is removed from
  // the file, stream and name entries alike.
  const uint8_t clr = deleted ? kXeInUse : 0;
  v[0][0] = kXeFile & ~clr;
  v[0][kXeSecondaryCount] = uint8_t(1 + nameentries);
  bytes::putle16(v[0], kXeFileAttr, kAttrArchive);
  bytes::putle32(v[0], kXeModify, kDosDateTime);
  v[1][0] = kXeStream & ~clr;
  // The bit for a file without a FAT chain (0x02) stays clear, which the test confirms through
  // nofatchain().
  v[1][kXeStreamFlags] = 0x01;
  v[1][kXeNameLength] = uint8_t(name.size());
  bytes::putle64(v[1], kXeValidLength, size);
  bytes::putle32(v[1], kXeFirstCluster, cluster);
  bytes::putle64(v[1], kXeDataLength, size);
  for (size_t i = 0; i < nameentries; i++) {
    v[2 + i][0] = kXeName & ~clr;
    for (size_t k = 0; k < 15; k++) {
      const size_t at = i * 15 + k;
      // Behind the name, the first character of an extra entry is 'x' and the others are zero.
      // Each extra entry that the walk gathers thus adds exactly one 'x', and the listed name
      // shows how many were taken.
      bytes::putle16(v[2 + i], 2 + 2 * k, at < name.size() ? name[at] : (at % 15) ? 0 : u'x');
    }
  }
  return v;
}

TEST(ExFatDirWalk, SetsAtTheirLimitsAndAtTheEnd) {
  auto m = test::makefat32(100, 4, true);  // 2 KiB clusters, root at cluster 2
  std::u16string n255(255, u'n');
  for (size_t i = 0; i < n255.size(); i++) n255[i] = char16_t(u'a' + i % 26);
  writer w(m, m.clusterpos(2));
  entry bitmap{}, upcase{};
  bitmap[0] = kXeBitmap;
  bytes::putle32(bitmap, kXeFirstCluster, 5);
  bytes::putle64(bitmap, kXeDataLength, 13);
  upcase[0] = kXeUpcase;
  bytes::putle32(upcase, kXeFirstCluster, 6);
  bytes::putle64(upcase, kXeDataLength, 5836);
  w << bitmap << upcase;
  for (auto& e : exfatset(n255, 7, 100, false)) w << e;  // 18 secondaries
  for (auto& e : exfatset(u"gone.bin", 8, 50, true)) w << e;
  for (auto& e : exfatset(u"more", 9, 10, false, 17)) w << e;  // a 19th secondary
  w << exfatset(u"after", 10, 10, false)[0];  // a file entry cut short by another set
  for (auto& e : exfatset(std::u16string(210, u'm'), 13, 10, false)) w << e;
  // Slot 61 of the cluster's 64. The sets written above take 2 + 19 + 3 + 20 + 1 + 16 = 61 slots,
  // so this one follows without a gap and no zero entry ends the walk early. Another entry above
  // would be overwritten here.
  const int64_t last = m.clusterpos(2) + 2048 - 3 * 32;
  writer atend(m, last);  // a set in the directory's last entries
  for (auto& e : exfatset(u"end.txt", 11, 10, false)) atend << e;
  auto& v = m.open();
  runsguard g{chainruns(v, 2)};
  logerror err = 0;
  auto l = walk(v, g.r, -1, false, false, err);
  std::vector<std::string> got = names(l);
  ASSERT_GE(got.size(), 6u);
  // The bitmap and up-case entries store no name, so the walk supplies these and marks them as
  // system entries.
  EXPECT_EQ(got[0], "$Bitmap");
  EXPECT_TRUE(l[0].sys);
  EXPECT_EQ(got[1], "$Upcase");
  EXPECT_EQ(v.bitmapcluster, 5u);
  EXPECT_EQ(v.upcasecluster, 6u);
  EXPECT_EQ(got[2], utf8(n255.data(), 255));
  EXPECT_EQ(l[2].rec.cluster(), 7u);
  EXPECT_EQ(l[2].rec.datalength(), 100u);
  EXPECT_TRUE(l[2].rec.nofatchain() == false);
  EXPECT_EQ(l[2].grade, 1);
  EXPECT_EQ(got[3], "gone.bin");
  EXPECT_TRUE(l[3].deleted);
  // The record uses the FAT mark for deletion, although on disk the exFAT entry only lost its
  // in-use bit.
  EXPECT_EQ(l[3].rec.b[0], kDeDeleted);
  // The 19th secondary is not gathered: "more" and 16 more name entries of one character.
  EXPECT_EQ(got[4], "more" + std::string(16, 'x'));
  EXPECT_EQ(got[5], "_");  // a file entry without its secondaries
  EXPECT_EQ(l[5].rec.datalength(), 0u);
  ASSERT_EQ(got.size(), 8u) << testing::PrintToString(got);
  EXPECT_EQ(got[6], std::string(210, 'm'));
  EXPECT_EQ(got[7], "end.txt");
  EXPECT_EQ(l[7].pos, 2048 - 96);
  EXPECT_EQ(err, kLeOk);

  // A directory whose next cluster cannot be read: the pending set, then the read error.
  m.chain({2, 3});
  // This set also has three entries and replaces "end.txt" in the last slots. It ends exactly with
  // cluster 2, so the walk still has it pending when it turns to cluster 3, whose four sectors all
  // fail.
  writer beforebad(m, m.clusterpos(2) + 2048 - 96);
  for (auto& e : exfatset(u"x", 12, 1, false)) beforebad << e;
  const uint64_t sec = uint64_t(m.clusterpos(3) / 512);
  auto& v2 = m.open({sec, sec + 1, sec + 2, sec + 3});
  runsguard g2{chainruns(v2, 2)};
  l = walk(v2, g2.r, -1, false, false, err, 2048, kDioErrorsBack);
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.back().name, "x");
  EXPECT_EQ(err, kLeDamaged);
}

TEST(FatDirSearch, ByClusterLiveFirstThenDeleted) {
  auto m = test::makefat32(100, 4);
  m.chain({3});
  writer(m, m.clusterpos(3)) << sfn(".          ", kAttrDirectory, 3, 0)
                             << sfn("..         ", kAttrDirectory, 0, 0)
                             << sfn("\xE5" "OLD    TXT", kAttrArchive, 0x00009, 10)
                             << sfn("\xE5" "OLDER  TXT", kAttrArchive, 0x20009, 10)
                             << sfn("LIVE    TXT", kAttrArchive, 0x20009, 10);
  auto& v = m.open();
  runsguard g{chainruns(v, 3)};
  fat_entryrec rec;
  int32_t len = -1;
  char16_t name[256];
  // Entry 3 is deleted and names the same cluster, but the live entry 4 wins although it comes
  // later.
  EXPECT_EQ(fat_search_entry(&v, g.r, 0x20009, len, name, &rec), 4);  // the live one
  EXPECT_EQ(rec.b[0], 'L');
  // Without a live match the first deleted one: by its low word when the high word is 0.
  EXPECT_EQ(fat_search_entry(&v, g.r, 0x30009, len, nullptr, nullptr), 2);
  // LIVE and OLDER also have low word 9, but their high word is 2, so they do not match cluster 9.
  EXPECT_EQ(fat_search_entry(&v, g.r, 0x9, len, nullptr, &rec), 2);
  EXPECT_EQ(fat_search_entry(&v, g.r, 0x3000A, len, nullptr, nullptr), -1);
}

TEST(FatDirSearch, FreeClusterByLowWordStepsBy65536) {
  auto m = test::makefat32(140000, 1, false, false);
  m.set(5, 6);  // allocated, and its chain runs into the free cluster 6
  m.set(65541, 0x0FFFFFFF);
  auto& v = m.open();
  // Clusters 5 and 5 + 65536 = 65541 are both in use, so the search arrives at 5 + 2 * 65536 =
  // 131077, which is why the volume needs as many as 140000 clusters. Once that one is taken too,
  // the next step would be 196613, past the end, and the result is -1.
  EXPECT_EQ(_fat_search_free_cluster_by_loword(&v, 5, 1000, true), 131077);
  EXPECT_EQ(_fat_search_free_cluster_by_loword(&v, 7, 0, true), 7);
  EXPECT_EQ(_fat_search_free_cluster_by_loword(&v, 1, 0, true), 65537);  // 1 is no cluster
  m.set(131077, 0x0FFFFFFF);
  auto& v2 = m.open();
  EXPECT_EQ(_fat_search_free_cluster_by_loword(&v2, 5, 1000, true), -1);
}

// ---- The fixture images against fls ----

class FatDirImages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why, exwhy;
    // Only a lack of any image skips the tests. When just the exFAT images cannot be made, their
    // reason stays in exwhy and the FAT images are still compared.
    images = test::fatfixtures(why, &exwhy);
    if (images.empty()) GTEST_SKIP() << why;
    if (!test::havetool("fls")) GTEST_SKIP() << "The Sleuth Kit is not installed";
  }
  std::vector<test::fatimage> images;
};

// Lists every live folder from the root: "path\tdeleted\tdir" lines.
void listtree(_tfat_volume& v, const runs& r, int64_t parent, int64_t self, const std::string& path,
              std::set<std::string>& out, int depth) {
  logerror err = 0;
  for (auto& e : walk(v, r, parent, false, false, err)) {
    if (e.sys || (e.rec.attr() & kAttrVolumeLabel)) continue;
    const std::string p = path.empty() ? e.name : path + "/" + e.name;
    const bool dir = e.rec.isdir();
    out.insert(p + "\t" + (e.deleted ? "1" : "0") + "\t" + (dir ? "1" : "0"));
    // Deleted folders are listed but not entered, which is why the fls side is later reduced to
    // entries under live folders. The depth limit ends the recursion if damaged folders lead back
    // into each other.
    if (!dir || e.deleted || depth > 16) continue;
    auto o = test::fileobj(v, e.rec.cluster(), v.isexfat() ? e.rec.datalength() : 0, true, true,
                           e.rec.nofatchain());
    // On FAT this folder's cluster becomes the parent that the child's ".." must name. exFAT has
    // no dot pairs, so -1 turns that check off. The object o owns the child's runs and has to live
    // until the recursion returns.
    listtree(v, o->runlist, v.isexfat() ? -1 : self, e.rec.cluster(), p, out, depth + 1);
  }
  EXPECT_EQ(err, kLeOk) << path;
}

TEST_F(FatDirImages, LiveFoldersEqualFls) {
  for (const auto& img : images) {
    SCOPED_TRACE(img.name);
    auto dev = test::imagedevice(img.path, img.sector);
    ASSERT_TRUE(dev);
    const fat_initparams p = test::handparams(test::readat(img.path, 0, 512));
    auto v = _tfat_volume::Open(dev.get(), p);
    const uint32_t root = v->fixedroot() ? 0 : v->rootcluster;
    runsguard g{chainruns(*v, root)};
    std::set<std::string> mine;
    listtree(*v, g.r, -1, root, "", mine, 0);
    // fls: entries whose folders are all live.
    std::set<std::string> livedirs{""}, theirs;
    auto all = test::fls(img.path);
    for (auto& t : all)
      if (t.dir && !t.deleted) livedirs.insert(t.path);
    for (auto& t : all) {
      const size_t slash = t.path.rfind('/');
      // Everything above the entry has to be live: for a/b/c.txt the loop looks up a/b and then a.
      // At the top no slash is left, the string becomes empty and the loop ends.
      std::string parent = slash == std::string::npos ? "" : t.path.substr(0, slash);
      bool live = true;
      for (std::string q = parent; !q.empty(); q = q.substr(0, std::min(q.size(), q.rfind('/') == std::string::npos ? 0 : q.rfind('/'))))
        live &= livedirs.count(q) > 0;
      if (!live) continue;
      theirs.insert(t.path + "\t" + (t.deleted ? "1" : "0") + "\t" + (t.dir ? "1" : "0"));
    }
    // fls cuts names of about 250 characters: such a name counts when the manifest has it whole.
    std::set<std::string> manifest;
    for (auto& l : test::fatmanifest(img.name)) manifest.insert(l.path);
    for (auto it = theirs.begin(); it != theirs.end();) {
      const std::string path = it->substr(0, it->find('\t'));
      // Looks for a longer path of ours that begins with the one from fls, is in the manifest and
      // has the same deleted and folder flags, which are the text after the path in both lines.
      auto m = std::find_if(mine.begin(), mine.end(), [&](const std::string& x) {
        const std::string q = x.substr(0, x.find('\t'));
        return q.size() > path.size() && q.rfind(path, 0) == 0 && manifest.count(q) &&
               x.substr(q.size()) == it->substr(path.size());
      });
      if (path.size() > 200 && m != mine.end()) {
        // Both lines of the pair are removed, so the shortened name counts as a match in the two
        // differences below. The erase returns the next position, so the loop must not advance
        // again in this branch.
        mine.erase(m);
        it = theirs.erase(it);
      } else {
        ++it;
      }
    }
    // Two empty lists would also be equal; this keeps a walk that finds nothing from passing.
    EXPECT_GT(mine.size(), 20u);
    std::vector<std::string> onlymine, onlytheirs;
    std::set_difference(mine.begin(), mine.end(), theirs.begin(), theirs.end(), std::back_inserter(onlymine));
    std::set_difference(theirs.begin(), theirs.end(), mine.begin(), mine.end(), std::back_inserter(onlytheirs));
    EXPECT_TRUE(onlymine.empty() && onlytheirs.empty())
        << "only vorn:\n" << testing::PrintToString(onlymine) << "\nonly fls:\n"
        << testing::PrintToString(onlytheirs);
  }
}

}  // namespace
}  // namespace vorn
