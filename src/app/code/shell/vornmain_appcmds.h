// The application's command ids (menu items, toolbar buttons, accelerators and notifications);
// they share one id space with the framework's uicommands.
#pragma once

#include <cstdint>

namespace vorn {

enum appcommands : int32_t {
  cmSelectDevice = 31,
  cmCloseDeviceReason = 4099,  // reason code of vValid: a device is closed
  cmScanReason = 4100,         // reason code of vValid: a scan or search
  cmCloseVolumeReason = 4102,  // reason code of vValid: the open volume is closed
  cmCloseLayer = 4104,         // close a layer (posted by OnCloseLayer; parameter: the layer)
  cmCloseFrame = 4105,         // close a panel (posted by OnCloseFrame; parameter: the panel)
  cmOpenImage = 4161,
  cmOpenStartupDevice = 4162,  // also the reason code of vValid: another device is opened
  cmConstructRaid = 4163,
  cmOpenReplacing = 7381,      // open from the device dialog, replacing the open devices
  cmScanStored = 4746,
  cmCopyStartup = 4787,
  cmEscape = 17409,
  cmNotifyUpdate = 2048,        // update request: statuses pending
  cmNotifyUpdateStatus = 2049,  // update request: the status line
  cmHelpRequest = 29,
  cmHelpTopics = 30,
  cmAboutFromHelp = 7408,   // sent by help: the About box without an owner
  cmStartUp = 7383,         // the start-up step, posted once the main window exists
  cmStatusPart = 8194,
  cmUpdateTitle = 8196,     // title update (notification)
  cmUpdateToolbar = 8197,   // toolbar update (notification)
  cmDeviceOpening = 8212,
  cmEditorRange = 8226,     // editor sectors (posted with the address of rangerec)
  cmEditorSectors = 8227,   // editor sectors (notification)
  cmEditorSectors2 = 8228,
  cmBroadcastPartitions = 16386,
  cmBroadcastDeviceList = 16400,
  cmDeviceModified = 16433,
  cmDeviceBufferFree = 16437,
  cmDeviceReleased = 16438,
  cmAbout = 7377,
  cmLanguage = 7409,
  cmStepHints = 7411,
  cmPopupHints = 7412,
  cmStorePos = 4904,
  cmFlushTemp = 4101,
  cmPartitions = 4164,
  cmLoadChanges = 4194,   // the Drive menu's journal commands, 4194 to 4199
  cmUndoChanges = 4195,
  cmRedoChanges = 4196,
  cmResetChanges = 4197,
  cmApplyChanges = 4198,
  cmDumpChanges = 4199,
  cmDumpRaid = 4200,       // the pending changes as a virtual RAID (expert mode)
  cmDumpIo = 4201,
  cmIoParams = 4166,
  cmRebuildToolbar = 4208,  // "Update Toolbar" (toolbarmenuitem=)
  cmFontSmaller = 4900,
  cmFontLarger = 4901,
  cmSearchNtfs = 4738,
  cmSearchFat = 4739,
  cmFullScan = 4742,
  cmRaidCheck = 4748,  // the RAID calculation of a set still to be calculated
  cmRecover = 4752,
  cmMapReport = 4757,
  cmClearTree = 4763,
  cmNtfsQuery = 4800,  // the parameter points to a byte an NTFS manager sets to 1
  cmNtfsCopyFile = 4801,
  cmNtfsMkdir = 4802,
  cmNtfsRepair = 4803,
  cmNtfsAttrList = 4804,
  cmNtfsRemove = 4805,
  cmNtfsJournalChanged = 4816,  // the journal changed under an open NTFS volume
  cmVirtualFs = 4759,
  cmCopySectors = 4784,
  cmDirTree = 4896,
  cmFilePanel = 4897,
  cmEditor = 4898,
  cmGotoSector = 5136,
  cmPrevObject = 5191,
  cmNextObject = 5192,
  cmHistoryEscape = 8211,  // a history step asked by an editor window's Escape
  cmClusterMap = 5147,
  cmRaidLayer = 13056,
  cmSearchPanel = 14354,
};

}  // namespace vorn
