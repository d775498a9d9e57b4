// Drive-data records: the fixed answers without a volume, the device's default volume, copies,
// and edits into the journal (through recorded journal services): one block per run of sectors
// contiguous on the device, the size limits, and the messages of failed edits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/uihooks.h"
#include "volumes/drvdata.h"
#include "volumes/tvolume.h"
#include "voltest_support.h"

namespace vorn {
namespace {

// Runs the drive-data functions against a 16-sector memory device and checks return values,
// captured journal blocks and message texts. An edit goes from the fill, paste or put-block call
// through the volume's position mapping to startmodaction, then modblock for each piece, then
// endmodaction or cancelmodaction. The recorders that stand in for the journal and the message box
// keep static state, so the fixture resets them before each test, and tests with several cases
// reset them again between cases. The last test puts the device's own journal back and reads the
// edit from the device.
struct Block {
  uint32_t offset;
  int64_t sector;
  uint64_t length;
  uint16_t kind;
  std::vector<uint8_t> bytes;
};

// The journal services as a recorder.
struct Journal {
  // Static because the lambdas in install() capture nothing; what they record stays until
  // install() clears it.
  static inline std::vector<Block> blocks;
  static inline std::vector<std::string> calls;
  // Returned by each modblock call: 0 lets the edit go on, any other value makes it fail.
  static inline devio_status status = 0;
  static inline bool start = true;
  // Also puts status and start back to success, so a test that wants a failure must set them after
  // this call.
  static void install() {
    blocks.clear();
    calls.clear();
    status = 0;
    start = true;
    // 70000 does not fit in 16 bits, so an owner cut short on the way would show in the logged
    // call and in editowner.
    drvdata_journal.newmodowner = [](device*) { return int32_t(70000); };
    drvdata_journal.startmodaction = [](TUIObjectCtrl*, device*, int32_t owner, bool newaction, bool) {
      calls.push_back("start " + std::to_string(owner) + (newaction ? " new" : ""));
      return start;
    };
    drvdata_journal.modblock = [](device*, uint32_t offset, const void* buffer, int64_t sector,
                                  uint64_t length, int32_t, uint16_t kind) {
      auto* b = static_cast<const uint8_t*>(buffer);
      // Copies the bytes, since the caller's buffer need not outlive the call. The block is
      // recorded before status is returned, so a refused block is listed too.
      blocks.push_back({offset, sector, length, kind, std::vector<uint8_t>(b, b + length)});
      return status;
    };
    drvdata_journal.endmodaction = [](device*, int32_t, bool close) {
      calls.push_back(close ? "end close" : "end");
    };
    drvdata_journal.cancelmodaction = [](device*, int32_t) { calls.push_back("cancel"); };
  }
};

// Answers every message box with OK and keeps its text, so a failing edit neither waits for a user
// nor goes unnoticed.
struct Boxes {
  static inline std::vector<std::u16string> texts;
  static int hook(const char16_t* text, uint32_t) {
    texts.emplace_back(text);
    return kIdOk;
  }
};

// Builds the expected message from the same string table and formatter, so the tests depend on
// message ids and arguments, not on wording.
std::u16string text(uint16_t id, FmtArgs* a = nullptr) {
  char16_t buf[512];
  DlgFormatStrW(buf, TextArg::id(id), a, 511);
  return buf;
}

// A volume whose objects lie on the device sector by sector as a table says.
class MappedVolume : public tvolume {
 public:
  MappedVolume(device* dev, std::vector<int64_t> sectors) : tvolume(dev), map(std::move(sectors)) {}
  // The table index is the object's sector and the entry is the device's. With {5, 9, 10, 11},
  // position 517 is byte 5 of entry 1, giving 9 * 512 + 5 = 4613. Positions outside the table give
  // -1.
  int64_t objdata_record_disk_position(const objdata*, int64_t position) override {
    if (position < 0 || position / 512 >= int64_t(map.size())) return -1;
    return map[size_t(position / 512)] * 512 + position % 512;
  }
  std::vector<int64_t> map;
};

class DrvData : public ::testing::Test {
 protected:
  void SetUp() override {
    data = test::randombytes(16 * 512, 11);
    dev = test::memdevice(data);
    // A fatal failure here leaves SetUp and skips the test body, but TearDown still runs.
    ASSERT_NE(dev, nullptr);
    Journal::install();
    Boxes::texts.clear();
    SetMessageBoxHook(Boxes::hook);
    // The clipboard is global; without this reset, its bytes and counter would carry over between
    // tests, and SizeLimits expects a counter of exactly 1.
    drvdata_clipboard = drvclipboard{};
  }
  void TearDown() override {
    SetMessageBoxHook(nullptr);
    drvdata_resetjournal();
    drvdata_clipboard = drvclipboard{};
  }
  // A drive-data record on a mapped volume, over an object of 4 sectors.
  drvdata mapped(MappedVolume& v) {
    drvdata dd;
    // Callers declare the volume before the record, so the volume is destroyed last.
    _init_drive_object(dd, dev.get(), &v, false);
    // Allocated here by hand; each test that uses mapped() ends by handing the record to
    // _clear_drive_object.
    dd.object = new objdata();
    dd.object->recsize = 512;
    dd.object->records = 4;
    dd.object->size = 2048;
    return dd;
  }
  std::vector<uint8_t> data;
  test::DevicePtr dev;
};

TEST_F(DrvData, WithoutAVolume) {
  drvdata dd;
  char16_t buf[8] = u"x";
  // The outputs start at values the calls must overwrite, so a function that leaves one untouched
  // fails the checks.
  int64_t record = 5;
  uint32_t offset = 5, bytes = 5, dataoffset = 5, bodyoffset = 5, bodylength = 5, done = 5;
  bool hasbody = true;
  EXPECT_FALSE(drvdata_issectorsdata(dd));
  EXPECT_FALSE(drvdata_isdevicesectors(dd));
  EXPECT_FALSE(drvdata_isfiledata(dd));
  EXPECT_EQ(drvdata_gettitle(dd, buf, 7, false, true), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(drvdata_getsize64(dd, true), 0);
  EXPECT_EQ(drvdata_records_number(dd), 0);
  EXPECT_FALSE(valid_drv_data_info(dd));
  EXPECT_TRUE(_drvdata_record_mapped(dd, 0, 0, 3));
  EXPECT_EQ(_drvdata_record_position(dd, 0, 0), 0);
  EXPECT_EQ(_drvdata_record_position(dd, 0, 1), -1);
  drvdata_position2record(dd, record, offset, 4000);
  EXPECT_EQ(record, 0);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(drvdata_record_disk_position(dd, 10), -1);
  EXPECT_EQ(drvdata_disk_to_object_pos(dd, 10), -1);
  EXPECT_TRUE(drvdata_record_size_fixed(dd));
  EXPECT_EQ(_drvdata_record_size(dd, 0), 1u);
  drvdata_recordbody(dd, 512, bodyoffset, hasbody, bodylength, 0);
  EXPECT_EQ(bodyoffset, 0u);
  EXPECT_EQ(bodylength, 0u);
  EXPECT_FALSE(hasbody);
  // Without a volume the two reads differ: the record read reports kLeNoData, while read_disk_data
  // succeeds with zero bytes done, so its callers must look at the count as well.
  EXPECT_EQ(drvdata_read_record(dd, buf, 4, 0, 0, 0, bytes, dataoffset, 0), kLeNoData);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(read_disk_data(dd, 4, buf, 0, done, 0, 0), kLeOk);
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(_drvdata_israw(dd));
  EXPECT_EQ(_drvdata_rawswitches(dd), 0u);
  EXPECT_TRUE(_drvdata_rawswitch(dd, 1));
}

TEST_F(DrvData, TheDevicesSectorsThroughTheDefaultVolume) {
  drvdata dd;
  _device_init_object(dd, dev.get());
  ASSERT_NE(dd.volume, nullptr);
  EXPECT_EQ(dd.volume, dev->defvolume.get());
  EXPECT_EQ(dd.templatenum, -1);
  EXPECT_TRUE(drvdata_issectorsdata(dd));
  EXPECT_TRUE(drvdata_isdevicesectors(dd));
  EXPECT_EQ(drvdata_records_number(dd), 16);
  EXPECT_EQ(drvdata_getsize64(dd, false), 16 * 512);
  char16_t buf[64];
  EXPECT_EQ(drvdata_gettitle(dd, buf, 63, true, true), 0);
  // Records run from 0 to 15, so record 16 at offset 0 gives 8192, an exclusive end. One byte or
  // one record further gives -1.
  EXPECT_EQ(_drvdata_record_position(dd, 0, 16), 16 * 512);  // the end itself
  EXPECT_EQ(_drvdata_record_position(dd, 1, 16), -1);
  EXPECT_EQ(_drvdata_record_position(dd, 0, 17), -1);
  std::vector<uint8_t> out(700);
  uint32_t done;
  // Bytes 1000 to 1699 start inside sector 1 and end inside sector 3, so the read covers two
  // partial sectors and a whole one.
  EXPECT_EQ(read_disk_data(dd, 700, out.data(), 0, done, 0, 1000), kLeOk);
  EXPECT_EQ(0, std::memcmp(out.data(), data.data() + 1000, 700));

  // A second record on the same device shares the default volume; copies own their objects.
  drvdata other;
  ASSERT_TRUE(_copy_drive_object(other, dd));
  EXPECT_EQ(other.volume, dd.volume);
  ASSERT_NE(other.object, dd.object);
  other.object->start = 512;
  EXPECT_FALSE(drvdata_isdevicesectors(other) && other.object->start == dd.object->start);
  _clear_drive_object(other);
  EXPECT_EQ(other.object, nullptr);
  drvdata none;
  EXPECT_FALSE(_copy_drive_object(none, drvdata{}));
  _clear_drive_object(dd);
}

TEST_F(DrvData, EditsBecomeOneBlockPerContiguousRun) {
  struct Case {
    const char* what;
    std::vector<int64_t> map;
    std::vector<std::pair<int64_t, uint32_t>> blocks;  // sector, offset
    std::vector<uint64_t> lengths;
  };
  const Case cases[] = {
      {"two sectors contiguous on the device", {5, 6, 7, 8}, {{5, 507}}, {10}},
      {"a fragmented object", {5, 9, 10, 11}, {{5, 507}, {9, 0}}, {5, 5}},
  };
  for (const Case& c : cases) {
    Journal::install();
    MappedVolume v(dev.get(), c.map);
    drvdata dd = mapped(v);
    // The end is exclusive: 507 to 517 is 10 bytes, 5 on each side of the object's first sector
    // boundary. Device sectors 5 and 6 adjoin and give one block of 10; sectors 5 and 9 do not and
    // give two blocks of 5.
    drvdata_fillzeroblock(nullptr, dd, 507, 517);
    ASSERT_EQ(Journal::blocks.size(), c.blocks.size()) << c.what;
    for (size_t i = 0; i < c.blocks.size(); i++) {
      EXPECT_EQ(Journal::blocks[i].sector, c.blocks[i].first) << c.what;
      EXPECT_EQ(Journal::blocks[i].offset, c.blocks[i].second) << c.what;
      EXPECT_EQ(Journal::blocks[i].length, c.lengths[i]) << c.what;
      EXPECT_EQ(Journal::blocks[i].kind, kModZeroFill) << c.what;
      EXPECT_EQ(Journal::blocks[i].bytes, std::vector<uint8_t>(c.lengths[i], 0)) << c.what;
    }
    // Even two blocks share a single start and end, so a fragmented edit is still one action.
    EXPECT_EQ(Journal::calls, (std::vector<std::string>{"start 70000 new", "end close"}));
    EXPECT_EQ(dd.editowner, 70000);
    _clear_drive_object(dd);
  }
  // A long edit over a partly fragmented object: whole runs, cut where the object jumps.
  Journal::install();
  MappedVolume v(dev.get(), {2, 3, 4, 12});
  drvdata dd = mapped(v);
  std::vector<uint8_t> bytes(1800, 0xAB);
  // Sectors 2, 3 and 4 adjoin, so the first block takes 1536 - 100 = 1436 bytes; the remaining 364
  // go to sector 12.
  ASSERT_TRUE(_drvdata_putmodblock(nullptr, dd, bytes.data(), false, kModRecordEdit, 1800, 100));
  ASSERT_EQ(Journal::blocks.size(), 2u);
  EXPECT_EQ(Journal::blocks[0].sector, 2);
  EXPECT_EQ(Journal::blocks[0].offset, 100u);
  EXPECT_EQ(Journal::blocks[0].length, 3u * 512 - 100);
  EXPECT_EQ(Journal::blocks[1].sector, 12);
  EXPECT_EQ(Journal::blocks[1].length, 1800u - (3 * 512 - 100));
  EXPECT_EQ(Journal::calls.back(), "end");
  _clear_drive_object(dd);
}

TEST_F(DrvData, FailedEditsAreCancelledAndReported) {
  MappedVolume v(dev.get(), {5, 9, 10, 11});
  drvdata dd = mapped(v);
  struct Case {
    devio_status status;
    uint16_t message;
    bool withsector;
  };
  // Bytes 600 to 700 lie in the object's second sector, which the table puts at device sector 9;
  // that is the number the last two messages carry. The first message takes no sector.
  const Case cases[] = {{-0x7A00, 1565, false}, {-257, 1435, true}, {5, 1433, true}};
  for (const Case& c : cases) {
    Journal::install();
    Journal::status = c.status;
    Boxes::texts.clear();
    drvdata_fillzeroblock(nullptr, dd, 600, 700);
    FmtArgs a;
    a.I(int64_t(9));
    ASSERT_EQ(Boxes::texts.size(), 1u);
    EXPECT_EQ(Boxes::texts[0], text(c.message, c.withsector ? &a : nullptr));
    EXPECT_EQ(Journal::calls, (std::vector<std::string>{"start 70000 new", "cancel"}));
  }
  // An object position that maps nowhere fails as a read error of its sector.
  Journal::install();
  Boxes::texts.clear();
  std::vector<uint8_t> bytes(100, 1);
  // The object ends at 2048, so only 8 of the 100 bytes map, to sector 11. Position 2048 gives -1,
  // and the whole action is cancelled although one block was accepted.
  EXPECT_FALSE(_drvdata_putmodblock(nullptr, dd, bytes.data(), true, kModRecordEdit, 100, 2040));
  EXPECT_EQ(Journal::blocks.size(), 1u);  // the piece before the end went in first
  EXPECT_EQ(Journal::calls.back(), "cancel");
  // A journal that does not start the action: nothing, and no message.
  Journal::install();
  // Must follow install(), which sets it to true. The refused start is still logged, so the checks
  // look at blocks and messages instead of calls.
  Journal::start = false;
  Boxes::texts.clear();
  drvdata_fillzeroblock(nullptr, dd, 0, 10);
  EXPECT_TRUE(Journal::blocks.empty());
  EXPECT_TRUE(Boxes::texts.empty());
  _clear_drive_object(dd);
}

TEST_F(DrvData, SizeLimits) {
  MappedVolume v(dev.get(), {0, 1, 2, 3});
  drvdata dd = mapped(v);
  dd.object->records = 16;
  dd.object->size = 8192;
  v.map.resize(16);
  for (size_t i = 0; i < 16; i++) v.map[i] = int64_t(i);
  // The journal's capacity: 4 sectors, 3 of them in use.
  dev->cache.pinnedlimit = 4;
  dev->cache.pinnedsectors = 3;
  // 513 bytes touch two sectors while only one is free, so the edit is refused before any block is
  // written. The 512 bytes tried next fit in that one sector.
  drvdata_fillzeroblock(nullptr, dd, 0, 513);
  ASSERT_EQ(Boxes::texts.size(), 1u);
  EXPECT_EQ(Boxes::texts[0], text(1564));
  EXPECT_TRUE(Journal::blocks.empty());
  drvdata_fillzeroblock(nullptr, dd, 0, 512);
  EXPECT_EQ(Journal::blocks.size(), 1u);

  // The clipboard takes at most 262,144 bytes.
  Boxes::texts.clear();
  drvdata dev0;
  _device_init_object(dev0, dev.get());
  // 0x40001 is one byte over the limit and leaves the clipboard empty. The next copy is exactly at
  // the limit; the message count staying at 1 shows that it raised none.
  drvdata_copyblock(nullptr, dev0, 0, false, 0, 0x40001);
  EXPECT_EQ(Boxes::texts.size(), 1u);
  EXPECT_EQ(drvdata_clipboard.size, 0u);
  drvdata_copyblock(nullptr, dev0, 0, false, 0, 0x40000);
  EXPECT_EQ(Boxes::texts.size(), 1u);
  EXPECT_EQ(drvdata_clipboard.size, 0x40000u);
  EXPECT_EQ(drvdata_clipboard.counter, 1u);
  // The object ends at 8,192 bytes: the rest of the copy is zeros.
  EXPECT_EQ(0, std::memcmp(drvdata_clipboard.data.data(), data.data(), 8192));
  EXPECT_EQ(drvdata_clipboard.data[8192], 0);
  _clear_drive_object(dev0);
  _clear_drive_object(dd);
}

TEST_F(DrvData, PasteTakesTheClipboard) {
  MappedVolume v(dev.get(), {0, 1, 2, 3});
  drvdata dd = mapped(v);
  // Pasting an empty clipboard does not even start an action, so no owner is logged and no message
  // appears.
  drvdata_pasteclipbuf(nullptr, dd, 10);
  EXPECT_TRUE(Journal::calls.empty());
  EXPECT_TRUE(Boxes::texts.empty());
  drvdata_clipboard.data.assign(5, 0x42);
  // The size is a field of its own and has to be set along with the data.
  drvdata_clipboard.size = 5;
  drvdata_pasteclipbuf(nullptr, dd, 10);
  ASSERT_EQ(Journal::blocks.size(), 1u);
  EXPECT_EQ(Journal::blocks[0].kind, kModPasteClip);
  EXPECT_EQ(Journal::blocks[0].bytes, std::vector<uint8_t>(5, 0x42));
  _clear_drive_object(dd);
}

TEST_F(DrvData, TheDevicesOwnJournalTakesTheEdit) {
  // Removes the recorder that SetUp installed; otherwise the edit would end in Journal::blocks and
  // the device would never see it.
  drvdata_resetjournal();
  drvdata dd;
  _device_init_object(dd, dev.get());
  std::vector<uint8_t> bytes(10, 1);
  EXPECT_TRUE(_drvdata_putmodblock(nullptr, dd, bytes.data(), true, kModRecordEdit, 10, 0));
  EXPECT_TRUE(Boxes::texts.empty());
  EXPECT_NE(dd.editowner, 0);
  EXPECT_TRUE(drvdata_modified(dd));
  std::vector<uint8_t> back(10);
  // Reads through the device rather than the record, which shows that the edit is visible to other
  // readers of the same device.
  ASSERT_EQ(_readdevi(dev.get(), back.data(), back.size(), 0, nullptr, 0, 0), 0);
  EXPECT_EQ(back, bytes);
  _clear_drive_object(dd);
}

}  // namespace
}  // namespace vorn
