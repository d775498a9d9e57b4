// Edits through a drive-data record: object bytes into the device's modification journal, and
// the object clipboard.
#include <algorithm>
#include <new>

#include "devices/device.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "foundation/bytes.h"
#include "foundation/dlgstr.h"
#include "foundation/uihooks.h"
#include "volumes/drvdata.h"
#include "volumes/tvolume.h"

namespace vorn {
namespace {

// Turns byte ranges of an object into blocks of the device journal and moves object bytes through
// the process-wide clipboard. Zero fill and paste both end in _drvdata_putmodblock, which takes a
// journal owner if the record has none, opens an action, maps object positions to device sectors
// and then ends or cancels the action. The journal is reached only through the replaceable
// function table. Copying puts nothing into the journal.
constexpr uint16_t kStrErrReadSector = 1433;   // "Error reading sector %~I."
constexpr uint16_t kStrErrWriteSector = 1435;  // "Error writing sector %~I."
constexpr uint16_t kStrBlockTooBig = 1564;
constexpr uint16_t kStrBufferFull = 1565;
constexpr uint32_t kErrorBox = kMbOk | 2;

// The initialisers are positional and must follow the field order of drvjournal.
constexpr drvjournal kDeviceJournal{dev_newmodowner,  dev_startingmodaction, dev_startmodaction,
                                    dev_modblock,     dev_endmodaction,      dev_cancelmodaction,
                                    dev_modifiedbyowner};

void errorbox(uint16_t id, const FmtArgs* args) {
  char16_t text[512];
  DlgFormatStrW(text, TextArg::id(id), args, 511);
  FoundationMessageBox(text, kErrorBox);
}

// Rounds towards minus infinity, where plain division rounds towards zero: -1 / 512 is 0 with
// remainder -1, so the result is -1. b must be positive.
int64_t floordiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b < 0) ? q - 1 : q;
}

}  // namespace

drvjournal drvdata_journal = kDeviceJournal;

void drvdata_resetjournal() { drvdata_journal = kDeviceJournal; }

bool drvdata_modified(const drvdata& dd) {
  return dd.editowner && dd.dev && drvdata_journal.modifiedbyowner(dd.dev, &dd.editowner);
}

bool drvdata_seteditmode(TUIObjectCtrl* window, drvdata& dd) {
  if (!dd.dev) return false;
  // The owner is taken once and kept, so later edits through this record belong to the same owner.
  // The call below stores its merged result in editmode, which _drvdata_putmodblock hands to
  // startmodaction.
  if (!dd.editowner) dd.editowner = drvdata_journal.newmodowner(dd.dev);
  return drvdata_journal.startingmodaction(window, dd.dev, dd.editowner, dd.editmode);
}

bool _drvdata_putmodblock(TUIObjectCtrl* window, drvdata& dd, const uint8_t* bytes, bool newaction,
                          uint16_t kind, int64_t length, int64_t position) {
  device* dev = dd.dev;
  if (!dev || !dd.volume || !bytes || dev->sectorsize == 0) return false;
  if (!dd.editowner) dd.editowner = drvdata_journal.newmodowner(dev);
  if (!drvdata_journal.startmodaction(window, dev, dd.editowner, newaction, dd.editmode != 0))
    return false;
  const int64_t ss = dev->sectorsize;
  while (length > 0) {
    const int64_t devpos = drvdata_record_disk_position(dd, position);
    devio_status st;
    int64_t sector;
    int64_t piece = 0;
    // The position has no place on the device. The sector for the message is then counted from the
    // object's start, and the error branch below ends the loop.
    if (devpos < 0) {
      st = devio_status(kLeNoData);
      sector = floordiv(position, ss);
    } else {
      sector = floordiv(devpos, ss);
      const uint32_t offset = uint32_t(devpos - sector * ss);
      // The piece runs on while the object's next bytes lie in the next device sector.
      piece = ss - offset;
      // With 512-byte sectors, device position 1000 is sector 1, offset 488, so the first piece is
      // 24 bytes. If the object goes on at device position 1024 it grows to 536, then 1048, and is
      // cut to the remaining length. The INT64_MAX test keeps position + piece from overflowing.
      while (piece < length && position <= INT64_MAX - piece &&
             drvdata_record_disk_position(dd, position + piece) == devpos + piece)
        piece += ss;
      piece = std::min(piece, length);
      st = drvdata_journal.modblock(dev, offset, bytes, sector, uint64_t(piece), dd.editowner,
                                    kind);
    }
    if (st != kDevOk) {
      FmtArgs a;
      a.I(sector);
      if (st == kDevPinRefused) errorbox(kStrBufferFull, nullptr);
      else errorbox(st == kDevWriteNotSupported ? kStrErrWriteSector : kStrErrReadSector, &a);
      drvdata_journal.cancelmodaction(dev, dd.editowner);
      return false;
    }
    position += piece;
    bytes += piece;
    length -= piece;
  }
  // newaction also serves as the close argument, so a caller continuing an action passes false for
  // both.
  drvdata_journal.endmodaction(dev, dd.editowner, newaction);
  return true;
}

void drvdata_fillzeroblock(TUIObjectCtrl* window, drvdata& dd, int64_t start, int64_t end) {
  device* dev = dd.dev;
  int64_t length;
  if (!dev || end <= start || !bytes::checked_sub(end, start, length)) return;
  const int64_t ss = dev->sectorsize;
  const int64_t inuse = int64_t(dev->cache.pinnedsectors) * ss;
  const int64_t capacity = int64_t(dev->cache.pinnedlimit) * ss;
  // Only the cache sectors not yet pinned are available: a limit of 100 with 40 pinned leaves 60
  // sectors, or 30,720 bytes at 512 each. Testing first avoids allocating a buffer that cannot be
  // journalled.
  if (length > capacity - inuse) {
    errorbox(kStrBlockTooBig, nullptr);
    return;
  }
  std::vector<uint8_t> zeros;
  try {
    zeros.resize(size_t(length));
  } catch (const std::bad_alloc&) {
    return;
  }
  _drvdata_putmodblock(window, dd, zeros.data(), true, kModZeroFill, length, start);
}

void drvdata_pasteclipbuf(TUIObjectCtrl* window, drvdata& dd, int64_t position) {
  const drvclipboard& c = drvdata_clipboard;
  if (c.size == 0 || c.data.size() < c.size) return;
  _drvdata_putmodblock(window, dd, c.data.data(), true, kModPasteClip, c.size, position);
}

void drvdata_copyblock(TUIObjectCtrl*, drvdata& dd, int32_t owner, bool diskview, int64_t start,
                       int64_t end) {
  int64_t length;
  if (end <= start || !bytes::checked_sub(end, start, length)) return;
  // This limit also guarantees that the length fits the clipboard's 32-bit size.
  if (length > kClipMaxBytes) {
    errorbox(kStrBlockTooBig, nullptr);
    return;
  }
  drvclipboard& c = drvdata_clipboard;
  // Size and counter change only after the resize, so a failed allocation leaves the former
  // clipboard contents usable.
  try {
    c.data.resize(size_t(length));
  } catch (const std::bad_alloc&) {
    return;
  }
  c.size = uint32_t(length);
  uint32_t done = 0;
  read_disk_data(dd, c.size, c.data.data(), owner, done, kRwRawAccess | (diskview ? 0x10000 : 0),
                 start);
  c.counter++;
}

}  // namespace vorn
