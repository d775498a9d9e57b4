// The Copy Sectors dialog's copy parameters file: "&Save...", "&Load..." and the start-up file.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "devices/device.h"
#include "devices/devparams.h"
#include "devices/devstore.h"
#include "foundation/_utf8.h"
#include "foundation/bytes.h"
#include "foundation/windos32.h"
#include "foundation/windos32_textfile.h"
#include "partitions/diskinfo.h"
#include "sectortools/devprocs_dlg_ui.h"
#include "sectortools/devprocs_ini.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"

namespace vorn {
namespace {

// Connects the Copy Sectors dialog with its parameters file. Saving asks for a path and passes the
// record to devcopyini_store. The load button and the start-up file both go through
// _LoadIOFromFile, which reads the file into memory, and _LoadIOFromText, where devcopyini_load
// makes its choices through dialogtarget. g_ininame is shared by both directions and changes to a
// new path only after a save or load succeeded.
constexpr uint16_t kStrSrcObjLost = 2760, kStrDstObjLost = 2761, kStrSrcObjLoad = 2762,
                   kStrDstObjLoad = 2763, kStrSaveTitle = 2764, kStrLoadTitle = 2765,
                   kStrCouldNotCreate = 1651, kStrCouldNotWrite = 1652;
constexpr uint32_t kFlagsPath = 0x3002, kFlagsError = 2;
constexpr const char16_t kIniFilter[] = u"*.ini";

// The parameters file saved or loaded last, for the whole run.
char16_t g_ininame[256];

// The dialog as the target of a parameters file: every choice goes through its setters.
class dialogtarget : public devcopyini_target {
 public:
  // Both are borrowed: the dialog and the path must outlive the target, which lives for one load.
  dialogtarget(TCopySectorsDlg& d, const char16_t* base) : d_(d), base_(base) {}
  device* raidload(TTextFileEx& reader, char* line) override {
    return device_raidload(&d_, base_, nullptr, reader, line);
  }
  device* loaddevice(const char* text) override { return _device_load(&d_, base_, text); }
  void closedevice(device* dev) override { close_device_ex(dev); }
  bool hasdevice(bool source) override {
    return (source ? d_.rec->srcdev : d_.rec->dstdev) != nullptr;
  }
  void setdevice(bool source, device* dev) override {
    // The side's current choice is taken away before the new device is set.
    d_._UnsetCurr(source);
    d_.SetDevice(source, true, dev);
  }
  void setobject(bool source, int64_t start, int64_t size) override {
    device* dev = source ? d_.rec->srcdev : d_.rec->dstdev;
    int64_t end = 0, whole = 0;
    // The range must be non-empty and end within the device, with sum and product checked for
    // overflow. On 2048 sectors of 512 bytes, whole is 1048576: 1048064:512 is accepted,
    // 1048064:1024 ends at 1049088 and is refused. After the message the load goes on without the
    // object.
    if (!dev || start < 0 || size <= 0 || !bytes::checked_add(start, size, end) ||
        !bytes::checked_mul(int64_t(dev->sectorsize), int64_t(dev->geometry.lbasize), whole) ||
        end > whole) {
      _MessageBox(&d_, TextArg::id(source ? kStrSrcObjLoad : kStrDstObjLoad), TMsgArg(),
                  kFlagsError);
      return;
    }
    // Both sides build their range in the dialog's one tmpobj, so each call fills it anew before
    // selecting it.
    d_.DevRangeToTmpObject(dev, d_.tmpobj, start, size);
    d_.SelectObject(source, false, &d_.tmpobj);
  }
  void setfile(bool source, const char16_t* path) override {
    if (source) d_.SetSrcFile(path);
    else d_.SetDstFile(path);
  }
  void refresh() override {
    d_.updateInputs(true, true, true);
    d_.UpdateSeek(true);
  }

 private:
  TCopySectorsDlg& d_;
  const char16_t* base_;
};

}  // namespace

void TCopySectorsDlg::StoreIOToFile() {
  if (!rec || !CopyDataValid(false, true) || !devinit_confirmsaveiosets(this, rec->copyiosets))
    return;
  if (!g_ininame[0]) CStrLCopy(g_ininame, u"devcopy.ini", 255);
  char16_t path[256];
  // The file dialog works on a copy, so cancelling leaves the remembered name alone.
  CStrLCopy(path, g_ininame, 255);
  if (!FileOpenDialogExecuteEx(this, path, TListStr::text(kIniFilter), 1,
                               TextArg::id(kStrSaveTitle), fdSave, 255))
    return;
  const int32_t fd = CreateFileExW(path);
  if (fd < 0) {
    _MessageBox(this, TextArg::id(kStrCouldNotCreate), TMsgArg(path), kFlagsPath);
    return;
  }
  bool lost[2];
  // The chosen path is also the base path for the image paths in the file.
  const bool ok = devcopyini_store(*rec, fd, path, lost);
  CloseHandle(fd);
  // A lost object does not fail the save; the user is told that the file was written without it.
  if (lost[0]) _MessageBox(this, TextArg::id(kStrSrcObjLost), TMsgArg(), kFlagsError);
  if (lost[1]) _MessageBox(this, TextArg::id(kStrDstObjLost), TMsgArg(), kFlagsError);
  if (ok) CStrLCopy(g_ininame, path, 255);
  else _MessageBox(this, TextArg::id(kStrCouldNotWrite), TMsgArg(path), kFlagsPath);
}

void TCopySectorsDlg::LoadIODlg() {
  char16_t path[256];
  // Empty until a first save or load has succeeded in this run.
  CStrLCopy(path, g_ininame, 255);
  if (FileOpenDialogExecuteEx(this, path, TListStr::text(kIniFilter), 1,
                              TextArg::id(kStrLoadTitle), 0, 255))
    _LoadIOFromFile(path);
}

bool TCopySectorsDlg::_LoadIOFromFile(const char16_t* path) {
  if (!rec || !path) return false;
  const int32_t fd = OpenFileExW(path, kAccessRead);
  if (fd < 0) return false;
  // The whole file (bounded), its overlong lines dropped, read from memory.
  std::string raw;
  char buf[65536];
  // The size is tested before each read, so raw may pass the limit by less than one buffer.
  for (ssize_t n; raw.size() < kCopyIniFileMax && (n = ::read(fd, buf, sizeof buf)) > 0;)
    raw.append(buf, size_t(n));
  CloseHandle(fd);
  if (!_LoadIOFromText(raw, path)) return false;
  CStrLCopy(g_ininame, path, 255);
  return true;
}

bool TCopySectorsDlg::_LoadIOFromText(const std::string& raw, const char16_t* path) {
  if (!rec) return false;
  const std::string text = devcopyini_filter(raw);
  TTextFileEx reader;
  // One byte more than the longest line, for the terminator. It starts out empty, so
  // devcopyini_load searches for the section header itself.
  std::string line(kCopyIniLineMax + 1, '\0');
  // The reader gets a pointer into text instead of a file handle, so text must stay unchanged
  // until loaddone.
  reader.loadinitEx(false, -1, text.data(), text.size(), uint32_t(kCopyIniLineMax), '[', 0);
  dialogtarget target(*this, path);
  const bool ok = devcopyini_load(*rec, target, reader, line.data());
  reader.loaddone();
  return ok;
}

bool TCopySectorsDlg::_LoadIOFromIniPath() {
  if (!rec || !rec->startuppath) return false;
  char16_t path[255];
  // A path that cannot be converted returns before startuppath is cleared.
  if (utf8_to_wc(rec->startuppath, path, -1, 254) < 0) return false;
  // Loaded once: a dialog that comes back (a declined question) keeps the user's changes.
  rec->startuppath = nullptr;
  return _LoadIOFromFile(path);
}

}  // namespace vorn
