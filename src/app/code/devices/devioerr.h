// `devio_status`: the result of every device read and write, its codes, the status line of a
// failure, and the error policy that the OS service and the per-piece service ask. The workers
// only detect: what to do about a failing sector (retry, ignore, abort) is decided by the
// installed `TDevIoErrorPolicy` (the I/O error dialog when it exists, a test's answers, or the
// default that never waits for anybody).
#pragma once

#include <cstdint>

namespace vorn {

struct devinitparams;
struct device;
struct dev_iorequest;

// 0 success; positive values are operating-system error numbers; negative values are ours.
using devio_status = int32_t;
constexpr devio_status kDevOk = 0;
constexpr devio_status kDevScsiError = -33;
constexpr devio_status kDevInvalidSector = -256;   // sector outside the device
constexpr devio_status kDevWriteNotSupported = -257;
constexpr devio_status kDevTimeOut = -258;
constexpr devio_status kDevNoErrorInfo = -259;
constexpr devio_status kDevSenseFailed = -260;
constexpr devio_status kDevSkipMissing = -0x7800;  // no member or image region holds it
constexpr devio_status kDevZeroRegion = -0x7900;   // held by nothing, read as zeros
constexpr devio_status kDevPinRefused = -0x7A00;   // the cache refused to pin for the owner
constexpr devio_status kDevSkipped = -0x7B00;      // skipped without reading (skip filler)
constexpr devio_status kDevDoubleAccess = -0x7C00; // device lock or I/O thread not obtained
constexpr devio_status kDevEndedEarly = -0x7D00;   // engine result: request ended early
constexpr devio_status kDevAborted = -0x7E00;
constexpr devio_status kDevInternal = -0x7F00;

// The OS error number of the last call (errno), -9 when errno is 0 (a call that failed
// without telling why, or a transfer that ended short).
devio_status getdeverrno();

// Writes the formatted status and its text to the status bar.
void devio_statuserrstr(const devinitparams* params, devio_status status);

// I/O-error kinds.
constexpr int kIoErrorKind = 0, kNotReadyKind = 1;
// True when errors of that kind are not queried for the device.
bool dev_iserrorignored(const device* dev, int kind);
bool devio_iserrorignored(const dev_iorequest& req, int kind);
// False for the I/O-error kind; for the not-ready kind true when not-ready errors are queried.
bool devio_muststopnotready(const dev_iorequest& req, int kind);

// Answers of the I/O error dialog (its command ids).
constexpr int32_t kAnsAbort = 3, kAnsRetry = 4, kAnsIgnore = 5, kAnsRetryParams = 1024,
                  kAnsIgnoreAll = 0x401, kAnsParameters = 0x409;

// One status text: sectors first .. first + n - 1 of a member, the attempt, the status (0 for a
// sector that was read after all) and whether the text asks for the dialog at once.
struct dev_statusreport {
  int32_t member = 0;
  uint64_t first = 0;
  uint32_t n = 0;
  int32_t attempt = 0;
  devio_status status = 0;
  int kind = kIoErrorKind;
  bool write = false;
  bool popup = false;
};

// The policy that answers for a failing read or write. Called on the thread that does the I/O
// while it holds the device; an implementation must not take the device's cache lock.
class TDevIoErrorPolicy {
 public:
  virtual ~TDevIoErrorPolicy() = default;
  // The answer already given for the device (0 when none); consume clears it.
  virtual int32_t pending(device* dev, bool consume) = 0;
  // Asks about the failure of the request and returns the answer (Retry, Retry after changed
  // parameters, Ignore, Ignore all or Abort). Called only while the caller still waits for the
  // job and errors of that kind are queried.
  virtual int32_t ask(device* dev, dev_iorequest& req, int kind) = 0;
  // A status text was written for the device.
  virtual void report(device* dev, const dev_statusreport& r) = 0;
  // The piece for which the question was shown is finished.
  virtual void hide(device* dev) = 0;
};

// Installs the policy for every device (nil: the default, which has no dialog: it never has a
// pending answer, answers a question with Ignore and keeps no texts). Returns the previous one.
TDevIoErrorPolicy* dev_seterrorpolicy(TDevIoErrorPolicy* policy);
TDevIoErrorPolicy& dev_errorpolicy();

// The answer for a failure of the request: request flag 0x1 gives 0 and a caller that stopped
// waiting gives Ignore; otherwise an answer already there (cleared with consume) or, with ask,
// the question (Ignore when errors of the kind are not queried). Ignore all turns the question
// of the kind off (for the running operation while the operation lock counter is above 0, else
// in the device's settings) and counts as Ignore.
int32_t dev_getbreak(device* dev, dev_iorequest& req, int kind, bool ask, bool consume);
// The pending answer of the device (the break hook's abort confirmation comes with the
// progress machinery).
int32_t DevDlgResultConfirmed(device* dev, bool confirm, bool consume);
// Writes the status text of n sectors from first (attempt, status, kind) and hands it to the
// policy; popup asks for the dialog at once. True.
bool drv_statusformatstr_err(device* dev, dev_iorequest& req, uint32_t n, uint64_t first,
                             int32_t attempt, devio_status status, int kind, bool popup);
// Closes the question of the device when one was shown.
void drviodlg_hide(device* dev);

}  // namespace vorn
