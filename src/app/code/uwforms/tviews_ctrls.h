// The simple controls on the view: group box and rule, progress and track bars, status bar,
// static text, link, push and split buttons, and the radio-button/check-box cluster.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/sysfunc.h"
#include "uwforms/tviews.h"

namespace vorn {

// ---- Layout rules (toolkit-free; H is the dialog line height in pixels) ----
// Group box: a caption-less box at most H tall becomes a rule H/8 tall centred in it; a
// captioned box moves its top down by H/2 and its bottom by H/8.
TRect GroupBoxAdjust(const TRect& rect, bool caption, int32_t H);
// Push button: fits the rectangle to the toolkit button's height and, for flags 0x2000 and
// 0x4000, to its width at the right or left edge.
TRect ButtonAdjustRect(const TRect& rect, uint32_t flags, int32_t H, int32_t buttonheight,
                       int32_t buttonwidth);
// Status bar: the parts up to the first zero width, at most 3, as left and right pixel edges;
// each but the last widths[i] * charwidth wide, the last to totalwidth.
std::vector<std::pair<int32_t, int32_t>> StatusPartEdges(int32_t count, const int32_t* widths,
                                                         int32_t charwidth, int32_t totalwidth);

class TGroupBoxCtrl : public TView {
 public:
  TGroupBoxCtrl(TUIObjectCtrl* owner, const TRect& rect, TextArg caption);
  bool CreateUIControl() override;
  std::u16string caption;
};

class TProgressCtrl : public TView {
 public:
  TProgressCtrl(TUIObjectCtrl* owner, const TRect& rect);
  bool CreateUIControl() override;
  bool Marquee(bool on);
  // -1: marquee; else leaves marquee mode and shows pos percent.
  void SetPos(int32_t pos);
  bool marquee = true;
  int32_t pos = 0;
};

// The info of command 54.
struct TTrackInfo {
  int32_t code;  // 5: thumb tracking
  int32_t pos;
  class TTrackCtrl* view;
};

class TTrackCtrl : public TView {
 public:
  TTrackCtrl(TUIObjectCtrl* owner, const TRect& rect);
  bool CreateUIControl() override;
  void SetMax(int32_t max);
  int32_t SetPos(int32_t pos);  // the previous position
  int32_t GetPos() const;
  void UIOnTracking(int32_t pos);
  int32_t lockcount = 0;
  int32_t maxvalue = 100;
  int32_t position = 0;
};

class TStatusCtrl : public TView {
 public:
  TStatusCtrl(TUIObjectCtrl* owner, const TRect& rect);
  bool CreateUIControl() override;
  void OnResize() override;
  bool SetParts(int32_t count, const int32_t* widths);
  bool SetUIPartText(int32_t part, TextArg text);
  bool SetUIText(const char16_t* text, bool flag) override;
  int32_t PartCount() const { return int32_t(widths_.size()); }
  HostObj PartControl(int32_t part) const;

 private:
  void LayoutParts();
  std::vector<int32_t> widths_{0};
  std::vector<HostObj> labels_;
};

class TStaticCtrl : public TView {
 public:
  TStaticCtrl(TUIObjectCtrl* owner, const TRect& rect, const char16_t* text, bool flag);
  bool CreateUIControl() override;
  bool GetUIText(void* buffer, int capacity, bool wide) override;
  bool SetUIText(const char16_t* text, bool flag) override;
  // A string id or a text.
  bool SetText(TextArg text);
  std::u16string text;
};

// The shortcut letter a caption marks with a single '&' ("&&" is a plain '&'); 0 when none.
char16_t CaptionMnemonic(const std::u16string& caption);
// A caption as a tooltip shows it: without its '&' markers ("&&" stays one '&') and without a
// trailing "..." or ellipsis.
std::u16string CaptionTooltip(const std::u16string& caption);

// Links open only http, https and mailto addresses, through xdg-open started with an argument
// vector (as the invoking user when running as root through pkexec or sudo).
bool LinkUrlAllowed(const char16_t* url);
// The launcher of an allowed address (replaceable for tests); true when it was started.
using TUrlLauncher = bool (*)(const std::string& url);
void SetUrlLauncher(TUrlLauncher launcher);
bool OpenUrl(const char16_t* url);
bool XdgOpenUrl(const std::string& url);

class TLink : public TView {
 public:
  // target: a command number (below 65536) or a URL.
  TLink(TUIObjectCtrl* owner, const TRect& rect, TextArg caption, TextArg target, uint32_t flags);
  bool CreateUIControl() override;
  bool OnContextMenu(int32_t, int32_t) override { return false; }
  void UIOnMouseEnter();
  void UIOnMouseLeave();
  void UIOnClick();
  std::u16string caption;
  TextArg target;
  std::u16string url;
  uint32_t flags;
};

class TButtonCtrl : public TView {
 public:
  enum : uint32_t { kDefault = 1, kDisabled = 8, kSplit = 0x1000, kAlignRight = 0x2000,
                    kAlignLeft = 0x4000 };
  TButtonCtrl(TUIObjectCtrl* owner, const TRect& rect, TextArg caption, uint16_t command,
              uint32_t flags);
  bool CreateUIControl() override;
  HostObj GetUIControl(int index) override;
  void Show(bool visible) override;
  void Enable(bool enabled) override;
  bool SetUIText(const char16_t* text, bool flag) override;
  void SetTextColor(bool custom, uint32_t colour);
  // split: the click came from the split part.
  void UIOnClick(bool split);
  std::u16string caption;
  uint16_t command;
  uint32_t flags;
  HostObj mainbutton = nullptr, splitbutton = nullptr;
};

// The cluster's value rules (toolkit-free).
enum : uint32_t {
  kClusterCheck = 1,
  kClusterThree = 3,
  kClusterPairs = 4,
  kClusterZeroList = 0x10,
  kClusterPlain = 0x20,
  kClusterMainGroup = 0x40,
  kClusterLabels = 0x80,
};
struct TClusterRules {
  uint32_t flags;
  bool check() const { return flags & 1; }
  bool three() const { return (flags & 3) == 3; }
  bool plain() const { return flags & kClusterPlain; }
  // Item i's state in value: 0 clear, 1 ticked, 2 third state (radio: 1 for the ticked item).
  int ItemState(uint32_t value, int i) const;
  // The value after item i took state (a user change); radio: unticking gives -1.
  uint32_t Change(uint32_t value, int i, int state) const;
};

class TCluster : public TView {
 public:
  static constexpr int kMaxItems = 32;
  TCluster(TUIObjectCtrl* owner, const TRect& rect, uint32_t flags, TListStr items, int32_t count);
  bool CreateUIControl() override;
  HostObj GetUIControl(int index) override;
  void Enable(bool enabled) override;
  void OnEnableParentCtrl(bool enable) override { Enable(enable); }
  void RePosition(uint32_t mask, const TRectF& rect) override;
  int32_t DataSize() override { return 4; }
  void SetData(const void* part) override { setlvalue(ReadPart<uint32_t>(part)); }
  void GetData(void* part) override { WritePart<uint32_t>(part, getlvalue()); }
  bool SetUIText(const char16_t* text, bool) override { return SetUIItemText(0, text); }

  uint32_t getlvalue();
  bool setlvalue(uint32_t value);
  // A user change of item index to state (0, 1, 2).
  void UIOnChangeIndex(int32_t index, int32_t state);
  void ClickIndex(int32_t index);
  void EnableByMask();
  void SetEnableMaskEx(uint32_t mask, bool apply);
  void SetEnableMask(uint32_t mask) { SetEnableMaskEx(mask, true); }
  bool SetUIItemText(int32_t index, TextArg text);
  void UIOnLabelClick(int32_t index);
  // The caption of item i as shown (with the option number for a main option group).
  std::u16string ItemCaption(int32_t i) const;

  uint32_t flags;
  int32_t count;
  uint32_t value = 0;
  uint32_t enablemask = 0xFFFFFFFFu;
  int32_t changing = 0;
  std::vector<std::u16string> captions;
  std::vector<HostObj> boxes, labels;
  HostObj noneradio = nullptr;  // the hidden radio button ticked for -1

 private:
  void ApplyValue();
  void LayoutItems();
  // The height one item needs on the toolkit (its box or button and its text).
  int32_t ItemHeight() const;
};

}  // namespace vorn
