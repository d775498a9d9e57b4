// The dialog data record: parts laid one after another without alignment, text parts as
// pointers, the record written only when every view accepts its value; the integer accessors.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "uwforms/tviews.h"

namespace vorn {
namespace {

// A view holding size bytes; GetData writes value, ValidData answers valid.
class BytesView : public TView {
 public:
  // size drives both DataSize and the copy in GetData, so value must hold at least size bytes, or
  // the memcpy reads past its end.
  BytesView(int32_t size, std::vector<uint8_t> value)
      : TView(nullptr, TRect{}), size_(size), value_(std::move(value)) {}
  int32_t DataSize() override { return size_; }
  // shown stays empty until the first call, which lets the accessor test prove that a refused
  // write never reached the view.
  void SetData(const void* part) override {
    shown.assign(static_cast<const uint8_t*>(part), static_cast<const uint8_t*>(part) + size_);
  }
  void GetData(void* part) override { std::memcpy(part, value_.data(), size_t(size_)); }
  bool ValidData() override { return valid; }
  std::vector<uint8_t> shown;
  bool valid = true;

 private:
  int32_t size_;
  std::vector<uint8_t> value_;
};

// A text view: its part is a pointer to the caller's buffer.
class TextPartView : public TView {
 public:
  TextPartView() : TView(nullptr, TRect{}) {}
  int32_t DataSize() override { return kTextPartSize; }
  void SetData(const void* part) override { shown = ReadTextPart(part); }
  // The part holds only an address, so the text goes into the buffer it names and the record's own
  // bytes stay as they were. The buffer needs room for six units: five letters and the terminator.
  void GetData(void* part) override {
    char16_t* buf = ReadTextPart(part);
    std::u16string t = u"typed";
    std::copy(t.begin(), t.end(), buf);
    buf[t.size()] = 0;
  }
  std::u16string shown;
};

TEST(ViewsData, PartsAreConcatenatedWithoutAlignment) {
  // The expected offsets are a at 0, b at 1 to 4, the pointer of t at 5 and c directly behind it.
  // The empty view takes no byte and must not shift its neighbours.
  BytesView a(1, {0x11}), none(0, {}), b(4, {1, 2, 3, 4});
  TextPartView t;
  BytesView c(2, {0xAA, 0xBB});
  std::array<TView*, 5> views{&a, &none, &b, &t, &c};
  ASSERT_EQ(ViewsDataSize(views), 1 + 4 + kTextPartSize + 2);

  char16_t buffer[16] = u"initial";
  std::vector<uint8_t> record(size_t(ViewsDataSize(views)));
  record[0] = 0x55;
  const uint8_t b4[4] = {9, 8, 7, 6};
  std::memcpy(&record[1], b4, 4);
  char16_t* p = buffer;
  // Copied bytewise because offset 5 need not suit a pointer's alignment; storing through a cast
  // pointer there would be undefined behaviour.
  std::memcpy(&record[5], &p, sizeof p);  // unaligned pointer slot
  record[5 + kTextPartSize] = 0x01;
  record[6 + kTextPartSize] = 0x02;

  ViewsSetData(views, record.data());
  EXPECT_EQ(a.shown, std::vector<uint8_t>({0x55}));
  EXPECT_EQ(b.shown, std::vector<uint8_t>({9, 8, 7, 6}));
  EXPECT_EQ(t.shown, u"initial");
  EXPECT_EQ(c.shown, std::vector<uint8_t>({1, 2}));

  // -1 means that every view accepted; otherwise the result is the index of the view that refused,
  // as the next test shows with 1 for b.
  EXPECT_EQ(ViewsGetData(views, record.data()), -1);
  EXPECT_EQ(record[0], 0x11);
  EXPECT_EQ(record[1], 1);
  EXPECT_EQ(record[4], 4);
  EXPECT_EQ(ReadTextPart(&record[5]), buffer);  // the pointer itself is never changed
  EXPECT_EQ(std::u16string(buffer), u"typed");
  EXPECT_EQ(record[5 + kTextPartSize], 0xAA);
  EXPECT_EQ(record[6 + kTextPartSize], 0xBB);
}

TEST(ViewsData, AnInvalidViewLeavesTheRecordAlone) {
  BytesView a(2, {1, 2}), b(2, {3, 4});
  // The valid view comes first on purpose: if views were checked and written one at a time, a
  // would already have put 1, 2 into the record before b refused.
  b.valid = false;
  std::array<TView*, 2> views{&a, &b};
  std::vector<uint8_t> record{9, 9, 9, 9};
  EXPECT_EQ(ViewsGetData(views, record.data()), 1);
  EXPECT_EQ(record, std::vector<uint8_t>({9, 9, 9, 9}));
}

TEST(ViewsData, IntegerAccessorsRespectThePartSize) {
  // The lowest byte comes first, so 78 56 34 12 reads as 0x12345678.
  BytesView four(4, {0x78, 0x56, 0x34, 0x12});
  EXPECT_EQ(four.getint32(), 0x12345678);
  EXPECT_TRUE(four.setint32(-2));
  EXPECT_EQ(four.shown, std::vector<uint8_t>({0xFE, 0xFF, 0xFF, 0xFF}));
  // The 64-bit getter also takes a four-byte part. It still reads the constructor's value and not
  // -2, because SetData fills shown and leaves value_ alone.
  EXPECT_EQ(four.getint64(), 0x12345678);

  BytesView eight(8, {1, 0, 0, 0, 0, 0, 0, 0x80});
  // A part wider than the accessor is refused outright: nothing is stored, and the getter gives 0
  // instead of the low half, which would be 1.
  EXPECT_FALSE(eight.setint32(5));
  EXPECT_TRUE(eight.shown.empty());
  EXPECT_EQ(eight.getint32(), 0);
  // Compared unsigned because the top byte 0x80 makes the signed value negative.
  EXPECT_EQ(uint64_t(eight.getint64()), 0x8000000000000001ull);

  BytesView big(12, std::vector<uint8_t>(12, 1));
  EXPECT_FALSE(big.setint64(1));
  EXPECT_EQ(big.getint64(), 0);
}

TEST(ViewsData, RedrawLockNeverGoesBelowZero) {
  BytesView v(0, {});
  // An unlock without a lock must not leave a debt: from -1, the two locks and one unlock below
  // would end at 0 instead of 1.
  v.LockRedraw(false);
  EXPECT_EQ(v.redrawlock, 0);
  v.LockRedraw(true);
  v.LockRedraw(true);
  v.LockRedraw(false);
  EXPECT_EQ(v.redrawlock, 1);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

class KeyView : public TView {
 public:
  KeyView() : TView(nullptr, TRect{}) {}
  bool OnReturnHit(uint8_t shift) override {
    returns.push_back(shift);
    return true;
  }
  // The result decides whether HandleEvent turns the event into evNothing.
  bool OnContextMenu(int32_t x, int32_t y) override {
    menus.push_back({x, y});
    return consumemenu;
  }
  std::vector<uint8_t> returns;
  std::vector<std::pair<int32_t, int32_t>> menus;
  bool consumemenu = true;
};

TEST(ViewEvents, ReturnAndContextMenuKeysAndRightClick) {
  // The high byte of keycode is the key and the low byte the shift state: 0x1C04 is Return with 4
  // for Ctrl, and 0x4403 is F10 with 3 for Shift.
  struct Case {
    uint16_t kind, keycode;
    uint8_t buttons;
    bool isreturn, ismenu;
  } cases[] = {
      {evKeyDown, 0x1C00, 0, true, false},   // Return
      {evKeyDown, 0x1C04, 0, true, false},   // Ctrl+Return
      {evKeyDown, 0x1C03, 0, false, false},  // Shift+Return is not a hit
      {evKeyUp, 0x1C00, 0, false, false},
      {evKeyUp, 0x5D00, 0, false, true},     // menu key released
      {evKeyDown, 0x5D00, 0, false, false},
      {evKeyDown, 0x4403, 0, false, true},   // Shift+F10
      {evMouseUp, 0, 2, false, true},        // right button
      {evMouseUp, 0, 1, false, false},
  };
  for (const Case& c : cases) {
    // A new view for each case keeps the expected counts at 0 or 1.
    KeyView v;
    TQueueEvent ev;
    ev.kind = c.kind;
    ev.keycode = c.keycode;
    ev.buttons = c.buttons;
    ev.x = 7;
    ev.y = 9;
    v.HandleEvent(ev);
    SCOPED_TRACE(c.keycode);
    EXPECT_EQ(v.returns.size(), c.isreturn ? 1u : 0u);
    EXPECT_EQ(v.menus.size(), c.ismenu ? 1u : 0u);
    EXPECT_EQ(ev.kind == evNothing, c.isreturn || c.ismenu);
  }
  KeyView v;
  TQueueEvent ev;
  ev.kind = evKeyDown;
  ev.keycode = 0x1C04;
  v.HandleEvent(ev);
  // The hook gets the low byte of the key word: 0x1C04 gives 4.
  EXPECT_EQ(v.returns.at(0), 4);
  ev = TQueueEvent{};
  ev.kind = evMouseUp;
  ev.buttons = 2;
  ev.x = 3;
  ev.y = 4;
  v.HandleEvent(ev);
  ev = TQueueEvent{};
  ev.kind = evKeyUp;
  ev.keycode = 0x5D00;
  // Switched off only after the right click, so that one is consumed and the key release below is
  // not.
  v.consumemenu = false;
  v.HandleEvent(ev);
  EXPECT_EQ(ev.kind, evKeyUp);  // not consumed
  ASSERT_EQ(v.menus.size(), 2u);
  EXPECT_EQ(v.menus[0], std::make_pair(3, 4));
  // A menu opened by key has no mouse position and reports -1, -1.
  EXPECT_EQ(v.menus[1], std::make_pair(-1, -1));
}

}  // namespace
}  // namespace vorn
