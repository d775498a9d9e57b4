// The file commands of the partitions view, with their dialogs and messages.
#include "partitions/parttext_ui.h"

#include "devices/device.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "foundation/argblock.h"
#include "foundation/srcstr.h"
#include "partitions/partcfg.h"
#include "partitions/parttext.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"

namespace vorn {

namespace {

// Runs the file commands of the partitions view: each takes the owner window and the disk, does
// its work through the partition or device services and tells the user about failures in message
// boxes. Saving a partitioning has two steps that depend on order, first reading the table sectors
// under the table owner, then backing up by owner number. Loading and dumping pass straight on to
// the device services.
constexpr uint16_t kStrErrorReading = 1433;  // "Error reading sector %~I."
constexpr uint16_t kStrBufferFull = 1565;    // "Buffer is full."
constexpr uint16_t kStrCouldNotCreate = 1651, kStrCouldNotWrite = 1652;
constexpr uint16_t kStrSavePartitioning = 2618, kStrSaveTextFile = 2670;
constexpr int kPathUnits = 254;
constexpr uint32_t kOwnersAll = 767;  // the partition code's owners: 512 to 767
constexpr uint32_t kMsgError = 2;     // the error icon

// Travels through diskpart_readtables as an integer. It lives on the caller's stack, which is
// enough because the reports come before that call returns.
struct savereport {
  TUIObjectCtrl* owner;
  int64_t sectorsize;
};

void reportread(intptr_t data, devio_status status, int64_t position) {
  const savereport& r = *reinterpret_cast<const savereport*>(data);
  // These two statuses get the buffer message, without a sector number.
  if (status == kDevPinRefused || status == kDevDoubleAccess) {
    _MessageBox(r.owner, TextArg::id(kStrBufferFull), TMsgArg(), kMsgOk | kMsgError);
    return;
  }
  int64_t sector = position / r.sectorsize;
  // Rounds down for negative positions: -1 with 512-byte sectors is sector -1, not 0.
  if (position % r.sectorsize < 0) sector--;
  FmtArgs a;
  a.I(sector);
  _MessageBox(r.owner, TextArg::id(kStrErrorReading), TMsgArg(a), kMsgOk | kMsgError);
}

}  // namespace

bool Part_TextShot(TUIObjectCtrl* owner, disk_info* holder) {
  if (!holder) return false;
  char16_t path[kPathUnits + 1] = u"partitions.txt";
  static const char16_t* const filters[] = {u"*.txt", nullptr};
  if (!FileOpenDialogExecuteEx(owner, path, TListStr::array(filters), 0,
                               TextArg::id(kStrSaveTextFile), fdSave, kPathUnits))
    return false;
  switch (part_textshotfile(holder, path)) {
    case parttextshot::cannotcreate:
      _MessageBox(owner, TextArg::id(kStrCouldNotCreate), TMsgArg(path),
                  kMsgValueLine | kMsgOk | kMsgError);
      return false;
    case parttextshot::cannotwrite:
      _MessageBox(owner, TextArg::id(kStrCouldNotWrite), TMsgArg(path),
                  kMsgValueLine | kMsgOk | kMsgError);
      return true;
    case parttextshot::written:
      return true;
  }
  return true;
}

bool diskpart_SavePartitions(TUIObjectCtrl* owner, disk_info* holder) {
  if (!holder) return false;
  // The fallback of 512 keeps reportread from dividing by zero when the list has no sector size.
  savereport r{owner, holder->pinfo.sectorsize ? holder->pinfo.sectorsize : 512};
  diskpart_readtables(holder, reportread, reinterpret_cast<intptr_t>(&r));
  const uint32_t table = uint32_t(holder->pinfo.ownertables);
  // With readdump set, the backup covers the whole owner range up to 767; otherwise just the one
  // owner under which the tables were read above.
  const uint32_t lowest = readdump ? uint32_t(kOwnerPartMan) : table;
  const uint32_t highest = readdump ? kOwnersAll : table;
  return diskserv_modbackup(owner, holder->dev, loadstrW(kStrSavePartitioning), true, false, lowest,
                            highest);
}

bool diskpart_LoadPartitions(TUIObjectCtrl* owner, disk_info* holder) {
  if (!holder || devmod_modified(holder->dev)) return false;
  return diskserv_loadmodified(holder->dev, owner, kOwnerPartMan);
}

bool diskpart_DumpRAID(TUIObjectCtrl* owner, disk_info* holder) {
  if (!holder) return false;
  return createdumpraid_modowner(holder->dev, owner, u"Dump to Virtual RAID", false, kOwnerPartMan,
                                 kOwnersAll);
}

}  // namespace vorn
