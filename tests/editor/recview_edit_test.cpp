// In-place editing: key sequences on the items of a record, the write into the journal when an
// item is left, edit mode with hidden changes and raw switching, the write / hold / discard
// question, and an image whose bytes change only when the journal is applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../devices/devjournal_support.h"
#include "devices/devapply.h"
#include "devices/devmod.h"
#include "viewtest_support.h"

namespace vorn {
namespace {

using test::ItemViewer;
using test::key;
using test::type;
using test::Viewed;

struct Key {
  uint16_t code;
  char16_t ch;
};

// The device's bytes of entry 0 in sector 1 (the view's record 1), as the journal has them.
std::vector<uint8_t> journalled(device* dev, int off, int n) {
  return test::readat(dev, 512 + off, size_t(n));
}

std::vector<uint8_t> entry() {
  std::vector<uint8_t> e(32);
  e[0] = 0x12;                                           // "%04X": 0012
  e[2] = 0x39; e[3] = 0x30;                              // "%u": 12345
  e[4] = 0x78; e[5] = 0x56; e[6] = 0x34; e[7] = 0x12;    // "%08X"
  std::memcpy(e.data() + 8, "TEXTTEXT", 8);              // "C"
  e[16] = 0xAA; e[17] = 0xBB; e[18] = 0xCC; e[19] = 0xDD;  // "CX"
  e[20] = 0x05;                                          // flags: RhSa
  const uint64_t ft = 0x1d761d011d8c630ull;              // 2021-06-15 10:20:31.123
  for (int i = 0; i < 8; i++) e[size_t(24 + i)] = uint8_t(ft >> (8 * i));
  return e;
}

class Editing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> data(64 * 512, 0);
    const std::vector<uint8_t> e = entry();
    std::memcpy(data.data() + 512, e.data(), e.size());
    dev = test::memdevice(data);
    view = std::make_unique<Viewed<ItemViewer>>(dev.get(), 1);
    v = view->v.get();
    v->_SetEditMode(view->port.topwindow(), true);
    ASSERT_TRUE(v->editmode);
  }
  void focus(int item) {
    ASSERT_TRUE(v->_vSetFocus(view->port.topwindow(), 0, 0, kTrackMargin, item, 1));
    ASSERT_TRUE(v->edit.active);
  }
  void press(const std::vector<Key>& keys) {
    for (const Key& k : keys) key(*v, k.code, k.ch);
  }
  test::DevicePtr dev;
  std::unique_ptr<Viewed<ItemViewer>> view;
  ItemViewer* v = nullptr;
  test::FakeUi ui;
};

TEST_F(Editing, KeySequences) {
  struct Case {
    const char* what;
    int item;
    std::vector<Key> keys;
    int focusafter;      // the focus item after the keys
    int offset, size;    // the bytes checked in the journal once the item is left
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"four digits into %04X, the fourth moves on", 0,
       {{0, u'1'}, {0, u'2'}, {0, u'3'}, {0, u'4'}}, 1, 0, 2, {0x34, 0x12}},
      {"an emptied %u clears its bytes", 1,
       {{kKeyDelete, 0}, {kKeyDelete, 0}, {kKeyDelete, 0}, {kKeyDelete, 0}, {kKeyDelete, 0},
        {kKeyTab, 0}},
       2, 2, 2, {0, 0}},
      {"Esc restores the value the item had", 2,
       {{0, u'9'}, {kKeyEsc, 0}, {kKeyTab, 0}}, 3, 4, 4, {0x78, 0x56, 0x34, 0x12}},
      {"typed text in C", 3, {{0, u'a'}, {0, u'b'}, {kKeyTab, 0}}, 4, 8, 8,
       {'a', 'b', 'T', 'E', 'X', 'T', 'T', 'E'}},
      {"hex digits overtype their cell", 4, {{0, u'0'}, {0, u'1'}, {0, u'f'}, {kKeyTab, 0}}, 5,
       16, 4, {0x01, 0xFB, 0xCC, 0xDD}},
      {"a text-column key writes its byte", 4,
       {{kKeyEnd, 0}, {0, u'Z'}, {kKeyTab, 0}}, 5, 16, 4, {0xAA, 0xBB, 0xCC, 0x5A}},
      {"any key on the second flag toggles bit 1", 5,
       {{kKeyRight, 0}, {0, u'q'}, {kKeyTab, 0}}, 6, 20, 1, {0x07}},
      {"a FILETIME year overtyped keeps the time", 6,
       {{0, u'1'}, {0, u'9'}, {0, u'9'}, {0, u'9'}, {kKeyShift | kKeyTab, 0}}, 5, 24, 8,
       {0x30, 0xC6, 0x49, 0xB2, 0x18, 0xB7, 0xBE, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    focus(c.item);
    press(c.keys);
    EXPECT_EQ(v->focusitem, c.focusafter);
    EXPECT_EQ(journalled(dev.get(), c.offset, c.size), c.bytes);
    // Back to the disk's bytes for the next case.
    while (dev_rollmodaction(dev.get(), v->dd.editowner, true)) {
    }
    v->update_record_modbuf();
  }
}

TEST_F(Editing, DeleteTakesTheDiskValueAlsoAfterAJournalledChange) {
  focus(4);
  type(*v, u"00");
  key(*v, kKeyTab);
  ASSERT_EQ(journalled(dev.get(), 16, 1), std::vector<uint8_t>{0x00});
  key(*v, kKeyShift | kKeyTab);
  ASSERT_EQ(v->focusitem, 4);
  key(*v, kKeyDelete);
  EXPECT_EQ(test::edittext(*v).substr(0, 11), u"AA BB CC DD");
  EXPECT_EQ(v->cur.data()[16 + 0], 0xAA);
  key(*v, kKeyTab);
  EXPECT_EQ(journalled(dev.get(), 16, 4), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}));
}

TEST_F(Editing, UnconvertibleTextIsInvalidAndDroppedOnLeaving) {
  focus(2);
  type(*v, u"x");
  EXPECT_TRUE(v->edit.invalid);
  EXPECT_EQ(test::edittext(*v), u"x1234567");
  key(*v, kKeyTab);
  EXPECT_EQ(journalled(dev.get(), 4, 4), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(v->cur.data()[4], 0x78);
  EXPECT_FALSE(devmod_modified(dev.get()));
}

TEST_F(Editing, EditModeOnWhileChangesAreHiddenShowsThem) {
  focus(0);
  type(*v, u"0034");  // journalled when it moved on
  ASSERT_TRUE(devmod_modified(dev.get()));
  v->ToggleHidingChanges(view->port.topwindow());
  EXPECT_TRUE(hidechanges);
  EXPECT_FALSE(v->editmode);
  EXPECT_EQ(v->cur.data()[0], 0x12);  // the disk state
  v->_SetEditMode(view->port.topwindow(), false);
  v->editmoderestore = 0;
  v->_SetEditMode(view->port.topwindow(), true);
  EXPECT_FALSE(hidechanges);
  EXPECT_TRUE(v->editmode);
  EXPECT_EQ(v->cur.data()[0], 0x34);
  hidechanges = 0;
}

TEST_F(Editing, TheWriteQuestionIsAskedOnceAndCancelStops) {
  focus(0);
  type(*v, u"0034");
  ASSERT_TRUE(dev_newmodifiedbyowner(dev.get(), v->dd.editowner));
  // Cancel: the command that asked does not go on.
  EXPECT_FALSE(v->_vvalid(view->port.topwindow(), kCmdRawSwitch + 1));
  ASSERT_EQ(ui.asked.size(), 1u);
  // While the question is on screen it is not asked again.
  v->writequestion = 1;
  EXPECT_FALSE(v->writekeepdiscard(view->port.topwindow()));
  EXPECT_EQ(ui.asked.size(), 1u);
  v->writequestion = 0;
  // A focus move to another record is not a reason to ask.
  EXPECT_TRUE(v->_vvalid(view->port.topwindow(), kCmdOtherRecord));
  EXPECT_EQ(ui.asked.size(), 1u);
}

// An object shown as records or as raw sectors (512-byte sectors or 1,024-byte records over the
// same 4 KiB at device byte 1,024).
struct RawObject : objdata {};
class RawVolume : public tvolume {
 public:
  using tvolume::tvolume;
  objdata* copy_objdata(const objdata* o) override {
    return new RawObject(*static_cast<const RawObject*>(o));
  }
  bool objdata_israw(const objdata* o) override { return o->recsize == 512; }
  uint32_t objdata_rawswitches(const objdata*) override { return 1; }
  bool objdata_rawswitch(objdata* o, uint32_t) override {
    o->recsize = o->recsize == 512 ? 1024 : 512;
    o->records = 4096 / o->recsize;
    return o->recsize == 512;
  }
};

TEST(EditMode, OffOnAnObjectShownRawSwitchesBackToRecords) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(64 * 512, 0x11));
  RawVolume vol(dev.get());
  test::FakePort port;
  drvdata target;
  _init_drive_object(target, dev.get(), &vol, false);
  auto* o = new RawObject();
  o->recsize = 1024;
  o->records = 4;
  o->size = 4096;
  o->start = 1024;
  target.object = o;
  target.currec = 1;
  target.recofs = 100;
  ItemViewer v(target);
  v.attach(&port);
  v._vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 100, 1);
  ASSERT_FALSE(_drvdata_israw(v.dd));
  v._SetEditMode(port.topwindow(), true);
  EXPECT_TRUE(v.editmode);
  EXPECT_TRUE(_drvdata_israw(v.dd));
  EXPECT_EQ(v.cur.record, 2);  // object byte 1,124 in 512-byte sectors
  v._SetEditMode(port.topwindow(), false);
  EXPECT_FALSE(v.editmode);
  EXPECT_FALSE(_drvdata_israw(v.dd));
  EXPECT_EQ(v.cur.record, 1);
  _clear_drive_object(v.dd);
}

// Nothing reaches the image until the journal is applied; then exactly the typed bytes.
TEST(EditImage, OnlyTheAppliedJournalChangesTheImage) {
  test::ScratchDir dir;
  const std::string path = dir.file("random.img");
  const std::string copy = dir.file("original.img");
  ASSERT_EQ(std::system(("dd if=/dev/urandom of=" + path + " bs=1M count=4 status=none && cp " +
                         path + " " + copy).c_str()),
            0);
  auto sha = [&] {
    FILE* p = popen(("sha256sum " + path).c_str(), "r");
    char buf[128] = {};
    EXPECT_TRUE(p && fgets(buf, sizeof buf, p));
    if (p) pclose(p);
    return std::string(buf, 64);
  };
  const std::string before = sha();
  devhandle dev = test::openimage(path);
  ASSERT_NE(dev, nullptr);
  test::FakeUi ui;
  struct Edit {
    int64_t record;
    int line, item;
    std::u16string keys;
    int offset;  // of the item in the record
    std::vector<uint8_t> bytes;
  } edits[] = {
      {0, 0, 0, u"BEEF", 0, {0xEF, 0xBE}},
      {17, 3, 2, u"0A0B0C0D", 100, {0x0D, 0x0C, 0x0B, 0x0A}},
      {8191, 15, 4, u"1234", 496, {0x12, 0x34}},
  };
  {
    Viewed<ItemViewer> view(dev.get());
    view->_SetEditMode(view.port.topwindow(), true);
    for (const Edit& e : edits) {
      ASSERT_TRUE(view->_vSetFocus(view.port.topwindow(), e.line, 0, kTrackMargin, e.item, e.record));
      type(*view.v, e.keys);
      key(*view.v, kKeyTab);
    }
    EXPECT_EQ(sha(), before);
  }
  bool notfinished = false;
  ASSERT_TRUE(dev_applymodified(dev.get(), nullptr, false, notfinished));
  dev.reset();
  FILE* p = popen(("cmp -l " + copy + " " + path).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> got;
  char line[128];
  while (fgets(line, sizeof line, p)) got.emplace_back(line);
  pclose(p);
  const std::vector<uint8_t> original = test::readfile(copy);
  std::vector<std::string> want;
  for (const Edit& e : edits)
    for (size_t i = 0; i < e.bytes.size(); i++) {
      const int64_t at = e.record * 512 + e.offset + int64_t(i);
      if (original[size_t(at)] == e.bytes[i]) continue;
      char w[128];
      std::snprintf(w, sizeof w, "%lld %3o %3o\n", static_cast<long long>(at + 1), original[size_t(at)],
                    e.bytes[i]);
      want.emplace_back(w);
    }
  std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
    return std::stoll(a) < std::stoll(b);
  });
  for (std::string& s : got) {
    // cmp pads the columns; compare the numbers only.
    long long at;
    unsigned a, b;
    ASSERT_EQ(std::sscanf(s.c_str(), "%lld %o %o", &at, &a, &b), 3);
    char w[128];
    std::snprintf(w, sizeof w, "%lld %3o %3o\n", at, a, b);
    s = w;
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace vorn
