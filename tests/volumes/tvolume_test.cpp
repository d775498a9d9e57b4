// The base volume object and the driver base: titles, positions, record sizes, reads, and the
// opening of a volume on a worker that holds the device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "devices/devlock.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uthreads.h"
#include "volumes/tfsdrv.h"
#include "volumes/tvolume.h"
#include "voltest_support.h"

namespace vorn {
namespace {

// Builds the expected text from the same text id and arguments the volume is expected to use, so
// the comparison follows the text resource instead of a copied literal. The limit of 255 leaves
// one of the 256 characters for the terminator.
std::u16string formatted(uint16_t id, const FmtArgs& a) {
  char16_t buf[256];
  DlgFormatStrW(buf, TextArg::id(id), &a, 255);
  return buf;
}

// Each call also checks the returned count against the length up to the terminator, so a cut title
// must report its cut length. The buffer starts zeroed, and max leaves the terminator out.
std::u16string title(tvolume& v, const objdata& o, bool emptywhole, bool fordisplay = true,
                     int max = 255) {
  char16_t buf[256] = {};
  int n = v.drvdata_gettitle(&o, buf, emptywhole, fordisplay, max);
  EXPECT_EQ(n, int(std::u16string(buf).size()));
  return buf;
}

// A device record without a medium: only its geometry.
struct BareDevice {
  // tail is the number of bytes in the last sector when the device ends inside it. With 0 the
  // tests expect no short sector.
  BareDevice(uint64_t sectors, uint32_t tail = 0) {
    d.sectorsize = 512;
    d.geometry.bps = 512;
    d.geometry.lbasize = sectors;
    d.geometry.tailbytes = tail;
  }
  device d;
};

TEST(TVolume, Titles) {
  BareDevice bare(1000000);
  tvolume v(&bare.d);
  objdata whole;
  whole.recsize = 512;
  whole.records = 1000000;
  whole.size = 512000000;
  EXPECT_EQ(title(v, whole, true), u"");
  // The range is inclusive and counts from 0, so 1,000,000 records end at sector 999999.
  EXPECT_EQ(title(v, whole, false), formatted(2002, FmtArgs().I(int64_t(0)).I(int64_t(999999))));
  EXPECT_EQ(title(v, whole, false).substr(0, 8), u"Sectors ");
  // Not meant for display, the same object yields a file name instead of the sector range, and max
  // cuts that name as well.
  EXPECT_EQ(title(v, whole, false, false), u"sectors.bin");
  EXPECT_EQ(title(v, whole, false, false, 4), u"sect");

  objdata rec;
  rec.recsize = 512;
  // 1636 = 3 * 512 + 100, so the title must show sector 3 and byte 100 within it.
  rec.start = 1536 + 100;
  rec.records = 4;
  rec.size = 2048;
  std::u16string records = loadstrW(3220);
  ASSERT_EQ(records, u"Records");
  FmtArgs at;
  at.I(int64_t(3)).l(100u);
  char16_t tail[64];
  FormatStrW(tail, u" @ LBA %~I::%l", &at, 63);
  EXPECT_EQ(title(v, rec, false), records + tail);
  // Without room for the position only the word remains.
  EXPECT_EQ(title(v, rec, false, true, int(records.size()) + 10), records);
  rec.start = 4096;
  rec.recsize = 1024;
  // The LBA counts the device's 512-byte sectors, not the object's 1024-byte records: 4096 / 512 =
  // 8. With no remainder the "::" part is dropped.
  FormatStrW(tail, u" @ LBA %~I", &FmtArgs().I(int64_t(8)), 63);
  EXPECT_EQ(title(v, rec, false), records + tail);
  // Eight bytes are the three UTF-16 characters and their terminator. A name replaces both the
  // word and the position.
  std::memcpy(rec.name, u"MFT", 8);
  EXPECT_EQ(title(v, rec, false), u"MFT");
}

TEST(TVolume, PositionsAndRecordSizes) {
  BareDevice bare(1954, 64);  // 1,000,000 bytes: the last sector holds 64
  tvolume v(&bare.d);
  objdata o;
  o.recsize = 512;
  o.records = 1954;
  o.size = 1000000;
  // Only the last record of an object starting at 0 is shortened: 1953 * 512 + 64 = 1,000,000.
  // Once start moves, the same record counts as full although size is unchanged.
  EXPECT_EQ(v.objdata_record_size(&o, 1953), 64u);
  EXPECT_EQ(v.objdata_record_size(&o, 1952), 512u);
  o.start = 512;  // not the whole device
  EXPECT_EQ(v.objdata_record_size(&o, 1953), 512u);
  o.start = 0;

  int64_t record;
  uint32_t offset;
  // Division rounds down, so the offset stays within 0..511 even for a negative position: -1 = -1
  // * 512 + 511.
  v.objdata_position2record(&o, record, offset, -1);
  EXPECT_EQ(record, -1);
  EXPECT_EQ(offset, 511u);
  v.objdata_position2record(&o, record, offset, 1025);
  EXPECT_EQ(record, 2);
  EXPECT_EQ(offset, 1u);
  EXPECT_EQ(v.objdata_record_position(&o, 7, 3), 3 * 512 + 7);

  o.start = 10000;
  int64_t second;
  EXPECT_EQ(v.objdata_record_disk_position(&o, 0), 10000);
  EXPECT_EQ(v.objdata_record_disk_position(&o, 1954 * 512 - 1), 10000 + 1954 * 512 - 1);
  // The bound is records * recsize = 1,000,448, not size, which is 1,000,000. The first position
  // past it gives -1.
  EXPECT_EQ(v.objdata_record_disk_position(&o, 1954 * 512), -1);
  EXPECT_EQ(v.objdata_record_disk_position(&o, -1), -1);
  // The reverse mapping accepts the same half-open range. second stays -1 when the disk position
  // occurs only once in the object.
  EXPECT_EQ(v.objdata_disk_to_object_pos(&o, second, 10000 + 77), 77);
  EXPECT_EQ(second, -1);
  EXPECT_EQ(v.objdata_disk_to_object_pos(&o, second, 9999), -1);
  EXPECT_EQ(v.objdata_disk_to_object_pos(&o, second, 10000 + 1954 * 512), -1);

  int64_t start, length, devpos, virt, bytelen;
  // A null object stands for the whole volume, whose length includes the 64-byte tail rather than
  // a full last sector.
  v.objdata_getextent(nullptr, start, length);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 1000000);
  bool isinline;
  uint32_t kind;
  // A plain object is one contiguous run, so index 0 covers all its records and index 1 ends the
  // enumeration.
  ASSERT_TRUE(v.objdata_getrun(&o, 0, devpos, virt, bytelen, isinline, kind));
  EXPECT_EQ(devpos, 10000);
  EXPECT_EQ(bytelen, 1954 * 512);
  EXPECT_FALSE(v.objdata_getrun(&o, 1, devpos, virt, bytelen, isinline, kind));

  objdata* copy = v.copy_objdata(&o);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->start, 10000);
  v.clearobject(copy);
}

TEST(TVolume, ReadsAreCutAtTheObjectsSize) {
  // The object covers sectors 2 and 3 of 16, so the medium has data behind it and a short read can
  // only come from the object's own limits.
  std::vector<uint8_t> data = test::randombytes(16 * 512, 3);
  test::DevicePtr dev = test::memdevice(data);
  ASSERT_NE(dev, nullptr);
  tvolume v(dev.get());
  objdata o;
  o.recsize = 512;
  o.start = 1024;
  o.records = 2;
  o.size = 1024;
  // The 0xCC fill shows that the read itself zeroes the part it could not supply: 1024 - 800 = 224
  // bytes are data, the other 776 must be 0.
  std::vector<uint8_t> out(1000, 0xCC);
  uint32_t done = 0;
  EXPECT_EQ(v.read_disk_data(&o, 1000, 800, out.data(), 0, done, 0), kLeOk);
  EXPECT_EQ(done, 224u);
  EXPECT_EQ(0, std::memcmp(out.data(), data.data() + 1024 + 800, 224));
  for (size_t i = 224; i < 1000; i++) ASSERT_EQ(out[i], 0) << i;
  // Raw access reads the whole last record; a partial one is cut at the size otherwise.
  o.size = 900;
  EXPECT_EQ(v.read_disk_data(&o, 200, 800, out.data(), 0, done, 0), kLeOk);
  EXPECT_EQ(done, 100u);
  // The two full records leave 1024 - 800 = 224 bytes, enough for all 200 requested. Without the
  // flag the size of 900 leaves only 100.
  EXPECT_EQ(v.read_disk_data(&o, 200, 800, out.data(), kRwRawAccess, done, 0), kLeOk);
  EXPECT_EQ(done, 200u);
  uint32_t bytes, dataoffset;
  EXPECT_EQ(v.objdata_read_record(&o, out.data(), 1, 512, dataoffset, bytes, 0, 0, 0), kLeOk);
  EXPECT_EQ(bytes, 900u - 512u);
  // A record past the end is a success with zero bytes, so callers must look at bytes and not just
  // the result code.
  EXPECT_EQ(v.objdata_read_record(&o, out.data(), 2, 512, dataoffset, bytes, 0, 0, 0), kLeOk);
  EXPECT_EQ(bytes, 0u);
  // done still holds 200 from the raw read, so the 0 below proves that a refused write resets it.
  EXPECT_EQ(v.write_disk_data(&o, 10, 0, out.data(), 0, done), kLeWriteNotPossible);
  EXPECT_EQ(done, 0u);
}

// A driver whose volumes remember the thread that opened them and whether it held the device.
class TestDriver : public tfsdrv {
 public:
  std::unique_ptr<tvolume> open_volume(device* dev, void*) const override {
    thread = GetThreadID();
    held = dev->ownerthread.load() == thread;
    if (fail) return nullptr;
    return std::make_unique<tvolume>(dev);
  }
  // Mutable because open_volume is const, and atomic because the worker writes them while the
  // test's thread reads them.
  mutable std::atomic<uint32_t> thread{0};
  mutable std::atomic<bool> held{false};
  bool fail = false;
};

TEST(TFsDrv, OpensTheVolumeOnAWorkerHoldingTheDevice) {
  std::vector<uint8_t> data(8 * 512);
  test::DevicePtr dev = test::memdevice(data);
  ASSERT_NE(dev, nullptr);
  TestDriver drv;
  std::unique_ptr<tvolume> v = drv.open_volume_call(dev.get(), nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->dev, dev.get());
  // The open must have run on another thread, which owned the device only for that time: an
  // ownerthread of 0 means nobody holds it.
  EXPECT_NE(drv.thread.load(), GetThreadID());
  EXPECT_TRUE(drv.held.load());
  EXPECT_EQ(dev->ownerthread.load(), 0u);  // released again
  drv.fail = true;
  EXPECT_EQ(drv.open_volume_call(dev.get(), nullptr), nullptr);
  // The base answers "none" for everything a driver must provide.
  tfsdrv base;
  EXPECT_EQ(base.open_volume_call(dev.get(), nullptr), nullptr);
  EXPECT_EQ(base.scan_module_id(), 0);
  EXPECT_FALSE(base.devscan_volume_paramsex(nullptr, dev.get(), nullptr, false, 0, true));
}

}  // namespace
}  // namespace vorn
