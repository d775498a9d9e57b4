// The scan loop and the scan thread: reading a device's scan range block by block (front to back
// or in the jumping bisection order), offering every block to the enabled scan modules, running
// their calculation steps between blocks, the memory limit, autosave of the scan log, and the
// flags through which the scan window learns about progress.
//
// The loop keeps no state of its own: everything lives in the scan context, so a suspended scan
// resumes where it stopped, and a context loaded from a log continues from its position.
//
// Threads: one scan thread per context, started and stopped through the run control below
// (`devscan_runner`), which the scan window owns. The thread holds the device lock for its whole
// life. The window changes `runstate` only while no thread runs; the thread only raises flags.
#pragma once

#include <cstdint>
#include <functional>

#include "devices/devparams.h"
#include "foundation/uthreads.h"
#include "scan/devscan.h"

namespace vorn {

// The scan's read flags: no cache, no retries, errors skipped, each call one readable or one
// unreadable run, the user may abort.
constexpr uint32_t kScanReadFlags = 0x1061C4;
// Module memory counted only in the quick form while below this.
constexpr int64_t kScanQuickMemory = 16777216;

// What the loop needs of other parts of the engine: the scan log writer and the log track
// (installed by the scan log), and the file choice and error message of an autosave (installed
// by the scan window; they run on the user-interface thread).
struct devscan_loophooks {
  // Writes the scan log into the open descriptor: true when all of it was written.
  std::function<bool(devscan_info* ctx, int fd)> store;
  // Brings the log track and its check value up to date.
  std::function<void(devscan_info* ctx)> updatelogtrack;
  // Lets the user choose a file (path: room for 254 characters, in and out); false: cancelled.
  std::function<bool(devscan_info* ctx, char16_t* path, uint16_t title)> choosefile;
  // Reports a file that could not be written (message id, path).
  std::function<void(devscan_info* ctx, uint16_t id, const char16_t* path)> message;
};
devscan_loophooks& devscan_loop_hooks();

// ---- The loop ----
// One step: module command, memory check, task steps, then at most one block.
void devscan_scanLoop(devscan_info* ctx);
void devscan_updatestatus_sync(devscan_info* ctx);
void devscan_updatetotalread(devscan_info* ctx);
void devscan_onjump(devscan_info* ctx);
void devscan_update_volumes_sync(devscan_info* ctx, bool flag, TPopStatusRec* progress);
void devscan_onrangechanged(devscan_info* ctx);
// Writes the next autosave file; false stops the scan.
bool devscan_autosave(devscan_info* ctx);
// Starts the I/O dump after an autosave; false stops the scan.
bool devscan_startdump(devscan_info* ctx);
// Writes a log file through write(fd) into a temporary file in the target's folder, synced and
// renamed over the target, so a failed write keeps the previous file. Only a regular file (or
// none) is replaced, never a file on the context's device or its image. 0, or the message of the
// failure: 1651 "Could not create", 1652 "Could not write to".
int32_t devscan_writelogfile(devscan_info* ctx, const char16_t* path,
                             const std::function<bool(int fd)>& write);
// Frees the read buffers (a restarted scan allocates them anew for its sizes).
void devscan_freebuffers(devscan_info* ctx);

// ---- The thread and its run control ----
// What the scan window hands to the thread: the context and the I/O settings kept between runs.
struct devscan_runner {
  devscan_info* ctx = nullptr;
  iosets savediosets;
  uint8_t iosetssaved = 0;
  TThreadParams thread;
};

// The thread body (argument: the runner): 1 when it ran, 0 when the device could not be locked.
int32_t devscan_threadfunc(intptr_t runner);

// Starting a scan: allocates the buffers and asks for reading; the scan is then suspended
// (state 2) until resumed. False when the buffers cannot be allocated or the parameters are
// unusable.
bool devscan_runstart(devscan_runner& r);
// Resumes a suspended scan: state 1 and a thread unless one is still alive.
bool devscan_runresume(devscan_runner& r);
// Makes a running thread leave and waits for it; a running scan becomes suspended.
void devscan_runsuspend(devscan_runner& r);
// Suspends, then stops: state 0, buffers freed, the saved I/O settings forgotten.
void devscan_runstop(devscan_runner& r);
// Waits until the thread ends by itself (the scan completed or stopped).
void devscan_runwait(devscan_runner& r);
bool devscan_runactive(const devscan_runner& r);

}  // namespace vorn
