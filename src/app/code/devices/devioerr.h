// `devio_status`: the result of every device read and write, its codes, and the status line of
// a failure. (The I/O error dialog and the error policy grow here.)
#pragma once

#include <cstdint>

namespace vorn {

struct devinitparams;
struct device;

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

}  // namespace vorn
