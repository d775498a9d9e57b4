// SMART and ATA identification of physical disks: whether SMART can be asked for, the two
// SMART reads (attribute values and thresholds), the identification through the SCSI layer
// (SAT), and the texts of the SMART attribute list. Commands reach the drive as ATA
// PASS-THROUGH(16) through `SG_IO`; tests replace that step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/devparams.h"

namespace vorn {

struct device;

// ---- ATA command requests ----
constexpr size_t kAtaRequestSize = 32;
constexpr size_t kAtaReqDirection = 2;   // 1: data flows from the drive
constexpr size_t kAtaReqTaskFile = 12;   // features, count, LBA low, mid, high, device, command
constexpr uint32_t kAtaSectorSize = 512;

struct ata_taskfile {
  uint8_t features = 0;
  uint8_t count = 0;
  uint8_t lbalow = 0;
  uint8_t lbamid = 0;
  uint8_t lbahigh = 0;
  uint8_t device = 0;
  uint8_t command = 0;
};

constexpr uint8_t kAtaCmdSmart = 0xB0;
constexpr uint8_t kAtaCmdIdentify = 0xEC;
constexpr uint8_t kSmartReadValues = 0xD0;
constexpr uint8_t kSmartReadThresholds = 0xD1;
constexpr uint8_t kSmartLbaMid = 0x4F, kSmartLbaHigh = 0xC2;

// A request that reads one sector from the drive.
void ata_buildrequest(const ata_taskfile& tf, uint8_t (&request)[kAtaRequestSize]);
// The ATA PASS-THROUGH(16) command block of a request: PIO data-in, the count in sectors.
void ata_passthrough16(const uint8_t (&request)[kAtaRequestSize], uint8_t (&cdb)[16]);

// Sends a command block to the drive open as fd and reads datalen bytes: 0, or an errno value
// (EIO when the drive or the translation refused). The default sends it with `SG_IO`.
using TAtaPassThrough = int (*)(int fd, const uint8_t* cdb, uint32_t cdblen, uint8_t* data,
                                uint32_t datalen, uint32_t timeoutms);
void dev_setatapassthrough(TAtaPassThrough passthrough);  // nil: `SG_IO`
int sgio_atapassthrough(int fd, const uint8_t* cdb, uint32_t cdblen, uint8_t* data,
                        uint32_t datalen, uint32_t timeoutms);

// ---- The platform operations ----
// Sends the request to the drive of p (open) and reads one sector into buffer; true when the
// drive answered. size must be 512.
bool read_smart(const devinitparams& p, const uint8_t (&request)[kAtaRequestSize],
                uint8_t* buffer, uint32_t size);
// The drive's IDENTIFY sector through the SCSI layer; false when it did not answer or the
// sector's checksum is wrong.
bool scsi_sat_getidsector(const devinitparams& p, uint8_t* sector, int32_t drivetype);

bool read_smart_values(const devinitparams& p, uint8_t* buffer512);
bool read_smart_thresholds(const devinitparams& p, uint8_t* buffer512);

// True when SMART commands are possible for the device (p nil: the device's own parameters;
// a RAID set never). flags: bit 0 SMART enabled, bit 1 supported (from the IDENTIFY sector),
// bit 2 an identification through the SCSI layer may still be tried.
bool dev_smartioenabled(device* dev, const devinitparams* p, uint8_t& flags);
// Runs the identification through the SCSI layer once per parameters (p nil: the device's own);
// true when it worked now, and then the IDENTIFY sector fills the extended drive parameters.
bool dev_sat_ident(device* dev, devinitparams* p, int32_t drivetype);

// ---- The attribute list ----
constexpr int kSmartEntries = 30;
constexpr size_t kSmartFirstEntry = 2;  // after the 2-byte revision
constexpr size_t kSmartEntrySize = 12;
// Value entry: id, flags (2 bytes), current, worst, raw value (6 bytes), reserved.
constexpr size_t kSmartId = 0, kSmartCurrent = 3, kSmartWorst = 4, kSmartRaw = 5;
constexpr size_t kSmartRawBytes = 7;  // the raw value read together with the reserved byte
// Threshold entry: id, threshold, reserved.
constexpr size_t kSmartThreshold = 1;

// What one run of the SMART dialog shows.
struct smartview {
  const devinitparams* params = nullptr;
  const char16_t* title = nullptr;
  uint8_t values[kAtaSectorSize] = {};
  uint8_t thresholds[kAtaSectorSize] = {};
  uint8_t thresholdsloaded = 0;
};

// Rows of the list: one past the last value entry with an id.
int32_t smart_rowcount(const uint8_t* values);
// The name of an attribute id; empty for ids without one.
const char16_t* smart_attrname(uint8_t id);
// Columns: 0 id, 1 name, 2 current, 3 worst, 4 threshold, 5 raw value (hex).
constexpr int kSmartColumns = 6;
int smart_celltext(const smartview& v, int32_t row, int32_t column, char16_t* out, int max);

}  // namespace vorn
