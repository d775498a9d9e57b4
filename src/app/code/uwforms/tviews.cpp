// The view's Qt-free half: events, notifications, the integer accessors and the data record.
#include "uwforms/tviews.h"

#include <vector>

namespace vorn {

TView::TView(TUIObjectCtrl* owner, const TRect& rect) : layoutrect(rect), workrect(rect) {
  parent = owner;
}

TView::~TView() = default;

// The base class sees the event first. The key and mouse handlers consume it only by returning
// true, while dropped files are cleared whatever the parent answers.
void TView::HandleEvent(TQueueEvent& event) {
  TUIObjectCtrl::HandleEvent(event);
  // Return, plain or with Control.
  if (event.kind == evKeyDown && (event.keycode == 0x1C00 || event.keycode == 0x1C04)) {
    // The low four bits carry the modifier: 0x1C00 passes 0 and 0x1C04 passes 4.
    if (OnReturnHit(uint8_t(event.keycode & 0x0F))) ClearEvent(event);
  }
  // The context-menu key (released) or Shift+F10.
  if ((event.kind == evKeyUp && event.keycode == 0x5D00) ||
      (event.kind == evKeyDown && event.keycode == 0x4403)) {
    // A key press has no mouse position, so -1, -1 is passed instead.
    if (OnContextMenu(-1, -1)) ClearEvent(event);
  }
  if (event.kind == evMouseUp && event.buttons == 2) {
    if (OnContextMenu(event.x, event.y)) ClearEvent(event);
  }
  if (event.kind == evCommand && event.id == cmFilesDropped) {
    UICommandToParent(cmFilesDropped, event.info);
    ClearEvent(event);
  }
}

void TView::OnCreateParentCtrl() {
  redrawlock = 0;
  if (indialog)
    OnCreate(0);
  else
    Create();
}

void TView::OnDestroyingParentCtrl() { OnDestroying(); }
void TView::OnDestroyParentCtrl() { OnDestroyed(); }

// A view of more than 4 bytes gives 0 instead of overrunning word. A shorter one leaves the
// remaining bytes zero, so on a little-endian machine a single byte 0xFF reads as 255, not -1.
int32_t TView::getint32() {
  if (DataSize() > 4) return 0;
  uint8_t word[4] = {0, 0, 0, 0};
  GetData(word);
  return ReadPart<int32_t>(word);
}

bool TView::setint32(int32_t value) {
  if (DataSize() > 4) return false;
  SetData(&value);
  return true;
}

int64_t TView::getint64() {
  if (DataSize() > 8) return 0;
  uint8_t word[8] = {};
  GetData(word);
  return ReadPart<int64_t>(word);
}

bool TView::setint64(int64_t value) {
  if (DataSize() > 8) return false;
  SetData(&value);
  return true;
}

bool TView::SendCommandToParent(int32_t command, int32_t param) {
  // The command's info already carries the view, so the parameter is left here, before the call,
  // for the receiver to read.
  notifyparam = param;
  return UICommandToParent(command, reinterpret_cast<intptr_t>(this));
}

void TView::LockRedraw(bool lock) {
  if (lock)
    ++redrawlock;
  else if (redrawlock > 0)
    --redrawlock;
}

int32_t ViewsDataSize(std::span<TView* const> views) {
  int32_t size = 0;
  for (TView* v : views)
    if (v) size += std::max(0, v->DataSize());
  return size;
}

// Parts are packed in span order without padding, skipping null and empty views: sizes 4, 1 and 4
// start at offsets 0, 4 and 5.
void ViewsSetData(std::span<TView* const> views, const void* record) {
  if (!record) return;
  auto* p = static_cast<const uint8_t*>(record);
  for (TView* v : views) {
    if (!v) continue;
    int32_t n = v->DataSize();
    if (n <= 0) continue;
    v->SetData(p);
    p += n;
  }
}

// Returns -1 on success, else the index, null entries counted, of the first view whose data is
// invalid. Views write into a copy, so a failed check leaves record unchanged.
int ViewsGetData(std::span<TView* const> views, void* record) {
  if (!record) return -1;
  const size_t size = size_t(ViewsDataSize(views));
  std::vector<uint8_t> copy(static_cast<uint8_t*>(record), static_cast<uint8_t*>(record) + size);
  size_t off = 0;
  for (TView* v : views) {
    if (!v) continue;
    int32_t n = v->DataSize();
    if (n <= 0) continue;
    v->GetData(copy.data() + off);
    off += size_t(n);
  }
  for (size_t i = 0; i < views.size(); ++i)
    if (views[i] && views[i]->DataSize() > 0 && !views[i]->ValidData()) return int(i);
  if (size) std::memcpy(record, copy.data(), size);
  return -1;
}

}  // namespace vorn
