// The NTFS search's scan-log section and fragment list file in small: older sections and keys,
// the view keys, record lists of older versions, lists without entries, long plain lists, and
// hostile fragments.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "foundation/windos32_textfile.h"
#include "ntfssearch/ntfslog.h"
#include "scan/devscan_logwriter.h"

namespace vorn {
namespace {

// Small scan logs are written out as text and pushed through the loader, and the resulting state
// is compared with values worked out by hand or with the text stored again. The helpers load() and
// store() do the conversion in memory, so no file on disk is involved. Each test owns a
// zero-filled 1 MiB device with 512-byte sectors, which turns sector numbers into byte offsets.
// The device is declared first and so destroyed last, because the states keep a plain pointer to
// it.
struct memdev {
  device* dev = nullptr;
  memdev() {
    devinitparams p = devfaulty_params(std::vector<uint8_t>(1 << 20, 0), 512, {}, nullptr);
    dev = open_device(&p, nullptr);
    close_device_initparams(p);
  }
  ~memdev() {
    if (dev) (void)_close_device(dev);
  }
};

// The reader works on the caller's text, which therefore has to live until loaddone(); a temporary
// string passed by a test does, as it lasts until the call returns. A failed load is only recorded
// here, so the result can be null and callers assert it before use.
std::unique_ptr<ntfs_scan_info> load(const std::string& text, device* dev, bool module) {
  TTextFileEx reader;
  reader.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
  // One byte more than the 16384 handed to the reader.
  std::vector<char> line(16385, 0);
  std::unique_ptr<ntfs_scan_info> s;
  EXPECT_TRUE(_load_ntfs_scaninfo(reader, line.data(), dev, module, nullptr, nullptr, nullptr, s));
  reader.loaddone();
  return s;
}

std::string store(ntfs_scan_info& s) {
  logwriter_memory w;
  EXPECT_TRUE(store_ntfs_scaninfo(s, w));
  return w.text;
}

// Has position, first record and length but no record size, which decides its fate at the end of a
// load.
const char* kFrag = "MFT_0=\"ofs:0x10000; file:0; len:16\"\n";

TEST(NtfsLog, OlderSectionsAndKeys) {
  memdev d;
  ASSERT_TRUE(d.dev);
  // The oldest section counts in sectors.
  auto s = load(std::string("[devscan]\nx=1\n[ntfsscan]\nscan_range=\"100-199\"\n"
                            "MFT_0=\"sec:128; start:0; len:16\"\nMFT_0_volstarts=\"1;64:3,\"\n"
                            "volume0=\"FILE:0x2; CLUS:0x8; INDX:0x8; coffs:0x0; start:0x40; "
                            "size:0x800\"\n"),
                d.dev, false);
  ASSERT_TRUE(s);
  // The major version sits in the upper 16 bits, the minor in the lower: 1.0 is 0x10000.
  EXPECT_EQ(s->version, 1u << 16);
  EXPECT_EQ(s->firstbyte, 51200);
  // The last sector is inclusive while the end byte is exclusive: (199 + 1) * 512 = 102400.
  EXPECT_EQ(s->endbyte, 102400);
  ASSERT_EQ(s->mftruns.count(), 0) << "a fragment without record size is dropped";
  ASSERT_GE(s->volumes.count(), 1);
  EXPECT_EQ(s->volumes.vols[0].start, 64 * 512);
  // Volume values are sectors here as well: 8 * 512 = 4096.
  EXPECT_EQ(s->volumes.vols[0].CLUS, 4096u);
  // Bytes: 0x0-0x1000 is sectors 0 to 7.
  s = load("[ntfsscan3.1]\nscan_range=\"0x0-0x1000\"\n", d.dev, false);
  EXPECT_EQ(s->firstsec, 0);
  EXPECT_EQ(s->lastsec, 7);
  // The version then comes from the section name, 3.1.
  EXPECT_EQ(s->version, 3 * 65536u + 1) << "no scan_vorg";
}

TEST(NtfsLog, ViewKeysAndFragmentsOutsideTheList) {
  memdev d;
  auto s = load(std::string("[ntfsscan3.1]\nscan_vorg=3.4\nmftsortcol=5\nmftcheckmask=0x12C\n"
                            "MFTRuns=\"3;10000:0:10:400:1000:1000:0:ff:0:10:0") +
                    "\"\nMFT_7_s=\"1;0x0:2,\"\n",
                d.dev, false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mftruns.view.sortcol, 0) << "column 5 is not a sort column";
  // Bit 0x100 of the stored 0x12C is cut off, the lower bits stay.
  EXPECT_EQ(s->mftruns.view.checkmask, 0x2Cu);
  EXPECT_TRUE(s->mftruns.view.filter);
  // The start values of fragment 7 grew the list to 8; entries 1 to 7 lack a record size and
  // are dropped at the end, fragment 0 stays.
  EXPECT_EQ(s->mftruns.count(), 1);
}

TEST(NtfsLog, RecordListsOfOlderVersions) {
  memdev d;
  struct {
    const char* vorg;
    bool module;
    // The stored entry -17 is read by version: 3.2 turns the sign into the top bit, 3.1 drops it
    // and leaves 17. Loading 3.2 for the module also raises the version to 3.3.
    uint32_t want, version;
  } cases[] = {{"3.2", false, 17u | 0x80000000u, 3 * 65536 + 2},
               {"3.1", false, 17u, 3 * 65536 + 1},
               {"3.2", true, 17u | 0x80000000u, 3 * 65536 + 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vorg);
    auto s = load(std::string("[ntfsscan3.1]\nscan_vorg=") + c.vorg + "\n" + kFrag +
                      "MFT_0_c=4,8\nMFT_0_i=\"2;-17,5,\"\n",
                  d.dev, c.module);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->mftruns.count(), 0) << "no record size: dropped";
    // The fragment now comes from MFTRuns, whose fourth value, hexadecimal 400, is the record
    // size, so it survives and its record list can be checked.
    s = load(std::string("[ntfsscan3.1]\nscan_vorg=") + c.vorg +
                 "\nMFTRuns=\"1;10000:0:10:400:1000:1000:0:ff:0:10:0\"\nMFT_0_i=\"2;-17,5,\"\n",
             d.dev, c.module);
    ASSERT_EQ(s->mftruns.count(), 1);
    ASSERT_EQ(s->mftruns.runs[0].recs.size(), 2u);
    EXPECT_EQ(s->mftruns.runs[0].recs[0], c.want);
    EXPECT_EQ(s->version, c.version);
  }
}

TEST(NtfsLog, EmptyListsAndLongPlainLists) {
  memdev d;
  ntfs_scan_info s;
  s.dev = d.dev;
  alloc_ntfs_scan_info(s);
  std::string text = store(s);
  EXPECT_EQ(text.find("INDX_recs="), std::string::npos);
  EXPECT_NE(text.find("INDX_ofs=\"0;\"\n"), std::string::npos);
  EXPECT_NE(text.find("volstarts=\"0;\"\n"), std::string::npos);
  // Forty values 1 MiB apart are too many for a single line.
  for (int i = 0; i < 40; i++) s.indxofs.push_back(int64_t(i) * 0x100000);
  text = store(s);
  const size_t a = text.find("INDX_ofs=");
  const size_t nl = text.find('\n', a);
  ASSERT_NE(a, std::string::npos);
  EXPECT_EQ(text[nl - 1], '\\') << "a long list goes on in the next line";
  // The length runs from the key's first letter through the backslash, without the newline.
  EXPECT_GE(nl - a, 80u);
  EXPECT_LT(nl - a, 100u);
  auto back = load(text, d.dev, false);
  EXPECT_EQ(back->indxofs, s.indxofs);
  // Storing the loaded state again must give the same text, which also covers values not compared
  // one by one.
  EXPECT_EQ(store(*back), text);
}

TEST(NtfsLog, HostileFragmentsAndCounts) {
  memdev d;
  // The fourth fragment holds 16 records, but its gap starts at 14 and is 5 long, reaching 19. The
  // index 99999999 must not grow the list to that size.
  auto s = load("[ntfsscan3.1]\n"
                "MFTRuns=\"4;10000:0:10:400:1000:1000:0:ff:0:10:0,20000:0:10:300:1000:0:0:0:0:0:0,"
                "30000:0:0:400:1000:0:0:0:0:0:0,40000:0:10:400:1000:0:0:0:0:0:0\"\n"
                "MFT_3_g=!\"1;e:5\"\n"
                "MFT_0_ic=!\"1;10000:5\"\n"
                "MFT_99999999=\"ofs:0; file:0; len:1\"\n"
                "INDX_ofs=\"99999999999;0x1000,\"\n"
                "volumes=\"99999999;400:1000:1000:0:100000\"\n",
                d.dev, false);
  ASSERT_TRUE(s);
  // Record size 0x300 is no power of two, length 0 is empty, a gap past the end: dropped.
  ASSERT_EQ(s->mftruns.count(), 1);
  EXPECT_EQ(s->mftruns.runs[0].ofs, 0x10000);
  EXPECT_TRUE(s->mftruns.runs[0].indxclus.empty()) << "sequence number 65,536 ends the list";
  // The claimed count is ignored in favour of the one value present.
  EXPECT_EQ(s->indxofs.size(), 1u);
  EXPECT_EQ(s->volumes.count(), 1);
  // A header claiming two million fragments with one behind it sizes nothing by the claim.
  s = load("[ntfsscan3.1]\nMFTRuns=\"2000000;10000:0:10:400:1000:1000:0:ff:0:10:0\"\n", d.dev,
           false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mftruns.count(), 1);
  // The element count alone would not reveal memory reserved from the claimed number, so the
  // capacity is checked.
  EXPECT_LT(s->mftruns.runs.capacity(), size_t(200000));
}

TEST(NtfsLog, FragmentListFile) {
  memdev d;
  mftsecruns list;
  allocmftsecruns(list);
  mftsecfrag f;
  f.ofs = 0x10000;
  f.file = 0;
  f.len = 16;
  f.FILE = 1024;
  f.CLUS = 4096;
  f.mftlcn = 3000000000;  // all 64 bits
  f.mirrlcn = 2;
  // Records 3 and 4; badcount is not set here, yet comes back as 2, the sum of the gap lengths.
  f.gaps.push_back({3, 2});
  f.recs.push_back(5);
  list.runs.push_back(f);
  list.view.sortcol = 2;
  volparams v;
  v.FILE = 1024;
  v.CLUS = 4096;
  v.INDX = 4096;
  v.coffs = 0;
  logwriter_memory w;
  ASSERT_TRUE(ntfs_store_mftruns(d.dev, list, &v, 0, 1 << 20, w));
  EXPECT_EQ(w.text.find("_i="), std::string::npos) << "no record lists in the file";
  TTextFileEx reader;
  reader.loadinitEx(false, -1, w.text.data(), w.text.size(), 16384, '[', 0);
  std::vector<char> line(16385, 0);
  mftsecruns back;
  allocmftsecruns(back);
  volparams bv;
  // Starts as true so that the later check proves the loader cleared it.
  bool notlist = true;
  ASSERT_TRUE(ntfs_load_mftruns(reader, line.data(), d.dev, nullptr, back, bv, notlist));
  reader.loaddone();
  EXPECT_FALSE(notlist);
  ASSERT_EQ(back.count(), 1);
  EXPECT_EQ(back.runs[0].mftlcn, 3000000000);
  EXPECT_EQ(back.runs[0].gaps.size(), 1u);
  EXPECT_EQ(back.runs[0].badcount, 2);
  EXPECT_EQ(back.view.sortcol, 2);
  // Matches the range from 0 to 1 MiB given to the store call; v.size was never set.
  EXPECT_EQ(bv.size, 1 << 20);
  EXPECT_EQ(bv.CLUS, 4096u);
  logwriter_memory w2;
  ASSERT_TRUE(ntfs_store_mftruns(d.dev, back, &bv, 0, 1 << 20, w2));
  EXPECT_EQ(w2.text, w.text);
}

}  // namespace
}  // namespace vorn
