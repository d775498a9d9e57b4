// The Copy Sectors dialog's sides: a device, a range of a device, the editor's object or its
// marked block, or a file put into the copy record (replacing what the side held), and the
// checks made on OK that read the remaining inputs.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devmod.h"
#include "devices/devraidselect.h"
#include "devices/devsectsel.h"
#include "devices/devtitle.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "partitions/diskinfo.h"
#include "partitions/partview_ui.h"
#include "sectortools/devprocs_dlg_ui.h"
#include "sectortools/devprocs_objects.h"
#include "sectortools/devprocs_record.h"
#include "uwforms/inputs.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_queue.h"
#include "volumes/tvolume.h"

namespace vorn {
namespace {

// Fills the two sides of the copy record from what the user picks and checks the record before a
// copy starts. The Select and file methods obtain the new device, object or file, release what the
// side held and then store the replacement, while SetDevice and SetObject also bring the inputs
// and names in line with it. A side is a file when its file name pointer is set, otherwise a
// device, optionally narrowed by an object on it. The editor's device and object are only
// borrowed, so the release paths spare them. CopyDataValid reads the inputs into the record in
// byte units, source first, because the later destination, overlap and continuation checks depend
// on the source size.
constexpr uint16_t kStrInvalid = 1470, kStrSelectDest = 1496,
                   kStrWriteToFile = 1497, kStrTruncate = 1499, kStrOpenFile = 1537,
                   kStrNoFit = 1472, kStrAskLog = 1509, kStrExists = 1318, kStrCouldNotCreate = 1651,
                   kStrCouldNotOpen = 1654, kStrBadSource = 2750, kStrBadDest = 2751,
                   kStrBadContinue = 2752, kStrSectorSizes = 2753, kStrLogFile = 2725,
                   kStrContinueHint = 1512;
constexpr uint32_t kFlagsError = 2, kFlagsPath = 0x3002, kFlagsAsk = 0x311, kFlagsAskLog = 0x300,
                   kFlagsLogArg = 0x1002, kFlagsOverwrite = 0x3311;
constexpr int32_t kYes = 6, kNo = 7;
constexpr int32_t kPageSides = 0, kPageParams = 1;
constexpr int64_t kAskLogSize = 524288000;
constexpr const char16_t* kImageFilter = kRawImageFilter;

// The device's size in bytes; 0 for no device or when the product cannot be formed.
int64_t devbytes(const device* d) {
  int64_t n = 0;
  if (!d || !bytes::checked_mul(int64_t(d->sectorsize), int64_t(d->geometry.lbasize), n)) return 0;
  return n;
}

// size is the full length of the buffer, terminator included; a null src gives an empty string.
void copytext(char16_t* dst, int size, const char16_t* src) { CStrLCopy(dst, src ? src : u"", size - 1); }

}  // namespace

// ---- Setting a side ----

void TCopySectorsDlg::SetDevice(bool source, bool fill, device* dev) {
  // Replaces the device of a side and takes over dev. With fill, the side becomes the whole
  // device, with its name, extent and range; without it, only the device and its title are set,
  // which is what SetObject needs before it adds its own range. A null dev empties the side.
  if (!rec) return;
  if (source) ClearSrcPresets();
  device*& slot = source ? rec->srcdev : rec->dstdev;
  device* other = source ? rec->dstdev : rec->srcdev;
  device* old = slot;
  const bool changed = old != dev;
  if (source && changed && old) devinit_cleariosets(rec->copyiosets);
  // The old device stays open when it is the caller's, is being set again, or also serves the
  // other side, where closing it would leave a dangling pointer.
  if (old && old != rec->curdev && old != dev && old != other) close_device_ex(old);
  slot = dev;
  if (source && changed) {
    if (dev) devinit_copyiosets(dev->params.init.iosets, rec->copyiosets);
    paramsbutton->Enable(dev != nullptr);
  }
  if (dev) {
    // Bit 0 is the reverse direction and bit 1 the separate threads, as CopyDataValid reads them.
    // Sides that may share a handle are left with the direction only.
    directionboxes->SetEnableMask(devs_may_share_handles(rec->srcdev, rec->dstdev) ? 1 : 3);
    char16_t* title = source ? rec->srcdevtitle : rec->dstdevtitle;
    get_devicetitle_ex(dev, nullptr, title, false, true, 254);
    if (fill) {
      char16_t* name = source ? rec->srcname : rec->dstname;
      copytext(name, int(std::size(rec->srcname)), title);
      showname(source);
      const int64_t extent = devbytes(dev);
      SetSectorsModeInp(source, true, true);
      if (source) {
        rec->srcextent = extent;
        SetSrcRange(0, extent);
      } else {
        rec->dstextent = extent;
        rec->dstofs = 0;
        setinput(dststartinput, 0);
        // A position to continue from belongs to the previous destination, so a new one starts at
        // 0.
        rec->continuefrom = 0;
        setinput(continueinput, 0);
        rec->storedesc = 0;
      }
    }
  } else if (source) {
    rec->srcdevtitle[0] = 0;
    rec->srcextent = 0;
    SetSrcRange(0, 0);
  } else {
    rec->dstsectors = 0;
    rec->dstdevtitle[0] = 0;
    rec->dstextent = 0;
    rec->dstofs = 0;
    rec->continuefrom = 0;
  }
  if (!dev) directionboxes->SetEnableMask(3);
}

void TCopySectorsDlg::SetObject(bool source, bool useselection, drvdata* object) {
  if (!rec || !object) return;
  // Must come before the range is set: with a null device SetDevice resets the extent and the
  // offsets, and the device title it writes is used in the name below.
  SetDevice(source, false, object->dev);
  drvdata* obj = object;
  if (object != rec->editobj) {
    drvdata& storage = source ? rec->srcobjstorage : rec->dstobjstorage;
    // A foreign object is copied into the record's storage, so the record does not depend on the
    // caller's object afterwards. If it already is that storage, clearing it first would destroy
    // the source of the copy.
    if (&storage != object) {
      _clear_drive_object(storage);
      if (!_copy_drive_object(storage, *object)) return;
    }
    obj = &storage;
  }
  if (source) {
    rec->srcobj = obj;
    rec->srcobjfiledata = 0;
    filedatatitle[0] = 0;
  } else {
    rec->dstobj = obj;
  }
  const int64_t size = drvdata_getsize64(*obj, drvdata_issectorsdata(*obj));
  if (source && drvdata_isfiledata(*obj)) {
    rec->srcobjfiledata = 1;
    drvdata_gettitle(*obj, filedatatitle, int(std::size(filedatatitle)) - 1, false, false);
  }
  char16_t title[255];
  drvdata_gettitle(*obj, title, 254, false, true);
  if (source) {
    rec->srcobjstart = 0;
    rec->srcextent = rec->srcsize = size;
    // The marked block applies only to the editor's own object; it narrows offset and size, while
    // the extent stays that of the whole object.
    if (obj == rec->editobj && useselection) {
      rec->srcofs = rec->selstart;
      rec->srcsize = rec->selsize;
    } else {
      rec->srcofs = 0;
    }
  } else {
    rec->dstobjstart = 0;
    rec->dstextent = size;
    rec->dstofs = 0;
  }
  int64_t first, count;
  // The editor's object is shown in bytes; other objects switch to sector units when their range
  // can be expressed in sectors.
  const bool sectors = obj != rec->editobj && CopyDataObjectToSectors(*rec, source, false, first, count);
  SetSectorsModeInp(source, true, sectors);
  if (source) SetSrcRange(rec->srcofs, rec->srcsize);
  else setinput(dststartinput, sectors ? 0 : rec->dstofs);
  char16_t* name = source ? rec->srcname : rec->dstname;
  const int max = int(std::size(rec->srcname)) - 1;
  // n counts what has been written so far, and the three parts share one limit, so a long title
  // shortens the parts after it.
  int n = CStrLCopy(name, title, max);
  n += CStrLCopy(name + n, loadstrW(kStrOnDisk), max - n);
  CStrLCopy(name + n, source ? rec->srcdevtitle : rec->dstdevtitle, max - n);
  showname(source);
  if (source) UpdateSrcVolume();
  UpdateSeek(true);
}

void TCopySectorsDlg::DevRangeToTmpObject(device* dev, drvdata& object, int64_t start,
                                          int64_t size) {
  // Starts from an object over the whole device and then narrows it to the range. The early return
  // leaves it unnarrowed when there is no device, no object data or no sector size.
  _alldevicesectors(object, dev);
  if (!dev || !object.object || dev->sectorsize == 0) return;
  int64_t first = 0, count = 0, last = 0;
  uint32_t inner = 0;
  ofssize2sectors(dev->sectorsize, first, count, start, size, last, inner);
  objdata& o = *object.object;
  // The start is built from the sector number, while the size stays the byte count passed in.
  o.start = first * int64_t(dev->sectorsize);
  o.records = count;
  o.size = size;
  object.viewkind = 0;
}

void TCopySectorsDlg::SelectDevice(bool source) {
  if (!rec) return;
  DeviceParams p;
  uint8_t request = 0;
  if (!GetDeviceInitParamsEx(this, p, rec->curraid, request)) return;
  device* dev = devinitparams_israid(p) ? open_device(nullptr, &p.raid) : open_device(&p.init, nullptr);
  // The parameters are released whether or not the device opened.
  close_devinitparams_ex(p);
  raid_doneparams(p.raid);
  if (!dev) return;
  // The side is emptied only once the new device is open, so a cancelled dialog or a failed open
  // leaves the old choice in place.
  _UnsetCurr(source);
  SetDevice(source, true, dev);
  if (source) UpdateSrcVolume();
  UpdateSeek(true);
}

void TCopySectorsDlg::SelectObject(bool source, bool useselection, drvdata* object) {
  if (!rec) return;
  if (source) ClearSrcPresets();
  if (!object) return;
  // The device is not released here, because the object may lie on the device the side already
  // holds; SetDevice decides later whether the old one can be closed.
  UnsetFile(source);
  UnsetObject(source);
  SetObject(source, useselection, object);
}

void TCopySectorsDlg::SelectPartition(bool source) {
  if (!rec) return;
  device* side = source ? rec->srcdev : rec->dstdev;
  // With no device to choose from, one is selected first and the command is posted again to get to
  // the partition choice. If that selection is cancelled, the side still has no device and nothing
  // is posted.
  if (!side && !rec->curdev) {
    SelectDevice(source);
    if (source ? rec->srcdev : rec->dstdev)
      AfxPostCommandToWnd(this, source ? cmCopySrcPartition : cmCopyDstPartition, 0);
    return;
  }
  device* dev = side ? side : rec->curdev;
  // A start of -1 tells the range dialog that there is no present range to offer.
  int64_t start = -1, size = 0, first, count;
  if (CopyDataObjectToSectors(*rec, source, false, first, count)) {
    start = first * int64_t(dev->sectorsize);
    size = source ? count * int64_t(dev->sectorsize) : rec->dstextent;
  }
  if (!devgetpartsectorsrange(this, dev, start, size, nullptr)) return;
  const int64_t whole = devbytes(dev);
  int64_t end = 0;
  // A range that does not fit the device is reported and then replaced by one that does, instead
  // of ending the selection.
  if (start < 0 || size <= 0 || !bytes::checked_add(start, size, end) || end > whole) {
    _MessageBox(this, TextArg::id(kStrInvalid), TMsgArg(), kFlagsError);
    if (size <= 0 || end <= 0 || start >= whole) {
      start = 0;
      size = whole;
    }
    if (start < 0) {
      size += start;
      start = 0;
    }
    // A range running past the end is cut there: start 900 and size 200 on a device of 1000 bytes
    // give size 100.
    if (!bytes::checked_add(start, size, end) || end > whole) size = whole - start;
  }
  if (start == 0 && size == whole) {
    // The whole device is stored as a device and not as an object. _UnsetCurr would be wrong here:
    // dev can be the side's own device and would be closed before SetDevice uses it.
    UnsetFile(source);
    UnsetObject(source);
    SetDevice(source, true, dev);
    if (source) UpdateSrcVolume();
    UpdateSeek(true);
    return;
  }
  // tmpobj is only a carrier; SetObject copies it into the record's own storage.
  DevRangeToTmpObject(dev, tmpobj, start, size);
  SelectObject(source, false, &tmpobj);
}

bool TCopySectorsDlg::SetSrcFile(const char16_t* path) {
  if (!rec || !path) return false;
  // The file is opened and measured before the old source is released, so a failure leaves the
  // side unchanged. An empty file, or one whose length cannot be read, is refused without a
  // message.
  const int32_t fd = ExtOpenFileExW(path, kAccessRead, kOpenExisting, 0);
  if (fd < 0) {
    _MessageBox(this, TextArg::id(kStrCouldNotOpen), TMsgArg(path), kFlagsPath);
    return false;
  }
  const int64_t length = filelength64(fd);
  if (length <= 0) {
    CloseHandle(fd);
    return false;
  }
  _UnsetCurr(true);
  SetSectorsModeInp(true, true, false);
  // From here the record owns the handle, and UnsetFile or ClearWriteobjdlgdata closes it.
  rec->srcfile = fd;
  rec->srcextent = length;
  SetSrcRange(0, length);
  copytext(rec->srcfilepath, int(std::size(rec->srcfilepath)), path);
  // Points into the record's own buffer, so it stays valid after path is gone.
  rec->srcfilename = rec->srcfilepath;
  copytext(rec->srcname, int(std::size(rec->srcname)), path);
  showname(true);
  UpdateSeek(true);
  return true;
}

bool TCopySectorsDlg::loadfile() {
  if (!rec) return false;
  char16_t path[256];
  // The path is edited in a local buffer: SetSrcFile empties rec->srcfilepath through _UnsetCurr
  // before copying its argument, so passing the field itself would lose the path.
  copytext(path, int(std::size(path)), rec->srcfilepath);
  if (!FileOpenDialogExecuteEx(this, path, TListStr::text(kImageFilter), 1,
                               TextArg::id(kStrOpenFile), 0, int(std::size(path)) - 1) ||
      !SetSrcFile(path))
    return false;
  // The destination stays as it was: a device is never proposed, writing one is the user's
  // own choice.
  UpdateSrcVolume();
  UpdateSeek(true);
  return true;
}

bool TCopySectorsDlg::SetDstFile(const char16_t* path) {
  if (!rec || !path || !path[0]) return false;
  // A file that does not exist yet is not created here: the handle stays -1, the extent is 0 and
  // only the name is recorded.
  int32_t fd = -1;
  if (FileExistW(path)) {
    fd = ExtOpenFileExW(path, kAccessWrite, kOpenAlways, 0);
    if (fd < 0) {
      _MessageBox(this, TextArg::id(kStrCouldNotOpen), TMsgArg(path), kFlagsPath);
      return false;
    }
  }
  _UnsetCurr(false);
  rec->dstfile = fd;
  copytext(rec->dstfilepath, int(std::size(rec->dstfilepath)), path);
  rec->dstfilename = rec->dstfilepath;
  // A negative length counts as an empty file.
  rec->dstextent = fd >= 0 ? std::max<int64_t>(filelength64(fd), 0) : 0;
  copytext(rec->dstname, int(std::size(rec->dstname)), path);
  showname(false);
  SetSectorsModeInp(false, false, false);
  UpdateSeek(true);
  return true;
}

void TCopySectorsDlg::selectDestfile() {
  if (!rec) return;
  // The folder of the present destination, then the proposed name.
  std::u16string folder = rec->dstfilepath;
  const size_t slash = folder.rfind(u'/');
  // The slash is kept with the folder; without one the folder is empty and the name stands alone.
  folder = slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash + 1);
  std::u16string name;
  bool fromfile = false;
  int64_t first, count;
  // The name is taken from the most specific source: the source file's own name, then the title of
  // a file copied whole, then device title and sector range, and last a fixed name.
  if (rec->srcfilename) {
    name = rec->srcfilename;
    const size_t s = name.rfind(u'/');
    if (s != std::u16string::npos) name = name.substr(s + 1);
    fromfile = true;
  } else if (rec->srcobjfiledata && rec->srcofs == 0 && rec->srcsize == rec->srcextent) {
    name = filedatatitle;
    fromfile = true;
  } else if (CopyDataObjectToSectors(*rec, true, false, first, count)) {
    char16_t title[255];
    get_devicetitle_ex(rec->srcdev, nullptr, title, true, false, 254);
    char16_t tail[64];
    FmtArgs a;
    a.I(first).I(count);
    FormatStrW(tail, u"_lba%I_%I.bin", &a, int(std::size(tail)) - 1);
    name = std::u16string(title) + tail;
  } else {
    name = u"object.bin";
  }
  // Only the name is sanitized. Running the folder through copy_safename would turn its slashes
  // into underscores.
  name = folder + copy_safename(name);
  char16_t path[256];
  copytext(path, int(std::size(path)), name.c_str());
  // Names that come from a file go without a default extension. Overwriting is not asked about
  // here; CopyDataValid asks when the copy would end before the end of an existing file.
  const uint32_t options = fdSave | fdNoOverwritePrompt | (fromfile ? uint32_t(fdNoDefaultExt) : 0u);
  if (FileOpenDialogExecuteEx(this, path, TListStr::text(kImageFilter), 1,
                              TextArg::id(kStrWriteToFile), options, int(std::size(path)) - 1))
    SetDstFile(path);
}

// ---- Clearing a side ----

void TCopySectorsDlg::UnsetFile(bool source) {
  if (!rec) return;
  if (source) {
    ClearSrcPresets();
    if (rec->srcfile >= 0) CloseHandle(rec->srcfile);
    rec->srcfile = -1;
    rec->srcfilename = nullptr;
    rec->srcfilepath[0] = 0;
    // The extent is cleared even if the side held no file, so callers must set the new range after
    // this call, not before it.
    rec->srcextent = rec->srcsize = 0;
  } else {
    if (rec->dstfile >= 0) CloseHandle(rec->dstfile);
    rec->dstfile = -1;
    rec->dstfilename = nullptr;
    rec->dstfilepath[0] = 0;
    rec->dstextent = 0;
  }
  UpdateSeek(true);
}

void TCopySectorsDlg::UnsetObject(bool source) {
  if (!rec) return;
  drvdata*& obj = source ? rec->srcobj : rec->dstobj;
  if (source) ClearSrcPresets();
  // The editor's object is borrowed, so only the pointer to it is dropped.
  if (obj && obj != rec->editobj) _clear_drive_object(*obj);
  obj = nullptr;
  if (source) {
    rec->srcextent = rec->srcsize = 0;
    rec->srcname[0] = 0;
    filedatatitle[0] = 0;
  } else {
    rec->dstextent = 0;
    rec->dstname[0] = 0;
  }
  UpdateSeek(true);
}

void TCopySectorsDlg::UnsetDevice(bool source) { SetDevice(source, false, nullptr); }

void TCopySectorsDlg::_UnsetCurr(bool source) {
  if (!rec) return;
  if (source) ClearSrcPresets();
  // The object is released before the device it lies on. As this may close the side's device,
  // callers must not pass that device on afterwards.
  UnsetFile(source);
  UnsetObject(source);
  UnsetDevice(source);
  if (source) rec->srcextent = rec->srcsize = 0;
  else rec->dstextent = 0;
}

// ---- Checks ----

void TCopySectorsDlg::fail(uint16_t text, int32_t page) {
  // A negative page leaves the current page in front; SrcValid uses this because CopyDataValid
  // selects the page itself.
  if (page >= 0) selectpage(page);
  _MessageBox(this, TextArg::id(text), TMsgArg(), kFlagsError);
}

// The continuation refused: the field, the positions it takes and where a new copy starts, in
// the input's units.
void TCopySectorsDlg::failcontinue() {
  selectpage(kPageParams);
  const int64_t ss = rec->continuesectors && seeksectorsize() ? seeksectorsize() : 1;
  const int64_t end = rec->srcsize > 0 ? rec->srcsize : 0;
  FmtArgs a;
  // First the highest position accepted, then where a new copy starts. For 5120 bytes in sectors
  // of 512, a forward copy shows 9 and 0, a reverse copy 10 and 10.
  a.s(continuelabel->text.c_str())
      .I(copy_floordiv(rec->copyback || end == 0 ? end : end - 1, ss))
      .I(rec->copyback ? copy_floordiv(end, ss) : 0);
  char16_t text[512];
  // The limit leaves room for the newline and the terminator, even when the first text fills the
  // buffer.
  int n = CStrLCopy(text, loadstrW(kStrBadContinue), int(std::size(text)) - 2);
  text[n++] = u'\n';
  DlgFormatStrW(text + n, TextArg::id(kStrContinueHint), &a, int(std::size(text)) - 1 - n);
  _MessageBox(this, TextArg(text), TMsgArg(), kFlagsError);
  SetFocusItem(continueinput);
}

// Checks the source inputs and stores them in bytes in srcofs and srcsize, which the rest of
// CopyDataValid relies on.
bool TCopySectorsDlg::SrcValid() {
  if (!rec) return false;
  if (!rec->srcdev && !rec->srcfilename) {
    fail(kStrBadSource, -1);
    return false;
  }
  int64_t start = 0, end = 0, count = 0;
  // The single & reads all three inputs even when an earlier one fails.
  const bool ok = inputvalue(startinput, start) & inputvalue(endinput, end) &
                  inputvalue(countinput, count);
  if (!ok || start < 0 || start > end || count <= 0 || (rec->srcsectors && !rec->srcdev)) {
    fail(kStrBadSource, -1);
    return false;
  }
  // The size comes from the count; the end input is only compared with the start. In sector units
  // both values are multiplied by the sector size, so sector 2048 of 512 bytes becomes offset
  // 1048576, and an overflow is refused.
  int64_t ofs = start, size = count;
  if (rec->srcsectors) {
    const int64_t ss = rec->srcdev->sectorsize;
    if (!bytes::checked_mul(start, ss, ofs) || !bytes::checked_mul(count, ss, size)) {
      fail(kStrBadSource, -1);
      return false;
    }
  }
  if (ofs != rec->srcofs || size != rec->srcsize) {
    // While busy is set the record's range must not change, so inputs that differ from it are
    // refused rather than stored.
    if (busy) {
      fail(kStrBadSource, -1);
      return false;
    }
    rec->srcofs = ofs;
    rec->srcsize = size;
  }
  int64_t end64 = 0;
  // Checked on the stored values, so a range that was set without the inputs is covered as well.
  // The end may equal the extent but not pass it.
  if (rec->srcofs < 0 || rec->srcsize <= 0 || rec->srcofs >= rec->srcextent ||
      !bytes::checked_add(rec->srcofs, rec->srcsize, end64) || end64 > rec->srcextent) {
    fail(kStrBadSource, -1);
    return false;
  }
  return true;
}

bool TCopySectorsDlg::setcopylog() {
  if (!rec) return false;
  if (!rec->copylog[0]) {
    // Without a log name any open log is closed, and the ranges loaded from it are forgotten too.
    CopySec_ClearCopyLog(*rec);
    if (logbox->getlvalue() & 1) {
      selectpage(kPageParams);
      _MessageBox(this, TextArg::id(kStrCouldNotCreate), TMsgArg(TextArg::id(kStrLogFile)),
                  kFlagsLogArg);
      return false;
    }
    // From 500 MiB (524288000 bytes) on, a copy from a device without a log needs an explicit
    // answer of no to the question; any other answer stops here so that the user can name a log.
    if (rec->srcdev && rec->srcsize >= kAskLogSize &&
        _MessageBox(this, TextArg::id(kStrAskLog), TMsgArg(), kFlagsAskLog) != kNo)
      return false;
    rec->loghandle = -1;
    rec->logopen = 0;
    return true;
  }
  // Confirmation is needed for a log that is already open and for a file that existed before; one
  // just created needs none.
  bool ask = rec->logopen;
  if (!rec->logopen) {
    int32_t fd = OpenFileExW(rec->copylog, kAccessReadWrite);
    if (fd >= 0) ask = true;
    else fd = CreateFileExW(rec->copylog);
    if (fd >= 0) {
      rec->loghandle = fd;
      rec->logopen = 1;
    }
  }
  if (ask && _MessageBox(this, TextArg::id(kStrExists), TMsgArg(rec->copylog), kFlagsOverwrite) != kYes) {
    // Refusing closes the handle and resets logopen, so the next attempt starts by opening the
    // file again.
    CopySec_ClearCopyLog(*rec);
    return false;
  }
  if (rec->logopen) return true;
  _MessageBox(this, TextArg::id(kStrCouldNotCreate), TMsgArg(rec->copylog), kFlagsPath);
  return false;
}

// checksizes turns on the questions about sizes and the opening of the log; readinputs takes the
// parameter inputs into the record instead of checking what it already holds. The source inputs
// are read in both cases.
bool TCopySectorsDlg::CopyDataValid(bool checksizes, bool readinputs) {
  if (!rec) return false;
  if (!SrcValid()) {
    selectpage(kPageSides);
    return false;
  }
  if (!rec->dstdev && !rec->dstfilename) {
    fail(kStrSelectDest, kPageSides);
    return false;
  }
  if (readinputs) {
    const uint32_t v = directionboxes->getlvalue();
    rec->copyback = v & 1;
    rec->copythreads = (v >> 1) & 1;
    // Overrides the box: with a shared handle a second thread would only wait for the first.
    if (devs_may_share_handles(rec->srcdev, rec->dstdev)) rec->copythreads = 0;
    if (rec->dstpositionable) {
      int64_t v64 = 0;
      // A destination file has no sector size of its own, so its position in sectors is counted in
      // those of the source device.
      device* d = rec->dstdev ? rec->dstdev : rec->srcdev;
      if (!inputvalue(dststartinput, v64) || v64 < 0 || (rec->dstsectors && !d) ||
          (rec->dstsectors && !bytes::checked_mul(v64, int64_t(d->sectorsize), v64))) {
        fail(kStrBadDest, kPageSides);
        return false;
      }
      rec->dstofs = v64;
    } else {
      rec->dstofs = 0;
    }
  }
  int64_t first, count;
  if (!rec->dstfilename && !CopyDataObjectToSectors(*rec, false, false, first, count)) {
    fail(kStrBadDest, kPageSides);
    return false;
  }
  int64_t end = 0;
  // endok is false when the end overflows; the truncation question is then skipped, and on a
  // device the copy counts as not fitting.
  const bool endok = bytes::checked_add(rec->dstofs, rec->srcsize, end);
  if (checksizes) {
    if (rec->dstfilename) {
      // Only a copy that ends before the end of the existing file asks; one that ends exactly
      // there or beyond has nothing to cut off.
      if (endok && end < rec->dstextent &&
          _MessageBox(this, TextArg::id(kStrTruncate), TMsgArg(), kFlagsAsk) != kYes)
        return false;
    } else {
      if (!dev_writesupported_msg(this, rec->dstdev)) {
        selectpage(kPageSides);
        return false;
      }
      if (rec->dstofs >= rec->dstextent) {
        fail(kStrBadDest, kPageSides);
        return false;
      }
    }
  }
  if (readinputs) {
    if (rec->continueenabled) {
      int64_t v = 0;
      // Here the source's sector size comes first, the reverse of the destination position above.
      device* d = rec->srcdev ? rec->srcdev : rec->dstdev;
      if (!inputvalue(continueinput, v) || (rec->continuesectors && !d) ||
          (rec->continuesectors && !bytes::checked_mul(v, int64_t(d->sectorsize), v))) {
        failcontinue();
        return false;
      }
      rec->continuefrom = v;
    } else {
      rec->continuefrom = 0;
    }
  }
  // One storage under both sides: only a copy that reads ahead of its writes.
  std::string what;
  // Must follow the reading of dstofs and copyback, since the overlap check derives the positions
  // and the permitted direction from them.
  if (const int32_t refusal = CopyData_Overlap(*rec, what)) {
    fail(uint16_t(refusal), kPageSides);
    return false;
  }
  // A copy that runs past the end of the device is put to the user and not refused, as its start
  // is already known to lie inside.
  if (checksizes && !rec->dstfilename && (!endok || end > rec->dstextent) &&
      _MessageBox(this, TextArg::id(kStrNoFit), TMsgArg(), kFlagsAsk) != kYes)
    return false;
  // A reverse copy may start at the end itself, a forward copy must start before it: for 1000
  // bytes, 0 to 1000 in reverse and 0 to 999 forward.
  const bool inrange = rec->copyback ? rec->continuefrom >= 0 && rec->continuefrom <= rec->srcsize
                                     : rec->continuefrom >= 0 && rec->continuefrom < rec->srcsize;
  if (!inrange) {
    failcontinue();
    return false;
  }
  // The log comes after the checks above, so that none of their refusals leaves a newly created
  // log file behind.
  if (checksizes && !setcopylog()) {
    selectpage(kPageParams);
    return false;
  }
  if (readinputs) {
    int64_t v = 0;
    // The interval is entered in sectors and stored in bytes, with 512 as the unit when no sector
    // size is known.
    const int64_t ss = seeksectorsize() ? seeksectorsize() : 512;
    if (!inputvalue(logintervalinput, v) || !bytes::checked_mul(v, ss, rec->copylogblock)) {
      selectpage(kPageParams);
      _MessageBox(this, TextArg::id(kStrInvalid), TMsgArg(), kFlagsError);
      SetFocusItem(logintervalinput);
      return false;
    }
  }
  // Differing sector sizes are asked about only for a new copy; a continuation skips the question.
  // Declining closes the log opened just before.
  if (checksizes && readinputs && rec->srcdev && rec->srcsectors && rec->dstdev &&
      rec->srcdev->sectorsize != rec->dstdev->sectorsize &&
      !copy_iscontinuation(*rec) &&
      _MessageBox(this, TextArg::id(kStrSectorSizes), TMsgArg(), kFlagsAsk) != kYes) {
    CopySec_ClearCopyLog(*rec);
    return false;
  }
  return true;
}

}  // namespace vorn
