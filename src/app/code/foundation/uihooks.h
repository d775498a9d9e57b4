// Hooks through which the foundation reaches the user-interface framework, which installs them
// at start-up: message boxes (load reports, questions) and the notify-command call to the main
// window. Without a hook a message box answers as a user pressing its default button would, and
// a notification goes nowhere.
#pragma once

#include <cstdint>

namespace vorn {

// Message-box flags: the low 4 bits the icon kind; buttons 0x100 Yes, 0x200 No, 0x400 OK,
// 0x800 Cancel (none of them: OK and Cancel); 0x10 makes the negative button the default.
constexpr uint32_t kMbYes = 0x100, kMbNo = 0x200, kMbOk = 0x400, kMbCancel = 0x800;
constexpr uint32_t kMbDefNegative = 0x10;
// Answers: the command of the button pressed.
constexpr int kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7;

// A message box without owner and title: text, flags -> the answer.
using TMessageBoxHook = int (*)(const char16_t* text, uint32_t flags);
void SetMessageBoxHook(TMessageBoxHook hook);
int FoundationMessageBox(const char16_t* text, uint32_t flags);
// The answer of the default button of a box with these flags.
int MessageBoxDefaultAnswer(uint32_t flags);

// Notifies the main window of a command (queued, not awaited); any thread.
using TNotifyCommandHook = void (*)(int32_t command);
void SetNotifyCommandHook(TNotifyCommandHook hook);
void FoundationNotifyCommand(int32_t command);

}  // namespace vorn
