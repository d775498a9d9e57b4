// The two top-level exception handlers and the fault report. An exception that escapes an
// event handler, a synchronous call or a worker is reported with the call trace; the user
// continues (the raising event, call or worker is abandoned) or halts (exit code 1).
//
// A memory fault (or another fatal signal) cannot be continued from: its handler writes the
// report with the call trace to the standard error and ends the program with exit code 1.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

// The user-interface hook; called while the exception is being handled (inside a catch).
void VNExceptionHandler();
// The worker hook: the same report; the worker then ends with result 0.
void VNThreadExceptHandler();

// Installs both hooks and the fatal-signal handlers; VNExceptionRemove clears them again.
void VNExceptionInstall();
void VNExceptionRemove();

// The report texts of the exception being handled (none outside a catch): the class name with
// the report number, and the message followed by the call trace (at most 1,023 units).
void VNExceptionTexts(int32_t number, std::u16string& first, std::u16string& second);
// Reports so far (saturating).
int32_t VNExceptionCount();
// The language table has been applied: the report takes its text and buttons from it.
void VNExceptionSetLanguageReady(bool ready);

}  // namespace vorn
