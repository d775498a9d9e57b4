// `devio_status`: the result of every device read and write, its codes and texts, the status
// text of a failing sector, and the error policy (ask or not, per error kind and per
// operation). The conversation with the user about a failure is in devioerr_dlg.h.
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

// The text of a status, or nil. A code of the table gives its text (nil for the codes that have
// none); a positive status gives nil with the format "I/O Error 0x%02lx" when parameters are
// given; any other value gives nil with "Error 0x%02lx". The format takes the status; format
// is nil when a text or nothing is returned for a table code.
const char16_t* DiskErrorStr(const devinitparams* params, devio_status status,
                             const char16_t*& format);
// Formats the status and its text (at most 400 characters) into dst; the units written.
int devio_statusstr(char16_t* dst, int capacity, const devinitparams* params,
                    devio_status status);
// Writes the status and its text to the status bar (forced).
void devio_statuserrstr(const devinitparams* params, devio_status status);

// I/O-error kinds.
constexpr int kIoErrorKind = 0, kNotReadyKind = 1;
// True when errors of that kind are not queried for the device: while an operation holds the
// device (operation lock counter above 0) the operation's copy of the switch decides, otherwise
// the device's setting.
bool dev_iserrorignored(const device* dev, int kind);
bool devio_iserrorignored(const dev_iorequest& req, int kind);
// False for the I/O-error kind; for the not-ready kind true when not-ready errors are queried.
bool devio_muststopnotready(const dev_iorequest& req, int kind);
// The question switch of a kind that is in force now (the operation's copy or the setting).
uint8_t& dev_queryswitch(device* dev, int kind);

// Answers of the I/O error dialog (its command ids); 1024 counts as Retry.
constexpr int32_t kAnsAbort = 3, kAnsRetry = 4, kAnsIgnore = 5, kAnsRetryParams = 1024,
                  kAnsIgnoreAll = 0x401, kAnsParameters = 0x409;

// The answer for a failure of the request (called on the thread that does the I/O). Request
// flag 0x1 gives 0 and a caller that stopped waiting gives Ignore; otherwise an answer already
// there (cleared with consume) or, with ask, the question: Ignore when errors of the kind are
// not queried or nobody can be asked; else the worker waits for the answer while its caller
// waits for it. Ignore all turns the question of the kind off (for the running operation while
// the operation lock counter is above 0, else in the device's settings) and counts as Ignore.
int32_t dev_getbreak(device* dev, dev_iorequest& req, int kind, bool ask, bool consume);
// The pending answer of the device (0 when none). Parameters runs the device's I/O-parameters
// callback and counts as no answer; an Abort while a progress record is attached must be
// confirmed by the record's stop question (refused: no answer). consume clears the answer
// (ignored when confirm is set).
int32_t DevDlgResultConfirmed(device* dev, bool confirm, bool consume);
// Closes the error dialog of the device when it is up, and waits until it is closed.
void drviodlg_hide(device* dev);

// Builds the device's status text for n sectors from first (the attempt, the status, 0 for a
// sector read after all), shows the error dialog when it must (popup asks for it at once) and
// writes the text to the status bar. True.
bool drv_statusformatstr_err(device* dev, dev_iorequest& req, uint32_t n, uint64_t first,
                             int32_t attempt, devio_status status, int kind, bool popup);

// Starts a program with one argument (none when args is nil or empty), never through a shell;
// without wait it is detached. The program's exit status when waited, 0 when a detached one
// started, negative when it could not be started.
int dev_exec_ex(const char* path, const char* args, bool wait);

}  // namespace vorn
