// Item names, stream suffixes, directory times, find data from index entries, record locators
// of tree references and the template types, on hand-made records; the manager's boot-copy
// object, cluster bounds and sector titles on a fixture image.
#include "ntfs/ntfsfind.h"

#include <gtest/gtest.h>

#include "editor/viewt.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/tntvolman.h"
#include "ntfssearch/mftsecruns.h"
#include "ntfsvol_support.h"
#include "volumes/dirtime.h"

namespace vorn {
namespace {

// The return value covers the name with its suffix, while namelen receives the length of the name
// alone: "dir:ads" returns 7 characters and sets 3. The parent is passed by value, so a parent the
// call replaces is lost here; a test that needs it calls _ntfs_getfilename_ex itself.
std::u16string nameof(ntfile& f, const ntattr* attr, int32_t parent, bool suffix,
                      int32_t* namelen = nullptr) {
  char16_t buf[300];
  int32_t len;
  const int n = _ntfs_getfilename_ex(f, attr, parent, suffix, buf, 300, len);
  if (namelen) *namelen = len;
  return std::u16string(buf, size_t(n));
}

// A file over a hand-made record, with a volume of 4 KiB clusters and no MFT.
struct handmade {
  // vol stands before f because f is initialised with its address: members are destroyed in
  // reverse order, so the volume outlives the file.
  tntfs_volume vol{nullptr};
  ntfile f;
  handmade(test::recbuilder& r, uint32_t mft) {
    vol.clustersize = 4096;
    vol.mftrecsize = 1024;
    vol.sectorsize = 512;
    logerror err;
    // A constructor cannot use the ASSERT macros, so a failed init is only recorded and the test
    // runs on with f as it is.
    EXPECT_TRUE(_ntfs_init_file_alt(f, &vol, nullptr, mftrecloc{-1, mft}, r.rec, true, kLeOk, {},
                                    false, 0, 0, err));
  }
};

TEST(NtfsItemNames, ChosenNamesAndMadeUpNames) {
  {
    test::recbuilder r(1024, 48, 40);
    r.resident(kAttrFileName, test::fnvalue(5, u"LONGNA~1.TXT", 2), {}, 1);
    handmade h(r, 40);
    EXPECT_EQ(nameof(h.f, nullptr, -1, false), u"LONGNA~1.TXT") << "only a DOS name";
  }
  {
    test::recbuilder r(1024, 48, 40);
    // The DOS name (2) comes first in the record and the long name (1) second, so a pick by order
    // alone would fail.
    r.resident(kAttrFileName, test::fnvalue(5, u"LONGNA~1.TXT", 2), {}, 1);
    r.resident(kAttrFileName, test::fnvalue(5, u"Long name.txt", 1), {}, 2);
    handmade h(r, 40);
    int32_t parent = -1;
    char16_t buf[64];
    int32_t len;
    _ntfs_getfilename_ex(h.f, nullptr, parent, false, buf, 64, len);
    EXPECT_EQ(std::u16string(buf, size_t(len)), u"Long name.txt");
    EXPECT_EQ(parent, 5) << "the chosen name's parent replaces any";
  }
  {
    test::recbuilder r(1024, 48, 12345);
    bytes::putle16(r.rec, kFileSeqNo, 3);
    r.resident(kAttrStandardInformation, std::vector<uint8_t>(72, 0), {}, 0);
    handmade h(r, 12345);
    EXPECT_EQ(nameof(h.f, nullptr, -1, false), u"$file12345-3") << "no $FILE_NAME";
  }
  {
    test::recbuilder r(1024, 48, 300);
    // The record's own number is 300, but the made-up name has to come from the base reference, 77
    // with sequence 4.
    bytes::putle32(r.rec, kFileBaseRef, 77);
    bytes::putle16(r.rec, kFileBaseSeq, 4);
    r.resident(kAttrStandardInformation, std::vector<uint8_t>(72, 0), {}, 0);
    handmade h(r, 300);
    EXPECT_EQ(nameof(h.f, nullptr, -1, false), u"$file77-4") << "an extension record";
  }
  {
    test::recbuilder r(1024, 48, 50);
    r.resident(kAttrFileName, test::fnvalue(5, u"data.bin", 1), {}, 1);
    r.nonresident(kAttrData, 0, 255, {0x21, 0x00, 0x01, 0x10, 0x00}, 256 * 4096);
    handmade h(r, 50);
    // By position, the $FILE_NAME data.bin is passed over and the piece is named after the VCN
    // range of its $DATA. With no attributes, as in the next block, the MFT number is what
    // remains.
    EXPECT_EQ(nameof(h.f, nullptr, kParentByPosition, false), u"[vcn0-255]");
  }
  {
    test::recbuilder r(1024, 48, 51);
    handmade h(r, 51);
    EXPECT_EQ(nameof(h.f, nullptr, kParentByPosition, false), u"[MFT51]");
  }
}

TEST(NtfsItemNames, StreamSuffixes) {
  test::recbuilder r(1024, 48, 60);
  r.resident(kAttrFileName, test::fnvalue(5, u"dir", 1), {}, 1);
  r.resident(kAttrData, {1, 2, 3}, u"ads", 2);
  r.resident(kAttrIndexRoot, std::vector<uint8_t>(48, 0), {}, 3);
  r.resident(0x1234, {1}, u"odd", 4);
  handmade h(r, 60);
  int32_t index;
  const ntattr* ads = _ntfs_find_attr_uni(h.f, kAttrData, u"ads", index);
  const ntattr* root = _ntfs_find_attr_uni(h.f, kAttrIndexRoot, {}, index);
  const ntattr* odd = _ntfs_find_attr_uni(h.f, 0x1234, u"odd", index);
  // A null attribute is a valid argument that asks for the file's own name, so a failed lookup
  // must stop the test here.
  ASSERT_TRUE(ads && root && odd);
  int32_t namelen;
  EXPECT_EQ(nameof(h.f, ads, 5, true, &namelen), u"dir:ads");
  EXPECT_EQ(namelen, 3);
  // An unnamed attribute leaves its name piece empty, hence the two colons. The $DATA type is not
  // spelled out for a named stream, and a type without a known name is shown in hex.
  EXPECT_EQ(nameof(h.f, root, 5, true), u"dir::$INDEX_ROOT");
  EXPECT_EQ(nameof(h.f, odd, 5, true), u"dir:odd:UNKNOWN(0x1234)");
  EXPECT_EQ(nameof(h.f, root, 5, false), u"dir");
  char16_t small[8];
  EXPECT_EQ(ntfs_attr_getname(root, small, 8), 1) << "the type name is left out when it cannot fit";
  EXPECT_EQ(ntfs_attr_getname(root, small, 1), 0);
}

TEST(NtfsItemNames, DirectoryTimesLeaveModificationOutOfTheStart) {
  // FILETIMEs two days apart: created after it was last modified.
  const uint64_t day = 864000000000ull, base = 130000000000000000ull;
  // The order is creation, modification, MFT change, access. The smallest value is the
  // modification and the largest the access, so a plain minimum and maximum would give both bounds
  // wrong.
  const uint64_t times[4] = {base + 4 * day, base, base + 6 * day, base + 8 * day};
  // The start values 1 must be overwritten by the call with true; the later call with false keeps
  // what p already holds.
  dirtimepair p{1, 1};
  ntfiletimes2dir(times, p, true);
  EXPECT_EQ(p.earliest, tm2dir(base + 4 * day)) << "creation, not the earlier modification";
  EXPECT_EQ(p.latest, tm2dir(base + 6 * day)) << "the MFT change, not the later access";
  const uint64_t none[4] = {};
  ntfiletimes2dir(none, p, false);
  EXPECT_EQ(p.earliest, tm2dir(base + 4 * day)) << "zero times change nothing";
}

TEST(NtfsFindData, EntriesAndTheirBounds) {
  std::vector<uint8_t> key = test::fnvalue(5, u"file.txt", 1);
  bytes::putle64(key, 0x30, 12345);
  // The directory bit 0x10000000 comes out as 0x10, so with archive 0x20 the expected attributes
  // are 0x30.
  bytes::putle32(key, 0x38, 0x10000020 | 0x80000);  // archive, directory, an unkept bit
  // 16 bytes of entry header, 82 of key (66 fixed and 8 characters) and 6 of padding make 104, a
  // multiple of 8.
  std::vector<uint8_t> e(0x10 + key.size() + 6, 0);
  bytes::putle32(e, kEntryFileRef, 77);
  // The upper 16 bits of the 8-byte file reference hold the sequence number, the lower 48 the
  // record number.
  bytes::putle16(e, 6, 9);
  bytes::putle16(e, kEntryLength, uint16_t(e.size()));
  bytes::putle16(e, kEntryKeyLength, uint16_t(key.size()));
  std::copy(key.begin(), key.end(), e.begin() + 0x10);
  ntfs_finddata fd;
  ASSERT_TRUE(_ntfs_entry2SysFindData(e, fd, 3));
  EXPECT_EQ(fd.id, 77);
  EXPECT_EQ(fd.seqno, 9u);
  EXPECT_EQ(fd.parent, 5);
  EXPECT_EQ(fd.size, 12345);
  EXPECT_EQ(fd.attributes, 0x30u);
  EXPECT_EQ(std::u16string(fd.name, size_t(fd.namelen)), u"file.txt");
  EXPECT_EQ(fd.recerror, 3);
  // Too short, or claiming more than it holds.
  EXPECT_FALSE(ntfs_entry2FindData(std::span(e).first(0x52), fd));
  bytes::putle16(e, kEntryLength, uint16_t(e.size() + 8));
  EXPECT_FALSE(ntfs_entry2FindData(e, fd));
  // A name length past the entry reads no further than the entry.
  bytes::putle16(e, kEntryLength, uint16_t(e.size()));
  // The entry length is put right first, or the entry would be refused before its name length
  // matters. The bound is (104 - 16 - 66) / 2 = 11 characters: the 8 real ones and the padding.
  e[0x10 + kFnNameLength] = 255;
  ASSERT_TRUE(ntfs_entry2FindData(e, fd));
  EXPECT_LE(fd.namelen, int32_t((e.size() - 0x10 - kFnName) / 2));
}

TEST(NtfsFindData, LocatorsOfTreeReferences) {
  mftsecruns l;
  auto frag = [](int64_t ofs, int32_t file, int32_t len) {
    mftsecfrag f;
    f.ofs = ofs;
    f.file = file;
    f.len = len;
    f.FILE = 1024;
    f.CLUS = 4096;
    f.selected = 1;
    return f;
  };
  // Ten records from MFT number 100, so indexes 0 to 9 are valid and 10 is refused. The next run
  // has file -1: its records get a position but no MFT number.
  l.runs.push_back(frag(4096, 100, 10));
  l.runs.push_back(frag(1 << 20, -1, 4));
  l.rest.push_back({8192, 3, 4096});
  struct row {
    uint32_t source;
    int64_t number;
    int64_t pos;
    uint32_t mft;
  };
  // Source 0 takes the number as an MFT number, sources from 1 count the runs, and sources from
  // 0x1000000 count the rest list from 0. Source 1 with number 3 gives 4096 + 3 * 1024 = 7168 and
  // MFT number 103.
  for (const row& r :
       {row{0, 42, -1, 42}, row{1, 3, 4096 + 3 * 1024, 103}, row{1, 10, -1, UINT32_MAX},
        row{2, 1, (1 << 20) + 1024, UINT32_MAX}, row{0x1000000, 2, 8192 + 2 * 4096, UINT32_MAX},
        row{0x1000001, 0, -1, UINT32_MAX}, row{3, 0, -1, UINT32_MAX}, row{0, -5, -1, UINT32_MAX}}) {
    mftrecloc loc;
    _ntfs_mftrecparams(r.source, r.number, &l, loc);
    EXPECT_EQ(loc.pos, r.pos) << r.source << "/" << r.number;
    EXPECT_EQ(loc.mftno, r.mft) << r.source << "/" << r.number;
  }
  mftrecloc loc;
  _ntfs_mftrecparams(1, 0, nullptr, loc);
  EXPECT_FALSE(ntfs_locvalid(loc)) << "a fragment without a list";
}

TEST(NtfsFindData, TemplateTypes) {
  EXPECT_EQ(ntfs_getnewtemplatetype(18), 18u) << "no index template loaded";
  EXPECT_EQ(ntfs_getnewtemplatetype(3), 3u);
  gettemplate_hook = [](uint32_t type) { return type == 138 ? 0 : -1; };
  EXPECT_EQ(ntfs_getnewtemplatetype(18), 138u);
  EXPECT_EQ(ntfs_getnewtemplatetype(17), 17u);
  // The hook is global, so left in place it would change the template types for later tests in the
  // same process.
  gettemplate_hook = nullptr;
  EXPECT_EQ(ntfs_dirid_tovalid(-1), kParentByPosition);
  EXPECT_EQ(ntfs_dirid_tovalid(-16), -16);
  EXPECT_EQ(ntfs_dirid_tovalid(7), 7);
}

class NtfsManagerSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    dir = test::ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
    dev = test::opendevice(dir + "/ntfs-512.img");
    ASSERT_TRUE(dev);
    m = std::make_unique<tntvolumemanager>(test::openvolume(dev.get()), &dd);
    ASSERT_TRUE(m->vol());
  }
  void TearDown() override {
    // The manager holds a pointer to dd, so it goes before dd is cleared. TearDown also runs after
    // a skipped SetUp, when m is still null, and reset accepts that.
    m.reset();
    _clear_drive_object(dd);
  }
  std::string dir;
  test::NtfsDevice dev;
  drvdata dd;
  std::unique_ptr<tntvolumemanager> m;
};

TEST_F(NtfsManagerSlots, BootCopyClustersAndTitles) {
  tntfs_volume& v = *m->vol();
  // Parameters from the primary boot sector: no copy position, the copy is the last sector.
  ASSERT_EQ(v.params.copypos, 0);
  ASSERT_TRUE(m->NewObjectArg(0, kCmdBootCopy));
  EXPECT_EQ(dd.currec, v.totalsectors - 1);
  EXPECT_EQ(dd.viewkind, uint32_t(kViewNtfsCopy));
  std::vector<uint8_t> sector(512);
  uint32_t done = 0;
  // currec counts sectors and the read takes a byte position, hence the factor 512.
  ASSERT_EQ(read_disk_data(dd, 512, sector.data(), 0, done, 0, dd.currec * 512), kLeOk);
  EXPECT_EQ(bytes::le32(sector, 3), 0x5346544Eu) << "\"NTFS\" of the backup boot sector";

  EXPECT_EQ(m->getmaxcluster(), v.clustercount - 1);
  // v is the manager's own volume, so this change reaches it directly; it comes after the checks
  // that need the real count.
  v.clustercount = 0;
  EXPECT_EQ(m->getmaxcluster(), 0) << "no cluster count gives 0, not -1";

  // Before the volume's start no "vol.sec" piece.
  v.volstart = 1 << 20;
  char16_t title[100];
  const int n = m->devSectorTitle(title, 99, 0, 4096);
  EXPECT_EQ(std::u16string(title, size_t(n)).find(u"vol.sec"), std::u16string::npos);
}

}  // namespace
}  // namespace vorn
