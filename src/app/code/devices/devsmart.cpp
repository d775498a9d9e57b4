// SMART reads and the identification through the SCSI layer, sent as ATA PASS-THROUGH(16) with
// SG_IO, and the texts of the attribute list.
#include "devices/devsmart.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "devices/device.h"
#include "devices/devtitle.h"
#include "foundation/bytes.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"

namespace vorn {
namespace {

// ATA PASS-THROUGH(16).
constexpr uint8_t kOpAtaPassThrough16 = 0x85;
constexpr uint8_t kProtocolPioDataIn = 4;   // in bits 1..4 of byte 1
constexpr uint8_t kXferToHost = 0x08;       // T_DIR of byte 2
constexpr uint8_t kXferBlocks = 0x04;       // BYTE_BLOCK: the length counts 512-byte blocks
constexpr uint8_t kXferLengthInCount = 0x02;  // T_LENGTH: the length is the sector count field
// Sense data of a pass-through command that ended with "ATA pass-through information
// available" (descriptor format, recovered error).
constexpr uint8_t kScsiCheckCondition = 0x02;
constexpr uint8_t kSenseDescriptorFormat = 0x72;
constexpr uint8_t kSenseRecoveredError = 0x01;
constexpr uint8_t kAscqAtaInfoAvailable = 0x1D;
constexpr uint8_t kSenseDescAtaReturn = 0x09;
// Descriptors follow the 8-byte header of the sense data.
constexpr size_t kSenseDescStart = 8;
constexpr size_t kAtaReturnStatus = 13;  // within the ATA status return descriptor
constexpr uint8_t kAtaStatusError = 0x01;
constexpr uint8_t kDriverCodeMask = 0x07;  // the driver status without its "sense" flag

// IDENTIFY words.
constexpr int kIdWordSmartSupported = 82;  // bit 0
constexpr int kIdWordSmartEnabled = 85;    // bit 0
constexpr size_t kIdSignature = 510;       // 0xA5 when byte 511 holds the checksum
constexpr uint8_t kIdSignatureValue = 0xA5;

// Used when the scsitimeout setting is 0.
constexpr uint32_t kDefaultTimeoutMs = 5000;
constexpr uint32_t kMaxTimeoutMs = 600000;

// The setter replaces null by the default, so the stored pointer can be called without a check.
std::atomic<TAtaPassThrough> g_passthrough{sgio_atapassthrough};

// IDENTIFY words are little-endian, with word 82 at bytes 164 and 165.
uint16_t idword(const uint8_t* id, int word) {
  return bytes::le16(std::span<const uint8_t>(id, kAtaSectorSize), size_t(word) * 2);
}

// The setting is in seconds: 30 gives 30000 ms, and 700 is capped at 600000.
uint32_t timeoutof(const devinitparams& p) {
  const uint64_t ms = uint64_t(p.iosets.scsitimeout) * 1000;
  return ms == 0 ? kDefaultTimeoutMs : uint32_t(std::min<uint64_t>(ms, kMaxTimeoutMs));
}

// Parameters passed in take precedence, even for a RAID set; only the fallback to the device's own
// parameters refuses RAID sets and a null device.
const devinitparams* paramsof(device* dev, const devinitparams* p) {
  if (p) return p;
  if (!dev || dev_israid(dev)) return nullptr;
  return &dev->params.init;
}

struct AttrName {
  uint8_t id;
  const char16_t* name;
};
// smart_attrname searches this table from the start, so the order is free, but an id entered twice
// would show only its first name.
constexpr AttrName kAttrNames[] = {
    {0x01, u"Raw Read Error Rate"},
    {0x02, u"Throughput Performance"},
    {0x03, u"Spin-Up Time"},
    {0x04, u"Start/Stop Count"},
    {0x05, u"Reallocated Sectors Count"},
    {0x06, u"Read Channel Margin"},
    {0x07, u"Seek Error Rate"},
    {0x08, u"Seek Time Performance"},
    {0x09, u"Power-On Hours"},
    {0x0A, u"Spin-Up Retry Count"},
    {0x0B, u"Recalibration Retries"},
    {0x0C, u"Power Cycle Count"},
    {0x0D, u"Soft Read Error Rate"},
    {0x16, u"Current Helium Level"},
    {0xAA, u"Available Reserved Space"},
    {0xAB, u"SSD Program Fail Count"},
    {0xAC, u"SSD Erase Fail Count"},
    {0xAD, u"SSD Wear Leveling Count"},
    {0xAE, u"Unexpected power loss count"},
    {0xAF, u"Power Loss Protection Failure"},
    {0xB0, u"Erase Fail Count (chip)"},
    {0xB1, u"Wear Range Delta"},
    {0xB3, u"Used Reserved Block Count Total"},
    {0xB4, u"Unused Reserved Block Count Total"},
    {0xB5, u"Program Fail Count Total / Non-4K Aligned Access Count"},
    {0xB6, u"Erase Fail Count"},
    {0xB7, u"SATA Downshift Error Count / Runtime Bad Block"},
    {0xB8, u"End-to-End error"},
    {0xB9, u"Head Stability (WD)"},
    {0xBA, u"Induced Op-Vibration Detection (WD)"},
    {0xBB, u"Reported Uncorrectable Errors"},
    {0xBC, u"Command Timeout"},
    {0xBD, u"High Fly Writes"},
    {0xBE, u"Airflow Temperature"},
    {0xBF, u"G-sense Error Rate"},
    {0xC0, u"Power-off Retract Count"},
    {0xC1, u"Load Cycle Count"},
    {0xC2, u"Temperature"},
    {0xC3, u"Hardware ECC Recovered"},
    {0xC4, u"Reallocation Event Count"},
    {0xC5, u"Current Pending Sector Count"},
    {0xC6, u"Uncorrectable Sector Count"},
    {0xC7, u"UltraDMA CRC Error Count"},
    {0xC8, u"Multi-Zone Error Rate"},
    {0xC9, u"Soft Read Error Rate / TA Counter Detected"},
    {0xCA, u"Data Address Mark Errors / TA Counter Increased"},
    {0xCB, u"Run Out Cancel"},
    {0xCC, u"Soft ECC Correction"},
    {0xCD, u"Thermal Asperity Rate (TAR)"},
    {0xCE, u"Flying Height"},
    {0xCF, u"Spin High Current"},
    {0xD0, u"Spin Buzz"},
    {0xD1, u"Offline Seek Performance"},
    {0xD2, u"Vibration During Write"},
    {0xD3, u"Vibration During Write"},
    {0xD4, u"Shock During Write"},
    {0xDC, u"Disk Shift"},
    {0xDD, u"G-Sense Error Rate"},
    {0xDE, u"Loaded Hours"},
    {0xDF, u"Load/Unload Retry Count"},
    {0xE0, u"Load Friction"},
    {0xE1, u"Load/Unload Cycle Count"},
    {0xE2, u"Load 'In'-time"},
    {0xE3, u"Torque Amplification Count"},
    {0xE4, u"Power-Off Retract Cycle"},
    {0xE6, u"Drive Life Protection Status / GMR Head Amplitude"},
    {0xE7, u"SSD Life Left / Temperature"},
    {0xE8, u"Endurance Remaining / Available Reserved Space"},
    {0xE9, u"Power-On Hours / Media Wearout Indicator"},
    {0xEA, u"Average and Maximum Erase Count"},
    {0xEB, u"Good and System(Free) Block Count"},
    {0xF0, u"Head Flying Hours"},
    {0xF1, u"Total LBAs Written"},
    {0xF2, u"Total LBAs Read"},
    {0xF3, u"Total LBAs Written Expanded"},
    {0xF4, u"Total LBAs Read Expanded"},
    {0xF9, u"NAND_Writes_1GiB"},
    {0xFA, u"Read Error Retry Rate"},
    {0xFB, u"Minimum Spares Remaining"},
    {0xFC, u"Newly Added Bad Flash Block"},
    {0xFE, u"Free Fall Protection"},
};
// Adding or removing a name requires changing this count too.
static_assert(sizeof kAttrNames / sizeof kAttrNames[0] == 81);

int fmt(char16_t* out, int max, const char16_t* format, const FmtArgs& args) {
  if (!out || max < 0) return 0;
  return FormatStrW(out, format, &args, max);
}

}  // namespace

// The seven registers go to bytes 12 to 18 of the request, in the order in which ata_passthrough16
// picks them up again; the two functions must change together.
void ata_buildrequest(const ata_taskfile& tf, uint8_t (&r)[kAtaRequestSize]) {
  std::memset(r, 0, sizeof r);
  r[kAtaReqDirection] = 1;
  const uint8_t file[7] = {tf.features, tf.count, tf.lbalow, tf.lbamid,
                           tf.lbahigh,  tf.device, tf.command};
  std::memcpy(r + kAtaReqTaskFile, file, sizeof file);
}

void ata_passthrough16(const uint8_t (&r)[kAtaRequestSize], uint8_t (&cdb)[16]) {
  // The bytes left at 0 include the high-order halves of the registers, which only 48-bit commands
  // use; the commands built here are 28-bit ones.
  std::memset(cdb, 0, sizeof cdb);
  const uint8_t* tf = r + kAtaReqTaskFile;
  cdb[0] = kOpAtaPassThrough16;
  cdb[1] = uint8_t(kProtocolPioDataIn << 1);
  // For a read this gives 0x08 | 0x04 | 0x02 = 0x0E, so a sector count of 1 announces 512 bytes.
  cdb[2] = uint8_t((r[kAtaReqDirection] ? kXferToHost : 0) | kXferBlocks | kXferLengthInCount);
  cdb[4] = tf[0];   // features
  cdb[6] = tf[1];   // sector count
  cdb[8] = tf[2];   // LBA low
  cdb[10] = tf[3];  // LBA mid
  cdb[12] = tf[4];  // LBA high
  cdb[13] = tf[5];  // device
  cdb[14] = tf[6];  // command
}

// Success needs more than a successful ioctl, which only says that the request was processed. The
// transport, the driver, the transferred length and the SCSI status are checked in turn, and the
// sense data decides when the status is CHECK CONDITION.
int sgio_atapassthrough(int fd, const uint8_t* cdb, uint32_t cdblen, uint8_t* data,
                        uint32_t datalen, uint32_t timeoutms) {
  if (fd < 0) return EBADF;
  uint8_t sense[32] = {};
  sg_io_hdr_t h;
  std::memset(&h, 0, sizeof h);
  h.interface_id = 'S';
  h.dxfer_direction = SG_DXFER_FROM_DEV;
  h.cmd_len = uint8_t(cdblen);
  h.mx_sb_len = sizeof sense;
  h.dxfer_len = datalen;
  h.dxferp = data;
  h.cmdp = const_cast<uint8_t*>(cdb);
  h.sbp = sense;
  h.timeout = timeoutms;
  if (::ioctl(fd, SG_IO, &h) < 0) return errno;
  // The driver's "sense" flag is masked out because it merely says that sense data came along,
  // which the code below examines itself.
  if (h.host_status != 0 || (h.driver_status & kDriverCodeMask) != 0) return EIO;
  // This comes before the sense check, so a reply accepted by its sense data has also delivered
  // the full length.
  if (h.resid != 0) return EIO;  // a short transfer is no answer
  if (h.status == 0) return 0;
  if (h.status != kScsiCheckCondition || h.sb_len_wr < kSenseDescStart) return EIO;
  // Some translations report the ATA registers even without being asked: success unless the
  // drive's status has its error bit.
  if (sense[0] != kSenseDescriptorFormat || (sense[1] & 0x0F) != kSenseRecoveredError ||
      sense[2] != 0 || sense[3] != kAscqAtaInfoAvailable)
    return EIO;
  // Only the bytes that were actually written may be parsed, and never more than the buffer holds.
  const size_t end = std::min<size_t>(sizeof sense, size_t(h.sb_len_wr));
  for (size_t at = kSenseDescStart; at + 2 <= end;) {
    // The length byte does not count the two bytes of type and length: an ATA status return
    // descriptor has 12 there and takes up 14.
    const size_t len = size_t(sense[at + 1]) + 2;
    // The status byte itself must have been delivered: with the descriptor at 8 it is byte 21, so
    // at least 22 bytes of sense data are needed.
    if (sense[at] == kSenseDescAtaReturn && at + kAtaReturnStatus < end)
      return (sense[at + kAtaReturnStatus] & kAtaStatusError) ? EIO : 0;
    at += len;  // len >= 2: the walk always moves on
  }
  return EIO;
}

void dev_setatapassthrough(TAtaPassThrough passthrough) {
  g_passthrough.store(passthrough ? passthrough : sgio_atapassthrough);
}

bool read_smart(const devinitparams& p, const uint8_t (&request)[kAtaRequestSize],
                uint8_t* buffer, uint32_t size) {
  // The drive must be physical and already open, and the buffer must take exactly one sector,
  // because the commands built here ask for one block.
  if (!buffer || size != kAtaSectorSize || p.isnull || !p.isphysical || p.handle() < 0)
    return false;
  uint8_t cdb[16];
  ata_passthrough16(request, cdb);
  return g_passthrough.load()(p.handle(), cdb, sizeof cdb, buffer, size, timeoutof(p)) == 0;
}

bool scsi_sat_getidsector(const devinitparams& p, uint8_t* sector, int32_t) {
  ata_taskfile tf;
  tf.count = 1;
  tf.command = kAtaCmdIdentify;
  uint8_t request[kAtaRequestSize];
  ata_buildrequest(tf, request);
  if (!read_smart(p, request, sector, kAtaSectorSize)) return false;
  // A sector that carries the checksum signature must add up to 0.
  if (sector[kIdSignature] == kIdSignatureValue) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < kAtaSectorSize; ++i) sum = uint8_t(sum + sector[i]);
    if (sum != 0) return false;
  }
  return true;
}

namespace {

// One sector of SMART data: the feature names what is read.
bool read_smart_sector(const devinitparams& p, uint8_t feature, uint8_t lbalow,
                       uint8_t* buffer) {
  ata_taskfile tf;
  tf.features = feature;
  tf.count = 1;
  tf.lbalow = lbalow;
  // ATA requires these two fixed values in LBA mid and high for SMART commands; a drive aborts the
  // command without them.
  tf.lbamid = kSmartLbaMid;
  tf.lbahigh = kSmartLbaHigh;
  tf.command = kAtaCmdSmart;
  uint8_t request[kAtaRequestSize];
  ata_buildrequest(tf, request);
  return read_smart(p, request, buffer, kAtaSectorSize);
}

}  // namespace

bool read_smart_values(const devinitparams& p, uint8_t* buffer) {
  return read_smart_sector(p, kSmartReadValues, 0, buffer);
}

bool read_smart_thresholds(const devinitparams& p, uint8_t* buffer) {
  return read_smart_sector(p, kSmartReadThresholds, 1, buffer);
}

// Looks only at stored parameters and sends nothing to the drive. When bit 2 comes back,
// dev_sat_ident can be called with the same parameters to try the identification.
bool dev_smartioenabled(device* dev, const devinitparams* p, uint8_t& flags) {
  flags = 0;
  p = paramsof(dev, p);
  if (!p) return false;
  const ExDrvParams& x = p->exdrv;
  if (x.hasidsector) {
    // A drive with SMART supported but switched off gives 2, with both bits set 3. The result is
    // true even when the flags are 0, so callers have to look at the flags as well.
    flags = uint8_t((idword(x.idsector, kIdWordSmartSupported) & 1) << 1 |
                    (idword(x.idsector, kIdWordSmartEnabled) & 1));
    return true;
  }
  // These are the same conditions that dev_sat_ident checks before it runs, so the two must stay
  // in step.
  if (x.satpossible && p->isphysical && !x.satattempted) flags |= 4;
  return false;
}

bool dev_sat_ident(device* dev, devinitparams* p, int32_t drivetype) {
  if (!p) {
    if (!dev || dev_israid(dev)) return false;
    p = &dev->params.init;
  }
  ExDrvParams& x = p->exdrv;
  if (!x.satpossible || !p->isphysical || x.satattempted) return false;
  // Marked before the command is sent, so a drive that fails to answer is not asked again with
  // these parameters.
  x.satattempted = 1;
  // The sector is read into a local buffer, so a failed read or a wrong checksum leaves the stored
  // drive parameters untouched.
  uint8_t id[kAtaSectorSize];
  if (!scsi_sat_getidsector(*p, id, drivetype)) return false;
  x.satsucceeded = 1;
  ATA_IdSector_to_ExDrvParams(id, x);
  return true;
}

// Scanning from the end keeps gaps as rows: with ids in entries 0, 1 and 3 the count is 4. The
// last of the 30 entries ends at byte 362, within the sector.
int32_t smart_rowcount(const uint8_t* values) {
  if (!values) return 0;
  for (int32_t i = kSmartEntries - 1; i >= 0; --i)
    if (values[kSmartFirstEntry + size_t(i) * kSmartEntrySize + kSmartId] != 0) return i + 1;
  return 0;
}

const char16_t* smart_attrname(uint8_t id) {
  for (const AttrName& a : kAttrNames)
    if (a.id == id) return a.name;
  // An unknown id gives an empty string, not null, so the result can be copied directly.
  return u"";
}

int smart_celltext(const smartview& v, int32_t row, int32_t column, char16_t* out, int max) {
  if (!out || max < 0) return 0;
  // Ending the string first means that the paths returning 0 below leave an empty cell. It also
  // means that out needs room for one character even when max is 0.
  out[0] = 0;
  if (row < 0 || row >= kSmartEntries) return 0;
  std::span<const uint8_t> values(v.values, sizeof v.values);
  const size_t e = kSmartFirstEntry + size_t(row) * kSmartEntrySize;
  const uint8_t id = values[e + kSmartId];
  switch (column) {
    case 0:
      return fmt(out, max, u"%02X", FmtArgs().l(uint32_t(id)));
    case 1:
      return CStrLCopy(out, smart_attrname(id), max);
    case 2:
      return fmt(out, max, u"%l", FmtArgs().l(uint32_t(values[e + kSmartCurrent])));
    case 3:
      return fmt(out, max, u"%l", FmtArgs().l(uint32_t(values[e + kSmartWorst])));
    case 4: {
      if (!v.thresholdsloaded) return 0;
      // Thresholds are matched by id, not by row, so the two tables may list their attributes in
      // different orders. An id without a threshold entry leaves the cell empty.
      for (int j = 0; j < kSmartEntries; ++j) {
        const size_t t = kSmartFirstEntry + size_t(j) * kSmartEntrySize;
        if (v.thresholds[t + kSmartId] == id)
          return fmt(out, max, u"%l", FmtArgs().l(uint32_t(v.thresholds[t + kSmartThreshold])));
      }
      return 0;
    }
    case 5: {
      uint64_t raw = 0;
      // The raw value is little-endian, so the loop goes from the highest byte down: 2C 01
      // followed by zeros becomes 0x12C, which takes the second format. Seven bytes fit into 64
      // bits without loss.
      for (size_t k = kSmartRawBytes; k-- > 0;) raw = raw << 8 | values[e + kSmartRaw + k];
      const char16_t* format = raw == 0             ? u"%IX"
                               : raw < 0x10000      ? u"%~04IX"
                               : raw < 0x100000000u ? u"%~08IX"
                                                    : u"%~012IX";
      return fmt(out, max, format, FmtArgs().I(raw));
    }
    default:
      return 0;
  }
}

}  // namespace vorn
