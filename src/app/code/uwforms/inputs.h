// The input controls: combo box, list box, the typed input line (numbers, sizes or text through
// one format for the formatter and the scanner), its multi-line form, and the hex byte input.
// Each takes part in the dialog data record (see tviews.h). Without a toolkit control the shown
// text is kept in the object, so the value rules work the same either way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/sysfunc.h"
#include "uwforms/tviews.h"

namespace vorn {

// The format of a typed control: none, text (-2 or -3: the part is a pointer to a caller-owned
// UTF-16 buffer of max length + 1 units) or a format string of the formatter and scanner.
class TInputFormat {
 public:
  constexpr TInputFormat() = default;
  constexpr TInputFormat(const char16_t* fmt) : fmt_(fmt) {}  // NOLINT: implicit by design
  static constexpr TInputFormat text(int code = -2) {
    TInputFormat f;
    f.code_ = code == -3 ? -3 : -2;
    return f;
  }
  constexpr bool isNone() const { return code_ == 0 && !fmt_; }
  constexpr bool isText() const { return code_ != 0; }
  constexpr int code() const { return code_; }
  constexpr const char16_t* str() const { return code_ ? nullptr : fmt_; }

 private:
  const char16_t* fmt_ = nullptr;
  int code_ = 0;
};

constexpr int32_t kMaxDataSize = 64;
// The maximum length when the caller gives 0: the digits of the largest value of that size.
int32_t InputDefaultMaxLen(int32_t datasize);
// value (at least datasize + 4 bytes, zero-padded) formatted with fmt into dst (n units).
int InputFormatValue(char16_t* dst, int n, const char16_t* fmt, const uint8_t* value,
                     int32_t datasize);
// Parses text with fmt into value (prefilled); true when the whole text was consumed. With
// blankretry, "%l" and "%I" are tried again with the blank flag ("% l", "% I").
bool InputScanValue(const char16_t* text, const char16_t* fmt, uint8_t* value, int32_t datasize,
                    bool blankretry);

// Hex byte strings.
int HexCharToInt(char16_t ch);
constexpr int32_t kHexMaxBytes = 340;
// Bytes as "0A 1B ..." (at most 341 bytes).
std::u16string HexBytesToText(const uint8_t* bytes, int32_t count);
// Parses hex text into out (at most maxbytes); false when invalid. out keeps the bytes parsed
// so far (maxbytes of them when there were more).
bool HexTextToBytes(const std::u16string& text, int32_t maxbytes, std::vector<uint8_t>& out);
// Rewrites typed text into the shown form; caret in and out (units before the caret).
std::u16string HexRewrite(const std::u16string& text, int32_t maxbytes, int32_t caret,
                          int32_t& newcaret);

class TComboBoxCtrl : public TView {
 public:
  static constexpr int32_t kMaxLen = 1024;
  // values: count values of datasize bytes each (format -3: count UTF-16 pointers), or nil.
  TComboBoxCtrl(TUIObjectCtrl* owner, const TRect& rect, TListStr items, const void* values,
                int32_t count, int32_t datasize, int32_t maxlen, TInputFormat format);
  bool CreateUIControl() override;
  int32_t DataSize() override;
  void SetData(const void* part) override;
  void GetData(void* part) override;
  bool ValidData() override;

  void SetList(TListStr items, const void* values, int32_t count);
  std::u16string GetListStr(int32_t index) const;
  void SetCurSel(int32_t index);
  int32_t GetCurSel() const;
  void UIOnChange();

  TListStr items;
  const void* values;
  int32_t count;
  int32_t busy = 0;
  int32_t maxlen;
  int32_t datasize;
  TInputFormat format;
  bool editable;
  uint8_t value[kMaxDataSize + 4] = {};
  bool valid = true;
  bool selmatch = true;

 private:
  int32_t itemSize() const;
  void fill();
  std::u16string shownText() const;
  void showText(const std::u16string& text);
  int32_t selected() const;
  void select(int32_t index);
  std::u16string text_;  // without a toolkit control
  int32_t sel_ = -1;
};

class TListBoxCtrl : public TView {
 public:
  TListBoxCtrl(TUIObjectCtrl* owner, const TRect& rect, TListStr items, int32_t count,
               bool utf16list);
  bool CreateUIControl() override;
  int32_t DataSize() override { return 4; }
  void SetData(const void* part) override;
  void GetData(void* part) override;
  void SetList(TListStr items, int32_t count);
  virtual bool OnLButtonDblClk() { return false; }
  TListStr items;
  int32_t count;
  bool utf16list;
  int32_t busy = 0;

 private:
  std::u16string item(int32_t k) const;
  int32_t sel_ = -1;
};

class TInputInt : public TView {
 public:
  enum : uint32_t { kReadOnly = 2, kPassword = 4, kMultiLine = 0x20 };
  TInputInt(TUIObjectCtrl* owner, const TRect& rect, int32_t datasize, int32_t maxlen,
            TInputFormat format, int32_t reserved, uint32_t flags);
  bool CreateUIControl() override;
  int32_t DataSize() override;
  void SetData(const void* part) override;
  void GetData(void* part) override;
  bool ValidData() override { return valid; }
  bool GetUIText(void* buffer, int capacity, bool wide) override;
  bool SetUIText(const char16_t* text, bool flag) override;

  int32_t VidMaxLen() const { return maxlen; }
  void turnPass(bool on, bool focus);
  void UIOnChange();
  std::u16string ShownText() const;

  std::vector<char16_t> textbuf;  // max length + 4 units
  int32_t busy = 0;
  int32_t maxlen;
  int32_t datasize;
  TInputFormat format;
  uint8_t value[kMaxDataSize + 4] = {};
  bool valid = true;
  bool readonly;
  uint32_t flags;

 private:
  void showText(const std::u16string& text);
  std::u16string text_;
};

class TTextView : public TInputInt {
 public:
  enum : uint32_t { kEditable = 0x100 };
  TTextView(TUIObjectCtrl* owner, const TRect& rect, uint32_t flags);
  void SetText(const char16_t* text, bool flag) { SetUIText(text, flag); }
};

class TInputHexStr : public TView {
 public:
  TInputHexStr(TUIObjectCtrl* owner, const TRect& rect, int32_t maxbytes);
  bool CreateUIControl() override;
  // A 32-bit byte count followed by a pointer to the caller's buffer of maxbytes bytes.
  int32_t DataSize() override { return int32_t(4 + sizeof(void*)); }
  void SetData(const void* part) override;
  void GetData(void* part) override;
  bool ValidData() override { return valid; }
  void OnUpdate();
  std::u16string ShownText() const;
  int32_t busy = 0;
  int32_t maxbytes;
  bool valid = true;

 private:
  void showText(const std::u16string& text, int32_t caret);
  std::u16string text_;
};

}  // namespace vorn
