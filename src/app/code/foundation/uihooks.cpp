/*
 * Holds two process-wide hook pointers in atomics, so one thread may install a hook while another
 * calls through it. Each call loads its pointer once, then tests and calls that same copy.
 */
#include "foundation/uihooks.h"

#include <atomic>

namespace vorn {

namespace {
std::atomic<TMessageBoxHook> g_msgbox{nullptr};
std::atomic<TNotifyCommandHook> g_notify{nullptr};
}  // namespace

void SetMessageBoxHook(TMessageBoxHook hook) { g_msgbox.store(hook); }

int MessageBoxDefaultAnswer(uint32_t flags) {
  const bool yes = flags & kMbYes, no = flags & kMbNo, ok = flags & kMbOk, cancel = flags & kMbCancel;
  if (!yes && !no && !ok && !cancel) return (flags & kMbDefNegative) ? kIdCancel : kIdOk;
  // Yes, No and Cancel (0xB00) answer kIdYes, or kIdNo with 0x10 added. Yes alone with 0x10 has no
  // negative button and falls through to kIdYes.
  if (flags & kMbDefNegative) {
    if (no) return kIdNo;
    if (cancel) return kIdCancel;
  }
  if (yes) return kIdYes;
  if (ok) return kIdOk;
  return no ? kIdNo : kIdCancel;
}

int FoundationMessageBox(const char16_t* text, uint32_t flags) {
  TMessageBoxHook hook = g_msgbox.load();
  return hook ? hook(text, flags) : MessageBoxDefaultAnswer(flags);
}

void SetNotifyCommandHook(TNotifyCommandHook hook) { g_notify.store(hook); }

void FoundationNotifyCommand(int32_t command) {
  TNotifyCommandHook hook = g_notify.load();
  if (hook) hook(command);
}

}  // namespace vorn
