// ReFS row values, checkpoints and page classification: the real superblock and checkpoint, and
// built pages of directory tables with good, bad and foreign rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devtest_support.h"
#include "refs_build.h"
#include "unixfs/refsdrv_values.h"

namespace vorn {
namespace {

using test::refsrow;

// Builds ReFS keys, row values and whole node pages in memory and checks how the page classifier
// and the row decoders judge them, next to a real superblock and checkpoint sample. The row
// builders return key and value pairs, which become either a bare node for the decoders or a full
// page for the classifier. The version flag given to a builder must match the one given to the
// page or decoder, because field offsets differ between versions. Each test builds its own bytes,
// so the order of the tests does not matter.
std::vector<uint8_t> keyword(uint32_t word, const std::u16string& name = {}) {
  std::vector<uint8_t> k(4 + 2 * name.size());
  bytes::putle32(k, 0, word);
  for (size_t i = 0; i < name.size(); i++) bytes::putle16(k, 4 + 2 * i, name[i]);
  return k;
}

// The value is itself a small node with one row under key 0x10, its root type marking it as a
// file's.
refsrow filerow(const std::u16string& name) {
  return {keyword(kRefsKeyFile, name), test::refsnodebytes({{keyword(0x10), {1}}}, kRefsRootFile)};
}

// The object id sits at offset 8 in version 3 and at 0 in version 1; an id of 0 makes the row a
// bad one for the tests below.
refsrow subdirrow(bool v3, const std::u16string& name, uint64_t objid) {
  std::vector<uint8_t> v(80);
  bytes::putle64(v, v3 ? 8 : 0, objid);
  return {keyword(kRefsKeySubdir, name), v};
}

// A directory's self information row: parent, name.
refsrow selfrow(bool v3, uint64_t parent, const std::u16string& name, uint8_t namelen) {
  std::vector<uint8_t> data(0x52 + 2 * name.size());
  // Matters only for an empty name, where 0x52 = 82 bytes grow to 84; from one character on the
  // size is already at least 84.
  data.resize(std::max<size_t>(data.size(), 84));
  bytes::putle64(data, v3 ? 8 : 0, parent);
  // Written apart from the real name size, so a test can claim a length the row does not hold.
  data[0x48] = namelen;
  for (size_t i = 0; i < name.size(); i++) bytes::putle16(data, 0x52 + 2 * i, name[i]);
  // A 12-byte header precedes the data and gives its size and offset: for "docs" the data is 82 +
  // 8 = 90 bytes and the value 102, which the key repeats in its first word.
  std::vector<uint8_t> v(12);
  bytes::putle32(v, 4, uint32_t(data.size()));
  bytes::putle16(v, 8, 12);
  v.insert(v.end(), data.begin(), data.end());
  std::vector<uint8_t> k(14);
  bytes::putle32(k, 0, uint32_t(v.size()));
  bytes::putle32(k, 8, 0x38);
  return {k, v};
}

// Gives a default row when the bytes do not parse as a node, so a builder mistake shows up as a
// failed decode.
refs_row firstrow(const std::vector<uint8_t>& nodebytes) {
  refs_nodelayout l;
  if (!refs_getnodeentries(nodebytes, 0, uint32_t(nodebytes.size()), l)) return {};
  return refs_getentry(nodebytes, l, 0);
}

TEST(RefsValues, RealSuperblockAndCheckpoint) {
  refs_nodeinfo info;
  int32_t n;
  std::vector<uint8_t> sb = test::refssample("superblock.2"), cp = test::refssample("checkpoint.2");
  ASSERT_TRUE(refs_processnodepageex(info, sb, n, nullptr));
  EXPECT_EQ(info.kind, kRefsKindSuperblock);
  EXPECT_EQ(info.self, 30);
  ASSERT_TRUE(refs_processnodepageex(info, cp, n, nullptr));
  EXPECT_EQ(info.kind, kRefsKindCheckpoint);
  EXPECT_EQ(info.seq, 0x21);
  EXPECT_EQ(info.volsig, 0x68E0A7BBu);
  logerror e = kLeOk;
  // The error variable is shared by the three calls and checked once after them; index 13 gives 0
  // without setting it, so 0 there means no page, not a failure.
  EXPECT_EQ(chkp_reference(cp, true, 0, e), 0x133B2);
  EXPECT_EQ(chkp_reference(cp, true, 7, e), int64_t(bytes::le64(cp, 0x410)));
  EXPECT_EQ(chkp_reference(cp, true, 13, e), 0);
  EXPECT_EQ(e, kLeOk);

  // A superblock whose 0xD0 is not its own page is no superblock.
  std::vector<uint8_t> notsb = sb;
  bytes::putle64(notsb, 0xD0, 31);
  // The page may still be accepted as something else; only the superblock kind is ruled out.
  EXPECT_FALSE(refs_processnodepageex(info, notsb, n, nullptr) && info.kind == kRefsKindSuperblock);
  // A checkpoint whose first reference is 0, or mixes zero and non-zero page numbers.
  const size_t first = bytes::le32(cp, 0x94);
  std::vector<uint8_t> zero = cp;
  bytes::putle64(zero, first, 0);
  EXPECT_FALSE(refs_processnodepageex(info, zero, n, nullptr));
  std::vector<uint8_t> mixed = cp;
  // A reference holds four 8-byte page numbers; this clears the third and leaves the others set.
  bytes::putle64(mixed, first + 16, 0);
  EXPECT_FALSE(refs_processnodepageex(info, mixed, n, nullptr));
  std::vector<uint8_t> one = cp;
  // Clears the second to fourth numbers (offsets 8, 16 and 24), leaving one page number, which
  // marks the page as a single piece.
  for (size_t k = 8; k < 32; k += 8) bytes::putle64(one, first + k, 0);
  ASSERT_TRUE(refs_processnodepageex(info, one, n, nullptr));
  EXPECT_TRUE(info.flags & kRefsInfoOnePiece);
}

// Rows are judged in order, not by totals: two good and two bad rows are refused when the second
// bad one comes after a single good row, yet accepted when both good rows come first.
TEST(RefsValues, DirectoryPagesAreJudgedByTheirRows) {
  struct Case {
    const char* what;
    std::vector<refsrow> rows;
    uint32_t roottype;
    bool ok;
    uint8_t kind;
  } cases[] = {
      {"files", {filerow(u"a"), filerow(u"b")}, 0, true, kRefsKindLeaf},
      {"a root type other than 0 and 0x130", {filerow(u"a"), filerow(u"b")}, 0x170, false, 0},
      {"one bad row among good ones",
       {filerow(u"a"), subdirrow(false, u"x", 0), filerow(u"b")}, 0, true, kRefsKindLeaf},
      {"two bad rows after one good", {filerow(u"a"), subdirrow(false, u"x", 0),
                                       subdirrow(false, u"y", 0), filerow(u"b")}, 0, false, 0},
      {"two bad rows after two good", {filerow(u"a"), filerow(u"b"), subdirrow(false, u"x", 0),
                                       subdirrow(false, u"y", 0)}, 0, true, kRefsKindLeaf},
      {"a subdirectory", {subdirrow(false, u"x", 0x701), filerow(u"b")}, 0, true, kRefsKindLeaf},
      {"self information", {selfrow(false, 0x600, u"dir", 3)}, 0, true, kRefsKindDirSelf},
      {"self information naming no parent", {selfrow(false, 0x100, u"dir", 3)}, 0, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built as version 1, matching the false passed to the row builders above; table id 0x700
    // makes it a directory's table.
    const std::vector<uint8_t> page = test::refspage(false, 16384, 9, 0x700, c.rows, c.roottype);
    refs_nodeinfo info;
    int32_t n;
    EXPECT_EQ(refs_processnodepageex(info, page, n, nullptr), c.ok);
    if (c.ok) {
      EXPECT_EQ(info.kind, c.kind);
    }
  }
}

TEST(RefsValues, RowDecoders) {
  // Starts at a value no row here holds, so the later 0x702 must have come from the decoder.
  int64_t id = 5;
  std::vector<uint8_t> store = test::refsnodebytes({subdirrow(true, u"x", 0)});
  EXPECT_FALSE(refs_value_isdirentry(true, firstrow(store), id));
  store = test::refsnodebytes({subdirrow(true, u"x", 0x702)});
  EXPECT_TRUE(refs_value_isdirentry(true, firstrow(store), id));
  EXPECT_EQ(id, 0x702);

  // The overrun case claims 200 characters: 82 + 400 = 482 bytes are needed where the data has 90.
  struct Self {
    uint64_t parent;
    std::u16string name;
    uint8_t len;
    bool ok;
  } selves[] = {
      {0x600, u"docs", 4, true},
      {0x600, u"docs", 0, false},   // no name
      {0x4FF, u"docs", 4, false},   // parent below 0x500
      {0x600, u"docs", 200, false}, // the name overruns
  };
  for (const Self& s : selves) {
    // The bytes stay in a variable that outlives the decoding, since the span returned below is
    // used after the temporary row is gone.
    store = test::refsnodebytes({selfrow(true, s.parent, s.name, s.len)});
    const std::span<const uint8_t> info = refs_value_getdirselfinfo(true, firstrow(store));
    EXPECT_EQ(!info.empty(), s.ok) << s.len;
    if (!s.ok) continue;
    int64_t parent;
    std::u16string name;
    // The result is the name's length in characters, not bytes.
    EXPECT_EQ(refs_dirselfinfo_getname(true, info, parent, name), 4);
    EXPECT_EQ(name, s.name);
    EXPECT_EQ(parent, int64_t(s.parent));
  }
}

}  // namespace
}  // namespace vorn
