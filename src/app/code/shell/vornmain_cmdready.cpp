// The commands whose handlers exist. The menu-state update shows every other menu item and
// toolbar button disabled, so that no command the user can choose does nothing without a
// word; each subsystem that brings a command's handler adds its ids here.
#include "shell/vornmain_cmdready.h"

#include <algorithm>
#include <iterator>

#include "shell/vornmain_appcmds.h"
#include "uwforms/twindows_queue.h"

namespace vorn {

namespace {

bool g_allfortest = false;

constexpr int32_t kHandled[] = {
    cmClose, cmExit, cmNextLayer,                             // the frame: layers and exit
    cmHelpTopics,                                             // help for the running command
    cmLayer0, cmLayer0 + 1, cmLayer0 + 2, cmLayer0 + 3,       // panels to a new tab, split
    cmLayer0 + 4, cmLayer0 + 5, cmLayer0 + 6,
    cmStorePos,                                               // Save Window Parameters
    cmAbout, cmLanguage, cmStepHints, cmPopupHints,           // About, language and hints
    cmSelectDevice, cmOpenImage,                              // opening devices and images
    cmConstructRaid,                                          // building a RAID set
    cmPartitions, cmFullScan, cmSearchNtfs, cmSearchFat,      // partitions and scans
    cmCopySectors,                                            // copying sectors
    cmLoadChanges, cmUndoChanges, cmRedoChanges,              // the change journal
    cmResetChanges, cmApplyChanges, cmDumpChanges,
    cmRecover, cmVirtualFs, cmMapReport, cmClearTree,         // the open volume
    cmDirTree, cmFilePanel, cmSearchPanel,                    // the volume's panels
    cmNtfsCopyFile, cmNtfsMkdir, cmNtfsRepair,                // "NTFS Tools"
    cmNtfsAttrList, cmNtfsRemove,
};

}  // namespace

bool app_commandready(int32_t command) {
  return g_allfortest || std::find(std::begin(kHandled), std::end(kHandled), command) != std::end(kHandled);
}

void _SetAllCommandsReadyForTest(bool all) { g_allfortest = all; }

}  // namespace vorn
