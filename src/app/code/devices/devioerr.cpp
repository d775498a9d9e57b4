// Status codes, their texts, the status text of a failure and the error policy.
#include "devices/devioerr.h"

#include <cerrno>
#include <cstring>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devioerr_dlg.h"
#include "foundation/argblock.h"
#include "foundation/driverex.h"
#include "foundation/procspawn.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"

namespace vorn {
namespace {

// String ids of the status texts.
constexpr int kStrOneSector = 1080;   // "LBA: %~I (try %l):~"
constexpr int kStrSectors = 1081;     // "LBA: %~I - %~I (try %l):~"
constexpr int kStrSuccess = 1083;     // "Success"

constexpr const char16_t* kFmtIoError = u"I/O Error 0x%02lx";
constexpr const char16_t* kFmtError = u"Error 0x%02lx";

struct StatusText {
  devio_status status;
  const char16_t* text;  // nil: the code has no text of its own
};
constexpr StatusText kStatusTexts[] = {
    {kDevOk, u"No error"},
    {kDevScsiError, u"SCSI I/O Error"},
    {kDevInvalidSector, u"Invalid sector number"},
    {kDevWriteNotSupported, u"Write is not supported"},
    {kDevTimeOut, u"Time out"},
    {kDevNoErrorInfo, u"No error information"},
    {kDevSenseFailed, u"Sense operation failed"},
    {kDevSkipMissing, u"Skip sectors"},
    {kDevZeroRegion, nullptr},
    {kDevPinRefused, nullptr},
    {kDevSkipped, u"Skip sectors"},
    {kDevDoubleAccess, u"Device double access"},
    {kDevEndedEarly, nullptr},
    {kDevAborted, u"Aborted by user"},
    {kDevInternal, u"Internal error"},
};

constexpr int kStatusBarChars = 255;  // what the status bar takes of a device's status text

// Appends text at len within a buffer of capacity units (terminator included).
int append(char16_t* dst, int capacity, int len, const char16_t* text) {
  while (text && *text && len < capacity - 1) dst[len++] = *text++;
  dst[len] = 0;
  return len;
}

// Appends a formatted text at len.
int appendfmt(char16_t* dst, int capacity, int len, const char16_t* fmt, const FmtArgs& args) {
  if (len >= capacity - 1) return len;
  return len + FormatStrW(dst + len, fmt, &args, capacity - 1 - len);
}

// The error part of a status text: the formatted format of the status, then its text.
int appenderror(char16_t* dst, int capacity, int len, const devinitparams* params,
                devio_status status) {
  const char16_t* fmt = nullptr;
  const char16_t* text = status == kDevOk ? loadstrW(kStrSuccess) : DiskErrorStr(params, status, fmt);
  if (!text && !fmt) fmt = kFmtIoError;
  if (fmt) len = appendfmt(dst, capacity, len, fmt, FmtArgs().l(status));
  return append(dst, capacity, len, text);
}

}  // namespace

devio_status getdeverrno() { return errno != 0 ? errno : -9; }

const char16_t* DiskErrorStr(const devinitparams* params, devio_status status,
                             const char16_t*& format) {
  format = nullptr;
  if (status > 0 && params) {
    format = kFmtIoError;
    return nullptr;
  }
  for (const StatusText& t : kStatusTexts)
    if (t.status == status) return t.text;
  format = kFmtError;
  return nullptr;
}

int devio_statusstr(char16_t* dst, int capacity, const devinitparams* params,
                    devio_status status) {
  if (!dst || capacity <= 0) return 0;
  dst[0] = 0;
  const char16_t* fmt = nullptr;
  const char16_t* text = DiskErrorStr(params, status, fmt);
  if (!text && !fmt) fmt = kFmtIoError;
  int len = fmt ? appendfmt(dst, capacity, 0, fmt, FmtArgs().l(status)) : 0;
  return append(dst, capacity, len, text);
}

void devio_statuserrstr(const devinitparams* params, devio_status status) {
  char16_t text[kStatusMaxChars + 1];
  devio_statusstr(text, kStatusMaxChars + 1, params, status);
  WriteStatusStrWEx(text, true);
}

uint8_t& dev_queryswitch(device* dev, int kind) {
  iosets& s = dev->params.init.iosets;
  const bool op = dev->oplockcount > 0;
  if (kind == kIoErrorKind) return op ? s.queryioerrors_op : s.queryioerrors;
  return op ? s.querydrivenotready_op : s.querydrivenotready;
}

[[gnu::hot]]
bool dev_iserrorignored(const device* dev, int kind) {
  return !dev_queryswitch(const_cast<device*>(dev), kind);
}

bool devio_iserrorignored(const dev_iorequest& req, int kind) {
  return dev_iserrorignored(req.dev, kind);
}

bool devio_muststopnotready(const dev_iorequest& req, int kind) {
  return kind == kNotReadyKind && !dev_iserrorignored(req.dev, kind);
}

bool drv_statusformatstr_err(device* dev, dev_iorequest& req, uint32_t n, uint64_t first,
                             int32_t attempt, devio_status status, int kind, bool popup) {
  const uint32_t f = dev->iojob.flags;
  if (!popup)
    popup = devio_muststopnotready(req, kind) ||
            ((attempt > 0 || n == 1) && !(f & (kDioNoErrorDialog | kDioNoWait)));
  // Nothing is asked for a request that wants its errors back, for a kind the operation no
  // longer asks about, or when the caller stopped waiting.
  if ((f & (kDioStopAtUndelivered | kDioErrorsBack | kDioNoRetry)) ||
      devio_iserrorignored(req, kind) || !dev->iojob.pending)
    popup = false;
  char16_t bar[kStatusBarChars + 1];
  {
    CriticalSectionLock lock(dev->dlglock);
    constexpr int cap = int(sizeof dev->statustext / sizeof dev->statustext[0]);
    char16_t* t = dev->statustext;
    int len = 0;
    t[0] = 0;
    dev->statusmember = req.member;
    dev->statussector = first;
    if (req.mode == devio_op::write) len = append(t, cap, len, u"[W] ");
    if (dev_israid(dev)) len = appendfmt(t, cap, len, u"LUN#%h ", FmtArgs().h(uint16_t(req.member)));
    FmtArgs pos;
    if (n == 1) pos.I(first).l(attempt);
    else pos.I(first).I(first + n - 1).l(attempt);
    len = appendfmt(t, cap, len, loadstrW(n == 1 ? kStrOneSector : kStrSectors), pos);
    appenderror(t, cap, len, req.params, status);
    req.textchanged = 1;
    std::memcpy(bar, t, sizeof bar - sizeof bar[0]);
    bar[kStatusBarChars] = 0;
  }
  if (popup) drviodlg_show(req, kind);
  WriteStatusStrW(bar);
  return true;
}

int dev_exec_ex(const char* path, const char* args, bool wait) {
  if (!path || !*path) return kSpawnNotStarted;
  TSpawnRequest r;
  r.argv.push_back(path);
  if (args && *args) r.argv.push_back(args);
  r.wait = wait;
  return spawn_run(r);
}

}  // namespace vorn
