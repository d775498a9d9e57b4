// The shell's state record `mainparams`: one heap record, zero-filled at start with the
// defaults below, released at shutdown; only the shell's routines touch it. Also the shell's
// own configuration variables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vorn {

constexpr int kIniPathMax = 254;       // UTF-16 units of the configuration file's path
constexpr int kStartupTextMax = 1023;  // bytes (and UTF-16 units of the image path)
constexpr int kFontNameMax = 255;      // UTF-16 units
constexpr int kParamPathMax = 254;     // UTF-16 units of the other stored paths
constexpr int kLngFileMax = 254;       // bytes of the language file and its mask

struct TMainParams {
  int32_t deviceopenmode = -1;      // how the next device dialog opens
  uint8_t queryclosedevice = 1;     // "queryclosedevice="
  int32_t startupkind = 0;          // 0 device, 1 RAID file, 2 image, 3 dialog, 4 RAID dialog
  int32_t startupsel[3] = {};       // preselection: alternative list, list, entry
  char16_t startupimage[kStartupTextMax + 1] = {};  // "startupimage=" (from UTF-8)
  uint8_t showpartlist = 0;         // "showpartitions=" value other than 2
  uint8_t iniautosave = 0;          // "iniautosave=": write back when the file is closed
  int32_t startupmode = 0;          // 0 none, 1 open a device, image or RAID set, 2 copy
  char startuptext[kStartupTextMax + 1] = {};  // the start-up key's value (8-bit)
  int32_t toolbar = 2;              // "toolbar=": 0 none, 8 or more an image id
  int32_t toolbarmask = 0, toolbardismask = 0;  // accepted, without further use
  uint8_t toolbarmaskhex = 0, toolbardismaskhex = 0;
  int32_t toolbardis = 0;
  char16_t toolbarpaths[4][kParamPathMax + 1] = {};
  char16_t dialogfontname[kFontNameMax + 1] = {};  // "dialogfont="
  char16_t editorfontname[kFontNameMax + 1] = {};  // "editorfont="
  int32_t editorfontsize = 0;       // the clamped "editorfontsize="
  uint8_t notadmin = 0;             // "notadmin=": skip the administrator check
  // The configuration file. The file is never kept open: it is replaced as a whole when
  // written, so what the state keeps is whether it may be written.
  uint8_t iniwritable = 0;          // the file (or its folder, for a new one) takes writes
  uint8_t inilocated = 0;           // the path has been fixed
  char16_t inipath[kIniPathMax + 1] = {};  // from "-ini" or found by the search
  uint8_t inierror = 0;             // no file is read or written any more
  uint8_t inireadonly = 0;          // the file is read but never written
  char lngfile[kLngFileMax + 1] = {};       // "lngfile=" (8-bit, maybe "%appres%" relative)
  char loadlngfiles[kLngFileMax + 1] = {};  // "loadlngfiles="
  int32_t oemcodepage = -1, usecodepage = -1;  // table numbers of the code-page keys
  uint8_t applylngcodepageseen = 0;         // the first readable "applylngcodepage=" taken
  int32_t appliedusecp = -1, appliedoemcp = -1;
  char16_t fillsecreport[kParamPathMax + 1] = {};  // "fillsecreport="
  uint8_t osxhelpviewer = 0;        // "osxhelpviewer=": use the system help viewer
  int32_t savedstephints = 1;       // the step-hint stage last written to the file
};

// The record; nil before vorn_data_init and after vorn_data_done.
extern std::unique_ptr<TMainParams> mainparams;

// Allocates the record with its defaults (a second call starts over).
void vorn_data_init();
void vorn_data_done();

// Shell configuration variables.
extern std::string shellopen;  // "shellopen=": the verb handed to the desktop opener, "open"
// Keys accepted without readers.
extern uint8_t breakhook, breakhookimm;  // "breakhook=", "breakhookimm="
extern uint16_t ckeventtick;             // "ckeventtick=": 1

}  // namespace vorn
