// The scan log's dialogs: saving with the file dialog, the question whether to save unsaved
// results, loading a chosen or named file, and the messages a load reports. The remembered paths
// (one for RAID calculations, one for every other scan) live for the program's run.
#pragma once

#include <cstdint>

#include "scan/devscan.h"

namespace vorn {

class TUIObjectCtrl;
struct device;
struct devscan_loadreport;

// "Save Scan Log": true when the log was written (compatible: the older list layouts).
bool devscanlog_savedlg(TUIObjectCtrl* owner, devscan_info* ctx, bool compatible);
// "Do you wish to save scan log?" when results are unsaved: true when the caller may go on
// (nothing unsaved, saved, or saving declined). Without cancel the question is mandatory.
bool devscanlog_autosavedlg(TUIObjectCtrl* owner, devscan_info* ctx, bool cancelallowed);
// Loads the named log into the device (a new context); the failures and what the load found are
// shown. True when loaded.
bool devscanlog_loadfromfile(TUIObjectCtrl* owner, device* dev, const char16_t* path);
// "Load Scan Log": true when a file was chosen and loaded.
bool devscanlog_loaddlg(TUIObjectCtrl* owner, device* dev);
// The load dialog alone, proposing the remembered path of ordinary scans (path: 255 units).
bool devscanlog_getloadpath(TUIObjectCtrl* owner, char16_t* path);
// The message box of a load's findings and the sector-size note.
void devscanlog_showreport(TUIObjectCtrl* owner, const devscan_loadreport& report);
// Forgets the remembered paths (tests).
void devscanlog_forgetpaths();

}  // namespace vorn
