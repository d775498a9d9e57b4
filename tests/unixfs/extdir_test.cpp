// ext directory reading: every directory of every fixture walked from the root against
// `fls -r -p`, hand-made blocks for the slack search and for broken blocks, entry names and the
// directory time pair.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "ext_support.h"
#include "unixfs/extfsdir.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsvol.h"
#include "volumes/dirtime.h"

namespace vorn {
namespace {

using test::fls;
using test::narrow;
using test::walk;

TEST(ExtDirFixtures, EveryEntryAgreesWithFls) {
  EXT_IMAGES_OR_SKIP(dir, "fls");
  for (const std::string& name : test::extimagenames()) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    auto dev = test::memorydevice(test::readfile(path));
    std::vector<uint8_t> sb(512);
    ASSERT_EQ(_readdevi(dev.get(), sb.data(), 512, 1024, nullptr, 0, 0), kDevOk);
    extfs_initparams p{};
    extfs_setinitparams(sb, 0, 0, kTestGood, kTestNone, p);
    auto vol = textfs_volume::Open(dev.get(), p);
    ASSERT_NE(vol, nullptr);
    std::set<std::string> ours, deleted;
    logerror worst = kLeOk;
    walk(*vol, 2, "", 0, ours, deleted, worst);
    std::set<std::string> theirs = fls(path, "-u");
    // Names outside ASCII: compared by their ASCII parts (one '?' per character here, one per
    // byte in fls's).
    auto squeeze = [](std::set<std::string> s) {
      std::set<std::string> o;
      for (std::string x : s) {
        std::string y;
        for (char c : x)
          if (c != '?' || y.empty() || y.back() != '?') y += c;
        o.insert(y);
      }
      return o;
    };
    if (name == "ext4-inline.img") {
      // Inline directories are not read (damage reported); what is read agrees.
      for (const std::string& e : squeeze(ours)) EXPECT_TRUE(squeeze(theirs).count(e)) << e;
      continue;
    }
    EXPECT_EQ(squeeze(ours), squeeze(theirs));
    EXPECT_EQ(deleted, fls(path, "-d"));
    EXPECT_EQ(worst, kLeOk);
  }
}

// Hand-made 1 KiB directory blocks read through a memory volume.
struct handdir {
  std::vector<uint8_t> image;
  test::ExtDevice dev;
  std::unique_ptr<textfs_volume> vol;
  static constexpr uint32_t kBs = 1024;
  explicit handdir(std::vector<std::vector<uint8_t>> blocks) {
    image.assign(kBs * (4 + blocks.size()), 0);
    for (size_t i = 0; i < blocks.size(); i++)
      std::copy(blocks[i].begin(), blocks[i].end(), image.begin() + (4 + i) * kBs);
    dev = test::memorydevice(image);
    extfs_initparams p{};
    p.blocksize = kBs;
    p.blockspergroup = 8192;
    p.inodespergroup = 16;
    p.inodecount = 16;
    p.inodesize = 128;
    p.descsize = 32;
    p.flexgroups = 1;
    p.blockcount = int64_t(image.size() / kBs);
    vol = textfs_volume::Open(dev.get(), p);
  }
  // The entries of the directory whose data are blocks 4, 5, ...: "name" or "-name" (deleted).
  std::vector<std::string> entries(int64_t own, int64_t parent, logerror& status,
                                   int64_t* learnt = nullptr) {
    extfs_dirsearch s;
    s.vol = vol.get();
    s.own = own;
    s.parent = parent;
    s.deleted = true;
    runs_append(s.r, kLeOk, 4, int64_t(image.size() / kBs - 4));
    std::vector<std::string> out;
    if (extfs_loaddir_findfirst(s)) {
      do {
        char16_t name[kExtNameMax + 1];
        extfs_direntry_getname(s.entry(), s.blocksize() - s.offset, name);
        const bool del = s.inslack || bytes::le32(s.entry(), kExtDeInode) == 0;
        out.push_back((del ? "-" : "") + narrow(name));
      } while (extfs_loaddir_findnext(s));
      extfs_loaddir_findclose(s);
    }
    status = s.status;
    if (learnt) *learnt = s.parent;
    return out;
  }
};

// An entry at offset: inode, record length, name, file type.
void put(std::vector<uint8_t>& b, uint32_t at, uint32_t inode, uint16_t reclen,
         const std::string& name, uint8_t ft = 1) {
  bytes::putle32(b, at + kExtDeInode, inode);
  bytes::putle16(b, at + kExtDeRecLen, reclen);
  b[at + kExtDeNameLen] = uint8_t(name.size());
  b[at + kExtDeFileType] = ft;
  std::copy(name.begin(), name.end(), b.begin() + at + kExtDeName);
}

std::vector<uint8_t> first(uint32_t own, uint32_t parent) {
  std::vector<uint8_t> b(1024, 0);
  put(b, 0, own, 12, ".", 2);
  put(b, 12, parent, 12, "..", 2);
  return b;
}

TEST(ExtDir, SlackIsSearchedForDeletedEntries) {
  // "a" (12 bytes own size) whose record swallowed "gone" (deleted by the kernel's merge), then
  // "b" to the block end.
  std::vector<uint8_t> b = first(12, 2);
  put(b, 24, 13, 28, "a");   // own 12, record 28: 16 bytes of slack
  put(b, 36, 14, 16, "gone");
  put(b, 52, 15, 1024 - 52, "b");
  logerror st;
  EXPECT_EQ(handdir({b}).entries(12, 2, st), (std::vector<std::string>{"a", "-gone", "b"}));
  EXPECT_EQ(st, kLeOk);
  // Record length = own size + 8: no slack search.
  std::vector<uint8_t> c = first(12, 2);
  put(c, 24, 13, 20, "a");
  put(c, 36, 14, 8, "x");  // would be found only by a search
  put(c, 44, 15, 1024 - 44, "b");
  EXPECT_EQ(handdir({c}).entries(12, 2, st), (std::vector<std::string>{"a", "b"}));
}

TEST(ExtDir, FirstBlockChecks) {
  logerror st;
  // "." naming another inode: nothing, 32773.
  EXPECT_TRUE(handdir({first(99, 2)}).entries(12, 2, st).empty());
  EXPECT_EQ(st, kLeNoData);
  // Expected parent -2 learns "..".
  std::vector<uint8_t> b = first(12, 7);
  put(b, 24, 13, 1024 - 24, "f");
  int64_t learnt = 0;
  EXPECT_EQ(handdir({b}).entries(12, -2, st, &learnt), std::vector<std::string>{"f"});
  EXPECT_EQ(learnt, 7);
  // A second block that is not a directory block is skipped (32773); the third is read.
  std::vector<uint8_t> junk(1024, 0xA5), third(1024, 0);
  put(b, 24, 13, 12, "f");
  put(b, 36, 16, 1024 - 36, "g");
  put(third, 0, 17, 1024, "h");
  EXPECT_EQ(handdir({b, junk, third}).entries(12, 7, st),
            (std::vector<std::string>{"f", "g", "h"}));
  EXPECT_EQ(st, kLeNoData);
  // A deleted entry with inode 0 is listed; one whose name and inode are both empty is nameless.
  std::vector<uint8_t> d = first(12, 2);
  put(d, 24, 0, 12, "old");
  put(d, 36, 0, 1024 - 36, "");
  EXPECT_EQ(handdir({d}).entries(12, 2, st), (std::vector<std::string>{"-old", "-"}));
}

// A run list that maps the same block over and over (a cycle of the on-disk map) is walked no
// further than the volume has blocks.
TEST(ExtDir, RepeatedBlocksEndAtTheVolumeSize) {
  std::vector<uint8_t> b = first(12, 2);
  put(b, 24, 13, 1024 - 24, "f");
  handdir h({b});
  extfs_dirsearch s;
  s.vol = h.vol.get();
  s.own = 12;
  s.parent = 2;
  for (int i = 0; i < 100000; i++) runs_append(s.r, kLeOk, 4, 1);
  ASSERT_EQ(runs_len(s.r), 100000);
  ASSERT_TRUE(extfs_loaddir_findfirst(s));
  std::vector<std::string> names;
  do {
    char16_t name[kExtNameMax + 1];
    extfs_direntry_getname(s.entry(), s.blocksize() - s.offset, name);
    names.push_back(narrow(name));
  } while (extfs_loaddir_findnext(s));
  EXPECT_EQ(names, std::vector<std::string>{"f"});
  EXPECT_LT(s.blockpos, int64_t(h.image.size()));
  extfs_loaddir_findclose(s);
}

TEST(ExtDir, Names) {
  struct row {
    uint32_t inode;
    std::string name;
    uint32_t avail;
    std::string expect;
  } rows[] = {
      {12, "abc", 64, "abc"},
      {12, "abcdef", 11, "abc"},       // cut to the bytes available
      {12, "", 64, "I000012"},         // nameless
      {1234567, "", 64, "I1234567"},
      {0, "", 64, ""},
      {12, "abc", 3, ""},              // fewer than 4 bytes
  };
  for (const row& r : rows) {
    std::vector<uint8_t> e(300, 0);
    put(e, 0, r.inode, 300, r.name);
    char16_t name[kExtNameMax + 1];
    const int n = extfs_direntry_getname(e, r.avail, name);
    EXPECT_EQ(narrow(std::u16string(name, size_t(n))), r.expect) << r.name << " " << r.avail;
  }
}

TEST(ExtDir, TimePair) {
  std::vector<uint8_t> in(256, 0);
  uint16_t pair[2] = {9, 9};
  extfs_tminode_to_dir(in, 256, pair);
  EXPECT_EQ(pair[0], 0);
  EXPECT_EQ(pair[1], 0);
  // A 128-byte inode: no creation time; the change time is the earliest.
  const uint32_t t = 1700000000;
  bytes::putle32(in, kExtInCtime, t);
  bytes::putle32(in, kExtInMtime, t + 200000);
  bytes::putle32(in, kExtInAtime, t + 300000);
  bytes::putle32(in, kExtInCrtime, t - 900000);
  extfs_tminode_to_dir(in, 128, pair);
  EXPECT_EQ(pair[0], unixtm2dir(t));
  EXPECT_EQ(pair[1], unixtm2dir(t + 200000));
  // With a creation time: it is the earliest.
  bytes::putle16(in, kExtInExtraIsize, 32);
  extfs_tminode_to_dir(in, 256, pair);
  EXPECT_EQ(pair[0], unixtm2dir(t - 900000));
  // Seconds are signed: a time before 1970 is no directory time, not one in 2105.
  bytes::putle32(in, kExtInMtime, uint32_t(-100000));
  bytes::putle32(in, kExtInDtime, 0);
  extfs_tminode_to_dir(in, 256, pair);
  EXPECT_EQ(pair[1], unixtm2dir(t));
  // The epoch bits of the extra word move it past 2038.
  bytes::putle32(in, kExtInMtimeExtra, 1);
  extfs_tminode_to_dir(in, 256, pair);
  EXPECT_EQ(extfs_inodeseconds(in, kExtInMtime, kExtInMtimeExtra, true), (int64_t(1) << 32) - 100000);
}

}  // namespace
}  // namespace vorn
