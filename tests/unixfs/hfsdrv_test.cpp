// The HFS+ driver: header recognition and copy positions, the parameter record and its
// comparisons, the catalog test on every image against fsstat (and on damaged copies), the
// open-volume checks with a stand-in dialog, the dialog's values, and the partition list of an
// xorriso image (Apple partition map).
#include <gtest/gtest.h>

#include <regex>

#include "hfs_support.h"
#include "partitions/diskinfo.h"
#include "partitions/partreload.h"
#include "unixfs/hfsdrv_open.h"
#include "hfsheader.h"

namespace vorn {
namespace {

using namespace test;

// A volume header of 512 bytes: signature, version, block size, total blocks, catalog fork.
std::vector<uint8_t> header(const char* sig = "H+", uint16_t version = 4, uint32_t bs = 4096,
                            uint32_t total = 1000) {
  std::vector<uint8_t> h = hfsheader(bs, total, sig, version);
  bytes::putbe32(h, 64, 77);
  bytes::putbe32(h, 272 + 12, 4);   // catalog: 4 blocks
  bytes::putbe32(h, 272 + 16, 10);  // at block 10
  bytes::putbe32(h, 272 + 20, 4);
  return h;
}

TEST(HfsDriver, Recognition) {
  struct Case {
    const char* sig;
    uint16_t version;
    uint32_t bs;
    const char16_t* title;  // nil: not recognised
  };
  const Case cases[] = {
      {"H+", 4, 4096, u"HFS+"}, {"HX", 5, 512, u"HFSX"},  {"H+", 5, 4096, nullptr},
      {"HX", 4, 4096, nullptr}, {"H+", 4, 256, nullptr},  {"H+", 4, 3000, nullptr},
      {"HF", 4, 4096, nullptr},
  };
  for (const Case& c : cases) {
    fsbootrecog r;
    const bool ok = hfs_recognize(header(c.sig, c.version, c.bs), true, 1024 + 65536, r);
    ASSERT_EQ(ok, c.title != nullptr) << c.sig << c.version << " " << c.bs;
    if (!ok) continue;
    EXPECT_EQ(std::u16string(r.title), c.title);
    EXPECT_EQ(r.fsystem, 6u);
    EXPECT_EQ(r.bps, 0u);
  }
  // The start copy at P and the backup at the volume's end - 1,024, each giving the other.
  const int64_t size = 1000 * 4096, P = 65536 + 1024;
  fsbootrecog s, b;
  ASSERT_TRUE(hfs_recognize(header(), true, P, s));
  EXPECT_EQ(s.volstart, 65536);
  EXPECT_EQ(s.volsize, size);
  EXPECT_EQ(s.copypos, 65536 + size - 1024);
  EXPECT_EQ(s.startgrade, kTestGood);
  EXPECT_EQ(s.copygrade, kTestNone);
  ASSERT_TRUE(hfs_recognize(header(), false, s.copypos, b));
  EXPECT_EQ(b.volstart, 65536);
  EXPECT_EQ(b.copypos, s.copypos);
  EXPECT_EQ(b.startgrade, kTestNone);
  EXPECT_EQ(b.copygrade, kTestGood);
  // Slot 4 given a block size recognition refuses takes 4,096.
  hfs_initparams p;
  hfs_setinitparams(header("H+", 4, 256), kLeOk, 0, 0, kTestNone, kTestNone, p);
  EXPECT_EQ(p.blocksize, 4096u);
  EXPECT_EQ(p.nextcatalogid, 77u);
  EXPECT_EQ(bytes::be32(std::span<const uint8_t>(p.catalogfork), 16), 10u);
}

TEST(HfsDriver, HeaderViews) {
  // A 4 MiB device: the volume's header at 1,024, a backup at the end, a broken one at 8 KiB.
  std::vector<uint8_t> img(4 << 20, 0);
  auto h = header("H+", 4, 4096, 1024);
  std::copy(h.begin(), h.end(), img.begin() + 1024);
  std::copy(h.begin(), h.end(), img.end() - 1024);
  ExtDevice dev = memorydevice(img);
  thfsdrv drv;
  hfs_initparams p;
  EXPECT_FALSE(drv.setinitparamsex(dev.get(), 11, 1024, &p));
  EXPECT_FALSE(drv.setinitparamsex(dev.get(), kViewTypeHfsHeader, -1, &p));
  EXPECT_TRUE(drv.setinitparamsex(dev.get(), kViewTypeHfsBackup, 0, nullptr));
  ASSERT_TRUE(drv.setinitparamsex(dev.get(), kViewTypeHfsHeader, 1024, &p));
  EXPECT_EQ(p.volstart, 0);
  EXPECT_EQ(p.startgrade, kTestGood);
  EXPECT_EQ(p.backupgrade, kTestNone);
  EXPECT_EQ(p.backuppos, int64_t(img.size()) - 1024);
  // A backup that passes leaves both grades 0; one that fails leaves the backup grade 3.
  ASSERT_TRUE(drv.setinitparamsex(dev.get(), kViewTypeHfsBackup, int64_t(img.size()) - 1024, &p));
  EXPECT_EQ(p.volstart, 0);
  EXPECT_EQ(p.startgrade, kTestNone);
  EXPECT_EQ(p.backupgrade, kTestNone);
  ASSERT_TRUE(drv.setinitparamsex(dev.get(), kViewTypeHfsBackup, 8192, &p));
  EXPECT_EQ(p.backupgrade, kTestInvalid);
}

TEST(HfsDriver, RecordComparisons) {
  hfs_initparams a;
  hfs_setinitparams(header(), kLeOk, 65536, 0, kTestGood, kTestNone, a);
  hfs_initparams b = a;
  EXPECT_TRUE(hfs_initparams_thesame(a, b, true));
  b.catnodesize = 8192;
  EXPECT_TRUE(hfs_initparams_thesame(a, b, true)) << "one node size unknown";
  a.catnodesize = 4096;
  EXPECT_FALSE(hfs_initparams_thesame(a, b, false));
  b.catnodesize = 4096;
  b.totalblocks = 999;
  EXPECT_TRUE(hfs_initparams_thesame(a, b, false));
  EXPECT_FALSE(hfs_initparams_thesame(a, b, true));
  b = a;
  b.catalogfork[20] ^= 1;
  EXPECT_FALSE(hfs_initparams_thesame(a, b, false));

  hfs_initparams u = a;
  hfs_initparams_update(u, true, false, false, 4096 * 500 + 100, kTestNone);
  EXPECT_EQ(u.totalblocks, 500u);
  hfs_initparams_update(u, false, true, false, 0, kTestPlausible);
  EXPECT_EQ(u.startgrade, kTestPlausible);
  hfs_initparams_update(u, false, false, true, 123456, kTestGood);
  EXPECT_EQ(u.backupgrade, kTestGood);
  EXPECT_EQ(u.backuppos, 123456);

  // A record built from the backup header of the same volume is its boot backup.
  fsbootrecog r;
  ASSERT_TRUE(hfs_recognize(header(), false, 65536 + 1000 * 4096 - 1024, r));
  hfs_initparams c;
  hfs_setinitparams(header(), kLeOk, r.volstart, r.copypos, r.startgrade, r.copygrade, c);
  EXPECT_TRUE(hfs_initparams_isbootbackup(a, c));
  hfs_initparams far = c;
  far.backuppos += 300 << 20;  // more than 256 MiB after the start
  EXPECT_FALSE(hfs_initparams_isbootbackup(a, far));
  hfs_initparams other = c;
  bytes::putbe32(std::span<uint8_t>(other.extentsfork), 16, 5);
  EXPECT_FALSE(hfs_initparams_isbootbackup(a, other));
  hfs_initparams bigger = c;
  bytes::putbe32(std::span<uint8_t>(bigger.catalogfork), 12, 9);
  EXPECT_FALSE(hfs_initparams_isbootbackup(a, bigger));

  // Labels: none until the test graded the volume good.
  char16_t buf[256];
  hfs_initparams l = a;
  EXPECT_EQ(hfs_getvollabel(l, buf, 255), -1);
  l.testgrade = kTestGood;
  EXPECT_EQ(hfs_getvollabel(l, buf, 255), 0);
  std::copy_n(u"Vol", 4, l.label);
  EXPECT_EQ(hfs_getvollabel(l, buf, 2), 2);
  EXPECT_EQ(std::u16string(buf), u"Vo");
}

std::string fsstatfield(const std::string& out, const char* field) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(std::string(field) + ": ([^\n]*)"))) return "";
  return m[1];
}

std::u16string u16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = uint8_t(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    c &= n == 1 ? 0x7F : n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07;
    for (int k = 1; k < n && i + k < s.size(); k++) c = (c << 6) | (uint8_t(s[i + k]) & 0x3F);
    i += size_t(n);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

// Every image: the test grades it good with fsstat's block size and label, the catalog node
// size of its header.
TEST(HfsDriverFixtures, TestAgreesWithFsstat) {
  HFS_IMAGES_OR_SKIP(dir, "fsstat");
  for (const hfsimage& img : hfsimagelist(dir)) {
    SCOPED_TRACE(img.path);
    auto data = readfile(img.path);
    ExtDevice dev = memorydevice(data);
    fsbootrecog r;
    ASSERT_TRUE(hfs_recognize(std::span<const uint8_t>(data).subspan(size_t(img.start) + 1024, 512),
                              true, img.start + 1024, r));
    hfs_initparams p;
    hfs_setinitparams(std::span<const uint8_t>(data).subspan(size_t(img.start) + 1024, 512), kLeOk,
                      r.volstart, r.copypos, r.startgrade, r.copygrade, p);
    EXPECT_EQ(p.volstart, img.start);
    bool aborted = false;
    testtype grade;
    ASSERT_TRUE(hfs_initparams_testfs(dev.get(), p, aborted, 0, nullptr, grade));
    // Catalog nodes below 4,096 bytes (xorriso's 1,024 with 512-byte blocks) grade plausible.
    const auto cat = std::span<const uint8_t>(data).subspan(
        size_t(img.start) + size_t(bytes::be32(std::span<const uint8_t>(p.catalogfork), 16)) *
                                p.blocksize);
    const uint32_t nodesize = bytes::be16(cat, 32);
    EXPECT_EQ(grade, nodesize < 4096 ? kTestPlausible : kTestGood);
    EXPECT_EQ(p.testgrade, grade);
    EXPECT_EQ(p.catnodesize, nodesize);
    const std::string fs = capture("fsstat -f hfs -o " + std::to_string(img.start / 512) + " " +
                                   quote(img.path));
    EXPECT_EQ(std::to_string(p.blocksize), fsstatfield(fs, "Allocation Block Size"));
    EXPECT_EQ(int64_t(p.totalblocks) - 1,
              std::stoll(fsstatfield(fs, "Block Range").substr(4)));
    // fsstat shows a zero character of the name as "^"; the label has "_" there.
    std::u16string want = u16(fsstatfield(fs, "Volume Name"));
    std::replace(want.begin(), want.end(), u'^', u'_');
    EXPECT_EQ(std::u16string(p.label), want);
    char16_t label[256];
    thfsdrv drv;
    bool brk = false;
    EXPECT_EQ(drv.getvollabel(dev.get(), &p, label, 255, 0, brk, 0), int32_t(want.size()));
  }
}

// Damaged copies of the generator's volume: what each fault grades.
TEST(HfsDriverFixtures, DamagedCatalogHeaders) {
  HFS_IMAGES_OR_SKIP(dir);
  const auto original = readfile(dir + "/gen-hfsplus.img");
  ASSERT_FALSE(original.empty());
  const hfs_initparams base = hfsparams(original, 0);
  const size_t cat = size_t(bytes::be32(std::span<const uint8_t>(base.catalogfork), 16)) * 4096;
  struct Case {
    const char* what;
    void (*patch)(std::vector<uint8_t>&, hfs_initparams&, size_t cat);
    testtype grade;
    bool ran;
    const char16_t* label;
  };
  const Case cases[] = {
      {"as made", [](std::vector<uint8_t>&, hfs_initparams&, size_t) {}, kTestGood, true,
       u"gen_vol"},
      {"node size 2,048 on version 4",
       [](std::vector<uint8_t>& d, hfs_initparams&, size_t c) { bytes::putbe16(d, c + 32, 2048); },
       kTestPlausible, true, u"gen_vol"},
      {"first leaf past the total nodes",
       [](std::vector<uint8_t>& d, hfs_initparams&, size_t c) {
         bytes::putbe32(d, c + 24, 100000);
       },
       kTestPlausible, true, u""},
      {"first leaf in an overflow extent",
       [](std::vector<uint8_t>& d, hfs_initparams& p, size_t c) {
         // The fork claims 8 more blocks than its inline extents; the first leaf lies there.
         std::span<uint8_t> f(p.catalogfork);
         bytes::putbe32(f, 12, bytes::be32(f, 12) + 8);
         bytes::putbe32(d, c + 24, bytes::be32(f, 12) - 2);
         bytes::putbe32(d, c + 36, bytes::be32(f, 12));
       },
       kTestGood, true, u""},
      {"not a header node", [](std::vector<uint8_t>& d, hfs_initparams&, size_t c) { d[c + 8] = 0; },
       kTestInvalid, false, u""},
      {"last word not 14",
       [](std::vector<uint8_t>& d, hfs_initparams&, size_t c) { bytes::putbe16(d, c + 4094, 15); },
       kTestInvalid, false, u""},
      {"no catalog blocks",
       [](std::vector<uint8_t>&, hfs_initparams& p, size_t) {
         bytes::putbe32(std::span<uint8_t>(p.catalogfork), 12, 0);
       },
       kTestInvalid, false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto data = original;
    hfs_initparams p = base;
    c.patch(data, p, cat);
    ExtDevice dev = memorydevice(data);
    bool aborted = false;
    testtype grade;
    EXPECT_EQ(hfs_initparams_testfs(dev.get(), p, aborted, 0, nullptr, grade), c.ran);
    EXPECT_EQ(grade, c.grade);
    EXPECT_EQ(p.testgrade, c.grade);
    EXPECT_EQ(std::u16string(p.label), c.label);
    char16_t label[256];
    EXPECT_EQ(hfs_getvollabel(p, label, 255),
              testtype_good(c.grade) || c.label[0] ? int32_t(std::u16string(c.label).size()) : -1);
  }
}

// A dialog and question that answer from a script.
struct ScriptUi : hfs_openui {
  std::vector<std::function<bool(hfs_initparams&)>> dialogs;  // each call takes the next
  std::vector<int32_t> answers;
  std::vector<std::u16string> bad;
  int shown = 0, asked = 0;
  bool openparams_dlg(TUIObjectCtrl*, hfs_initparams& p) override {
    if (size_t(shown) >= dialogs.size()) return false;
    return dialogs[size_t(shown++)](p);
  }
  int32_t invalidparams(TUIObjectCtrl*) override {
    return size_t(asked) < answers.size() ? answers[size_t(asked++)] : kHfsAskDismissed;
  }
  void badvalue(TUIObjectCtrl*, const char16_t* label) override { bad.push_back(label); }
};

TEST(HfsOpenParams, ChecksAndQuestion) {
  HFS_IMAGES_OR_SKIP(dir);
  const auto data = readfile(dir + "/gen-hfsx.img");
  ExtDevice dev = memorydevice(data);
  const hfs_initparams good = hfsparams(data, 0);
  hfs_initparams broken = good;
  bytes::putbe32(std::span<uint8_t>(broken.catalogfork), 16, 1);  // the catalog moved
  auto run = [&](ScriptUi& ui, bool dialog, hfs_initparams& p, uint8_t range) {
    hfs_openui* old = hfsopenui_install(&ui);
    int64_t rs = 0, re = 0;
    const bool ok = _hfs_open_volume_params(nullptr, dialog, dev.get(), p, range, rs, re);
    hfsopenui_install(old);
    return ok;
  };
  {
    // Good parameters: accepted, tested, no question.
    ScriptUi ui;
    hfs_initparams p = good;
    EXPECT_TRUE(run(ui, false, p, 1));
    EXPECT_EQ(p.testgrade, kTestGood);
    EXPECT_EQ(std::u16string(p.label), u"genx");
    EXPECT_EQ(ui.asked, 0);
  }
  {
    // Failing parameters with a scan wanted: "Auto detect" leaves the record; "Continue" takes it.
    ScriptUi ui;
    ui.answers = {kHfsAskDetect};
    hfs_initparams p = broken;
    EXPECT_FALSE(run(ui, false, p, 1));
    EXPECT_EQ(std::memcmp(&p, &broken, sizeof p), 0);
    ScriptUi ui2;
    ui2.answers = {kHfsAskContinue};
    EXPECT_TRUE(run(ui2, false, p, 1));
    EXPECT_EQ(p.testgrade, kTestInvalid);
    // Without a scan wanted there is no question.
    ScriptUi ui3;
    hfs_initparams q = broken;
    EXPECT_TRUE(run(ui3, false, q, 0));
    EXPECT_EQ(ui3.asked, 0);
  }
  {
    // The dialog: a block size of 0 is refused and the dialog comes back; Cancel then ends.
    ScriptUi ui;
    ui.dialogs = {[](hfs_initparams& p) {
                    p.blocksize = 0;
                    return true;
                  },
                  [](hfs_initparams& p) {
                    p.blocksize = 1536;
                    return true;
                  }};
    hfs_initparams p = good;
    EXPECT_FALSE(run(ui, true, p, 0));
    EXPECT_EQ(ui.shown, 2);
    EXPECT_EQ(ui.bad, (std::vector<std::u16string>{u"Block Size:", u"Block Size:"}));
    EXPECT_EQ(std::memcmp(&p, &good, sizeof p), 0);
  }
  {
    // Fixed in the dialog: the grades of the changed record are cleared and tested again.
    ScriptUi ui;
    ui.dialogs = {[&](hfs_initparams& p) {
      std::memcpy(p.catalogfork, good.catalogfork, kHfsForkSize);
      return true;
    }};
    hfs_initparams p = broken;
    p.testgrade = kTestInvalid;
    EXPECT_TRUE(run(ui, true, p, 1));
    EXPECT_EQ(p.testgrade, kTestGood);
  }
}

TEST(HfsOpenParams, DialogValues) {
  hfs_initparams p;
  hfs_setinitparams(header(), kLeOk, 65536, 0, kTestGood, kTestNone, p);
  p.extentsfork[8] = 0x12;  // a clump size: not shown, kept
  const hfs_initparams before = p;
  hfs_dlgvalues v = hfs_dlg_values(p);
  EXPECT_EQ(v.catalog.totalblocks, 4u);
  EXPECT_EQ(v.catalog.extents[0], 10u);
  hfs_dlg_apply(v, p);
  EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << "unchanged values give the same bytes";
  v.totalblocks = 0x100000005;
  v.catalog.extents[2] = 10;
  v.catalog.extents[3] = 0;
  hfs_dlg_apply(v, p);
  EXPECT_EQ(p.totalblocks, 5u) << "the lower 32 bits";
  EXPECT_EQ(bytes::be32(std::span<const uint8_t>(p.catalogfork), 24), 10u);
  EXPECT_EQ(bytes::be32(std::span<const uint8_t>(p.catalogfork), 28), 0u);
  EXPECT_EQ(p.extentsfork[8], 0x12);
}

// The xorriso image: the partition list shows the Apple map's HFS+ partition, titled "HFS+",
// with the label, where mmls puts it.
TEST(HfsDriverFixtures, ApplePartitionMap) {
  HFS_IMAGES_OR_SKIP(dir, "mmls");
  const std::string path = dir + "/hfs-2k.img";
  auto saved = fsdrivers;
  thfsdrv drv;
  fsdrivers[kFsHfs - 1] = &drv;
  auto dev = imagefiledevice(path);
  ASSERT_TRUE(dev);
  PreparePartitionsInfo(dev.get(), false);
  disk_info* holder = dev_diskinfo(dev.get());
  ASSERT_NE(holder, nullptr);
  bool aborted = false;
  UpdatePartitionsFoundInfo(holder, 1, false, aborted);
  ASSERT_FALSE(aborted);
  const partitions_info& l = holder->pinfo;
  const part_item* found = nullptr;
  for (const part_item& it : l.items)
    if (it.fsystem == kFsHfs && it.start == 65536) found = &it;
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::u16string(found->label), u"VORNHFS");
  ASSERT_GE(found->foundrec, 0);
  const PartitionFoundInfo& rec = l.found[size_t(found->foundrec)];
  EXPECT_EQ(rec.title, std::u16string(u"HFS+"));
  ASSERT_EQ(rec.params.size(), sizeof(hfs_initparams));
  hfs_initparams p;
  std::memcpy(&p, rec.params.data(), sizeof p);
  EXPECT_EQ(p.volstart, 65536);
  EXPECT_EQ(p.blocksize, 2048u);
  fsdrivers = saved;
}

}  // namespace
}  // namespace vorn
