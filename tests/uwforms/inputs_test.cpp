// The input controls' value rules without widgets: lengths from byte widths, numbers through
// one format both ways, combo values, text parts and the hex byte rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "uwforms/inputs.h"

namespace vorn {
namespace {

// Checks the value rules of the input controls with no widgets behind them, since each control is
// built with a null owner. SetData loads a control from a raw byte part and GetData writes the
// part back, while SetUIText stands in for typing. ValidData is asked only after GetData, as it
// reports how that conversion went. The later tests call the hex helpers directly, then run the
// hex control through the same transfer.
TEST(Inputs, DefaultLengthsFollowTheByteWidth) {
  // Indexed by byte width. Up to 8 bytes the length is the digits of a large unsigned value: 3 for
  // 255, 5 for 65535, 10 for 4294967295, and 20 for everything from 5 to 8 bytes. From 9 bytes on,
  // the width itself is the length.
  const int32_t expect[] = {0, 3, 5, 8, 10, 20, 20, 20, 20, 9, 10};
  for (int32_t size = 0; size <= 10; ++size) EXPECT_EQ(InputDefaultMaxLen(size), expect[size]) << size;
  EXPECT_EQ(InputDefaultMaxLen(16), 16);
  // A maximum length of 0 asks for the default, so 2 bytes give 5 characters.
  TInputInt two(nullptr, TRect{}, 2, 0, u"%h", 0, 0);
  EXPECT_EQ(two.VidMaxLen(), 5);
  TInputInt big(nullptr, TRect{}, 200, 0, u"%I", 0, 0);
  EXPECT_EQ(big.DataSize(), kMaxDataSize);  // cut to 64 bytes
  TComboBoxCtrl combo(nullptr, TRect{}, TListStr{}, nullptr, 0, 4, 5000, u"%l");
  EXPECT_EQ(combo.maxlen, TComboBoxCtrl::kMaxLen);
}

TEST(Inputs, NumbersRoundTripThroughOneFormat) {
  TInputInt in(nullptr, TRect{}, 4, 0, u"%l", 0, 0);
  uint8_t part[4];
  WritePart<uint32_t>(part, 123456);
  in.SetData(part);
  EXPECT_EQ(in.ShownText(), u"123456");
  struct Case {
    const char16_t* text;
    bool valid;
    uint32_t value;
  } cases[] = {
      {u"42", true, 42},
      {u"1 000", true, 1000},  // the blank-flag retry
      {u"0x10", true, 16},
      {u"12abc", false, 0},
      {u"", false, 0},
  };
  for (const Case& c : cases) {
    in.SetUIText(c.text, true);
    // Preset to 7, which no case expects, so a valid case passes only if GetData really wrote the
    // part.
    WritePart<uint32_t>(part, 7);
    in.GetData(part);
    EXPECT_EQ(in.ValidData(), c.valid) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    if (c.valid) {
      EXPECT_EQ(ReadPart<uint32_t>(part), c.value);
    }
  }
  // A 2-byte part keeps the bytes beyond it untouched.
  TInputInt h(nullptr, TRect{}, 2, 0, u"%h", 0, 0);
  // 513 is 0x0201 and is stored low byte first as 01 02. The third byte is a guard that shows a
  // write wider than the 2-byte part.
  uint8_t two[3] = {0, 0, 0xEE};
  h.SetUIText(u"513", true);
  h.GetData(two);
  EXPECT_TRUE(h.ValidData());
  EXPECT_EQ(two[0], 0x01);
  EXPECT_EQ(two[1], 0x02);
  EXPECT_EQ(two[2], 0xEE);
  // Read-only lines write nothing.
  TInputInt ro(nullptr, TRect{}, 4, 0, u"%l", 0, TInputInt::kReadOnly);
  ro.SetUIText(u"99", true);
  WritePart<uint32_t>(part, 5);
  ro.GetData(part);
  EXPECT_EQ(ReadPart<uint32_t>(part), 5u);
}

TEST(Inputs, TextPartsArePointersToTheCallersBuffer) {
  TInputInt in(nullptr, TRect{}, 4, 6, TInputFormat::text(), 0, 0);
  EXPECT_EQ(in.DataSize(), kTextPartSize);
  // Room for the maximum of 6 characters plus the terminating zero. The part holds only the
  // address of this buffer, so the buffer must outlive the transfers.
  char16_t buf[7] = u"abc";
  uint8_t part[sizeof(void*)];
  char16_t* p = buf;
  std::memcpy(part, &p, sizeof p);
  in.SetData(part);
  EXPECT_EQ(in.ShownText(), u"abc");
  in.SetUIText(u"longer than six", true);
  in.GetData(part);
  EXPECT_EQ(std::u16string(buf), u"longer");  // cut at the maximum length
  // The text went into the buffer; the pointer in the part is unchanged.
  EXPECT_EQ(ReadTextPart(part), buf);
  TTextView memo(nullptr, TRect{}, 0);
  EXPECT_TRUE(memo.readonly);
  EXPECT_EQ(memo.DataSize(), kTextPartSize);
}

TEST(Inputs, ComboValuesSelectOrShowFormattedText) {
  const uint32_t values[] = {512, 1024, 4096};
  // There is no list text here, so the item texts come from running the values through the format.
  TComboBoxCtrl c(nullptr, TRect{}, TListStr{}, values, 3, 4, 0, u"%l");
  EXPECT_EQ(c.GetListStr(1), u"1024");
  uint8_t part[4];
  WritePart<uint32_t>(part, 4096);
  c.SetData(part);
  EXPECT_EQ(c.GetCurSel(), 2);
  // Clearing the part first proves that 4096 comes from the selected item and not from the earlier
  // write.
  WritePart<uint32_t>(part, 0);
  c.GetData(part);
  EXPECT_EQ(ReadPart<uint32_t>(part), 4096u);
  EXPECT_TRUE(c.ValidData());
  // No item holds 777: it is shown as text, with nothing selected.
  WritePart<uint32_t>(part, 777);
  c.SetData(part);
  EXPECT_EQ(c.GetCurSel(), -1);
  WritePart<uint32_t>(part, 0);
  // With nothing selected, the value is read back from the shown text.
  c.GetData(part);
  EXPECT_EQ(ReadPart<uint32_t>(part), 777u);
  EXPECT_TRUE(c.ValidData());

  // Without a format the part is the index.
  TComboBoxCtrl list(nullptr, TRect{}, TListStr::text(u"a\tb\tc"), nullptr, 0, 0, 0, TInputFormat());
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(list.DataSize(), 4);
  EXPECT_EQ(list.GetListStr(2), u"c");
  WritePart<int32_t>(part, 1);
  list.SetData(part);
  WritePart<int32_t>(part, 9);
  list.GetData(part);
  EXPECT_EQ(ReadPart<int32_t>(part), 1);

  // Format -3 with no list: the items are the texts the value array points to.
  const char16_t* names[] = {u"first", u"second"};
  TComboBoxCtrl t(nullptr, TRect{}, TListStr{}, names, 2, 0, 0, TInputFormat::text(-3));
  EXPECT_EQ(t.GetListStr(1), u"second");
}

TEST(Inputs, HexText) {
  struct Case {
    const char16_t* text;
    bool valid;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {u"0A 1B", true, {0x0A, 0x1B}},
      {u"A B", true, {0x0A, 0x0B}},
      {u"AABB", true, {0xAA, 0xBB}},
      {u"  aa   b ", true, {0xAA, 0x0B}},
      {u"AAB", false, {0xAA}},
      {u"G1", false, {}},
      {u"01 0G", false, {0x01}},
      {u"", true, {}},
      {u"01 02 03 04", false, {1, 2, 3}},  // more than the maximum of 3
  };
  for (const Case& c : cases) {
    // A fresh vector for each case, because a failed parse still leaves the bytes read before the
    // bad spot: "01 0G" fails but yields 01. A lone digit counts as a byte when blanks set it
    // apart, yet the odd third digit of "AAB" fails.
    std::vector<uint8_t> out;
    EXPECT_EQ(HexTextToBytes(c.text, 3, out), c.valid);
    EXPECT_EQ(out, c.bytes);
  }
  const uint8_t b[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(HexBytesToText(b, 3), u"00 AB 7F");
  std::vector<uint8_t> many(400, 0x11);
  // The text stops after 341 whole bytes: two digits each and 340 blanks between them make 1022
  // characters, where all 400 bytes would need 1199.
  EXPECT_EQ(HexBytesToText(many.data(), 400).size(), 341u * 3 - 1);
  EXPECT_EQ(HexCharToInt(u'f'), 15);
  // A non-hex character gives 0, the same as the digit 0, so the result alone cannot tell valid
  // from invalid.
  EXPECT_EQ(HexCharToInt(u'g'), 0);

  int32_t caret = 0;
  // The caret follows the digits, not the raw offset: after five digits it moves to 7, past the
  // two blanks that were put in.
  EXPECT_EQ(HexRewrite(u"a1b2c", 10, 5, caret), u"A1 B2 C");
  EXPECT_EQ(caret, 7);
  EXPECT_EQ(HexRewrite(u"A1xB2", 10, 3, caret), u"A1 B2");  // x removed, caret after A1
  EXPECT_EQ(caret, 2);
  EXPECT_EQ(HexRewrite(u"a  b", 10, 4, caret), u"A B");
  EXPECT_EQ(HexRewrite(u"112233", 2, 6, caret), u"11 22");  // cut after the maximum
  EXPECT_EQ(caret, 5);
}

TEST(Inputs, HexInputLimitsAndTransfer) {
  TInputHexStr big(nullptr, TRect{}, 500);
  EXPECT_EQ(big.maxbytes, kHexMaxBytes);
  TInputHexStr hex(nullptr, TRect{}, 4);
  uint8_t buf[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  // The part is a 4-byte count followed directly by the buffer's address.
  uint8_t part[4 + sizeof(void*)];
  uint8_t* p = buf;
  WritePart<int32_t>(part, 100);  // more than the buffer holds: only 4 are read
  std::memcpy(part + 4, &p, sizeof p);
  hex.SetData(part);
  EXPECT_EQ(hex.ShownText(), u"DE AD BE EF");
  hex.OnUpdate();
  // Wiping the buffer means the last byte can only return from the control's own text.
  std::memset(buf, 0, 4);
  hex.GetData(part);
  EXPECT_TRUE(hex.ValidData());
  // GetData replaces the count of 100 with the number of bytes it converted.
  EXPECT_EQ(ReadPart<int32_t>(part), 4);
  EXPECT_EQ(buf[3], 0xEF);
}

}  // namespace
}  // namespace vorn
