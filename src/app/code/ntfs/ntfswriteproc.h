// The user's write commands of an opened NTFS volume: copy a host file into the current
// directory, create a directory, rebuild the current directory's index, delete the focused or
// the marked items, and save an attribute list of a directory's files to a host file. Each
// operation runs on a device-locked worker as one action of the modification journal: the panels
// show the result at once, "Undo Changes" takes it back and nothing reaches the device before
// the user applies it. A volume whose device the system uses, whose dirty flag is set or whose
// log file is not clean is refused before anything changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/argblock.h"
#include "ntfs/ntfsfind.h"

namespace vorn {

class TWindow;
class tntpnlvolumemanager;
class tntfs_volume;
class tfilepanelmodel;
struct ntfile;

// The dialogs of the write commands, installed by the dialog library. The default cancels.
class ntfs_writeui {
 public:
  virtual ~ntfs_writeui() = default;
  // The name dialog: title and note are string numbers, the prompt is formatted already. True
  // on OK with a non-empty name (at most maxlen units).
  virtual bool requestname(TWindow* parent, int32_t helpctx, uint16_t title,
                           const std::u16string& prompt, uint16_t note, std::u16string& name,
                           int32_t maxlen);
  // A host file to read (save false) or to create; path: in the proposal, out the choice.
  virtual bool hostfile(TWindow* parent, TextArg title, bool save, std::u16string& path);
  // A folder (path: in the start, out the choice); hint: the text under the title.
  virtual bool folder(TWindow* parent, TextArg title, TextArg hint, std::u16string& path);
};
ntfs_writeui& ntwriteui();
// Installs the dialogs (nil: the default); returns the previous ones.
ntfs_writeui* ntwriteui_install(ntfs_writeui* ui);

// Runs command 4801, 4802, 4803 or 4805 on the manager's current list panel; true when the
// volume changed (the panels are then refreshed).
bool NTWriteProc(TWindow* parent, tntpnlvolumemanager& m, int32_t command);
// The journal was rolled back or forward, reset or loaded: the system files are loaded again as
// the device now shows them and the tree and panels are shown anew, so that neither the panels
// nor the next write work from the volume as it was before.
void NTJournalChanged(tntpnlvolumemanager& m);
// Command 4804: the attribute list of the current directory's records saved to a host file.
void create_attribute_list(TWindow* parent, tntpnlvolumemanager& m);

// Commands 13856 (hole false) and 13857: the focused file's allocated clusters dumped into a
// chosen folder with virtual RAID descriptions that lay them over the device, or that show the
// device with them as holes. Nothing is written to the device.
void NTDumpFileRAID(TWindow* parent, tntpnlvolumemanager& m, bool hole);

// Empty when the volume may be written; otherwise why not (a dirty flag, a log file that is not
// clean). Read from the volume's $Volume and $LogFile.
std::u16string ntfs_unclean_reason(tntfs_volume& vol);
// The security id of the file's $STANDARD_INFORMATION (0 when its value is shorter than 56
// bytes).
uint32_t ntfile_securityID(ntfile& f);
// Tells the manager that the record was created or changed by writing (-1: several or unknown).
void NTFSVolNotifyNameCreated(tntpnlvolumemanager& m, int64_t mftno);

}  // namespace vorn
