// Attributes: the cursor over damaged chains, header tests, typed tests, names, system-file
// numbers, the rebuilt $DATA of a freed record and the record summary, on hand-made records.
#include "ntfs/ntfsattr.h"

#include <gtest/gtest.h>

#include "volumes/logerror.h"
#include "ntfs/ntfsrecinfo.h"
#include "ntfstest_support.h"

namespace vorn {
namespace {

using test::fnvalue;
using test::recbuilder;

// Collects the types of the attributes that pass their header test, in chain order. The loop runs
// on c.valid() and not on the attribute, because the cursor can stand on the end mark or on a bad
// header and hand back an empty attribute. The error flag is set but not cleared here, so the
// caller has to start it at false.
std::vector<uint32_t> walktypes(std::vector<uint8_t>& r, bool* error = nullptr) {
  std::vector<uint32_t> types;
  ntfs_attrcursor c(r, r.size());
  for (mftattr a = ntfs_firstmftattr(c); c.valid(); a = ntfs_nextmftattr(c)) {
    // An empty attribute does not end the walk. It marks a place that was stepped over, and a good
    // attribute may follow it.
    if (a) types.push_back(a.type());
    if (c.error && error) *error = true;
  }
  return types;
}

TEST(NtfsAttrCursor, WalksTheChainAndStepsOverABadHeader) {
  recbuilder b;
  b.resident(kAttrStandardInformation, std::vector<uint8_t>(48, 0));
  size_t second = b.resident(kAttrFileName, fnvalue(5, u"x"));
  // The pairs 11 0A 20 read as one length byte and one offset byte: 10 clusters at LCN 0x20. That
  // fits VCNs 0 to 9 and 40,960 bytes of 4 KiB clusters.
  b.nonresident(kAttrData, 0, 9, {0x11, 0x0A, 0x20}, 40960);
  bool error = false;
  EXPECT_EQ(walktypes(b.rec, &error),
            (std::vector<uint32_t>{kAttrStandardInformation, kAttrFileName, kAttrData}));
  EXPECT_FALSE(error);

  // At the end mark the cursor stands on it without an error, then ends.
  {
    ntfs_attrcursor c(b.rec, b.rec.size());
    mftattr a = ntfs_firstmftattr(c);
    a = ntfs_nextmftattr(c);
    a = ntfs_nextmftattr(c);
    // The first call and two steps use up the three attributes, so this third step is the one that
    // arrives at the end mark.
    a = ntfs_nextmftattr(c);
    EXPECT_FALSE(a);
    EXPECT_TRUE(c.valid());
    EXPECT_FALSE(c.error);
    EXPECT_EQ(c.pos, b.pos);
    // A step taken from the end mark makes the cursor invalid and leaves the error flag alone.
    // That is how a caller tells the proper end of a chain from a broken one.
    ntfs_nextmftattr(c);
    EXPECT_FALSE(c.valid());
    EXPECT_FALSE(c.error);
  }

  // A header that fails its test but has a plausible length is stepped over.
  std::vector<uint8_t> r = b.rec;
  // The value now claims 4,000 bytes and runs past its attribute, but the attribute's own length
  // is untouched, so the $DATA header behind it can still be found.
  bytes::putle32(r, second + kAttrValueLength, 4000);
  error = false;
  EXPECT_EQ(walktypes(r, &error), (std::vector<uint32_t>{kAttrStandardInformation, kAttrData}));
  EXPECT_TRUE(error);

  // A length of 6 cannot be stepped over: the walk stops there with the error flag.
  r = b.rec;
  // Six bytes is less than the 24 of the smallest header, so a step of that size would land inside
  // the same header.
  bytes::putle32(r, second + kAttrLength, 6);
  ntfs_attrcursor c(r, r.size());
  ntfs_firstmftattr(c);
  mftattr a = ntfs_nextmftattr(c);
  EXPECT_FALSE(a);
  EXPECT_TRUE(c.error);
  // The position stays on the damaged header, which shows where the chain breaks. The next step
  // then ends the walk.
  EXPECT_EQ(c.pos, second);
  ntfs_nextmftattr(c);
  EXPECT_FALSE(c.valid());

  // The first step refuses a first-attribute offset past the bytes.
  r = b.rec;
  bytes::putle16(r, kFileAttrsOffset, 1022);
  ntfs_attrcursor d(r, r.size());
  EXPECT_FALSE(ntfs_firstmftattr(d));
  EXPECT_TRUE(d.error);
  // The cursor is invalid right after the first call. A loop over c.valid() runs no round in this
  // case, so the error has to be read from the cursor itself.
  EXPECT_FALSE(d.valid());
}

// Each case takes one of two well-formed attributes, overwrites a single field and asks
// test_mftattr again, so a wrong verdict points at one rule.
TEST(NtfsAttrTest, HeaderChecks) {
  recbuilder b;
  size_t res = b.resident(kAttrData, std::vector<uint8_t>(10, 1), u"s");
  size_t non = b.nonresident(kAttrData, 0, 3, {0x11, 0x04, 0x10}, 16384, u"t");
  // Copies exactly as many bytes as the length field at offset 4 tells. The copy ends where the
  // attribute ends, and an offset or size that leaves it also leaves the vector.
  auto attr = [&](size_t at) {
    return std::vector<uint8_t>(b.rec.begin() + at,
                                b.rec.begin() + at + bytes::le32(b.rec, at + 4));
  };
  // A width of 0 leaves the attribute as built. In the case without clusters a last VCN of -1
  // against a first VCN of 0 gives a count of 0. In the compressed case the header grows by its
  // extra size field, so what was laid out behind the 64-byte header no longer lies clear of it.
  struct {
    const char* what;
    size_t at;
    size_t field, width;
    uint64_t value;
    bool ok;
  } cases[] = {
      {"resident as built", res, 0, 0, 0, true},
      {"non-resident as built", non, 0, 0, 0, true},
      {"end mark", res, kAttrType, 4, kAttrEnd, false},
      {"length below 24", res, kAttrLength, 4, 16, false},
      {"name past the end", res, kAttrNameLength, 1, 40, false},
      {"resident name inside the header", res, kAttrNameOffset, 2, 16, false},
      {"value past the end", res, kAttrValueLength, 4, 100, false},
      {"value inside the header", res, kAttrValueOffset, 2, 8, false},
      {"empty value needs no offset", res, kAttrValueLength, 4, 0, true},
      {"non-resident name inside the header", non, kAttrNameOffset, 2, 40, false},
      {"mapping pairs inside the header", non, kAttrRunsOffset, 2, 40, false},
      {"mapping pairs past the end", non, kAttrRunsOffset, 2, 200, false},
      {"no clusters: pairs not looked at", non, kAttrLastVcn, 8, uint64_t(-1), true},
      {"compressed needs the longer header", non, kAttrFlags, 2, kAttrFlagCompressed, false},
  };
  for (auto& c : cases) {
    // A fresh copy for every case, so that changes do not add up.
    std::vector<uint8_t> a = attr(c.at);
    if (c.width) bytes::putle(a, c.field, c.width, c.value);
    EXPECT_EQ(test_mftattr(a, a.size()), c.ok) << c.what;
  }
  std::vector<uint8_t> a = attr(res);
  EXPECT_FALSE(test_mftattr(a, 20)) << "fewer than 24 bytes available";
  // The second argument is the limit and not the size of the vector: the whole attribute is in
  // memory here, yet 8 bytes of it count as not available.
  EXPECT_FALSE(test_mftattr(a, a.size() - 8)) << "longer than what is available";
}

TEST(NtfsAttrTest, TypedTests) {
  recbuilder b;
  // Zero bytes are enough here, since the typed test accepts an index root by its type and name
  // without a sound node inside.
  std::vector<uint8_t> rootvalue(48, 0);
  size_t si = b.resident(kAttrStandardInformation, std::vector<uint8_t>(48, 0));
  size_t fn = b.resident(kAttrFileName, fnvalue(5, u"name"));
  size_t root = b.resident(kAttrIndexRoot, rootvalue, u"$I30");
  size_t rootlower = b.resident(kAttrIndexRoot, rootvalue, u"$i30");
  size_t alloc = b.nonresident(kAttrIndexAllocation, 0, 0, {0x11, 0x01, 0x30}, 4096, u"$I30");
  size_t data = b.nonresident(kAttrData, 0, 0, {0x11, 0x01, 0x40}, 4096);
  size_t ads = b.resident(kAttrData, {1, 2, 3}, u"ads");
  size_t efs = b.nonresident(kAttrLoggedUtilityStream, 0, 0, {0x11, 0x01, 0x50}, 4096, u"$EFS");
  size_t list = b.resident(kAttrAttributeList, std::vector<uint8_t>(32, 0));
  // The view runs from the attribute to the end of the record. The attribute's own length field
  // has to tell where it stops.
  auto at = [&](size_t ofs) { return mftattr(std::span<const uint8_t>(b.rec).subspan(ofs)); };

  EXPECT_TRUE(mftattr_of_type_standard_information(at(si)));
  EXPECT_TRUE(mftattr_of_type_file_name(at(fn)));
  EXPECT_TRUE(mftattr_of_type_index_root(at(root)));
  EXPECT_FALSE(mftattr_of_type_index_root(at(rootlower))) << "names match case-sensitively";
  EXPECT_TRUE(mftattr_of_type_index_allocation(at(alloc)));
  EXPECT_TRUE(mftattr_of_type_data(at(data)));
  EXPECT_FALSE(mftattr_of_type_data(at(ads))) << "a named $DATA is no unnamed one";
  EXPECT_TRUE(mftattr_of_type_alt_data(at(ads)));
  EXPECT_FALSE(mftattr_of_type_alt_data(at(data)));
  EXPECT_TRUE(mftattr_of_type_efslog(at(efs)));
  EXPECT_TRUE(mftattr_of_type_attribute_list(at(list)));
  EXPECT_TRUE(mftattr_of_type(at(ads), kAttrData, u"ads"));
  EXPECT_FALSE(mftattr_of_type(at(ads), kAttrData, u"adsx"));

  // A $FILE_NAME whose name is empty or runs past its value does not count.
  std::vector<uint8_t> r = b.rec;
  // The attribute is a view of r, so the two writes below are seen through f without building it
  // again.
  mftattr f(std::span<const uint8_t>(r).subspan(fn));
  r[fn + f.valueoffset() + kFnNameLength] = 0;
  EXPECT_FALSE(mftattr_of_type_file_name(f));
  // Nine characters take 18 bytes, while the value has room for the 8 bytes of "name".
  r[fn + f.valueoffset() + kFnNameLength] = 9;
  EXPECT_FALSE(mftattr_of_type_file_name(f));

  int64_t clusters;
  // For a resident attribute the size is the length of its value, and the cluster count is set to
  // 0 and not left as it was.
  EXPECT_EQ(mftattr_data_size(at(ads), clusters), 3);
  EXPECT_EQ(clusters, 0);
  EXPECT_EQ(mftattr_data_size(at(data), clusters), 4096);
  EXPECT_EQ(clusters, 1);
  // Both count as the start of their stream: one is resident, the other begins at VCN 0.
  EXPECT_TRUE(mftattr_attr_isstart(at(ads)));
  EXPECT_TRUE(mftattr_attr_isstart(at(data)));
}

// The ordinal comparison goes by 16-bit code units and gives exactly -1, 0 or 1. A prefix sorts
// before the longer name, 0xFFFF sorts above "a" and so must not be taken as negative, and "A"
// (0x41) comes before "a" (0x61).
TEST(NtfsNames, OrdinalAndCaseInsensitiveComparison) {
  struct {
    std::u16string_view a, b;
    int want;
  } cases[] = {
      {u"ab", u"abc", -1}, {u"abc", u"ab", 1}, {u"b", u"a", 1},      {u"a", u"b", -1},
      {u"ab", u"ab", 0},   {u"", u"", 0},      {u"\xFFFF", u"a", 1}, {u"A", u"a", -1},
  };
  for (auto& c : cases)
    EXPECT_EQ(ntfs_uni_strncmp(c.a, c.b), c.want)
        << std::string(c.a.begin(), c.a.end()) << " / " << std::string(c.b.begin(), c.b.end());
  // An empty table still folds case, so names can be compared before a volume's own table is at
  // hand.
  EXPECT_EQ(ntfs_uni_strincmp({}, u"readme.TXT", u"README.txt"), 0);
  // This table maps each of the 65,536 code units to itself. With it no letter is folded, and the
  // two spellings differ.
  std::vector<char16_t> identity(65536);
  for (size_t i = 0; i < identity.size(); i++) identity[i] = char16_t(i);
  EXPECT_NE(ntfs_uni_strincmp(identity, u"readme", u"README"), 0) << "the volume's table decides";
}

TEST(NtfsNames, SystemFileNumbersAndSequenceNumbers) {
  // A number is given for an exact, case-sensitive name whose parent is record 5, the root
  // directory. "." is the root itself and gives 5. A name that is not mapped, such as $UpCase
  // here, gives -1.
  struct {
    uint32_t parent;
    std::u16string name;
    int32_t want;
  } cases[] = {
      {5, u"$MFTMirr", 1}, {5, u"$mftmirr", -1}, {6, u"$MFT", -1},    {5, u"$MFT", 0},
      {5, u".", 5},        {5, u"$BadClus", 8},  {5, u"$UpCase", -1},
  };
  for (auto& c : cases) {
    recbuilder b;
    size_t at = b.resident(kAttrFileName, fnvalue(c.parent, c.name));
    EXPECT_EQ(name_getmftno(mftattr(std::span<const uint8_t>(b.rec).subspan(at))), c.want)
        << std::string(c.name.begin(), c.name.end()) << " in " << c.parent;
  }

  // NTFS raises the sequence number when it frees a record, so for a record not in use the number
  // it had as a file is one lower: 5 gives 4. The count skips 0, so 1 goes back to 0xFFFF, and a
  // stored 0 stays 0.
  struct {
    uint16_t flags, seq, want;
  } seqs[] = {{kFileInUse, 1, 1}, {0, 1, 0xFFFF}, {0, 5, 4}, {0, 0, 0}, {kFileInUse, 0, 0}};
  for (auto& s : seqs) {
    recbuilder b(1024, 48, 0, s.flags);
    bytes::putle16(b.rec, kFileSeqNo, s.seq);
    EXPECT_EQ(GetFileSeqNo(b.rec), s.want) << "flags " << s.flags << ", sequence " << s.seq;
  }
}

// Builds the value of an $INDEX_ROOT: a 16-byte root header, a 16-byte node header and the
// entries. The closing entry without a key is there in both forms; withentry puts one $FILE_NAME
// key for "f" with the given parent before it.
std::vector<uint8_t> rootvalue(uint32_t parent, bool withentry, uint32_t blocksize = 4096) {
  std::vector<uint8_t> entries;
  if (withentry) {
    std::vector<uint8_t> key = fnvalue(parent, u"f");
    // Entries are aligned to 8 bytes. A key of 68 bytes behind the 16-byte entry header makes 84,
    // rounded up to 88.
    size_t len = (16 + key.size() + 7) & ~size_t(7);
    entries.resize(len, 0);
    bytes::putle16(entries, kEntryLength, uint16_t(len));
    bytes::putle16(entries, kEntryKeyLength, uint16_t(key.size()));
    std::copy(key.begin(), key.end(), entries.begin() + kEntryKey);
  }
  size_t last = entries.size();
  entries.resize(last + 16, 0);
  bytes::putle16(entries, last + kEntryLength, 16);
  entries[last + kEntryFlags] = kEntryLast;
  std::vector<uint8_t> v(32, 0);
  bytes::putle32(v, kRootIndexedType, kAttrFileName);
  bytes::putle32(v, kRootBlockSize, blocksize);
  // Node offsets count from the node header and not from the value, so 16 is the first byte behind
  // that header. The lengths include the header too: with entries of 88 and 16 bytes they are 120.
  bytes::putle32(v, kRootNode + kNodeFirstEntry, 16);
  bytes::putle32(v, kRootNode + kNodeLength, uint32_t(16 + entries.size()));
  bytes::putle32(v, kRootNode + kNodeAllocated, uint32_t(16 + entries.size()));
  v.insert(v.end(), entries.begin(), entries.end());
  return v;
}

TEST(NtfsNames, DirectoryNumberOfAnIndexRoot) {
  recbuilder b;
  size_t full = b.resident(kAttrIndexRoot, rootvalue(40, true), u"$I30");
  size_t empty = b.resident(kAttrIndexRoot, rootvalue(40, false), u"$I30");
  EXPECT_EQ(indx_getparentmftno(mftattr(std::span<const uint8_t>(b.rec).subspan(full))), 40);
  // The directory's number is the parent reference in its entries' keys. A root with nothing but
  // the closing entry has no key to read it from.
  EXPECT_EQ(indx_getparentmftno(mftattr(std::span<const uint8_t>(b.rec).subspan(empty))), -1);
}

// A freed record whose first attribute slot holds the end mark over a $DATA header.
recbuilder freedrecord(std::vector<uint8_t> runs, int64_t last) {
  // The record is 1,024 bytes with a 48-byte header, own number 70 and flags 0, which means not in
  // use.
  recbuilder b(1024, 48, 70, 0);
  size_t at = b.nonresident(kAttrData, 0, last, std::move(runs), (last + 1) * 4096);
  // Three fields are overwritten after the header was built: type, length and the non-resident
  // flag. The VCNs, sizes and mapping pairs stay, and the recovery works from those.
  bytes::putle32(b.rec, at + kAttrType, kAttrEnd);
  bytes::putle32(b.rec, at + kAttrLength, 0);
  b.rec[at + kAttrNonResident] = 0;
  return b;
}

TEST(NtfsRecoveredData, FreedRecordKeepsItsRunlist) {
  // The pairs describe 16 clusters at 0x400, then 5 clusters 16 lower, at 1008. Together they are
  // 21, one more than the last VCN of 20, which is what makes the runlist plausible.
  recbuilder b = freedrecord({0x21, 0x10, 0x00, 0x04, 0x11, 0x05, 0xF0}, 20);
  {
    // Recovery writes the rebuilt header into the bytes it is given, so each part works on its own
    // copy.
    std::vector<uint8_t> r = b.rec;
    ntfs_attrcursor c(r, r.size());
    bool notinuse = false;
    mftattr a = ntfs_firstmftattr_rdata(c, r, notinuse);
    ASSERT_TRUE(a);
    EXPECT_TRUE(notinuse);
    EXPECT_EQ(a.type(), kAttrData);
    EXPECT_TRUE(a.nonresident());
    // The two runs take 4 and 3 bytes, and the closing zero makes 8.
    EXPECT_EQ(a.length(), 72u) << "64 header bytes and 8 bytes of pairs";
    EXPECT_EQ(a.lastvcn(), 20);

    ntfs_filerec_info info;
    // The copy is renewed so that ProcessFileRec has to do the recovery itself and does not find
    // the header already rebuilt.
    r = b.rec;
    ASSERT_TRUE(ProcessFileRec(r, true, info));
    ASSERT_TRUE(info.dataattr);
    EXPECT_EQ(info.firstlcn, 1024);
    // This is the highest cluster of all runs and not the end of the last run: the first run ends
    // at 1024 + 16 - 1, the second already at 1012.
    EXPECT_EQ(info.lastlcn, 1039);
    EXPECT_EQ(info.mftno, 70);
  }
  {
    std::vector<uint8_t> r = b.rec;
    ntfs_filerec_info info;
    EXPECT_TRUE(ProcessFileRec(r, false, info)) << "the end mark alone still parses";
    EXPECT_FALSE(info.dataattr);
    EXPECT_FALSE(info.mainattr);
    EXPECT_EQ(r, b.rec) << "nothing rebuilt without the recover flag";
  }
  // Only a plausible runlist is taken: strict widths, ending at last VCN + 1.
  for (const recbuilder& bad : {freedrecord({0x21, 0x10, 0x00, 0x04}, 20),
                                freedrecord({0x51, 0x10, 0, 0, 0, 0, 0x04}, 15)}) {
    // The first list covers 16 clusters where 21 are needed. The second has the right count, 16
    // for a last VCN of 15, so it is refused for its offset field of 5 bytes alone.
    std::vector<uint8_t> r = bad.rec;
    ntfs_attrcursor c(r, r.size());
    bool notinuse = false;
    EXPECT_FALSE(ntfs_firstmftattr_rdata(c, r, notinuse));
    EXPECT_TRUE(c.error);
    // A refused candidate leaves the record as it was, with the end mark still in place.
    EXPECT_EQ(r, bad.rec);
  }
}

TEST(NtfsRecordSummary, MftRecordGivesTheClusterSize) {
  recbuilder b(1024, 48, 0);
  b.resident(kAttrStandardInformation, std::vector<uint8_t>(48, 0));
  b.resident(kAttrFileName, fnvalue(5, u"$MFT"));
  // 262,144 bytes over 64 clusters give the 4,096 bytes per cluster expected below. The run covers
  // LCNs 4 to 0x43.
  b.nonresident(kAttrData, 0, 63, {0x11, 0x40, 0x04}, 262144);
  b.nonresident(kAttrBitmap, 0, 0, {0x11, 0x01, 0x50}, 8, {}, 0, 0, 4096);
  ntfs_filerec_info info;
  // firstlcn is read as well as written: on entry it holds the cluster where the caller expects
  // the $DATA to start.
  info.firstlcn = 4;
  std::vector<uint8_t> r = b.rec;
  ASSERT_TRUE(ProcessFileRec(r, false, info));
  EXPECT_EQ(info.recsize, 1024u);
  EXPECT_EQ(info.mftno, 0);
  EXPECT_EQ(info.clustersize, 4096u);
  EXPECT_EQ(info.firstlcn, 4);
  EXPECT_EQ(info.lastlcn, 0x50) << "the $BITMAP's run lies highest";
  EXPECT_TRUE(info.namesknown);
  EXPECT_FALSE(info.hasattrlist);
  ASSERT_TRUE(info.mainattr);
  EXPECT_EQ(info.mainattr.type(), kAttrData);

  // With an attribute list the segments say nothing about the cluster size.
  recbuilder l(1024, 48, 0);
  l.resident(kAttrStandardInformation, std::vector<uint8_t>(48, 0));
  l.resident(kAttrAttributeList, std::vector<uint8_t>(64, 0));
  // The same $DATA as above, so the missing cluster size comes from the attribute list and not
  // from the runs.
  l.nonresident(kAttrData, 0, 63, {0x11, 0x40, 0x04}, 262144);
  ntfs_filerec_info linfo;
  r = l.rec;
  ASSERT_TRUE(ProcessFileRec(r, false, linfo));
  EXPECT_TRUE(linfo.hasattrlist);
  EXPECT_EQ(linfo.clustersize, 0u);
  EXPECT_FALSE(linfo.namesknown) << "an attribute list without a $FILE_NAME";
}

TEST(NtfsRecordSummary, ChoosesDataByTheExpectedFirstLcn) {
  // $MFTMirr (record 1) with two unnamed $DATA: the one starting at the expected LCN wins.
  recbuilder b(1024, 48, 1);
  b.nonresident(kAttrData, 0, 3, {0x11, 0x04, 0x10}, 16384);
  b.nonresident(kAttrData, 0, 3, {0x11, 0x04, 0x20}, 16384);
  // With -1 nothing is expected, and the first $DATA is taken.
  for (int64_t expected : {int64_t(0x20), int64_t(-1)}) {
    ntfs_filerec_info info;
    info.firstlcn = expected;
    std::vector<uint8_t> r = b.rec;
    ASSERT_TRUE(ProcessFileRec(r, false, info));
    EXPECT_EQ(info.firstlcn, expected == -1 ? 0x10 : 0x20);
    // The highest cluster is taken over both attributes, whichever was chosen: 0x20 + 4 - 1.
    EXPECT_EQ(info.lastlcn, 0x23);
  }
}

TEST(NtfsRecordSummary, DirectoryAndDamagedRunlists) {
  // An older record (no own number): the number comes from the index root's entries.
  recbuilder b(1024, 42);
  b.resident(kAttrIndexRoot, rootvalue(33, true, 4096), u"$I30");
  b.nonresident(kAttrIndexAllocation, 0, 1, {0x11, 0x02, 0x30}, 8192, u"$I30");
  ntfs_filerec_info info;
  std::vector<uint8_t> r = b.rec;
  ASSERT_TRUE(ProcessFileRec(r, false, info));
  EXPECT_EQ(info.mftno, 33);
  EXPECT_EQ(info.indxsize, 4096u);
  ASSERT_TRUE(info.indxattr);
  EXPECT_EQ(info.firstlcn, 0x30);
  // The index allocation serves as the source here: 8,192 bytes over 2 clusters.
  EXPECT_EQ(info.clustersize, 4096u);

  // In the last case each run is 1 cluster long, so the count fits. Each delta is the lowest
  // 64-bit value, and adding the second to the first leaves the range.
  struct {
    const char* what;
    std::vector<uint8_t> runs;
    int64_t last;
  } bad[] = {
      {"runs end before the last VCN", {0x11, 0x02, 0x30}, 5},
      {"length field of 9 bytes", {0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x30}, 0},
      {"length not above 0", {0x11, 0x00, 0x30}, 0},
      {"delta overflows",
       {0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x80},
       1},
  };
  for (auto& c : bad) {
    recbuilder d(1024, 48, 70);
    d.nonresident(kAttrData, 0, c.last, c.runs, (c.last + 1) * 4096);
    ntfs_filerec_info i;
    std::vector<uint8_t> rr = d.rec;
    // A damaged runlist does not fail the record. It leaves the highest cluster and the cluster
    // size at 0, so callers have to take 0 as unknown.
    ASSERT_TRUE(ProcessFileRec(rr, false, i)) << c.what;
    EXPECT_EQ(i.lastlcn, 0) << c.what;
    EXPECT_EQ(i.clustersize, 0u) << c.what;
  }

  std::vector<uint8_t> none(1024, 0);
  ntfs_filerec_info i;
  EXPECT_FALSE(ProcessFileRec(none, false, i)) << "no size in the header";
}

}  // namespace
}  // namespace vorn
