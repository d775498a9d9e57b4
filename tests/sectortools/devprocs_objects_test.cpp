// The copy's sides as device sectors: which ranges fall on whole sectors, the conversion of an
// object into a device range (the editor's own object is never released) and the titles.
#include <gtest/gtest.h>

#include <string>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devtest_support.h"
#include "foundation/srcstr.h"
#include "sectortools/devprocs_objects.h"
#include "volumes/drvdata.h"

namespace vorn {
namespace {

// Opens a device of 64 zeroed 512-byte sectors for each test and hands copy records that point at
// it to the conversion and title functions. The fixture's record carries the device title for both
// sides, while the sector table builds a fresh record per case so that no case sees another's
// values. The conversion test depends on its order: the object's range is read first, because the
// sector conversion then clears the object pointer and leaves the device in its place.
class CopyObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    devinitparams p = devfaulty_params(std::vector<uint8_t>(64 * 512, 0), 512, {}, nullptr);
    dev.reset(open_device(&p, nullptr));
    // Closed before the assertion, which returns from SetUp on failure, so the parameters are
    // released even if the open failed.
    close_device_initparams(p);
    ASSERT_NE(dev, nullptr);
    std::u16string t = u"Disk 7";
    // copy() writes no terminating zero, so the title arrays must already be zero behind these six
    // characters.
    t.copy(rec.srcdevtitle, t.size());
    t.copy(rec.dstdevtitle, t.size());
  }
  devhandle dev;
  devcopyparams rec;
};

TEST_F(CopyObjects, RangesOnWholeSectors) {
  // The sides differ in how they treat a partial last sector: 1000 bytes are refused as a source
  // but round up to 2 sectors as a destination. An offset off a sector bound is refused on both.
  // first and count are compared only where ok is true.
  struct Case {
    bool source;
    int64_t ofs, size;
    bool ok;
    int64_t first, count;
  } cases[] = {
      {true, 0, 1000, false, 0, 0},    {true, 0, 1024, true, 0, 2},
      {true, 1536, 512, true, 3, 1},   {true, 100, 1024, false, 0, 0},
      {false, 1024, 1000, true, 2, 2}, {false, 1000, 1024, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " " << c.ofs << " " << c.size);
    devcopyparams r;
    (c.source ? r.srcdev : r.dstdev) = dev.get();
    (c.source ? r.srcofs : r.dstofs) = c.ofs;
    r.srcsize = c.size;
    int64_t first = -1, count = -1;
    EXPECT_EQ(CopyDataObjectToSectors(r, c.source, false, first, count), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(count, c.count);
  }
  devcopyparams none;
  int64_t first, count;
  EXPECT_FALSE(CopyDataObjectToSectors(none, true, false, first, count));
}

TEST_F(CopyObjects, ConvertingObjectsKeepsTheEditorsOwn) {
  drvdata editor;
  _alldevicesectors(editor, dev.get());
  ASSERT_TRUE(drvdata_isdevicesectors(editor));
  drvdata store;
  ASSERT_TRUE(_copy_drive_object(store, editor));
  int64_t start = -1, size = -1;
  rec.editobj = &editor;
  rec.srcobj = &editor;
  rec.dstobj = &store;
  rec.srcofs = 2048;
  rec.srcsize = 4096;
  rec.dstofs = 512;
  ASSERT_TRUE(CopyDataObjectToRange(rec, true, start, size));
  // The range is the whole object, 0 to 32768, whatever srcofs and srcsize say.
  EXPECT_EQ(start, 0);
  EXPECT_EQ(size, 64 * 512);
  int64_t first, count;
  ASSERT_TRUE(CopyDataObjectToSectors(rec, true, true, first, count));
  // 2048 / 512 = 4 and 4096 / 512 = 8.
  EXPECT_EQ(first, 4);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(rec.srcobj, nullptr);
  EXPECT_EQ(rec.srcdev, dev.get());
  EXPECT_NE(editor.object, nullptr);  // the editor's object stays alive
  ASSERT_TRUE(CopyDataObjectToSectors(rec, false, true, first, count));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(rec.dstobj, nullptr);
  EXPECT_EQ(store.object, nullptr);  // the record's own copy is released
  EXPECT_EQ(rec.dstofs, 512);
  // The side's name text is its sector title: the first and last sector, "on disk", the title.
  const std::u16string name = rec.srcname;
  // Sectors 4 to 4 + 8 - 1 = 11. A text that is not found gives npos, the largest value, so the
  // strict order up to a found title also proves that the other three are present.
  const size_t a = name.find(u"4"), b = name.find(u"11"), on = name.find(loadstrW(kStrOnDisk)),
               t = name.find(u"Disk 7");
  ASSERT_NE(t, std::u16string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, on);
  EXPECT_LT(on, t);
  _clear_drive_object(editor);
}

TEST_F(CopyObjects, SourceTitles) {
  char16_t buf[512];
  rec.srcdev = dev.get();
  rec.srcsize = 1000;
  rec.srcofs = 0;
  rec.srcextent = 64 * 512;
  ASSERT_TRUE(CopyDataSrcObjectGetTitle(rec, buf, 512));
  const std::u16string part = buf;
  EXPECT_EQ(part.rfind(u"[", 0), 0u) << std::string(part.begin(), part.end());
  EXPECT_NE(part.find(u"Disk 7"), std::u16string::npos);
  rec.srcsize = 64 * 512;
  rec.srcofs = 0;
  ASSERT_TRUE(CopyDataSrcObjectGetTitle(rec, buf, 512));
  EXPECT_EQ(std::u16string(buf).find(u"["), std::u16string::npos);
  devcopyparams none;
  EXPECT_FALSE(CopyDataSrcObjectGetTitle(none, buf, 512));
}

}  // namespace
}  // namespace vorn
