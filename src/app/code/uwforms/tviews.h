// The view: the control object of every dialog. A TView owns one toolkit control (through
// TUIObjectCtrl), keeps its layout rectangle and anchoring, notifies its owner, and takes part
// in the dialog data record: each view occupies DataSize bytes of the record, SetData shows its
// part, GetData writes it back, ValidData says whether the last value read is acceptable.
//
// The dialog data record is the concatenation of the views' parts in insertion order, without
// alignment; a text part is a pointer (sizeof(void*) bytes) to a caller-owned UTF-16 buffer.
// Parts are read and written with memcpy, never through a cast of the record.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "foundation/textlayout.h"
#include "uwforms/twindows_base.h"

namespace vorn {

// Anchor bits: the owning dialog keeps these edges at their distances when it is resized.
enum : uint8_t { kAnchorLeft = 1, kAnchorTop = 2, kAnchorRight = 4, kAnchorBottom = 8 };
// RePosition mask bits.
enum : uint32_t { kPosLeft = 1, kPosRight = 2, kPosTop = 4, kPosBottom = 8 };

class TView : public TUIObjectCtrl {
 public:
  TView(TUIObjectCtrl* owner, const TRect& rect);
  ~TView() override;

  void HandleEvent(TQueueEvent& event) override;

  // ---- Added virtual operations, in slot order ----
  // Moves edges of the toolkit control to a rectangle in the owner's pixels (mask kPos*).
  virtual void RePosition(uint32_t mask, const TRectF& rect);
  // The owner's form exists: creates the control (in a dialog, only OnCreate runs).
  virtual void OnCreateParentCtrl();
  virtual void OnDestroyingParentCtrl();
  virtual void OnDestroyParentCtrl();
  virtual void OnEnableParentCtrl(bool) {}
  virtual void OnParentEvent(TQueueEvent&) {}
  virtual int32_t getint32();
  virtual bool setint32(int32_t value);
  virtual int64_t getint64();
  virtual bool setint64(int64_t value);
  virtual int32_t DataSize() { return 0; }
  // part points at this view's DataSize bytes of the record (possibly unaligned).
  virtual void SetData(const void*) {}
  virtual void GetData(void*) {}
  virtual bool ValidData() { return true; }
  virtual bool OnReturnHit(uint8_t) { return false; }
  // (-1, -1) when asked from the keyboard.
  virtual bool OnContextMenu(int32_t, int32_t) { return false; }

  // ---- Operations ----
  // Stores param as the notification parameter and sends command to the owner with this view
  // as the info; true when the owner handled it (nothing when it is absent or disabled).
  bool SendCommandToParent(int32_t command, int32_t param);
  // Bounds from the working rectangle (pixels) and visibility from the visible flag.
  void UIApplyInitParams();
  void LockRedraw(bool lock);
  virtual void _OnPaint();

  // ---- Fields ----
  int32_t redrawlock = 0;
  int32_t notifyparam = 0;
  TRect layoutrect;  // as given, in the builder's units
  TRect workrect;    // in pixels once the dialog converted it
  float edgedist[4] = {0, 0, 0, 0};
  bool indialog = false;
  uint8_t anchors = kAnchorLeft | kAnchorTop;
};

// A plain invisible container under a toolkit parent (group boxes and clusters hold their
// parts in one). Released with its parent.
HostObj UILayoutCreate(HostObj parent);
inline int32_t CancelMode() { return 0; }

// Unaligned access to record parts.
template <class T> inline T ReadPart(const void* part) {
  T v;
  std::memcpy(&v, part, sizeof v);
  return v;
}
template <class T> inline void WritePart(void* part, const T& v) { std::memcpy(part, &v, sizeof v); }
// A text part: the pointer to the caller's UTF-16 buffer.
inline char16_t* ReadTextPart(const void* part) { return ReadPart<char16_t*>(part); }
constexpr int32_t kTextPartSize = int32_t(sizeof(void*));

// The data record of a list of views (in insertion order).
int32_t ViewsDataSize(std::span<TView* const> views);
// Hands each view its part of record.
void ViewsSetData(std::span<TView* const> views, const void* record);
// Reads every view into a copy of the record and asks ValidData of each; the record is written
// only when all are valid. Returns the index of the first invalid view, or -1.
int ViewsGetData(std::span<TView* const> views, void* record);

}  // namespace vorn
