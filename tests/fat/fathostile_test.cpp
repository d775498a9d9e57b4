// Hostile FAT and exFAT volumes: damaged copies of the fixtures (bytes flipped, values written
// and sectors zeroed in the boot sector, the FATs, the root and the first directory clusters),
// and folders pointing at themselves or at their parent, each opened and wholly recovered under
// an output budget and a time limit (tests/support/hostilefat.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "fat/fatobjects.h"
#include "fattest_support.h"
#include "fatwalk_support.h"
#include "hostilefat.h"

namespace vorn {
namespace {

hostile::budget fatbudget(size_t image) {
  hostile::budget b;
  b.perfile = int64_t(image) + 1;  // no output outgrows its volume
  b.total = int64_t(64) << 20;
  b.millis = 60000;
  return b;
}

// Copy k of the image, damaged in its metadata (the bytes before the data area and the first
// 64 KiB of it) by a generator seeded with k; odd copies also get sectors zeroed.
std::vector<uint8_t> damagedcopy(const std::vector<uint8_t>& img, size_t meta, uint32_t ss,
                                 uint32_t k, std::string& what) {
  std::vector<uint8_t> out = img;
  std::mt19937 rnd(k * 2654435761u + 76u);
  const size_t span = std::min(meta, img.size());
  for (size_t i = 0, n = 1 + rnd() % 16; i < n; i++) {
    const size_t at = rnd() % span;
    if (rnd() % 2 && at + 4 <= out.size()) {
      const uint32_t v = rnd() >> (rnd() % 32);
      std::memcpy(out.data() + at, &v, 4);
      what += " value@" + std::to_string(at);
    } else {
      out[at] ^= uint8_t(1u << (rnd() % 8));
      what += " flip@" + std::to_string(at);
    }
  }
  if (k % 2) {
    for (size_t i = 0, n = 1 + rnd() % 3; i < n; i++) {
      const size_t at = (rnd() % span) / ss * ss;
      std::fill_n(out.begin() + ptrdiff_t(at), std::min<size_t>(ss, out.size() - at), 0);
      what += " zero@" + std::to_string(at);
    }
  }
  return out;
}

class FatHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why, exwhy;
    // The images of up to 34 MiB: every type, without copying the large ones again and again.
    for (const auto& img : test::fatfixtures(why, &exwhy))
      if (std::filesystem::file_size(img.path) <= (uint64_t(34) << 20)) images.push_back(img);
    if (images.empty()) GTEST_SKIP() << why;
  }
  std::vector<test::fatimage> images;
};

TEST_F(FatHostile, DamagedCopiesRecoverWithinTheBudget) {
  for (const auto& img : images) {
    const std::string s = test::run("cat " + img.path);
    const std::vector<uint8_t> bytes(s.begin(), s.end());
    ASSERT_FALSE(bytes.empty());
    const fat_initparams p = test::handparams(std::span<const uint8_t>(bytes).first(img.sector));
    const size_t meta = size_t(p.firstdatasector) * p.bps + 65536;
    for (uint32_t k = 0; k < 4; k++) {
      std::string what;
      const std::vector<uint8_t> copy = damagedcopy(bytes, meta, img.sector, k, what);
      SCOPED_TRACE(img.name + " copy " + std::to_string(k) + ":" + what);
      hostile::deviceptr dev = hostile::memorydevice(copy, img.sector);
      ASSERT_TRUE(dev);
      fat_initparams q;
      if (!hostile::fatparams(dev.get(), img.sector, 0, q)) q = p;  // the boot sector is gone
      hostile::tempfolder out(::testing::TempDir());
      ASSERT_FALSE(out.path.empty());
      const hostile::outcome o =
          hostile::recoverfat(dev.get(), q, out.path, fatbudget(copy.size()));
      EXPECT_TRUE(o.withinbudget()) << o.largest << " the largest, " << o.written << " in all";
    }
  }
}

// An exFAT file whose stream extension claims 2^64 - 1 bytes (its data length read as the
// largest signed size): its clusters are counted without an overflow, and its recovery stays
// within the volume.
TEST_F(FatHostile, ExFatDataLengthOfAllOnes) {
  int checked = 0;
  for (const auto& img : images) {
    if (img.type != kExFat) continue;
    const std::string s = test::run("cat " + img.path);
    std::vector<uint8_t> bytes(s.begin(), s.end());
    // The first name entry of the fixture's "tiny.txt": its set's stream extension precedes it.
    const std::u16string name = u"tiny.txt";
    const auto* n16 = reinterpret_cast<const uint8_t*>(name.data());
    const auto at = std::search(bytes.begin(), bytes.end(), n16, n16 + 2 * name.size());
    if (at == bytes.end()) continue;
    const size_t entry = size_t(at - bytes.begin()) / kDirEntrySize * kDirEntrySize;
    ASSERT_GE(entry, kDirEntrySize);
    const size_t stream = entry - kDirEntrySize;
    ASSERT_EQ(bytes[stream] | kXeInUse, kXeStream) << img.name;
    std::fill_n(bytes.begin() + ptrdiff_t(stream + kXeValidLength), 8, uint8_t(0xFF));
    std::fill_n(bytes.begin() + ptrdiff_t(stream + kXeDataLength), 8, uint8_t(0xFF));
    SCOPED_TRACE(img.name);
    hostile::deviceptr dev = hostile::memorydevice(bytes, img.sector);
    ASSERT_TRUE(dev);
    fat_initparams q;
    ASSERT_TRUE(hostile::fatparams(dev.get(), img.sector, 0, q));
    hostile::tempfolder out(::testing::TempDir());
    ASSERT_FALSE(out.path.empty());
    const hostile::outcome o = hostile::recoverfat(dev.get(), q, out.path, fatbudget(bytes.size()));
    EXPECT_TRUE(o.withinbudget()) << o.largest << " the largest, " << o.written << " in all";
    checked++;
  }
  if (checked == 0) GTEST_SKIP() << "no exFAT fixture holds tiny.txt";
}

// An exFAT set whose stream extension says another size than its set checksum was made with: the
// file is shown and read as damaged, never with the changed size as good data; the sets as the
// formatter and the driver wrote them all pass their checksums.
TEST_F(FatHostile, ExFatSetFailingItsChecksumIsDamaged) {
  int checked = 0;
  for (const auto& img : images) {
    if (img.type != kExFat) continue;
    const std::string s = test::run("cat " + img.path);
    std::vector<uint8_t> bytes(s.begin(), s.end());
    const std::u16string name = u"tiny.txt";
    const auto* n16 = reinterpret_cast<const uint8_t*>(name.data());
    const auto at = std::search(bytes.begin(), bytes.end(), n16, n16 + 2 * name.size());
    if (at == bytes.end()) continue;
    const size_t stream = size_t(at - bytes.begin()) / kDirEntrySize * kDirEntrySize - kDirEntrySize;
    ASSERT_EQ(bytes[stream] | kXeInUse, kXeStream) << img.name;
    SCOPED_TRACE(img.name);
    for (const bool changed : {false, true}) {
      SCOPED_TRACE(changed ? "size changed" : "as made");
      std::vector<uint8_t> copy = bytes;
      if (changed) {
        const std::span<uint8_t> e(copy.data() + stream, kDirEntrySize);
        bytes::putle64(e, kXeValidLength, bytes::le64(e, kXeValidLength) + 1000);
        bytes::putle64(e, kXeDataLength, bytes::le64(e, kXeDataLength) + 1000);
      }
      hostile::deviceptr dev = hostile::memorydevice(copy, img.sector);
      ASSERT_TRUE(dev);
      fat_initparams q;
      ASSERT_TRUE(hostile::fatparams(dev.get(), img.sector, 0, q));
      drvdata dd;
      tfatpnlvolumemanager m(_tfat_volume::Open(dev.get(), q), &dd);
      m.InsRoots(false);
      const std::map<std::string, test::item> items = test::walkall(m);
      _clear_drive_object(dd);
      int live = 0, marked = 0;
      for (const auto& [path, it] : items) {
        if (it.dir || it.deleted) continue;
        live++;
        const bool tiny = path.size() >= 8 && path.compare(path.size() - 8, 8, "tiny.txt") == 0;
        if (it.damaged) marked++;
        if (tiny) {
          EXPECT_EQ(it.damaged, changed) << path;
        }
      }
      EXPECT_GT(live, 1);
      EXPECT_EQ(marked, changed ? 1 : 0) << "live files marked damaged";
    }
    checked++;
  }
  if (checked == 0) GTEST_SKIP() << "no exFAT fixture holds tiny.txt";
}

// A folder whose entry names itself, one that names its parent, and one that names the root:
// each is an entry of the list, never a loop, and the recovery ends.
TEST_F(FatHostile, FoldersPointingUpTheTree) {
  for (const auto& img : images) {
    if (img.type == kExFat) continue;
    const std::string s = test::run("cat " + img.path);
    std::vector<uint8_t> bytes(s.begin(), s.end());
    const fat_initparams p = test::handparams(std::span<const uint8_t>(bytes).first(img.sector));
    // The first live subdirectory entry of the root, and its own first cluster.
    int64_t entry = -1;
    for (const auto& e : test::fls(img.path))
      if (e.dir && !e.deleted && e.path.find('/') == std::string::npos) {
        entry = test::entryposition(p, e.inode);
        break;
      }
    if (entry < 0) continue;
    const uint32_t self =
        fat_getentrycluster(std::span<const uint8_t>(bytes).subspan(size_t(entry), 32));
    const int64_t data = int64_t(p.firstdatasector) * p.bps;
    const int64_t dirat = data + int64_t(self - 2) * p.spc * p.bps;
    for (int how = 0; how < 2; how++) {
      std::vector<uint8_t> copy = bytes;
      // how 0: a second entry of the folder pointing at the folder itself; 1: at the root.
      std::span<uint8_t> e(copy.data() + dirat + 64, 32);
      std::memcpy(e.data(), "LOOP       ", 11);
      e[11] = kAttrDirectory;
      const uint32_t target = how == 0 ? self : (p.fattype == kFat32 ? p.rootcluster : 0);
      bytes::putle16(e, 20, uint16_t(target >> 16));
      bytes::putle16(e, 26, uint16_t(target));
      SCOPED_TRACE(img.name + (how == 0 ? " self" : " root"));
      hostile::deviceptr dev = hostile::memorydevice(copy, img.sector);
      hostile::tempfolder out(::testing::TempDir());
      const hostile::outcome o =
          hostile::recoverfat(dev.get(), p, out.path, fatbudget(copy.size()));
      EXPECT_TRUE(o.withinbudget());
      EXPECT_TRUE(o.completed);
    }
  }
}

// A fragmented live file whose link between its fragments is free in the first FAT: the second
// FAT still holds it and gives the file whole; when both lost it, or both end the chain there,
// the clusters guessed after the chain are read as damaged, never as good data, and the panel
// marks the file.
TEST(FatChainDamage, FreeLinkInTheFirstFatIsTakenFromTheSecond) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel"})
    if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
  hostile::tempfolder work(::testing::TempDir());
  ASSERT_FALSE(work.path.empty());
  const std::string img = work.path + "/v.img";
  test::run("cd " + work.path + " && mkfs.fat -F 16 -s 1 -S 512 -C v.img 8192 >/dev/null && "
            "head -c 2048 /dev/urandom > a.bin && head -c 2048 /dev/urandom > b.bin && "
            "head -c 8000 /dev/urandom > c.bin && mcopy -i v.img a.bin b.bin ::/ && "
            "mdel -i v.img ::/a.bin && mcopy -i v.img c.bin ::/");
  const std::string text = test::run("cat " + img), src = test::run("cat " + work.path + "/c.bin");
  ASSERT_EQ(src.size(), 8000u);
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  ASSERT_GT(bytes.size(), 1u << 20);
  const fat_initparams p = test::handparams(std::span<const uint8_t>(bytes).first(512));
  ASSERT_EQ(p.fattype, kFat16);
  const size_t fat1 = size_t(p.reserved) * p.bps, fat2 = fat1 + size_t(p.spf) * p.bps;
  const size_t root = fat1 + 2 * size_t(p.spf) * p.bps;
  size_t entry = 0;
  for (size_t at = root; at < root + size_t(p.rootentries) * 32; at += 32)
    if (std::memcmp(bytes.data() + at, "C       BIN", 11) == 0) entry = at;
  ASSERT_NE(entry, 0u);
  // The cluster whose link jumps over b.bin's clusters, and the clusters chained up to it.
  const uint32_t first = bytes::le16(std::span<const uint8_t>(bytes), entry + 26);
  uint32_t c = first, jump = 0, chained = 0;
  for (uint32_t k = 0; k < 32 && c >= 2 && c < 0xFFF8; k++) {
    const uint32_t next = bytes::le16(std::span<const uint8_t>(bytes), fat1 + 2 * c);
    if (next < 0xFFF8 && next != c + 1) {
      jump = c;
      chained = k + 1;
    }
    c = next;
  }
  ASSERT_NE(jump, 0u) << "c.bin is not fragmented";
  const struct {
    const char* what;
    uint16_t first;
    int32_t second;  // the link's value in each FAT; -1: the second keeps it
    bool whole;
  } cases[] = {
      {"the first FAT lost the link", 0, -1, true},
      {"both FATs lost the link", 0, 0, false},
      {"both FATs end the chain there", 0xFFFF, 0xFFFF, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> copy = bytes;
    bytes::putle16(std::span<uint8_t>(copy), fat1 + 2 * jump, k.first);
    if (k.second >= 0) bytes::putle16(std::span<uint8_t>(copy), fat2 + 2 * jump, uint16_t(k.second));
    hostile::deviceptr dev = hostile::memorydevice(copy, 512);
    ASSERT_TRUE(dev);
    hostile::tempfolder out(::testing::TempDir());
    const hostile::outcome o = hostile::recoverfat(dev.get(), p, out.path, fatbudget(copy.size()));
    EXPECT_TRUE(o.completed);
    std::string got;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out.path))
      if (e.is_regular_file() && (e.path().filename() == "c.bin" || e.path().filename() == "C.BIN"))
        got = test::run("cat '" + e.path().string() + "'");
    const int32_t bad = o.counters.badrecovered + o.counters.badoutputs + o.counters.badskipped;
    // The panel: the file's record carries the damage mark exactly when its reads report it.
    drvdata dd;
    tfatpnlvolumemanager m(_tfat_volume::Open(dev.get(), p), &dd);
    m.InsRoots(false);
    std::map<std::string, test::item> items = test::walkall(m);
    _clear_drive_object(dd);
    const auto it = items.find("c.bin");
    ASSERT_NE(it, items.end());
    ASSERT_TRUE(items.count("b.bin"));
    EXPECT_FALSE(items["b.bin"].damaged);
    if (k.whole) {
      EXPECT_TRUE(got == src) << "c.bin differs from its source";
      EXPECT_EQ(bad, 0);
      EXPECT_FALSE(it->second.damaged);
    } else {
      EXPECT_GE(bad, 1) << "guessed clusters counted good";
      EXPECT_TRUE(it->second.damaged) << "the panel shows guessed clusters as good";
      // A read that stops at errors, as the recovery's: the chained clusters come as good, then
      // the error names where the guessed ones begin: after the chain's last cluster, which is
      // the one before the link's when its entry was made free (a free entry is a free cluster).
      const uint32_t good = k.first == 0 ? chained - 1 : chained;
      auto v = _tfat_volume::Open(dev.get(), p);
      fat_fileobj src;
      std::copy_n(copy.data() + entry, 32, src.entry.b);
      src.entry.setsizes(8000, 8000);
      drvdata od;
      ASSERT_TRUE(_fat_file(*v, first, src, 0, 0, od, nullptr));
      std::vector<uint8_t> buf(8000);
      uint32_t done = 0;
      EXPECT_EQ(v->read_disk_data(od.object, 8000, 0, buf.data(), kRwStopAtError, done, 0), kLeOk);
      EXPECT_EQ(done, good * 512u);
      uint32_t rest = 0;
      EXPECT_NE(v->read_disk_data(od.object, 8000 - done, done, buf.data(), kRwStopAtError, rest, 0),
                kLeOk);
      EXPECT_EQ(v->objdata_record_disk_position(od.object, done),
                v->volstart + v->fat_clusteroffset(jump + 1 - (chained - good)));
      _clear_drive_object(od);
    }
  }
}

}  // namespace
}  // namespace vorn
