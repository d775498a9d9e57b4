// The Fill Sectors dialog and command.
#include "sectortools/fillsec_ui.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "devices/devapply.h"
#include "devices/device.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "devices/devsectsel.h"
#include "devices/devtitle.h"
#include "foundation/_utf8.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex_progress.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "partitions/partview_ui.h"
#include "sectortools/devprocs_dlg_ui.h"
#include "sectortools/fillsec.h"
#include "uwforms/inputs.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {
namespace {

constexpr int32_t kWidth = 64, kHeight = 19;
constexpr uint16_t kStrStartSector = 1467, kStrEndSector = 1468, kStrSectors = 1469,
                   kStrInvalid = 1470, kStrInvalidRange = 1471, kStrPartial = 1472,
                   kStrOnDisk = 1506, kStrOpenFile = 1537, kStrCouldNotOpen = 1654,
                   kStrPartition = 1902, kStrSectorRange = 2002, kStrMax = 2732, kStrOk = 1304,
                   kStrCancel = 1305, kStrHelp = 1299;
constexpr const char16_t* kTitle = u"Fill sectors";
// The items are separated by a zero character. Their order gives the values of kindbox and
// rec->kind: 0 for hex, 1 for file.
constexpr const char16_t* kKinds = u"&Hex:\0&File:";
constexpr const char16_t* kAlign = u"sector &alignment";
constexpr const char16_t* kConfirm =
    u"%IV will be filled with pattern.\nAll data will be overwritten irrevocably.\nAre you sure you wish to continue?";
constexpr const char16_t* kEmptyFile = u"File is empty.";
constexpr const char16_t* kTooBig =
    u"File is too big. Use function \"copy sectors\" for writing large files.";
constexpr const char16_t* kReadError = u"Read file error.";
constexpr const char16_t* kWriteFailed =
    u"The fill did not write every sector: writing failed in %l range(s) of sectors:\n%s";
constexpr const char16_t* kReportFailed = u"The report of the fill could not be written:";
constexpr uint32_t kFlagsError = 2, kFlagsPath = 0x3002, kFlagsAsk = 0x311, kFlagsWarn = 0x1;
// An exclusive limit on the file length, low enough for the casts to uint32_t in loadpatternfile.
constexpr uint32_t kFileMax = 0x7FFF0000;
constexpr int32_t kYes = 6;
constexpr int32_t kShowDelay = 300;
// Limits only the message box; the report file gets all failed ranges.
constexpr size_t kRangesShown = 16;

bool ticked(TCluster* c) { return c && (c->getlvalue() & 1) != 0; }

// The first call has no output and only measures; the second converts and its result sets the
// final length. A negative result of either is taken as 0.
std::string utf8(const char16_t* w) {
  std::string s(size_t(std::max(wc_to_utf8(w, nullptr, -1, 0), 0)) + 1, '\0');
  s.resize(size_t(std::max(wc_to_utf8(w, s.data(), -1, int(s.size())), 0)));
  return s;
}

// The field's data is a pointer to the text, so the bytes of the pointer are handed over, not the
// characters. Null text is shown as empty.
void settext(TInputInt* f, const char16_t* text) {
  if (!f) return;
  const char16_t* p = text ? text : u"";
  uint8_t part[sizeof(char16_t*)];
  std::memcpy(part, &p, sizeof p);
  f->SetData(part);
}

bool choosefile(TUIEventTarget* owner, char16_t* path, int size) {
  return FileOpenDialogExecuteEx(owner, path, TListStr::text(u"*.*"), 1, TextArg::id(kStrOpenFile),
                                 0, size - 1);
}

}  // namespace

// FillSectors and loadfile call the dialog and the file chooser through these variables, so
// assigning another function replaces them without a change to either caller.
TFillDialogRunner filldialogrunner = ExecuteDialog;
TFillFileChooser fillfilechooser = choosefile;

// ---- The dialog ----

TFillSectorsDlg::TFillSectorsDlg() : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg(kTitle), 0) {
  // The views stand in the dialog's coordinates, inside the two group frames.
  const int32_t w = kWidth - 2;
  TRect pattern{1, 0, kWidth - 1, 7};
  NewGroupBox(pattern, TextArg(u"Pattern"));
  // A radio cluster needs a row more than its items for its frame.
  kindbox = NewCluster(TRect{2, 1, 12, 4}, 0, TListStr::text(kKinds), 2);
  hexinput = NewHexInput(TRect{13, 1, w - 12, 2}, kFillHexMax);
  fileinput = NewFormatInputEx(TRect{13, 2, w - 12, 3}, int32_t(sizeof(char16_t*)), 254,
                               TInputFormat::text(), TInputInt::kReadOnly);
  NewButton(TRect{w - 11, 2, w - 1, 3}, TextArg(u"&Browse.."), cmFillBrowse, 0);
  alignbox = NewCluster(TRect{2, 5, 31, 6}, kClusterCheck, TListStr::text(kAlign), 1);
  TRect range{1, 7, kWidth - 1, 15};
  NewGroupBox(range, TextArg(u"Fill sectors:"));
  // The three number fields hold 8 bytes of data, which inputvalue and setinput copy as an
  // int64_t; the sizes must stay the same.
  auto number = [this](const TRect& r) { return NewFormatInput(r, 8, 20, TInputFormat(u"%I")); };
  NewText(TRect{2, 8, 22, 9}, TextArg::id(kStrStartSector));
  startinput = number(TRect{23, 8, 45, 9});
  NewButton(TRect{47, 8, w - 1, 9}, TextArg::id(kStrPartition), cmFillPartition, 0);
  NewText(TRect{2, 10, 22, 11}, TextArg::id(kStrSectors));
  countinput = number(TRect{23, 10, 45, 11});
  NewText(TRect{2, 12, 22, 13}, TextArg::id(kStrEndSector));
  endinput = number(TRect{23, 12, 45, 13});
  NewButton(TRect{47, 12, 55, 13}, TextArg::id(kStrMax), cmFillMax, 0);
  const int32_t y = kHeight - 3;
  // Three buttons 12 wide with a step of 13 start at 64 - 39 = 25 and end at column 63, one short
  // of the dialog's width.
  int32_t x = kWidth - 3 * 13;
  NewButton(TRect{x, y, x + 12, y + 2}, TextArg::id(kStrOk), cmOK, TButtonCtrl::kDefault);
  x += 13;
  NewButton(TRect{x, y, x + 12, y + 2}, TextArg::id(kStrCancel), cmCancel, 0);
  x += 13;
  NewButton(TRect{x, y, x + 12, y + 2}, TextArg::id(kStrHelp), cmDialogHelp, 0);
}

// An empty field is refused before its data is fetched, so it is not mistaken for a typed 0. The
// valid flag is looked at after GetData, and v stays 0 whenever the result is false.
bool TFillSectorsDlg::inputvalue(TInputInt* f, int64_t& v) {
  v = 0;
  if (!f || f->ShownText().empty()) return false;
  uint8_t buf[8] = {};
  f->GetData(buf);
  if (!f->valid) return false;
  std::memcpy(&v, buf, 8);
  return true;
}

void TFillSectorsDlg::setinput(TInputInt* f, int64_t v) {
  if (!f) return;
  uint8_t buf[8];
  std::memcpy(buf, &v, 8);
  f->SetData(buf);
}

// The fallback of 512 also keeps the divisions by the sector size in this class from dividing by
// zero.
uint32_t TFillSectorsDlg::sectorsize() const {
  return rec && rec->dev && rec->dev->sectorsize ? rec->dev->sectorsize : 512;
}

// The sector count is limited to INT64_MAX before the cast, so a huge one does not turn negative.
// Without a device the result is -1, and Valid then refuses any start.
int64_t TFillSectorsDlg::lastsector() const {
  return rec && rec->dev ? int64_t(std::min<uint64_t>(rec->dev->geometry.lbasize, INT64_MAX)) - 1 : -1;
}

// The field's record is a 4-byte length followed by a pointer to the bytes. GetData gets out in
// that pointer and leaves the length in front, so out must have room for kFillHexMax bytes.
// Invalid input counts as no bytes.
int32_t TFillSectorsDlg::hexbytes(uint8_t* out) {
  if (!hexinput) return 0;
  uint8_t part[4 + sizeof(void*)] = {};
  std::memcpy(part + 4, &out, sizeof(void*));
  hexinput->GetData(part);
  int32_t n;
  std::memcpy(&n, part, 4);
  return hexinput->valid ? std::clamp(n, 0, kFillHexMax) : 0;
}

// The end is inclusive: start 2000 with count 100 gives 2099. A count of 0 shows the start as the
// end.
void TFillSectorsDlg::setrange(int64_t start, int64_t count) {
  setinput(startinput, start);
  setinput(countinput, count);
  setinput(endinput, count > 0 ? start + count - 1 : start);
}

// The base class gets null because the record is a fillsecrec that this method spreads over the
// views itself. The dialog opens in hex mode even when the last round used a file, and
// updateparams, called after the fields are filled, brings rec->kind and patternlen into line with
// that.
void TFillSectorsDlg::OnInitDialog(void* record) {
  TDialog::OnInitDialog(nullptr);
  rec = static_cast<fillsecrec*>(record);
  if (!rec) return;
  kindbox->setlvalue(0);
  uint8_t part[4 + sizeof(void*)];
  const uint8_t* p = rec->pattern;
  const int32_t n = std::clamp(rec->hexcount, 0, kFillHexMax);
  std::memcpy(part, &n, 4);
  std::memcpy(part + 4, &p, sizeof(void*));
  hexinput->SetData(part);
  settext(fileinput, rec->filename);
  alignbox->setlvalue(rec->align & 1);
  setrange(rec->start, rec->count);
  updateparams();
  SetFocusItem(hexinput);
}

// Puts the record and the views into hex mode; it runs on each edit of the hex field and when a
// file choice falls through.
void TFillSectorsDlg::updateparams() {
  if (!rec) return;
  rec->kind = 0;
  ShowItem(hexinput, true);
  hexinput->Enable(true);
  ShowItem(fileinput, false);
  fileinput->Enable(false);
  uint8_t bytes[kFillHexMax];
  const int32_t n = hexbytes(bytes);
  rec->patternlen = uint32_t(n);
  // A length that divides the sector already repeats evenly, so padding has no use: 4 bytes in 512
  // switch the box off, while 3 bytes leave 2 over and switch it on.
  if (n == 0 || sectorsize() % uint32_t(n) == 0) {
    alignbox->setlvalue(0);
    alignbox->Enable(false);
  } else {
    alignbox->Enable(true);
  }
}

// Reads the file straight into rec->buffer, the buffer that is later written to the device, so
// FillSectors has no copy to make. The record's kind, length and name and the file views change
// only after a complete read.
bool TFillSectorsDlg::loadpatternfile(const char16_t* path) {
  if (!rec || !path || !path[0]) return false;
  // Opened without blocking and taken only as a regular file: a FIFO or a device never ends.
  const int fd = ::open(utf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    _MessageBox(this, TextArg::id(kStrCouldNotOpen), TMsgArg(path), kFlagsPath);
    return false;
  }
  const int64_t length = st.st_size;
  const uint32_t ss = sectorsize();
  // Only whole sectors of the buffer count as room, and the pattern must fit in them in one piece,
  // since the fill repeats it from memory.
  const uint64_t room = rec->buffer.size() / ss * ss;
  uint8_t* data = rec->buffer.data();
  bool ok = false;
  if (length <= 0) {
    _MessageBox(this, TextArg(kEmptyFile), TMsgArg(), kFlagsError);
  } else if (uint64_t(length) >= kFileMax || uint64_t(length) > room) {
    _MessageBox(this, TextArg(kTooBig), TMsgArg(), kFlagsError);
  } else {
    size_t done = 0;
    // pread may return less than asked, so reading goes on from done. An interrupted call is
    // repeated; an error or an early end, as when the file shrank after fstat, leaves done short
    // and is reported as a read error.
    while (done < size_t(length)) {
      const ssize_t r = ::pread(fd, data + done, size_t(length) - done, off_t(done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += size_t(r);
    }
    ok = done == size_t(length);
    if (!ok) _MessageBox(this, TextArg(kReadError), TMsgArg(path), kFlagsPath);
  }
  ::close(fd);
  if (!ok) return false;
  rec->filelen = rec->patternlen = uint32_t(length);
  rec->kind = 1;
  CStrLCopy(rec->filename, path, int(std::size(rec->filename)) - 1);
  kindbox->setlvalue(1);
  settext(fileinput, rec->filename);
  ShowItem(fileinput, true);
  fileinput->Enable(true);
  ShowItem(hexinput, false);
  hexinput->Enable(false);
  alignbox->setlvalue(0);
  const uint32_t len = uint32_t(length);
  // Alignment is offered when the file neither fills whole sectors nor divides one: with 512-byte
  // sectors 700 bytes enable it, 256 and 1024 do not. The len < ss test comes first, so the second
  // remainder is taken only for a shorter file.
  alignbox->Enable(len % ss != 0 && !(len < ss && ss % len == 0));
  return true;
}

bool TFillSectorsDlg::loadfile() {
  if (!rec) return false;
  // The chooser works on a local copy, so a cancelled choice leaves rec->filename as it was.
  char16_t path[255];
  CStrLCopy(path, rec->filename, int(std::size(path)) - 1);
  const bool ok = fillfilechooser(this, path, int(std::size(path))) && loadpatternfile(path);
  // Without a file in use the radio button goes back to hex, since the user may have just selected
  // the file item. With a file already in use the dialog stays in file mode.
  if (!ok && rec->kind != 1) {
    kindbox->setlvalue(0);
    updateparams();
  }
  return ok;
}

// Keeps start, count and end consistent: a new count recomputes the end, a new start or end
// recomputes the count. Start 100 and count 50 give end 149; back again, 149 - 100 + 1 = 50. Input
// that gives no range puts 0 in the computed field, without a message, as the user may still be
// typing.
void TFillSectorsDlg::rangechanged(const TView* changed) {
  int64_t start = 0, end = 0, count = 0;
  const int64_t last = lastsector();
  if (changed == countinput) {
    // The single & is deliberate in effect: both fields are read even when the first is invalid,
    // so both variables are set.
    const bool ok = inputvalue(startinput, start) & inputvalue(countinput, count);
    if (!ok || count <= 0 || start < 0 || !bytes::checked_add(start, count - 1, end)) end = 0;
    setinput(endinput, end);
    return;
  }
  const bool ok = inputvalue(startinput, start) & inputvalue(endinput, end);
  if (!ok || start < 0 || end < start || (changed == startinput && start > last) ||
      !bytes::checked_sub(end, start, count) || !bytes::checked_add(count, int64_t(1), count))
    count = 0;
  setinput(countinput, count);
}

// Returns 1 for a command dealt with here and 0 for the others, including change notices from
// views that this method does not follow.
int32_t TFillSectorsDlg::OnCommand(int32_t id, intptr_t info) {
  if (!rec) return 0;
  const auto* view = reinterpret_cast<const TView*>(info);
  switch (id) {
    case cmItemChanged:
      if (view == kindbox) {
        if (kindbox->getlvalue() == 1) {
          // loadpatternfile sets rec->kind to 1 before it selects the file item, so a change
          // notice for that selection opens no second chooser.
          if (rec->kind != 1) loadfile();
        } else {
          updateparams();
        }
      } else {
        return 0;
      }
      return 1;
    case cmTextChanged:
      if (view == hexinput) {
        updateparams();
      } else if (view == startinput || view == countinput || view == endinput) {
        rangechanged(view);
      } else {
        return 0;
      }
      return 1;
    case cmFillBrowse:
      loadfile();
      return 1;
    case cmFillMax: {
      int64_t start = 0;
      const int64_t last = lastsector();
      // The result is ignored on purpose of the default: an unreadable start counts as 0. With
      // last 999 a start of 900 gives a count of 100, and a start past the end gives 0.
      inputvalue(startinput, start);
      setinput(endinput, last);
      setinput(countinput, std::max<int64_t>(last - start + 1, 0));
      return 1;
    }
    case cmFillPartition: {
      int64_t start = -1, size = 0;
      // A choice that yields no range leaves the fields alone, but the command still counts as
      // handled.
      if (!rec->dev || !devgetpartsectorsrange(this, rec->dev, start, size, nullptr)) return 1;
      int64_t first = 0, count = 0, last = 0;
      uint32_t inner = 0;
      // Turns the chosen range into a first sector and a sector count; last and inner are only
      // required by the call, as setrange works out the end again.
      ofssize2sectors(sectorsize(), first, count, start, size, last, inner);
      setrange(first, count);
      return 1;
    }
    default:
      return 0;
  }
}

// Checks the fields on OK only; other commands pass at once. The record gets the values after the
// last check and question, so a refused OK leaves the range and pattern in it unchanged.
bool TFillSectorsDlg::Valid(int32_t command) {
  if (command != cmOK || !rec) return true;
  const bool hexmode = kindbox->getlvalue() != 1;
  uint8_t bytes[kFillHexMax] = {};
  const int32_t n = hexbytes(bytes);
  if (hexmode && n <= 0) {
    _MessageBox(this, TextArg::id(kStrInvalid), TMsgArg(), kFlagsError);
    return false;
  }
  int64_t start = 0, count = 0, end = 0;
  const int64_t last = lastsector();
  const bool ok = inputvalue(startinput, start) & inputvalue(countinput, count);
  // The range is worked out from start and count, not from the end field. Start 990 with count 20
  // gives end 1009, which is refused when the last sector is 999. checked_add stops a sum that
  // would overflow from passing as a small end.
  if (!ok || start < 0 || start > last || count <= 0 || !bytes::checked_add(start, count - 1, end) ||
      end > last) {
    FmtArgs a;
    a.I(int64_t(0)).I(std::max<int64_t>(last, 0));
    _MessageBox(this, TextArg::id(kStrInvalidRange), TMsgArg(&a), kFlagsError);
    return false;
  }
  // The file's length comes from filelen, because updateparams sets patternlen to the length of
  // the hex pattern.
  const uint32_t length = hexmode ? uint32_t(n) : rec->filelen;
  const uint32_t ss = sectorsize();
  // Asks when the pattern needs more sectors than the range has, so that its tail would not be
  // written: 1300 bytes need 3 sectors of 512, one more than a count of 2. Any answer but yes
  // keeps the dialog open.
  if (int64_t((uint64_t(length) + ss - 1) / ss) > count &&
      _MessageBox(this, TextArg::id(kStrPartial), TMsgArg(), kFlagsAsk) != kYes)
    return false;
  rec->kind = hexmode ? 0 : 1;
  rec->hexcount = n;
  if (hexmode) std::memcpy(rec->pattern, bytes, size_t(n));
  // A tick on a disabled box does not count.
  rec->align = ticked(alignbox) && alignbox->ViewEnabled() ? 1 : 0;
  rec->start = start;
  rec->count = count;
  rec->end = end;
  rec->patternlen = length;
  return true;
}

// ---- The command ----

namespace {

// What FillSectors hands to the thread function and gets back in result. It lives in FillSectors'
// frame and only points to the device and the buffer, so both must outlast the call.
struct fillwork {
  device* dev;
  int64_t start, length;
  std::vector<uint8_t>* buffer;
  uint32_t period;
  PPopStatusRec progress = nullptr;
  fillresult result;
};

int32_t FillSectors_ThreadFunc(intptr_t arg) {
  auto* w = reinterpret_cast<fillwork*>(arg);
  dev_clearcache(w->dev);
  // The sector size is passed on as it is; fillsec_run replaces 0 by 512, the same fallback that
  // FillSectors uses for the offsets.
  w->result = fillsec_run(fillsec_devwriter(w->dev), w->start, w->length, *w->buffer, w->period,
                          w->dev->sectorsize, w->progress);
  return 1;
}

bool confirm(TUIEventTarget* owner, device* dev, const fillsecrec& rec) {
  const int64_t bytes = rec.count * int64_t(dev->sectorsize);
  char16_t question[512], target[512], title[256] = {};
  FmtArgs q;
  q.I(bytes);
  DlgFormatStrW(question, TextArg(kConfirm), &q, int(std::size(question)) - 1);
  FmtArgs t;
  t.I(rec.start).I(rec.start + rec.count - 1);
  // The target line is put together in one array: the sector range, the "on disk" text, then the
  // device title. n is the length so far, and each later copy is limited to the room left after
  // it.
  int n = DlgFormatStrW(target, TextArg::id(kStrSectorRange), &t, int(std::size(target)) - 1);
  n += CStrLCopy(target + n, loadstrW(kStrOnDisk), int(std::size(target)) - 1 - n);
  get_devicetitle_ex(dev, nullptr, title, false, true, int(std::size(title)) - 1);
  CStrLCopy(target + n, title, int(std::size(target)) - 1 - n);
  return DevCopyRequest(owner, question, 0, target, nullptr, kFlagsAsk, bytes) == kYes;
}

// Without a path there is no report. With one the file is created even when no write failed, and
// the report is then empty.
void writereport(TUIEventTarget* owner, const char16_t* path, const fillresult& r) {
  if (!path || !path[0]) return;
  const std::string text = fillsec_report(r);
  const int32_t fd = CreateFileExW(path);
  uint32_t done = 0;
  // A short write also counts as a failure, so an incomplete report does not pass unnoticed.
  const bool ok = fd >= 0 && WriteFile(fd, text.data(), uint32_t(text.size()), done) &&
                  done == text.size();
  if (fd >= 0) CloseHandle(fd);
  if (!ok) _MessageBox(owner, TextArg(kReportFailed), TMsgArg(path), kFlagsPath);
}

void reportfailures(TUIEventTarget* owner, const fillresult& r) {
  if (r.failed.empty()) return;
  std::u16string list;
  // With 20 failed ranges, 16 lines and "..." are shown, while the number in the message is still
  // 20.
  for (size_t i = 0; i < r.failed.size() && i < kRangesShown; i++) {
    char16_t line[96];
    FmtArgs a;
    a.I(r.failed[i].first).I(r.failed[i].second);
    DlgFormatStrW(line, TextArg::id(kStrSectorRange), &a, int(std::size(line)) - 1);
    list += line;
    list += u'\n';
  }
  if (r.failed.size() > kRangesShown) list += u"...\n";
  FmtArgs a;
  a.l(uint32_t(std::min<size_t>(r.failed.size(), UINT32_MAX))).s(list.c_str());
  _MessageBox(owner, TextArg(kWriteFailed), TMsgArg(&a), kFlagsWarn);
}

}  // namespace

// False means that the fill did not start; after the walk the result is true even if the user
// stopped it or some sectors failed, which the report and the message tell. From the lock onwards,
// each way out has to unlock the extents.
bool FillSectors(TUIEventTarget* owner, device* dev, const char16_t* reportpath, int64_t start) {
  auto* parent = dynamic_cast<TUIObjectCtrl*>(owner);
  if (!dev || !dev_writesupported_msg(parent, dev)) return false;
  // Direct writes are refused while journal changes are pending: they are settled first.
  if (!devprocs_settlechanges(owner, dev)) return false;
  fillsecrec rec;
  rec.dev = dev;
  rec.start = rec.end = start;
  rec.count = 1;
  const uint32_t ss = dev->sectorsize ? dev->sectorsize : 512;
  try {
    // The size is cut to whole sectors but is at least one: with 512-byte sectors 1000 becomes
    // 512, and 100 would become 0 and is raised to 512. Full blocks thus end on sector boundaries.
    rec.buffer.resize(std::max<uint64_t>(dev_readbufsize(dev, ss) / ss * ss, ss));
  } catch (const std::bad_alloc&) {
    return false;
  }
  devextents locks;
  // A declined question, a refused lock or a failed open returns to the dialog, which shows the
  // values kept in rec; only cancelling the dialog leaves the loop without a fill.
  for (;;) {
    {
      // The inner block destroys the dialog before the question and the locking that follow.
      TFillSectorsDlg dialog;
      if (filldialogrunner(owner, &dialog, &rec) != cmOK) return false;
    }
    if (rec.patternlen == 0 || (rec.kind == 1 && rec.filelen == 0)) continue;
    if (!confirm(owner, dev, rec)) continue;
    const int64_t offset = rec.start * int64_t(ss), length = rec.count * int64_t(ss);
    dev_preparelockextents(locks);
    if (!dev_lvi_addextent(locks, dev, length, offset) || !dev_lvi_lockextents(locks, false)) {
      // Unlocking also follows a refusal, which can come after part of the extents was taken. The
      // message comes first because it reads locks.refusal.
      dev_lockrefused_msg(parent, locks.refusal);
      dev_unlockextents(dev, locks, false);
      continue;
    }
    if (!devprocs_openforwrite(owner, dev)) {
      dev_unlockextents(dev, locks, false);
      continue;
    }
    break;
  }
  // A hex pattern goes to the buffer's start; a file pattern is there already.
  const uint8_t* pattern = rec.kind == 0 ? rec.pattern : rec.buffer.data();
  fillwork work{dev, rec.start * int64_t(ss), rec.count * int64_t(ss), &rec.buffer, 0, nullptr, {}};
  // Spreads the pattern through the whole buffer and sets work.period, which the walk needs to
  // continue the pattern from block to block, so it must come before the thread starts.
  if (!fillsec_buildbuffer(pattern, rec.patternlen, ss, rec.align & 1, rec.buffer, work.period)) {
    dev_unlockextents(dev, locks, false);
    return false;
  }
  work.progress = _PopStatusInitialize(TextArg(kTitle), nullptr);
  setpopstatusrequest(work.progress, TextArg());
  CallViaThreadLockingDevice(dev, FillSectors_ThreadFunc, reinterpret_cast<intptr_t>(&work),
                             kShowDelay, TPopStatusVar::of(work.progress), kCallAttachProgress);
  PopStatusClear(work.progress);
  // The extents are released before the reports, so they are not held while a message box waits
  // for the user.
  dev_unlockextents(dev, locks, false);
  writereport(owner, reportpath, work.result);
  reportfailures(owner, work.result);
  return true;
}

}  // namespace vorn
