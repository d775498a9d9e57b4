// Recording a device's reads: every run of sectors moved out of the double buffer on a read is
// appended to a change-backup file (header "DBKP") as one record.
#include <algorithm>
#include <array>

#include "devices/devdblbuf.h"
#include "devices/device.h"
#include "devices/devlock.h"
#include "foundation/bytes.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

// The file header as far as the recording touches it.
constexpr size_t kHeaderBytes = 40;        // a header of this size at least
constexpr size_t kHeaderReadBytes = 128;   // read at most
constexpr size_t kHeaderRecordCount = 32;  // u32: number of records
constexpr size_t kHeaderDataCrc = 36;      // u32: data CRC, 0 in a recording

// The record header.
constexpr size_t kRecordBytes = 32;
constexpr size_t kRecordLength = 4;   // u32: data length in bytes
constexpr size_t kRecordOffset = 8;   // i64: byte offset of the data on the device
constexpr size_t kRecordOwner = 16;   // u32: the read's modification owner
constexpr size_t kRecordFlags = 20;   // u32: the read's flags

bool writeall(int32_t file, const void* data, uint64_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    const uint32_t chunk = uint32_t(std::min<uint64_t>(bytes, 0x40000000));
    uint32_t done = 0;
    if (!WriteFile(file, p, chunk, done) || done != chunk) return false;
    p += chunk;
    bytes -= chunk;
  }
  return true;
}

}  // namespace

bool DeviceBufDump(device* dev, int64_t first, uint32_t count, const uint8_t* data,
                   int32_t owner, uint32_t flags) {
  const uint64_t length = uint64_t(count) * dev->sectorsize;
  if (length > UINT32_MAX) return false;
  std::array<uint8_t, kRecordBytes> h{};
  bytes::putle32(h, kRecordLength, uint32_t(length));
  bytes::putle64(h, kRecordOffset, uint64_t(first) * dev->sectorsize);
  bytes::putle32(h, kRecordOwner, uint32_t(owner));
  bytes::putle32(h, kRecordFlags, flags);
  if (!writeall(dev->dumpfile, h.data(), h.size()) || !writeall(dev->dumpfile, data, length))
    return false;
  dev->dumprecords++;
  return true;
}

bool device_dumpstart(device* dev, int32_t file) {
  if (!DeviceLockToThread(dev)) return false;
  const bool start = !dev->dumpactive;
  if (start) {
    dev->dumpfile = file;
    dev->dumprecords = 0;
    dev->dumpactive = 1;
  }
  DeviceUnlockFromThread(dev);
  return start;
}

bool device_dumpcomplete(device* dev) {
  if (!dev->dumpactive) return false;
  std::array<uint8_t, kHeaderReadBytes> h{};
  uint32_t got = 0;
  bool ok = LSeekFile64(dev->dumpfile, 0, 0) == 0 &&
            ReadFile(dev->dumpfile, h.data(), uint32_t(h.size()), got) && got >= kHeaderBytes;
  if (ok) {
    bytes::putle32(h, kHeaderRecordCount, dev->dumprecords);
    bytes::putle32(h, kHeaderDataCrc, 0);
    ok = LSeekFile64(dev->dumpfile, 0, 0) == 0 && writeall(dev->dumpfile, h.data(), kHeaderBytes);
  }
  if (!ok) {
    LSeekFile64(dev->dumpfile, 0, 2);  // the recording goes on at the end of the file
    return false;
  }
  CloseHandle(dev->dumpfile);
  dev->dumpfile = -1;
  dev->dumpactive = 0;
  return true;
}

}  // namespace vorn
