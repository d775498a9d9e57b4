// The ext volume manager on the fixture images: the tree it loads lists what `fls -r -p` lists
// (live and removed items, inode numbers, kinds), whole recoveries give what `tsk_recover -a`
// and `-e` give, the find API's filters, the editor's block titles and objects, and records of
// hand-made entries (no inode, reserved inodes, nanosecond times).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "../support/hostilevolume.h"
#include "../support/treefiles.h"
#include "devices/devapply.h"
#include "devices/devmod.h"
#include "editor/viewt.h"
#include "ext_support.h"
#include "foundation/_utf8.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsdrv_open.h"
#include "unixfs/extfsrec.h"
#include "unixfs/textfsvolman.h"
#include "volumes/rcvparams.h"
#include "volumes/tfilepanelmodel.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::string utf8(const char16_t* s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

char modechar(uint32_t mode) {
  switch (mode & kExtTypeMask) {
    case kExtTypeDir: return 'd';
    case kExtTypeFile: return 'r';
    case kExtTypeLink: return 'l';
    case kExtTypeChar: return 'c';
    case kExtTypeBlock: return 'b';
    case kExtTypeFifo: return 'p';
    case kExtTypeSocket: return 's';
    default: return '-';
  }
}

// The manager over an image held in memory, the volume's superblock at byte start.
struct managed {
  test::ExtDevice dev;
  drvdata dd;
  std::unique_ptr<textfsvolumemanager> m;
  explicit managed(const std::string& path, int64_t start = 0)
      : managed(test::memorydevice(test::readfile(path)), start) {}
  explicit managed(test::ExtDevice device, int64_t start = 0) : dev(std::move(device)) {
    if (!dev) return;
    std::vector<uint8_t> sb(512);
    if (_readdevi(dev.get(), sb.data(), 512, start + 1024, nullptr, 0, 0) != kDevOk) return;
    extfs_initparams p{};
    extfs_setinitparams(sb, start, 0, kTestGood, kTestNone, p);
    std::unique_ptr<textfs_volume> vol = textfs_volume::Open(dev.get(), p);
    if (!vol) return;
    m = std::make_unique<textfsvolumemanager>(std::move(vol), &dd);
    m->InsRoots(false);
  }
  ~managed() {
    m.reset();
    _clear_drive_object(dd);
  }
  void loadall() {
    ASSERT_TRUE(m->OnProcessingTree(true));
    std::vector<int32_t> todo = {kDirFsRoot};
    std::set<int32_t> seen;
    while (!todo.empty()) {
      const int32_t d = todo.back();
      todo.pop_back();
      if (!seen.insert(d).second) continue;
      bool brk = false;
      m->LoadDir(d, true, brk);
      ASSERT_FALSE(brk);
      treelock lock(m.get());
      if (const auto& s = m->lists[size_t(d)].subdirs)
        for (int32_t e : *s) todo.push_back(int32_t(uint32_t(e) & kSubdirMask));
    }
    ASSERT_TRUE(m->OnProcessingTree(false));
  }
  std::string dirpath(int32_t d) {
    std::vector<std::string> parts;
    for (int n = 0; d != kDirFsRoot && m->validdir(d) && n < 1000; n++) {
      char16_t name[kTreeNameMax + 1];
      const int len = m->GetDirName(d, name, kTreeNameMax);
      parts.push_back(utf8(name, len));
      d = m->dirs[size_t(d)].parent;
    }
    std::string p;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) p += (p.empty() ? "" : "/") + *it;
    return p;
  }
  // Every item below the root as "kind path inode": live ones and removed ones apart.
  void list(std::set<std::string>& live, std::set<std::string>& removed,
            std::map<std::string, extfs_frec>* recs = nullptr) {
    for (int32_t d = kDirFsRoot; d < m->dircount(); d++) {
      if (!m->validdir(d) || (d != kDirFsRoot && !m->isindxparent(kDirFsRoot, d))) continue;
      const std::string path = dirpath(d);
      if (d != kDirFsRoot) {
        const bool gone = (m->dparams[size_t(d)].status & kDirRemoved);
        (gone ? removed : live).insert("d " + path + " " + std::to_string(m->dirs[size_t(d)].fsid));
      }
      int32_t n;
      {
        treelock lock(m.get());
        const tfilelist* f = m->lists[size_t(d)].files.get();
        n = f ? int32_t(f->items.size()) : 0;
      }
      for (int32_t i = 0; i < n; i++) {
        extfs_frec rec;
        int32_t error = 0;
        if (!m->PrepareFileDrawRec(FId{d, i}, &rec, nullptr, 0, error)) {
          ADD_FAILURE() << path << " entry " << i << ": no record";
          continue;
        }
        const std::string p = (path.empty() ? "" : path + "/") +
                              utf8(rec.name, WideStrLen(rec.name, kFRecNameMax));
        const bool gone = rec.flags & kFxRemoved;
        const char kind = gone ? 'r' : modechar(rec.attributes >> 16);
        (gone ? removed : live).insert(std::string(1, kind) + " " + p + " " + std::to_string(rec.inum));
        if (recs) (*recs)[p] = rec;
      }
    }
  }
};

// fls -r -p with its options in the same form (TSK's "$OrphanFiles" aside); removed items
// are compared by path and inode only.
std::set<std::string> fls(const std::string& image, const std::string& options, bool removed) {
  std::set<std::string> out;
  const std::regex line(R"(^(\S)/\S \*? ?(\d+)(?:\(realloc\))?:\t(.*)$)");
  for (const std::string& l :
       test::lines(test::capture("fls -r -p " + options + " " + test::quote(image)))) {
    std::smatch m;
    if (!std::regex_match(l, m, line) || m[3].str().find("$OrphanFiles") != std::string::npos)
      continue;
    const std::string kind = removed && m[1] != "d" ? "r" : m[1].str();
    out.insert(kind + " " + m[3].str() + " " + m[2].str());
  }
  return out;
}

std::vector<std::pair<std::string, int64_t>> volumes() {
  std::vector<std::pair<std::string, int64_t>> v;
  for (const std::string& n : test::extimagenames()) v.push_back({n, 0});
  for (int64_t s : {2048, 34816, 67584}) v.push_back({"ext-mbr.img", s * 512});
  return v;
}

std::string offsetarg(int64_t start) {
  return start ? " -o " + std::to_string(start / 512) : "";
}

class ExtManagerFixtures : public ::testing::TestWithParam<std::pair<std::string, int64_t>> {};

TEST_P(ExtManagerFixtures, TreeAgreesWithFls) {
  EXT_IMAGES_OR_SKIP(dir, "fls");
  const auto& [name, start] = GetParam();
  const std::string path = dir + "/" + name;
  managed v(path, start);
  ASSERT_NE(v.m, nullptr);
  v.loadall();
  std::set<std::string> live, removed;
  v.list(live, removed);
  // Directories stored inline in their inode are not read: they are shown damaged, and what
  // fls lists below them is left out of the comparison.
  std::vector<std::string> damaged;
  for (int32_t d = kDirFsRoot + 1; d < v.m->dircount(); d++)
    if (v.m->IsDirDamaged(d)) damaged.push_back(v.dirpath(d) + "/");
  EXPECT_EQ(!damaged.empty(), name == "ext4-inline.img");
  auto oracle = [&](const std::string& options, bool removed) {
    std::set<std::string> want = fls(path, options + offsetarg(start), removed);
    std::erase_if(want, [&](const std::string& item) {
      return std::any_of(damaged.begin(), damaged.end(), [&](const std::string& d) {
        return item.find(" " + d) == 1;
      });
    });
    return want;
  };
  EXPECT_EQ(live, oracle("-u", false));
  EXPECT_EQ(removed, oracle("-d", true));
  EXPECT_GT(live.size(), 20u);
  if (start) {
    // The partitions' removed files and directory, with their inodes.
    EXPECT_GE(removed.size(), 4u);
    EXPECT_EQ(v.m->firstdamaged.load(), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ExtManagerFixtures, ::testing::ValuesIn(volumes()),
                         [](const auto& info) {
                           std::string n = info.param.first + "_" + std::to_string(info.param.second);
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// A hashed directory of 5,000 entries (e2fsck -fD builds its index): every entry listed, the
// index blocks neither listed nor taken for damage.
TEST(ExtManagerHtree, EveryEntryOfAnIndexedDirectory) {
  EXT_IMAGES_OR_SKIP(dir, "fls", "e2fsck", "mke2fs");
  // A folder of its own: test runs of other build folders may run this test at the same time.
  std::string work = ::testing::TempDir() + "/exthtree-XXXXXX";
  // A fixed UUID and hash seed: the index's hash values sit in the bytes fls reads as a bogus
  // entry, and with a random seed that entry's kind byte now and then reads as a regular file.
  const std::string kFixedIds =
      "-U 6b1c2d3e-0000-4000-8000-000000000001 -E hash_seed=0d1e2f30-0000-4000-8000-000000000002";
  ASSERT_NE(mkdtemp(work.data()), nullptr);
  const std::string img = work + "/htree.img";
  ASSERT_EQ(std::system(("mkdir -p " + work + "/tree/many && cd " + work +
                         "/tree/many && seq -f 'entry-with-a-longer-name-%05g' 1 5000 | xargs touch && "
                         "mke2fs -q -F -t ext4 -b 1024 -N 6000 " + kFixedIds + " -d " + work +
                         "/tree " + img +
                         " 16M >/dev/null 2>&1 && (e2fsck -fyD " + img + " >/dev/null 2>&1; true)")
                            .c_str()),
            0);
  ASSERT_NE(test::capture("debugfs -R 'htree many' " + img + " 2>/dev/null").find("Root node"),
            std::string::npos);
  managed v(img);
  ASSERT_NE(v.m, nullptr);
  v.loadall();
  std::set<std::string> live, removed;
  v.list(live, removed);
  // fls also lists bytes of the index root as an entry of unknown kind ("-/-" with a name of
  // control bytes): no entry, so it is left out.
  auto oracle = [&](const char* options, bool gone) {
    std::set<std::string> want = fls(img, options, gone);
    std::erase_if(want, [](const std::string& item) { return item[0] == '-'; });
    return want;
  };
  auto report = [](const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string out;
    for (const std::string& x : a)
      if (!b.count(x)) out += "only ours: " + x + "\n";
    for (const std::string& x : b)
      if (!a.count(x)) out += "only fls: " + x + "\n";
    return out;
  };
  EXPECT_EQ(report(live, oracle("-u", false)), "");
  EXPECT_EQ(report(removed, oracle("-d", true)), "");
  EXPECT_GT(live.size(), 5000u);
  EXPECT_EQ(v.m->firstdamaged.load(), -1);
  std::system(("rm -rf " + work).c_str());
}

// Opens a volume of p over the image bytes, recovers the items of rmask into a temporary
// folder within b, and hands the manager, the outcome and the folder to check.
void recoverimage(const extfs_initparams& p, std::vector<uint8_t> bytes, uint32_t rmask,
                  const hostile::budget& b,
                  const std::function<void(textfsvolumemanager&, const hostile::outcome&,
                                           const std::string&)>& check) {
  test::ExtDevice dev = test::memorydevice(std::move(bytes));
  std::unique_ptr<textfs_volume> vol = textfs_volume::Open(dev.get(), p);
  ASSERT_NE(vol, nullptr);
  drvdata dd;
  {
    textfsvolumemanager m(std::move(vol), &dd);
    m.InsRoots(false);
    hostile::tempfolder out(::testing::TempDir());
    const hostile::outcome o = hostile::recover(dev.get(), m, rmask, out.path, b);
    check(m, o, out.path);
  }
  _clear_drive_object(dd);
}

// The panel flags of every item of the loaded tree by name; a folder's name ends in "/" and
// carries kFxDamaged when the folder is shown as damaged.
std::map<std::string, uint32_t> panelflags(textfsvolumemanager& m) {
  std::map<std::string, uint32_t> flags;
  for (int32_t d = kDirFsRoot; d < m.dircount(); d++) {
    char16_t name[kFRecNameMax + 1] = {};
    const int n = m.GetDirName(d, name, kFRecNameMax);
    if (n > 0) flags[utf8(name, n) + "/"] = m.IsDirDamaged(d) ? kFxDamaged : 0;
    for (int32_t i = 0;; i++) {
      {
        treelock lock(&m);
        const tfilelist* f = m.lists[size_t(d)].files.get();
        if (!f || i >= int32_t(f->items.size())) break;
      }
      extfs_frec rec;
      int32_t error = 0;
      if (m.PrepareFileDrawRec(FId{d, i}, &rec, nullptr, 0, error))
        flags[utf8(rec.name, WideStrLen(rec.name, kFRecNameMax))] = rec.flags;
    }
  }
  return flags;
}

// The byte position of a file's inode in an image of 1 KiB blocks, as debugfs places it
// ("Inode 12 is part of block group 0\n\tlocated at block 38, offset 0x0b00"); -1 unknown.
int64_t inodeposition(const std::string& image, const std::string& name) {
  const std::string t = test::debugfs(image, "imap /" + name);
  std::smatch m;
  if (!std::regex_search(t, m, std::regex("block (\\d+), offset 0x([0-9a-f]+)"))) return -1;
  return std::stoll(m[1]) * 1024 + std::stoll(m[2], nullptr, 16);
}

// Damaged copies of a volume: random spans of its metadata area overwritten. The tree loads,
// every item's record is made and a whole recovery stays within its budget (no endless walk,
// no output larger than the volume can hold).
TEST(ExtManagerDamaged, DamagedCopiesLoadAndRecoverWithinBudget) {
  EXT_IMAGES_OR_SKIP(dir, "fls");
  const std::vector<uint8_t> clean = test::readfile(dir + "/ext4.img");
  ASSERT_GT(clean.size(), 1u << 20);
  extfs_initparams p{};
  extfs_setinitparams(std::span<const uint8_t>(clean).subspan(1024, 512), 0, 0, kTestGood,
                      kTestNone, p);
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  for (int variant = 0; variant < 16; variant++) {
    SCOPED_TRACE(variant);
    std::vector<uint8_t> bytes = clean;
    // The superblock stays; the descriptors, bitmaps, inode tables and the first directory
    // blocks (the first MiB past it) take the damage.
    for (int k = 0; k < 40; k++) {
      const size_t at = 2048 + size_t(next() % ((1u << 20) - 2048 - 64));
      const size_t n = 1 + size_t(next() % 48);
      for (size_t i = 0; i < n; i++) bytes[at + i] = uint8_t(next());
    }
    hostile::budget b;
    b.perfile = 80 << 20;  // the largest file: 70 MiB, sparse
    b.total = 256 << 20;
    b.millis = 60000;
    recoverimage(p, std::move(bytes), kRmNormal | kRmRemoved, b,
                 [](textfsvolumemanager& m, const hostile::outcome& o, const std::string&) {
                   EXPECT_TRUE(o.withinbudget()) << o.written << " bytes, largest " << o.largest;
                   for (int32_t d = kDirFsRoot; d < m.dircount(); d++)
                     for (int32_t i = 0;; i++) {
                       extfs_frec rec;
                       int32_t error = 0;
                       {
                         treelock lock(&m);
                         const tfilelist* f = m.lists[size_t(d)].files.get();
                         if (!f || i >= int32_t(f->items.size())) break;
                       }
                       m.PrepareFileDrawRec(FId{d, i}, &rec, nullptr, 0, error);
                     }
                 });
  }
}

// A volume with metadata checksums: an inode that fails its checksum, and a live entry whose
// inode was wiped, give files recovered as damaged, never as good; the untouched file stays good.
// A directory block that fails its checksum is listed, and its directory and every item named
// in it (the subfolder too) are shown as damaged and its files recovered as damaged; the files
// of the subfolder's own block stay good.
TEST(ExtManagerDamaged, InodeFailingItsChecksumIsRecoveredAsDamaged) {
  for (const char* tool : {"mke2fs", "debugfs"})
    if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
  hostile::tempfolder work(::testing::TempDir());
  ASSERT_FALSE(work.path.empty());
  const std::string w = work.path;
  test::capture("mkdir -p " + w + "/src && head -c 3000 /dev/urandom > " + w + "/src/a.bin && " +
            "head -c 5000 /dev/urandom > " + w + "/src/b.bin && head -c 7000 /dev/urandom > " + w +
            "/src/c.bin && mkdir " + w + "/src/sub && head -c 900 /dev/urandom > " + w +
            "/src/sub/d.bin && "
            "mke2fs -q -F -t ext4 -O metadata_csum,^has_journal -b 1024 -I 256 -d " +
            w + "/src " + w + "/v.img 4096 >/dev/null 2>&1");
  const int64_t apos = inodeposition(w + "/v.img", "a.bin"),
                bpos = inodeposition(w + "/v.img", "b.bin");
  ASSERT_GT(apos, 0);
  ASSERT_GT(bpos, 0);
  const std::vector<uint8_t> clean = test::readfile(w + "/v.img");
  extfs_initparams p{};
  extfs_setinitparams(std::span<const uint8_t>(clean).subspan(1024, 512), 0, 0, kTestGood,
                      kTestNone, p);
  ASSERT_TRUE(p.rocompat & kExtRoCompatMetadataCsum);
  const int64_t rootblock = std::atoll(test::debugfs(w + "/v.img", "blocks /").c_str());
  ASSERT_GT(rootblock, 0);
  for (int how = 0; how < 3; how++) {
    SCOPED_TRACE(how == 0   ? "clean"
                 : how == 1 ? "a.bin's mtime changed, b.bin's inode wiped"
                            : "a name in the root's block changed");
    std::vector<uint8_t> bytes = clean;
    if (how == 1) {
      bytes[size_t(apos) + kExtInMtime] ^= 0x55;
      std::fill_n(bytes.begin() + bpos, 256, uint8_t(0));
    }
    if (how == 2) {
      const auto block = bytes.begin() + rootblock * 1024;
      const auto at = std::search(block, block + 1024, std::begin("c.bin"), std::end("c.bin") - 1);
      ASSERT_NE(at, block + 1024);
      at[4] = 'm';  // "c.bim"
    }
    hostile::budget b;
    b.perfile = 1 << 20;
    b.total = 8 << 20;
    b.millis = 60000;
    recoverimage(p, std::move(bytes), kRmNormal, b,
                 [&](textfsvolumemanager& m, const hostile::outcome& o, const std::string& out) {
                   EXPECT_TRUE(o.completed);
                   // a.bin and b.bin, or a.bin, b.bin and c.bim: each recovered and written
                   // as damaged.
                   EXPECT_EQ(o.counters.badrecovered + o.counters.badoutputs +
                                 o.counters.badskipped,
                             how == 1 ? 2 : how == 2 ? 6 : 0);
                   EXPECT_EQ(m.firstdamaged.load() >= 0, how == 2);
                   // The panel: what the root's block names is marked, d.bin is not.
                   std::map<std::string, uint32_t> flags = panelflags(m);
                   auto marked = [&](const char* name) { return (flags[name] & kFxDamaged) != 0; };
                   const bool named = how == 2;
                   EXPECT_EQ(marked("a.bin"), how >= 1);
                   EXPECT_EQ(marked("b.bin"), how >= 1);
                   EXPECT_EQ(marked(how == 2 ? "c.bim" : "c.bin"), named);
                   EXPECT_EQ(marked("sub/"), named);
                   EXPECT_TRUE(flags.count("d.bin") && !marked("d.bin"));
                   std::string c;
                   for (const auto& e : std::filesystem::recursive_directory_iterator(out))
                     if (e.path().filename() == (how == 2 ? "c.bim" : "c.bin"))
                       c = test::capture("cat " + test::quote(e.path().string()));
                   EXPECT_TRUE(c == test::capture("cat " + test::quote(w + "/src/c.bin")))
                       << "c.bin is untouched";
                 });
  }
}

// A group descriptor that fails its checksum gives way to its copy in a backup table (with
// sparse_super, sparse_super2 and meta block groups): the files of that group read right and
// are good. With every copy failing too, they are still read, but recovered as damaged.
TEST(ExtManagerDamaged, DescriptorFailingItsChecksumIsTakenFromABackup) {
  for (const char* tool : {"mke2fs", "dumpe2fs"})
    if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
  hostile::tempfolder work(::testing::TempDir());
  ASSERT_FALSE(work.path.empty());
  const std::string w = work.path;
  test::capture("mkdir -p " + w + "/src && head -c 3000 /dev/urandom > " + w + "/src/a.bin && " +
                "head -c 7000 /dev/urandom > " + w + "/src/c.bin");
  const std::string want = test::capture("cat " + test::quote(w + "/src/c.bin"));
  struct layout {
    const char* what;
    const char* options;
  } const layouts[] = {{"sparse_super", ""},
                       {"sparse_super2", "-O sparse_super2 -E num_backup_sb=1"},
                       {"meta_bg", "-O meta_bg,^resize_inode"}};
  for (const layout& l : layouts) {
    SCOPED_TRACE(l.what);
    // Four groups of 1,024 blocks: the root's files have their inodes in group 0.
    test::capture("mke2fs -q -F -t ext4 -O metadata_csum,^has_journal " + std::string(l.options) +
                  " -b 1024 -g 1024 -I 256 -d " + w + "/src " + w + "/v.img 4096 >/dev/null 2>&1");
    const std::vector<uint8_t> clean = test::readfile(w + "/v.img");
    ASSERT_EQ(clean.size(), 4096u * 1024);
    // "Primary superblock at 1, Group descriptors at 2-2", "... Group descriptor at 1026"
    std::vector<int64_t> tables;
    const std::string dump = test::capture("dumpe2fs " + w + "/v.img 2>/dev/null");
    const std::regex at("Group descriptors? at (\\d+)");
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), at); it != std::sregex_iterator();
         ++it)
      tables.push_back(std::stoll((*it)[1]));
    ASSERT_GE(tables.size(), 2u) << dump;
    extfs_initparams p{};
    extfs_setinitparams(std::span<const uint8_t>(clean).subspan(1024, 512), 0, 0, kTestGood,
                        kTestNone, p);
    ASSERT_TRUE(p.rocompat & kExtRoCompatMetadataCsum);
    for (size_t broken : {size_t(0), size_t(1), tables.size()}) {
      SCOPED_TRACE(std::to_string(broken) + " of " + std::to_string(tables.size()) +
                   " copies of group 0's descriptor changed");
      std::vector<uint8_t> bytes = clean;
      // The free-blocks count of group 0's descriptor: the inode table stays where it is.
      for (size_t k = 0; k < broken; k++) bytes[size_t(tables[k]) * 1024 + 0x0C] ^= 0x21;
      hostile::budget b;
      b.perfile = 1 << 20;
      b.total = 8 << 20;
      b.millis = 60000;
      recoverimage(p, std::move(bytes), kRmNormal, b,
                   [&](textfsvolumemanager&, const hostile::outcome& o, const std::string& out) {
                     EXPECT_TRUE(o.completed);
                     const bool damaged = broken == tables.size();
                     EXPECT_EQ(o.counters.badrecovered > 0, damaged);
                     EXPECT_EQ(o.counters.badskipped, 0);
                     std::string got;
                     for (const auto& e : std::filesystem::recursive_directory_iterator(out))
                       if (e.path().filename() == "c.bin")
                         got = test::capture("cat " + test::quote(e.path().string()));
                     EXPECT_TRUE(got == want) << "c.bin reads right";
                   });
    }
  }
}

using test::filesum;
using test::files;

// Whole recoveries of each MBR partition against tsk_recover: -a (allocated files) with the
// live tree, -e (every file) with the removed items too.
// A live entry and a removed one whose inodes were wiped (all zeros: no checksum to fail) have
// nothing left to read: both are marked damaged in the panel, and the recovery reports them as
// failing to open instead of writing empty files counted good.
TEST(ExtManagerDamaged, WipedInodeIsNoEmptyFile) {
  for (const char* tool : {"mke2fs", "debugfs"})
    if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
  hostile::tempfolder work(::testing::TempDir());
  ASSERT_FALSE(work.path.empty());
  const std::string w = work.path;
  test::capture("mkdir -p " + w + "/src && head -c 3000 /dev/urandom > " + w + "/src/live.bin && " +
                "head -c 5000 /dev/urandom > " + w + "/src/gone.bin && head -c 7000 /dev/urandom > " +
                w + "/src/kept.bin && mke2fs -q -F -t ext4 -O metadata_csum,^has_journal -b 1024 " +
                "-I 256 -d " + w + "/src " + w + "/v.img 4096 >/dev/null 2>&1");
  const int64_t live = inodeposition(w + "/v.img", "live.bin"),
                gone = inodeposition(w + "/v.img", "gone.bin");
  ASSERT_GT(live, 0);
  ASSERT_GT(gone, 0);
  test::capture("debugfs -w -R 'rm /gone.bin' " + w + "/v.img >/dev/null 2>&1");
  std::vector<uint8_t> bytes = test::readfile(w + "/v.img");
  std::fill_n(bytes.begin() + live, 256, uint8_t(0));
  std::fill_n(bytes.begin() + gone, 256, uint8_t(0));
  extfs_initparams p{};
  extfs_setinitparams(std::span<const uint8_t>(bytes).subspan(1024, 512), 0, 0, kTestGood,
                      kTestNone, p);
  hostile::budget b;
  b.perfile = 1 << 20;
  b.total = 8 << 20;
  b.millis = 60000;
  recoverimage(p, std::move(bytes), kRmNormal | kRmRemoved, b,
               [&](textfsvolumemanager& m, const hostile::outcome& o, const std::string& out) {
                 EXPECT_TRUE(o.completed);
                 EXPECT_EQ(o.counters.openfailed, 2);
                 std::set<std::string> written;
                 for (const auto& e : std::filesystem::recursive_directory_iterator(out))
                   written.insert(e.path().filename().string());
                 EXPECT_TRUE(written.count("kept.bin"));
                 EXPECT_FALSE(written.count("live.bin"));
                 EXPECT_FALSE(written.count("gone.bin"));
                 std::map<std::string, uint32_t> flags = panelflags(m);
                 EXPECT_TRUE(flags["live.bin"] & kFxDamaged);
                 EXPECT_TRUE(flags["gone.bin"] & kFxDamaged);
                 EXPECT_TRUE(flags["gone.bin"] & kFxRemoved);
                 EXPECT_FALSE(flags["kept.bin"] & kFxDamaged);
               });
}

// A file fragmented enough for an extent block (depth 1) on a volume with metadata checksums:
// a byte changed in that block (in an unused entry slot, or in its checksum) leaves its runs
// as they were, so the file's bytes come out right, but it is recovered as damaged.
TEST(ExtManagerDamaged, ExtentBlockFailingItsChecksumIsRecoveredAsDamaged) {
  for (const char* tool : {"mke2fs", "debugfs"})
    if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
  hostile::tempfolder work(::testing::TempDir());
  ASSERT_FALSE(work.path.empty());
  const std::string w = work.path;
  // Sixty 1 KiB files, every other one deleted, then a 20,000-byte file written into the holes.
  test::capture("mkdir -p " + w + "/src && for i in $(seq -w 0 59); do head -c 1024 /dev/urandom"
                " > " + w + "/src/f$i; done && head -c 20000 /dev/urandom > " + w + "/big.bin && "
                "mke2fs -q -F -t ext4 -O metadata_csum,^has_journal -b 1024 -I 256 -d " + w +
                "/src " + w + "/v.img 4096 >/dev/null 2>&1 && (for i in $(seq -w 0 2 59); do "
                "echo \"rm /f$i\"; done; echo \"write " + w + "/big.bin big.bin\") > " + w +
                "/cmds && debugfs -w -f " + w + "/cmds " + w + "/v.img >/dev/null 2>&1");
  // "EXTENTS:\n(ETB0):59, (0):48, ..."
  std::smatch m;
  const std::string st = test::debugfs(w + "/v.img", "stat /big.bin");
  ASSERT_TRUE(std::regex_search(st, m, std::regex("\\(ETB0\\):(\\d+)"))) << st;
  const int64_t etb = std::stoll(m[1]);
  const std::vector<uint8_t> clean = test::readfile(w + "/v.img");
  extfs_initparams p{};
  extfs_setinitparams(std::span<const uint8_t>(clean).subspan(1024, 512), 0, 0, kTestGood,
                      kTestNone, p);
  ASSERT_TRUE(p.rocompat & kExtRoCompatMetadataCsum);
  const std::string want = test::capture("cat " + test::quote(w + "/big.bin"));
  struct caseinfo {
    const char* what;
    int64_t offset;  // in the extent block; -1 none
  } const cases[] = {{"clean", -1}, {"an unused entry slot", 12 * 30 + 2}, {"the checksum", 1021}};
  for (const caseinfo& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = clean;
    if (c.offset >= 0) bytes[size_t(etb * 1024 + c.offset)] ^= 0x5A;
    hostile::budget b;
    b.perfile = 1 << 20;
    b.total = 8 << 20;
    b.millis = 60000;
    recoverimage(p, std::move(bytes), kRmNormal, b,
                 [&](textfsvolumemanager&, const hostile::outcome& o, const std::string& out) {
                   EXPECT_TRUE(o.completed);
                   EXPECT_EQ(o.counters.badrecovered, c.offset >= 0 ? 1 : 0);
                   EXPECT_EQ(o.counters.badoutputs, c.offset >= 0 ? 1 : 0);
                   EXPECT_EQ(o.counters.badskipped, 0);
                   std::string got;
                   for (const auto& e : std::filesystem::recursive_directory_iterator(out))
                     if (e.path().filename() == "big.bin")
                       got = test::capture("cat " + test::quote(e.path().string()));
                   EXPECT_TRUE(got == want) << "big.bin's runs are unchanged";
                 });
  }
}

TEST(ExtManagerRecovery, PartitionsAsTskRecover) {
  EXT_IMAGES_OR_SKIP(dir, "tsk_recover", "icat");
  const std::string path = dir + "/ext-mbr.img";
  const std::vector<test::extfile> manifest = test::extmanifest(dir);
  // The ext2 partition with tsk_recover -a, the ext4 one with -e (each run takes a while).
  for (const auto& [sector, all] : {std::pair<int64_t, bool>{2048, false}, {67584, true}}) {
    {
      SCOPED_TRACE(std::to_string(sector) + (all ? " -e" : " -a"));
      managed v(path, sector * 512);
      ASSERT_NE(v.m, nullptr);
      hostile::tempfolder ours(::testing::TempDir()), theirs(::testing::TempDir());
      ASSERT_FALSE(ours.path.empty() || theirs.path.empty());
      const hostile::outcome o = hostile::recover(
          v.dev.get(), *v.m, kRmNormal | (all ? kRmRemoved : 0), ours.path, hostile::budget{});
      EXPECT_TRUE(o.ran && o.completed && !o.aborted);
      EXPECT_EQ(o.counters.openfailed, 0);
      int status = 0;
      test::capture(std::string("tsk_recover ") + (all ? "-e" : "-a") + " -o " +
                        std::to_string(sector) + " " + test::quote(path) + " " + theirs.path +
                        " 2>&1",
                    &status);
      ASSERT_EQ(status, 0);
      const auto got = files(ours.path + "/"), want = files(theirs.path + "/");
      ASSERT_FALSE(want.empty());
      const std::string part = "ext-mbr.img:" + std::to_string(sector == 2048 ? 1 : sector == 34816 ? 2 : 3);
      for (const auto& [p, sum] : want) {
        auto it = got.find(p);
        if (it == got.end()) {
          ADD_FAILURE() << "not recovered: " << p;
          continue;
        }
        // tsk_recover writes a fast symbolic link (its target inside the inode) as zeros, and
        // gives up on the sparse file of the 4 KiB-block partition: there the bytes mke2fs
        // wrote (the manifest) and the link's target hold.
        if (p == "fastlink") {
          EXPECT_EQ(it->second.head, "small.txt");
          continue;
        }
        const auto m = std::find_if(manifest.begin(), manifest.end(), [&](const test::extfile& f) {
          return f.image == part && f.path == p;
        });
        if (m != manifest.end() && m->size != sum.size) {
          EXPECT_EQ(it->second.sha256, m->sha256) << p;
          continue;
        }
        EXPECT_TRUE(it->second == sum) << "bytes differ: " << p;
      }
      // Beyond tsk: empty files, and the slow symbolic link written as a file of its target.
      for (const auto& [p, sum] : got)
        if (!want.count(p)) {
          EXPECT_TRUE(sum.size == 0 || p == "slowlink") << "extra: " << p;
        }
      // A removed file equals icat of its inode.
      if (all) {
        ASSERT_TRUE(got.count("gaps/g03"));
        std::string inode = test::capture("ifind -o " + std::to_string(sector) + " -n gaps/g03 " +
                                          test::quote(path));
        while (!inode.empty() && !isdigit(static_cast<unsigned char>(inode.back()))) inode.pop_back();
        ASSERT_FALSE(inode.empty());
        EXPECT_EQ(got.at("gaps/g03").sha256,
                  test::capture("icat -o " + std::to_string(sector) + " " + test::quote(path) +
                                " " + inode + " | sha256sum | cut -c1-64")
                      .substr(0, 64));
      }
    }
  }
}

// ---- Stale entries in directory slack ----

// tests/fixtures/ext-slack.sh's volume: a directory whose htree blocks the kernel split (stale
// copies of moved entries in the slack), files removed through the kernel (inode emptied) and
// with debugfs (extents kept; two of them the first entry of a block, whose inode number is
// cleared). Its folder and the manifest, path -> (sha, state); empty with why set.
struct slackvolume {
  std::string dir, why;
  std::map<std::string, std::pair<std::string, std::string>> files;
  std::vector<std::string> firstnames;  // removed entries that were the first of a block
};

const slackvolume& slack() {
  static slackvolume sv;
  static bool tried = false;
  if (tried) return sv;
  tried = true;
  int status = 0;
  const std::string log = test::capture(std::string(VORN_TEST_FIXTURES) + "/ext-slack.sh " +
                                            VORN_EXT_IMAGES + " 2>&1",
                                        &status);
  if (status != 0) {
    sv.why = "tests/fixtures/ext-slack.sh: " + (status == 77 ? log : "failed: " + log);
    return sv;
  }
  sv.dir = VORN_EXT_IMAGES;
  for (const std::string& l : test::lines(test::capture("cat " + sv.dir + "/slack-ext4.tsv"))) {
    std::vector<std::string> f;
    std::stringstream ss(l);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    if (f.size() >= 4) sv.files[f[0]] = {f[2], f[3]};
  }
  for (const std::string& l : test::lines(test::capture("cat " + sv.dir + "/slack-ext4.first")))
    if (const size_t tab = l.find('\t'); tab != std::string::npos)
      sv.firstnames.push_back(l.substr(tab + 1));
  return sv;
}

// A whole recovery, removed files included: every live file once with its bytes, no stale copy
// of a live entry written again under a counted name, no removed file whose inode the kernel
// emptied written as an empty file, and a file debugfs removed with its bytes.
TEST(ExtManagerSlack, StaleEntriesGiveNoEmptyOrDuplicateFiles) {
  const slackvolume& sv = slack();
  if (!sv.why.empty()) GTEST_SKIP() << sv.why;
  managed v(sv.dir + "/slack-ext4.img");
  ASSERT_NE(v.m, nullptr);
  hostile::tempfolder ours(::testing::TempDir());
  ASSERT_FALSE(ours.path.empty());
  const hostile::outcome o =
      hostile::recover(v.dev.get(), *v.m, kRmNormal | kRmRemoved, ours.path, hostile::budget{});
  EXPECT_TRUE(o.ran && o.completed && !o.aborted);
  const auto got = files(ours.path + "/");
  size_t live = 0, removed = 0;
  for (const auto& [path, f] : sv.files) {
    const auto it = got.find(path);
    if (f.second == "live") {
      live++;
      ASSERT_NE(it, got.end()) << path;
      EXPECT_EQ(it->second.sha256, f.first) << path;
    } else if (f.second == "debugfs-removed" && it != got.end()) {
      removed++;
      EXPECT_EQ(it->second.sha256, f.first) << path;
    }
  }
  EXPECT_GT(live, 1000u);
  EXPECT_GE(removed, 1u);
  for (const auto& [path, f] : got) {
    EXPECT_GT(f.size, 0u) << path;
    EXPECT_EQ(path.find('('), std::string::npos) << path;
  }
}

// The volume passes fsck: none of its directories, indexed ones included (the root block of an
// index keeps the bytes of the entry block it was made from, a stale checksum tail among them),
// is shown as damaged, and a recovery reports no directory it failed to read.
TEST(ExtManagerSlack, IndexedDirectoriesOfACleanVolumeAreNotDamaged) {
  const slackvolume& sv = slack();
  if (!sv.why.empty()) GTEST_SKIP() << sv.why;
  managed v(sv.dir + "/slack-ext4.img");
  ASSERT_NE(v.m, nullptr);
  v.loadall();
  {
    treelock lock(v.m.get());
    for (int32_t d = kDirFsRoot; d < v.m->dircount(); d++) {
      char16_t name[kFRecNameMax] = {};
      v.m->GetDirName(d, name, kFRecNameMax);
      EXPECT_FALSE(v.m->IsDirDamaged(d)) << utf8(name, int32_t(std::char_traits<char16_t>::length(name)));
    }
  }
  hostile::tempfolder out(::testing::TempDir());
  const hostile::outcome o =
      hostile::recover(v.dev.get(), *v.m, kRmNormal, out.path, hostile::budget{});
  EXPECT_TRUE(o.completed);
  EXPECT_EQ(o.faileddirs, 0u);
}

// Rebuilt from its inodes, the files whose entry lost its inode number come back as nameless
// files with their bytes.
TEST(ExtManagerSlack, RebuiltTreeHoldsInodesNoEntryNames) {
  const slackvolume& sv = slack();
  if (!sv.why.empty()) GTEST_SKIP() << sv.why;
  ASSERT_EQ(sv.firstnames.size(), 2u);
  managed v(sv.dir + "/slack-ext4.img");
  ASSERT_NE(v.m, nullptr);
  ASSERT_TRUE(v.m->MakeTree(nullptr, true));
  hostile::tempfolder out(::testing::TempDir());
  const hostile::outcome o = hostile::recover(v.dev.get(), *v.m, kRmNormal | kRmRemoved,
                                              out.path, hostile::budget{}, kDirNoName);
  EXPECT_TRUE(o.ran && o.completed);
  std::set<std::string> shas;
  for (const auto& [path, f] : files(out.path + "/")) shas.insert(f.sha256);
  for (const std::string& name : sv.firstnames)
    EXPECT_TRUE(shas.count(sv.files.at("big/" + name).first)) << name;
}

// ---- Tree reconstruction ----

// The inode number ifind/icat-style digits at the end of a command's output.
std::string sha256ofinode(const std::string& image, int64_t inode) {
  return test::capture("icat " + test::quote(image) + " " + std::to_string(inode) +
                       " | sha256sum | cut -c1-64")
      .substr(0, 64);
}

// Rebuilt from its inodes, an intact volume shows the tree fls lists, removed items included.
TEST(ExtManagerMakeTree, IntactVolumeListsTheTreeOfFls) {
  EXT_IMAGES_OR_SKIP(dir, "fls");
  for (const char* name : {"ext2.img", "ext3.img", "ext4-flex.img", "ext4.img"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    managed v(path);
    ASSERT_NE(v.m, nullptr);
    ASSERT_TRUE(v.m->MakeTree(nullptr, true));
    EXPECT_FALSE(v.m->mkbroken);
    std::set<std::string> live, removed;
    v.list(live, removed);
    EXPECT_EQ(live, fls(path, "-u", false));
    // Every removed item fls lists is there (a rebuilt tree may know more of them).
    for (const std::string& item : fls(path, "-d", true))
      EXPECT_TRUE(removed.count(item)) << "missing: " << item;
    treelock lock(v.m.get());
    EXPECT_EQ(v.m->dirs[kDirFsRoot].parent, kDirRoot);
    EXPECT_TRUE(v.m->dparams[kDirFsRoot].status & kDirAllRead);
  }
}

// The root directory's block zeroed: its subdirectories go under the tree root, its regular
// files no other entry names to "$NonameFiles" as "I<inode>" with their bytes, the reserved
// regular inodes to "$MetaData", and the empty lost+found is left out.
TEST(ExtManagerMakeTree, RootBlockZeroed) {
  EXT_IMAGES_OR_SKIP(dir, "fls", "icat", "debugfs");
  hostile::tempfolder work(::testing::TempDir());
  ASSERT_FALSE(work.path.empty());
  const std::string clean = dir + "/ext4.img", img = work.path + "/zapped.img";
  ASSERT_EQ(std::system(("cp " + clean + " " + img + " && debugfs -w -R 'zap_block -f / 0' " +
                         img + " >/dev/null 2>&1")
                            .c_str()),
            0);
  // What the root named: its folders and the regular files named nowhere else.
  std::set<int64_t> rootdirs, nameless, named;
  const std::regex line(R"(^(\S)/(\S) \*? ?(\d+):\t(.*)$)");
  for (const std::string& l : test::lines(test::capture("fls -r -p -u " + clean))) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    const int64_t inode = std::stoll(m[3].str());
    const bool top = m[4].str().find('/') == std::string::npos;
    if (m[1] == "d" && top && m[4] != "lost+found") rootdirs.insert(inode);
    if (m[1] == "r" && top) nameless.insert(inode);
    if (!top) named.insert(inode);
  }
  for (int64_t n : named) nameless.erase(n);
  ASSERT_FALSE(rootdirs.empty());
  ASSERT_FALSE(nameless.empty());
  managed v(img);
  ASSERT_NE(v.m, nullptr);
  ASSERT_TRUE(v.m->MakeTree(nullptr, true));
  std::set<int64_t> top, noname, metadata;
  int32_t lostfound = -1;
  {
    treelock lock(v.m.get());
    for (int32_t d = kDirFsRoot + 1; d < v.m->dircount(); d++) {
      if (v.m->dirs[size_t(d)].fsid == 11) lostfound = d;
      if (v.m->dirs[size_t(d)].parent == kDirRoot) top.insert(v.m->dirs[size_t(d)].fsid);
    }
    EXPECT_EQ(v.m->dirs[kDirNoName].parent, kDirRoot);
  }
  EXPECT_EQ(top, rootdirs);
  ASSERT_GE(lostfound, 0);
  EXPECT_EQ(v.m->dirs[size_t(lostfound)].parent, -1);
  for (int32_t folder : {kDirNoName, kDirMetadata}) {
    for (int32_t i = 0;; i++) {
      {
        treelock lock(v.m.get());
        const tfilelist* f = v.m->lists[size_t(folder)].files.get();
        if (!f || i >= int32_t(f->items.size())) break;
      }
      extfs_frec rec;
      int32_t error = 0;
      ASSERT_TRUE(v.m->PrepareFileDrawRec(FId{folder, i}, &rec, nullptr, 0, error));
      (folder == kDirNoName ? noname : metadata).insert(rec.inum);
      if (folder == kDirNoName) {
        EXPECT_EQ(utf8(rec.name, WideStrLen(rec.name, kFRecNameMax)), "I" + std::to_string(rec.inum));
      }
    }
  }
  EXPECT_EQ(noname, nameless);
  EXPECT_TRUE(metadata.count(8)) << "the journal";
  for (int64_t n : metadata) EXPECT_LT(n, 11);
  // The nameless files come back with the bytes of their inodes.
  hostile::tempfolder out(::testing::TempDir());
  const hostile::outcome o =
      hostile::recover(v.dev.get(), *v.m, kRmNormal, out.path, hostile::budget{}, kDirNoName);
  EXPECT_TRUE(o.ran && o.completed);
  const auto got = files(out.path + "/");
  for (int64_t n : nameless) {
    const auto it = std::find_if(got.begin(), got.end(), [&](const auto& f) {
      return f.first == "I" + std::to_string(n) || f.first.ends_with("/I" + std::to_string(n));
    });
    ASSERT_NE(it, got.end()) << n;
    // The bytes mke2fs wrote where the manifest has them (icat gives up on the sparse file).
    std::string want = sha256ofinode(clean, n);
    for (const test::extfile& f : test::extmanifest(dir))
      if (f.image == "ext4.img" && f.path.find('/') == std::string::npos &&
          test::capture("ifind -n " + test::quote(f.path) + " " + clean).find(std::to_string(n)) == 0)
        want = f.sha256;
    EXPECT_EQ(it->second.sha256, want) << n;
  }
}

// The user breaks a reconstruction half way through the inode tables (the reader sets the
// break when it reaches inode 1,000 of 2,000 in use): the tree built so far stays and is whole
// in itself, folders not yet read say so, and a second reconstruction gives fls's whole tree.
TEST(ExtManagerMakeTree, BrokenHalfWayKeepsAConsistentTree) {
  for (const char* tool : {"mke2fs", "debugfs", "fls"})
    if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
  hostile::tempfolder work(::testing::TempDir());
  ASSERT_FALSE(work.path.empty());
  // 40 folders of 50 small files, fixed UUID, hash seed and times.
  for (int d = 0; d < 40; d++) {
    const std::string folder = work.path + "/tree/d" + std::to_string(d);
    fs::create_directories(folder);
    for (int f = 0; f < 50; f++)
      std::ofstream(folder + "/f" + std::to_string(f)) << "file " << d << "/" << f << "\n";
  }
  const std::string img = work.path + "/many.img";
  ASSERT_EQ(std::system(("E2FSPROGS_FAKE_TIME=1700000000 mke2fs -q -F -t ext4 -b 1024 "
                         "-U 6f1c2a3e-1111-4222-8333-944455556666 "
                         "-E hash_seed=0d0e0f10-1111-4222-8333-944455556666 -d " +
                         test::quote(work.path + "/tree") + " " + test::quote(img) + " 32M" +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  const int64_t trigger = test::imapoffset(img, 1000, 1024);
  ASSERT_GT(trigger, 0);

  PPopStatusRec progress = _PopStatusInitializeEx(TextArg(), nullptr, true, nullptr);
  ASSERT_NE(progress, nullptr);
  // A device like test::memorydevice, over the reader that breaks.
  std::vector<uint8_t> bytes = test::readfile(img);
  ASSERT_FALSE(bytes.empty());
  hostile::breakingimage* image = nullptr;
  test::ExtDevice dev(hostile::breakingdevice(std::move(bytes), trigger, progress, image).release());
  ASSERT_NE(dev, nullptr);
  managed v(std::move(dev));
  ASSERT_NE(v.m, nullptr);
  v.m->popstatus = progress;
  ASSERT_TRUE(v.m->MakeTree(nullptr, true));
  v.m->popstatus = nullptr;
  PopStatusClear(progress);
  ASSERT_TRUE(image->fired);
  EXPECT_TRUE(v.m->mkbroken);

  // Whole in itself: every folder's parent lists it and every listed child names its parent;
  // each chain of parents reaches the tree root.
  {
    treelock lock(v.m.get());
    for (int32_t d = kDirFsRoot; d < v.m->dircount(); d++) {
      if (!v.m->validdir(d)) continue;
      const int32_t parent = v.m->dirs[size_t(d)].parent;
      if (parent >= 0) {
        const auto& subs = v.m->lists[size_t(parent)].subdirs;
        ASSERT_TRUE(subs) << d;
        EXPECT_TRUE(std::any_of(subs->begin(), subs->end(), [&](int32_t e) {
          return int32_t(uint32_t(e) & kSubdirMask) == d;
        })) << d;
      }
      if (const auto& subs = v.m->lists[size_t(d)].subdirs) {
        for (int32_t e : *subs) {
          EXPECT_EQ(v.m->dirs[size_t(uint32_t(e) & kSubdirMask)].parent, d);
        }
      }
      int32_t up = d, steps = 0;
      while (up != kDirRoot && up >= 0 && steps++ < 100) up = v.m->dirs[size_t(up)].parent;
      if (parent >= 0) {
        EXPECT_EQ(up, kDirRoot) << d;
      }
    }
  }
  // What it holds is fls's, by path and inode, and it stopped short of the whole tree.
  std::set<std::string> live, removed;
  v.list(live, removed);
  const std::set<std::string> all = fls(img, "-u", false);
  size_t files = 0;
  for (const std::string& item : live) {
    EXPECT_TRUE(all.count(item)) << item;
    files += item[0] == 'r';
  }
  EXPECT_GE(files, 50u) << "a folder read before the break lists its files";
  EXPECT_LT(files, 2000u);
  // Folders whose inodes were not reached are named but say they are not loaded.
  int32_t unread = 0;
  for (int32_t d = kDirFsRoot + 1; d < v.m->dircount(); d++)
    if (v.m->validdir(d) && (v.m->dparams[size_t(d)].status & kDirNotLoaded)) unread++;
  EXPECT_GT(unread, 0);

  // Rebuilt again without a break: the whole tree.
  ASSERT_TRUE(v.m->MakeTree(nullptr, true));
  EXPECT_FALSE(v.m->mkbroken);
  live.clear();
  removed.clear();
  v.list(live, removed);
  EXPECT_EQ(live, all);
}

// The find API's filters over the root of ext4.img against the records of its items: sizes
// 0..0 give the empty files only, 100..0 the files of at least 100 bytes; inode numbers; every
// item turned away is reported as skipped.
int g_skipped = 0;

TEST(ExtManagerFind, Filters) {
  EXT_IMAGES_OR_SKIP(dir, "fls");
  managed v(dir + "/ext4.img");
  ASSERT_NE(v.m, nullptr);
  v.loadall();
  std::set<std::string> live, removed;
  std::map<std::string, extfs_frec> recs;
  v.list(live, removed, &recs);
  struct row {
    const char* what;
    void (*set)(rcvparams&);
    bool (*accept)(const extfs_frec&);
  } rows[] = {
      {"size 0..0", [](rcvparams& p) { p.sizeon = 1; },
       [](const extfs_frec& r) { return r.size == 0; }},
      {"size 100..0", [](rcvparams& p) { p.sizeon = 1, p.sizemin = 100; },
       [](const extfs_frec& r) { return r.size >= 100; }},
      {"inodes 12..14", [](rcvparams& p) { p.idon = 1, p.idmin = 12, p.idmax = 14; },
       [](const extfs_frec& r) { return r.inum >= 12 && r.inum <= 14; }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::set<std::string> want;
    for (const auto& [path, rec] : recs)
      if (path.find('/') == std::string::npos && !(rec.flags & kFxRemoved) && r.accept(rec))
        want.insert(path);
    rcvparams p;
    p.manager = v.m.get();
    p.rmask = kRmNormal;
    p.alldirs = 1;
    r.set(p);
    g_skipped = 0;
    p.onskip = [](rcvparams*, FId, bool, bool) { g_skipped++; };
    std::set<std::string> got;
    finddata fd;
    bool empty = false, brk = false;
    findhandle* h = v.m->FindFirstFileEx(kDirFsRoot, &p, p.rmask, &fd, empty, brk);
    for (bool more = h != nullptr; more; more = v.m->FindNextFile(h, &fd))
      if (!(fd.attributes & kAttrDirectory)) got.insert(utf8(fd.name, fd.namelen));
    if (h) {
      EXPECT_TRUE(v.m->FindClose(h));
    }
    EXPECT_EQ(got, want);
    EXPECT_FALSE(want.empty());
    EXPECT_GT(g_skipped, 0);
  }
}

// The read system calls this process made so far.
int64_t readcalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return -1;
}

// A volume (mke2fs -d, 4 KiB blocks) in dir/v.img whose folder d holds files files, file $i
// written by the shell command make; the source tree stays in dir/t.
void makefolder(const std::string& dir, int files, const std::string& make) {
  ASSERT_EQ(test::capture("rm -rf " + dir + " && mkdir -p " + dir + "/t/d && cd " + dir +
                          "/t/d && for i in $(seq 1 " + std::to_string(files) + "); do " + make +
                          "; done && mke2fs -q -F -t ext4 -b 4096 -d " + dir + "/t " + dir +
                          "/v.img 16M >/dev/null 2>&1 && echo ok"),
            "ok\n");
}

// The loaded folder of that name, -1 when none.
int32_t folderindex(managed& v, const std::u16string& want) {
  treelock lock(v.m.get());
  for (int32_t i = kDirFsRoot; i < v.m->dircount(); i++) {
    char16_t name[kFRecNameMax] = {};
    v.m->GetDirName(i, name, kFRecNameMax);
    if (name == want) return i;
  }
  return -1;
}

// Folder d recovered into out; reads: the read system calls it took (-1: no count).
hostile::outcome countedrecovery(managed& v, int32_t d, const std::string& out, int64_t& reads) {
  const int64_t before = readcalls();
  const hostile::outcome o =
      hostile::recover(v.dev.get(), *v.m, kRmNormal, out, hostile::budget{}, d);
  reads = before < 0 ? -1 : readcalls() - before;
  return o;
}

// A recovery's walk over a directory reads past the device cache, and still reads each block of
// the directory once for all its entries, not once per entry besides each file's data.
TEST(ExtManagerFind, EntriesOfABlockCostOneRead) {
  for (const char* tool : {"mke2fs"})
    if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string dir = ::testing::TempDir() + "extfindreads";
  constexpr int kFiles = 300;
  ASSERT_NO_FATAL_FAILURE(makefolder(dir, kFiles, "echo $i > f$i.txt"));
  managed v(test::filedevice(dir + "/v.img"));
  ASSERT_NE(v.m, nullptr);
  v.loadall();
  const int32_t d = folderindex(v, u"d");
  ASSERT_GE(d, 0);
  hostile::tempfolder out(::testing::TempDir());
  int64_t reads = 0;
  const hostile::outcome o = countedrecovery(v, d, out.path, reads);
  ASSERT_GE(reads, 0) << "no read count in /proc/self/io";
  EXPECT_TRUE(o.completed);
  EXPECT_EQ(o.outputs, kFiles);
  // One read of each file's data, the directory's blocks and the inode-table blocks of its
  // files (the image file is read directly, one system call per device read).
  EXPECT_LT(reads, kFiles + kFiles / 4) << reads << " reads for " << kFiles << " files";
  test::capture("rm -rf " + dir);
}

// The small files of a recovery lie side by side: their data is read a window at a time, not
// one device read per file, and every file still comes out with its own bytes. A window read
// before a journalled change of a file's bytes is not used for it afterwards.
TEST(ExtManagerFind, SmallFilesShareDeviceReadsAndSeeJournalledChanges) {
  for (const char* tool : {"mke2fs", "debugfs"})
    if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string dir = ::testing::TempDir() + "extwindow";
  constexpr int kFiles = 300;
  ASSERT_NO_FATAL_FAILURE(
      makefolder(dir, kFiles, "head -c $(( (i * 977) % 6000 + 1 )) /dev/urandom > f$i.bin"));
  managed v(test::filedevice(dir + "/v.img"));
  ASSERT_NE(v.m, nullptr);
  v.loadall();
  const int32_t d = folderindex(v, u"d");
  ASSERT_GE(d, 0);
  {
    hostile::tempfolder out(::testing::TempDir());
    int64_t reads = 0;
    const hostile::outcome o = countedrecovery(v, d, out.path, reads);
    ASSERT_GE(reads, 0) << "no read count in /proc/self/io";
    EXPECT_TRUE(o.completed);
    EXPECT_EQ(o.outputs, kFiles);
    EXPECT_EQ(test::capture("diff -r " + dir + "/t/d " + out.path + " && echo same"), "same\n");
    // About 1,000 blocks of data in windows of 16, the directory's blocks and the inode tables.
    EXPECT_LT(reads, kFiles / 4) << reads << " reads for " << kFiles << " files";
  }

  // Two neighbours on the device read as a recovery reads them: the second from the first one's
  // window.
  textfs_volume& vol = *v.m->vol();
  struct placed {
    int64_t at;
    std::string name;
    std::unique_ptr<extfs_objdata> o;
  };
  std::vector<placed> files;
  const std::string listing = test::capture("debugfs -R 'ls -l /d' " + dir + "/v.img 2>/dev/null");
  const std::regex line("^\\s*([0-9]+)\\s+100644.*\\s(f[0-9]+\\.bin)\\s*$");
  std::istringstream lines(listing);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    uint8_t inode[kExtInodeCopy];
    int64_t pos;
    uint32_t got;
    logerror code;
    const uint32_t n = uint32_t(std::stoul(m[1]));
    ASSERT_TRUE(vol.get_inoderec(n, pos, inode, sizeof inode, 0, got, code));
    auto o = extfs_newobject(vol, n, nullptr, inode, pos, code, 0, 0);
    ASSERT_NE(o, nullptr);
    const int64_t at = vol.objdata_record_disk_position(o.get(), 0);
    files.push_back({at, m[2], std::move(o)});
  }
  ASSERT_EQ(files.size(), size_t(kFiles)) << listing;
  std::sort(files.begin(), files.end(), [](const placed& a, const placed& b) { return a.at < b.at; });
  const placed& first = files[kFiles / 2];
  const placed& second = files[kFiles / 2 + 1];
  ASSERT_LT(second.at - first.at, 16384);
  constexpr uint32_t kFlags = kDioBypassCache | kDioNoCachePut | kDioStopAtError;
  auto read = [&](extfs_objdata& o) {
    std::vector<uint8_t> b(size_t(o.size));
    uint32_t done = 0;
    EXPECT_EQ(vol.read_disk_data(&o, uint32_t(b.size()), 0, b.data(), kFlags, done, 0), kLeOk);
    EXPECT_EQ(done, b.size());
    return b;
  };
  const std::vector<uint8_t> original = test::readfile(dir + "/t/d/" + second.name);
  ASSERT_EQ(read(*first.o), test::readfile(dir + "/t/d/" + first.name));
  // (Reading the count itself costs reads: taken twice for its own share.)
  const int64_t own = -readcalls() + readcalls();
  const int64_t before = readcalls();
  EXPECT_EQ(read(*second.o), original);
  EXPECT_EQ(readcalls() - before, own) << "the neighbour was read from the device again";
  // The first bytes of the second file changed through the journal and applied: the device
  // holds them now.
  std::vector<uint8_t> expect = original;
  auto change = [&](uint8_t value) {
    const std::vector<uint8_t> changed(16, value);
    ASSERT_EQ(dev_modblock(v.dev.get(), uint32_t(second.at % 512), changed.data(),
                           second.at / 512, changed.size(), dev_newmodowner(v.dev.get()), 1),
              0);
    std::copy(changed.begin(), changed.end(), expect.begin());
  };
  change(0x5A);
  bool notfinished = false;
  ASSERT_TRUE(dev_applymodified(v.dev.get(), nullptr, false, notfinished));
  EXPECT_EQ(read(*second.o), expect) << "the bytes read before the write";
  // With the cache forced on every read, a recovery reads the journal's view: a change not yet
  // applied shows as well.
  v.dev->cacheforced = 1;
  ASSERT_EQ(read(*first.o), test::readfile(dir + "/t/d/" + first.name));
  change(0xA5);
  EXPECT_EQ(read(*second.o), expect) << "the bytes read before the change";
  v.dev->cacheforced = 0;
  test::capture("rm -rf " + dir);
}

// Records of one image in detail: owner and group with their high halves, sizes, modes,
// nanosecond times against debugfs stat, and the editor's titles and objects.
TEST(ExtManagerRecords, RecordsTitlesAndObjects) {
  EXT_IMAGES_OR_SKIP(dir, "debugfs");
  const std::string path = dir + "/ext4.img";
  managed v(path);
  ASSERT_NE(v.m, nullptr);
  v.loadall();
  std::set<std::string> live, removed;
  std::map<std::string, extfs_frec> recs;
  v.list(live, removed, &recs);
  ASSERT_TRUE(recs.count("big.bin"));
  const extfs_frec& big = recs["big.bin"];
  EXPECT_EQ(big.size, 5000000);
  EXPECT_EQ(big.attributes >> 16 & kExtTypeMask, kExtTypeFile);
  // 2023-11-14 22:13:20 UTC, the fixture's time, in 100 ns units since 1601.
  EXPECT_EQ(big.modified, (int64_t(1700000000) + 11644473600) * 10000000);
  EXPECT_EQ(recs["fastlink"].attributes >> 16 & kExtTypeMask, kExtTypeLink);
  // The editor: the superblock at byte 1024, block titles with the inode inside a table.
  v.m->BootObject();
  EXPECT_EQ(v.dd.viewkind, kViewExtSuper);
  EXPECT_EQ(int64_t(v.dd.currec) * v.dd.object->recsize + v.dd.recofs, 1024);
  const int64_t at = test::imapoffset(path, big.inum, v.m->vol()->params.blocksize);
  ASSERT_GT(at, 0);
  char16_t title[128];
  const uint32_t bs = v.m->vol()->params.blocksize;
  int n = v.m->devSectorTitle(title, 127, at / bs, at);
  std::string t = utf8(title, n);
  EXPECT_NE(t.find("ino:" + std::to_string(big.inum)), std::string::npos) << t;
  EXPECT_EQ(t.find("rec:"), std::string::npos) << t;
  n = v.m->devSectorTitle(title, 127, big.inum - 1, at);
  t = utf8(title, n);
  EXPECT_EQ(t.find("rec:"), std::string::npos) << t;
  n = v.m->devSectorTitle(title, 127, 7, 0);  // block 0: no inode table
  t = utf8(title, n);
  EXPECT_EQ(t.find("ino:"), std::string::npos) << t;
  EXPECT_NE(t.find("rec:7"), std::string::npos) << t;
  // The inode of an item in the inode view, and a zero-size file opened shows its inode.
  EXPECT_TRUE(v.m->InodeObject(big.inum));
  EXPECT_EQ(v.dd.viewkind, kViewExtInode);
  int64_t isize;
  std::memcpy(&isize, v.dd.viewvars, 8);
  EXPECT_EQ(isize, v.m->vol()->params.inodesize);
  FId emptyid{-1, 0};
  for (int32_t i = 0;; i++) {
    extfs_frec r;
    int32_t e;
    if (!v.m->PrepareFileDrawRec(FId{kDirFsRoot, i}, &r, nullptr, 0, e)) break;
    if (std::u16string(r.name) == u"empty.txt") emptyid = FId{kDirFsRoot, i};
  }
  ASSERT_EQ(emptyid.dir, kDirFsRoot);
  EXPECT_TRUE(v.m->OpenObjectOnFile(nullptr, emptyid, false));
  EXPECT_EQ(v.dd.viewkind, kViewExtInode);
  // The backup descriptor table of group 1 (5142), and the root directory (5140).
  v.m->NewObject(kCmdExtGdtCopy);
  EXPECT_EQ(v.dd.currec * v.dd.object->recsize / bs,
            v.m->vol()->params.gdtblock + v.m->vol()->params.blockspergroup);
  v.m->NewObject(kCmdExtRootDir);
  EXPECT_EQ(v.dd.viewkind, kViewExtDirBlock);
}

// The panel's context menu of an item gets "Open (Hex Editor)" with "Cmd+Enter" (not for the
// root's fixed item unless forced), and the item's entry opens its inode.
TEST(ExtManagerRecords, ContextMenuOpensTheInode) {
  EXT_IMAGES_OR_SKIP(dir, "fls");
  managed v(dir + "/ext4.img");
  ASSERT_NE(v.m, nullptr);
  v.loadall();
  tfilepanelmodel panel(v.m.get(), kPanelList);
  panel.focuskind = 1;
  panel.focusedfid = FId{kDirFsRoot, 0};
  const std::vector<panelmenuitem> menu = panel.contextmenu(true);
  auto it = std::find_if(menu.begin(), menu.end(),
                         [](const panelmenuitem& i) { return i.command == kCmdPanelOpenHex; });
  ASSERT_NE(it, menu.end());
  EXPECT_EQ(it->shortcut, u"Cmd+\u21B5");
  std::vector<panelmenuitem> none;
  panel.focusedfid = FId{kDirRoot, kFIdDir};
  EXPECT_FALSE(v.m->OnContextPopupMenuItem(&panel, none, false));
  EXPECT_TRUE(v.m->OnContextPopupMenuItem(&panel, none, true));
  extfs_frec rec;
  int32_t error = 0;
  ASSERT_TRUE(v.m->PrepareFileDrawRec(FId{kDirFsRoot, 0}, &rec, nullptr, 0, error));
  ASSERT_TRUE(v.m->OpenObjectOnFile(nullptr, FId{kDirFsRoot, 0}, true));
  EXPECT_EQ(v.dd.viewkind, kViewExtInode);
  EXPECT_EQ(v.m->inodeatposition(int64_t(v.dd.currec) * v.dd.object->recsize + v.dd.recofs),
            int64_t(rec.inum));
}

// "Goto Inode Entry" asks from 1 to the inode count, offering the value entered last; 0
// entered opens inode 1; dismissed, nothing opens.
class gotoui : public extfs_openui {
 public:
  bool gotoinode(TUIObjectCtrl*, uint32_t maxinode, uint32_t& value) override {
    offered.push_back(value);
    max = maxinode;
    if (dismiss) return false;
    value = next;
    return true;
  }
  std::vector<uint32_t> offered;
  uint32_t max = 0, next = 0;
  bool dismiss = false;
};

TEST(ExtManagerRecords, GotoInodeOffersTheLastValue) {
  EXT_IMAGES_OR_SKIP(dir, "debugfs");
  const std::string path = dir + "/ext4.img";
  managed v(path);
  ASSERT_NE(v.m, nullptr);
  gotoui ui;
  extfs_openui* old = extfsopenui_install(&ui);
  extfs_lastgotoinode = 0;
  const int64_t bs = v.m->vol()->params.blocksize;
  ui.next = 12;
  v.m->NewObject(kCmdExtGotoInode);
  EXPECT_EQ(v.dd.viewkind, kViewExtInode);
  EXPECT_EQ(int64_t(v.dd.currec) * v.dd.object->recsize + v.dd.recofs,
            test::imapoffset(path, 12, bs));
  ui.next = 0;
  v.m->NewObject(kCmdExtGotoInode);
  EXPECT_EQ(int64_t(v.dd.currec) * v.dd.object->recsize + v.dd.recofs,
            test::imapoffset(path, 1, bs));
  ui.dismiss = true;
  v.m->BootObject();
  v.m->NewObject(kCmdExtGotoInode);
  EXPECT_EQ(v.dd.viewkind, kViewExtSuper);
  extfsopenui_install(old);
  EXPECT_EQ(ui.offered, (std::vector<uint32_t>{0, 12, 0}));
  EXPECT_EQ(ui.max, v.m->vol()->params.inodecount);
}

}  // namespace
}  // namespace vorn
