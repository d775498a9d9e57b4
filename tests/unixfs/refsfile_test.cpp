// ReFS file records: a file's runs from extents kept in its data attribute and from a separate
// extent table of several pages, a table that refers to itself, strict extent rows, the node
// cache of a record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devtest_support.h"
#include "refs_build.h"
#include "unixfs/refsvol_file.h"
#include "unixfs/refsdrv_values.h"

namespace vorn {
namespace {

using test::pageref;
using test::refsrow;

constexpr int64_t kTable = 0x701;

std::vector<uint8_t> extent(uint64_t filecl, uint64_t len, uint64_t volcl, bool strict = true) {
  std::vector<uint8_t> v(strict ? 32 : 24);
  bytes::putle64(v, 0, filecl);
  bytes::putle64(v, 8, len);
  bytes::putle64(v, 16, volcl);
  if (strict) bytes::putle64(v, 24, 0x08000000);
  return v;
}

// A file row whose data attribute holds the given rows (extents, or a reference to a page).
refsrow filerow(const std::vector<refsrow>& attrrows) {
  std::vector<uint8_t> key(14);
  bytes::putle64(key, 0, 0x160);
  bytes::putle32(key, 8, 0x80);
  const std::vector<uint8_t> attr = test::refsnodebytes(attrrows, kRefsRootDataAttr);
  std::vector<uint8_t> name(6);
  bytes::putle32(name, 0, kRefsKeyFile);
  bytes::putle16(name, 4, 'f');
  return {name, test::refsnodebytes({{key, attr}}, kRefsRootFile)};
}

struct volume {
  explicit volume(std::vector<uint8_t> disk) {
    disk.resize(disk.size() + 16384);
    v.params.sectorsize = 512;
    v.params.unit = v.params.pagesize = 16384;
    v.params.sectors = 1000 * 32;  // 1,000 clusters: the extents lie inside the volume
    devinitparams p = devfaulty_params(std::move(disk), 512, {}, nullptr);
    dev.reset(open_device(&p, nullptr));
    close_device_initparams(p);
    v.dev = dev.get();
  }
  devhandle dev;
  refs_volstate v;
};

std::vector<std::tuple<int64_t, int64_t, int64_t, logerror>> runlist(const runs& r) {
  std::vector<std::tuple<int64_t, int64_t, int64_t, logerror>> out;
  int64_t pos = 0;
  for (int32_t i = 0;; i++) {
    logerror kind;
    int64_t len, gap, cl;
    if (!runs_getrun(r, i, kind, len, gap, cl)) break;
    pos += gap;
    out.emplace_back(pos, len, cl, kind);
    pos += len;
  }
  return out;
}

void place(std::vector<uint8_t>& disk, uint64_t at, const std::vector<uint8_t>& what) {
  if (disk.size() < at + what.size()) disk.resize(at + what.size());
  std::memcpy(disk.data() + at, what.data(), what.size());
}

refs_nodeptr dirnode(const volume& vol, int64_t page) {
  logerror e;
  int64_t devofs = -1;
  return refsvol_getnode(vol.v, nullptr, devofs, e, {}, false, page, kTable);
}

TEST(RefsFile, ExtentsInTheRowOrInAnExtentTableGiveTheSameRuns) {
  const std::vector<refsrow> extents = {{test::le64bytes(0), extent(0, 4, 20)},
                                        {test::le64bytes(4), extent(4, 2, 30)},
                                        {test::le64bytes(6), extent(6, 8, 40)}};
  std::vector<uint8_t> disk;
  // Page 2: a directory holding the file with its extents in the row; page 3: the same file
  // whose extent table is the tree at page 4 (inner) with leaves 5 and 6.
  place(disk, 2 * 16384, test::refspage(false, 16384, 2, kTable, {filerow(extents)}));
  place(disk, 3 * 16384, test::refspage(false, 16384, 3, kTable, {filerow({{test::le64bytes(0), pageref(4)}})}));
  place(disk, 4 * 16384, test::refspage(false, 16384, 4, kTable,
                                        {{test::le64bytes(4), pageref(5)}, {{}, pageref(6)}}));
  place(disk, 5 * 16384, test::refspage(false, 16384, 5, kTable, {extents[0], extents[1]}));
  place(disk, 6 * 16384, test::refspage(false, 16384, 6, kTable, {extents[2]}));
  volume vol(disk);
  std::vector<std::tuple<int64_t, int64_t, int64_t, logerror>> got[2];
  for (int k = 0; k < 2; k++) {
    refs_nodeptr dir = dirnode(vol, 2 + k);
    ASSERT_NE(dir, nullptr);
    refs_file f;
    ASSERT_TRUE(refs_file_fileinit(f, vol.v, *dir, 0, false, {}, kTable));
    EXPECT_TRUE(f.runsloaded);
    EXPECT_EQ(f.runserror, kLeOk);
    got[k] = runlist(f.data);
    refs_file_done(f);
  }
  EXPECT_EQ(got[0].size(), 3u);
  EXPECT_EQ(got[0], got[1]);
}

TEST(RefsFile, ALoopIsWalkedOnceAndStrictRowsAreChecked) {
  std::vector<uint8_t> disk;
  // The extent table at page 4 refers to page 5, which refers back to 4 and holds one extent.
  place(disk, 3 * 16384, test::refspage(false, 16384, 3, kTable, {filerow({{test::le64bytes(0), pageref(4)}})}));
  place(disk, 4 * 16384, test::refspage(false, 16384, 4, kTable, {{{}, pageref(5)}}));
  place(disk, 5 * 16384, test::refspage(false, 16384, 5, kTable,
                                        {{test::le64bytes(0), extent(0, 3, 50)},
                                         {test::le64bytes(3), pageref(4)}}));
  // Page 7: extents of 24 bytes and of 32 without the marker, then a good one.
  std::vector<uint8_t> nomark = extent(2, 1, 60);
  bytes::putle64(nomark, 24, 0);
  place(disk, 7 * 16384, test::refspage(false, 16384, 7, kTable,
                                        {filerow({{test::le64bytes(0), extent(0, 2, 55, false)},
                                                  {test::le64bytes(2), nomark},
                                                  {test::le64bytes(3), extent(3, 1, 70)}})}));
  volume vol(disk);
  refs_nodeptr dir = dirnode(vol, 3);
  ASSERT_NE(dir, nullptr);
  refs_file f;
  ASSERT_TRUE(refs_file_fileinit(f, vol.v, *dir, 0, true, {}, kTable));
  EXPECT_EQ(f.runserror, kLeNoData);
  EXPECT_EQ(runlist(f.data).size(), 1u);
  EXPECT_EQ(f.visited, (std::vector<int64_t>{4, 5}));
  refs_file_done(f);

  refs_nodeptr dir7 = dirnode(vol, 7);
  for (bool lenient : {false, true}) {
    refs_file g;
    ASSERT_TRUE(refs_file_fileinit(g, vol.v, *dir7, 0, lenient, {}, kTable));
    EXPECT_EQ(runlist(g.data).size(), lenient ? 3u : 1u) << lenient;
    refs_file_done(g);
  }
}

TEST(RefsFile, TwoPagesAreCached) {
  std::vector<uint8_t> disk;
  for (int64_t p = 2; p <= 4; p++)
    place(disk, uint64_t(p) * 16384, test::refspage(false, 16384, p, kTable, {{test::le64bytes(1), {1}}}));
  volume vol(disk);
  refs_file f;
  ASSERT_TRUE(refs_file_dirinit(f, vol.v, 2, kTable, {}));
  logerror e;
  refs_node* a = refs_file_cachednode(vol.v, f, 3, e, {});
  refs_node* b = refs_file_cachednode(vol.v, f, 4, e, {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(refs_file_cachednode(vol.v, f, 3, e, {}), a);  // a hit does not reorder
  EXPECT_EQ(refs_file_cachednode(vol.v, f, 2, e, {}), f.node.get());
  refs_file_cachednode(vol.v, f, 5, e, {});  // not a page: nothing enters
  EXPECT_EQ(f.cached, 2);
  refs_file_done(f);
}

}  // namespace
}  // namespace vorn
