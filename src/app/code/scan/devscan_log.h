// The scan log: the text file that holds the whole state of one scan of one device. The writer
// puts the device's description, the "[devscan]" section (range, position, modules, options,
// autosave settings, what the window showed) and every module's own section into a file; the
// reader builds a new scan context of the device from it, so the scan can be continued or its
// results opened without reading the device again.
//
// Loading builds the new context completely and only then swaps it in: a log that cannot be read
// leaves the device's context, its results and its window as they were. Saving goes through a
// temporary file renamed over the target, so a failed save keeps the previous log.
//
// Everything here runs on the thread that calls it while the scan thread is suspended or stopped
// (the window's dialogs, or the scan thread's own autosave). Message boxes are the caller's: the
// reader reports what it found in `devscan_loadreport`.
#pragma once

#include <cstdint>

#include "scan/devscan.h"

namespace vorn {

struct device;
struct TTextFileEx;

constexpr int32_t kScanLogLineMax = 16384;  // longest line the reader takes; longer ones skipped

// What a load found that the user must be told, in the order of the message box.
struct devscan_loadreport {
  uint8_t anotherdevice = 0;  // 1907
  uint8_t incorrect = 0;      // 2590: the log was saved or loaded incorrectly
  uint8_t older = 0;          // 2591
  uint8_t newer = 0;          // 2592 (only when not older)
  uint32_t logsectorsize = 0;  // 2588 with this size when not 0 (it differs from the device's)
  bool any() const { return anotherdevice || incorrect || older || newer; }
};

// The device is the subject of a RAID calculation (a RAID set with calculation parameters).
bool dev_israidscan(const device* dev);
// The context is a RAID calculation scan.
bool devscan_israidscan(const devscan_info* ctx);

// Brings the log track and its check value up to date (every write, and when the scan stops).
void devscan_updatelogtrack(devscan_info* ctx);
// Records the parameters a scan began with, once, when a new (not loaded) scan starts reading.
void devscan_recordinitialtrack(devscan_info* ctx);

// Writes a complete scan log into the open descriptor (compatible: the older list layouts);
// true when every line was written. Clears `unsaved` only then.
bool devscan_store(devscan_info* ctx, bool compatible, int32_t fd);

// Reads a log into a new context of the device. The reader is positioned at the start of the
// text; line (kScanLogLineMax + 1 bytes) holds its current line or is empty. On success the new
// context is attached to the device (the old one, with its window, progress record and
// may-apply byte handed over, is freed) and report says what to show; on failure the device
// keeps its old context untouched.
bool devscan_load(device* dev, char* line, TTextFileEx& reader, devscan_loadreport& report);
// Reads the module sections that follow the "[devscan]" section; line holds the line at which
// the key lines ended. True when any module section was met.
bool devscan_loadmodules(devscan_info* ctx, char* line);
// Loads a text (a whole log in memory; lines over the reader's limit are skipped whole).
bool devscan_loadtext(device* dev, const char* text, size_t length, devscan_loadreport& report);
// Loads the log file: 0 when loaded, else the message to show with the path: 1654 "Could not
// open", 1653 "Error reading file".
int32_t devscan_loadfile(device* dev, const char16_t* path, devscan_loadreport& report);
// Saves the context's log to the path: 0, or 1651 "Could not create", 1652 "Could not write to".
int32_t devscan_savefile(devscan_info* ctx, const char16_t* path, bool compatible);

// Installs the writer and the track update as the scan loop's hooks.
void devscan_log_install();

}  // namespace vorn
