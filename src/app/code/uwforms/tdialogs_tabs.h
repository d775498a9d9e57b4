// The composite dialog controls: tab pages (embedded dialogs whose views belong to the parent
// dialog) and their tab control, the push button with an image, the tool bar (also a one-button
// multi-state tool cluster) and the check-box list.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uwforms/tcomview_list.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {

class TTabCtrl;
class TCustomImageList;

// A tab page: an embedded dialog over the tab control's page area. The views inserted through
// it are the parent dialog's children, placed inside the page; the page's own list stays empty.
class TTabDialog : public TDialog {
 public:
  TTabDialog(const TRect& rect, TDialog* parent);
  ~TTabDialog() override;

  void HandleEvent(TQueueEvent& event) override;
  bool CreateUIControl() override;
  TView* InsertView(TView* view) override;
  void GetData(void* record) override;
  void SetData(const void* record) override;
  // ---- Added virtual operation ----
  virtual int32_t DataSize();

  TTabCtrl* tabctrl = nullptr;
  int32_t firstview = -1;
  int32_t pageviews = 0;
  std::u16string pagetitle;
  bool flag = false;
  HostObj tabitem = nullptr;
};

// The tab control: pages added in order, at most 11; Ctrl+Tab (command 18) selects the next.
class TTabCtrl : public TView {
 public:
  static constexpr int32_t kMaxPages = 11;
  TTabCtrl(TUIObjectCtrl* owner, const TRect& rect, TListStr titles, uint32_t flags);
  ~TTabCtrl() override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  bool CreateUIControl() override;
  void OnDestroying() override;
  void OnDestroyed() override;
  void OnCreateParentCtrl() override;
  void OnEnableParentCtrl(bool enable) override;
  int32_t DataSize() override { return 0; }
  void SetData(const void*) override {}
  void GetData(void*) override {}

  // Takes ownership of page; false when 11 pages exist.
  bool AddTab(std::unique_ptr<TTabDialog> page);
  TTabDialog* AddTab(TDialog* parent, const TRect& pagerect);
  void ShowPage(int32_t index);
  void SelectPage(int32_t index);
  int32_t GetCurSel() const { return cursel; }
  void UIOnChange(int32_t index);
  int32_t PageCount() const { return pagecount; }
  TTabDialog* Page(int32_t i) const { return i >= 0 && i < pagecount ? pages[size_t(i)].get() : nullptr; }

  TListStr titles;
  bool widetitles;
  int32_t pagecount = 0;
  std::array<std::unique_ptr<TTabDialog>, kMaxPages> pages;
  int32_t cursel = 0;

 private:
  void UISelect(int32_t index);
  void DestroyPages();
};

// The push button behind every NewButton: a button with an optional image at its left.
class TBMPButtonCtrl : public TButtonCtrl {
 public:
  TBMPButtonCtrl(TUIObjectCtrl* owner, const TRect& rect, TextArg caption, uint16_t command,
                 uint32_t flags);
  bool CreateUIControl() override;
  // source: 0 none, an image resource id below 65536, else an image list.
  void SetImage(intptr_t source, int32_t index);
  void UIOnApplyStyle();
  intptr_t imagesource = 0;
  int32_t imageindex = -1;
  TCustomImageList* imagelist = nullptr;
  HostObj uiimagelist = nullptr;
  int32_t imagewidth = 0, imageheight = 0;
};

// Puts an image of the list at the left of a toolkit button; with adjusttext the caption moves
// right of it.
void UIButtonSetImage(HostObj button, TCustomImageList* list, int32_t index, bool adjusttext);

// A tool bar button description (17 bytes packed in the reference layout; held unpacked).
struct TToolButtonDesc {
  int32_t image = -1;    // index in the bar's list; -1 or -2 none
  int32_t command = 0;   // 0: separator or spare entry
  uint8_t style = 4;     // 4 push button; 8 arrow part of a split button
  int32_t reserved = 0;
  int32_t item = 0;      // tool cluster: the caption item of this state
};
// Reads count packed 17-byte descriptions (little-endian) into out.
void ToolButtonsFromBytes(const uint8_t* bytes, int32_t count, std::vector<TToolButtonDesc>& out);

// The tool cluster's value rules (toolkit-free): state (0..2) to value and back.
uint32_t ToolClusterValue(int32_t state, bool plain);
int32_t ToolClusterState(uint32_t value, bool plain);

class TToolBarCtrl : public TView {
 public:
  static constexpr int32_t kMaxDescs = 129, kMaxButtons = 128;
  TToolBarCtrl(TUIObjectCtrl* owner, const TRect& rect, int32_t images, int32_t count,
               TListStr captions, const TToolButtonDesc* descs, const TextArg* tooltips);
  HostObj GetUIControl(int index) override;
  bool CreateUIControl() override;
  void OnDestroyed() override;
  bool SetUIText(const char16_t* text, bool flag) override;
  void OnEnableParentCtrl(bool enable) override;
  int32_t DataSize() override { return (toolcluster || hasvalue) ? 4 : 0; }
  void SetData(const void* part) override { setlvalue(ReadPart<uint32_t>(part)); }
  void GetData(void* part) override { WritePart<uint32_t>(part, getlvalue()); }

  void EnableCommand(int32_t command, bool enable);
  void CheckCommand(int32_t command, bool checked);
  void SetEnableMask(uint32_t mask);
  void SetShowMask(uint32_t mask);
  void SetCommandIcon(int32_t command, int32_t image);
  void UpdateToolTips();
  uint32_t getlvalue() const;
  void setlvalue(uint32_t value);
  // A click on button index (of the descriptions).
  void UIOnButtonClick(int32_t index);
  void UIOnApplyStyle() {}

  int32_t count;
  std::vector<TToolButtonDesc> descs;
  TListStr captions;
  std::vector<TextArg> tooltips;
  int32_t images;
  TCustomImageList* imagelist = nullptr;
  uint32_t enablemask = 0xFFFFFFFFu;
  uint32_t showmask = 0xFFFFFFFFu;
  bool togglemode = false;
  bool hasvalue = false;
  bool toolcluster = false;
  bool plainvalue = false;
  bool stateindex = false;
  uint8_t buttonstyle = 4;
  int32_t state = 0;
  std::vector<bool> pressed;     // per description
  std::vector<bool> stayspressed;
  std::vector<HostObj> buttons;  // per description (nil for separators)

 private:
  int32_t indexOf(int32_t command) const;
  void UIApplyButton(int32_t index);
  std::u16string captionOf(int32_t index) const;
};

// The check-box list: items with a check box each; the record holds one byte per item
// (rounded up to 4) while a state array exists, else the focused index.
class TListBoxEx : public TListViewer {
 public:
  enum : uint32_t { kUtf16 = 4, kNoChecks = 8 };
  TListBoxEx(TUIObjectCtrl* owner, const TRect& rect, TListStr items, int32_t count,
             uint32_t flags);
  ~TListBoxEx() override;
  void OnParentEvent(TQueueEvent& event) override;
  int32_t DataSize() override;
  void SetData(const void* part) override;
  void GetData(void* part) override;
  void OnItemChecked(int32_t item, int32_t action) override;
  void OnCheckItem(int32_t item, int32_t action) override;
  bool OnLButtonClick(int32_t item, bool onitem, bool control, bool shift) override;
  int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) override;
  int32_t GetItemStateIndex(int32_t row) override;

  void SetList(TListStr items, int32_t count, uint32_t flags);
  // waschecked 2: toggle.
  void HandleItemCheck(int32_t item, int32_t waschecked, bool fromplatform);
  void SetItemStateEx(int32_t item, uint32_t state, uint32_t mask);
  bool Checked(int32_t item) const;

  TListStr items;
  int32_t count;
  bool utf16;
  bool checks;
  int32_t initcount;
  std::vector<uint8_t> states;  // 0 unset, 1 unchecked, 2 checked; empty: no state array
};

}  // namespace vorn
