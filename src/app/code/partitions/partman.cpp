// The partition manager's hooks, messages, table-sector reads and writes, and alignment rules.
#include "partitions/partman.h"

#include <cstring>

#include "devices/device.h"
#include "devices/devmod.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/dlgstr.h"
#include "foundation/uihooks.h"
#include "partitions/partlayout.h"
#include "partitions/parttext.h"

namespace vorn {

using namespace partlayout;

namespace {

// Puts the partition manager's questions and errors before the user, reads and journals its table
// sectors, and works out alignment. The message functions end in show or call the installed hook
// directly, and g_ui is the one state they share, so the hooks must be set before an operation can
// get a real answer. Reads and writes turn a device status into a message and a bool. Sector
// arithmetic rests on pinfo.sectorsize, with 512 standing in for zero.
constexpr uint16_t kStrErrorReading = 1433;   // "Error reading sector %~I."
constexpr uint16_t kStrBufferFull = 1565;     // "Buffer is full."
constexpr uint16_t kStrReadContinue = 2630;   // "Error reading sector %~I.\nDo you wish..."
constexpr uint16_t kStrRemove = 1393, kStrCancel = 1305;
constexpr int kTextUnits = 1024;
constexpr int kTitleUnits = 511;

partman_ui g_ui;

// Without an owner the answer is Cancel. With an owner but no hook, custom buttons also give
// Cancel, while standard ones get the default answer with kMbDefNegative added. The yes-or-no
// callers therefore compare with kIdYes and do not just test for a non-zero answer.
int32_t show(TUIObjectCtrl* owner, uint16_t textid, const FmtArgs* args, uint32_t flags,
             const char16_t* title, const uint16_t* buttons, int32_t nbuttons,
             uint16_t extraid = 0) {
  if (!owner) return kIdCancel;
  if (!g_ui.message) return nbuttons ? kIdCancel : MessageBoxDefaultAnswer(flags | kMbDefNegative);
  char16_t text[kTextUnits];
  DlgFormatStrW(text, TextArg::id(textid), args, kTextUnits - 1);
  // The first text must be copied out here because the same buffer then takes the second one.
  std::u16string t = text;
  if (extraid) {
    DlgFormatStrW(text, TextArg::id(extraid), nullptr, kTextUnits - 1);
    t += u"\n\n";
    t += text;
  }
  return g_ui.message(owner, textid, t.c_str(), title ? title : u"", flags, buttons, nbuttons);
}

}  // namespace

void partman_setui(const partman_ui& ui) { g_ui = ui; }
const partman_ui& partman_getui() { return g_ui; }

int32_t partman_msg(TUIObjectCtrl* owner, uint16_t textid, const FmtArgs* args, uint32_t flags,
                    const char16_t* title) {
  return show(owner, textid, args, flags, title, nullptr, 0);
}

void partman_error(TUIObjectCtrl* owner, uint16_t textid) {
  partman_msg(owner, textid, nullptr, kMbOk | kPmIconError);
}

void partman_errorextra(TUIObjectCtrl* owner, uint16_t textid, uint16_t extraid) {
  show(owner, textid, nullptr, kMbOk | kPmIconError, nullptr, nullptr, 0, extraid);
}

void partman_errorpath(TUIObjectCtrl* owner, uint16_t textid, const char16_t* path) {
  if (!owner) return;
  char16_t text[kTextUnits];
  DlgFormatStrW(text, TextArg::id(textid), nullptr, kTextUnits - 1);
  std::u16string t = text;
  t += u"\n";
  t += path;
  if (g_ui.message) g_ui.message(owner, textid, t.c_str(), u"", kMbOk | kPmIconError, nullptr, 0);
}

void partman_errorsec(TUIObjectCtrl* owner, uint16_t textid, int64_t sector) {
  FmtArgs a;
  a.I(sector);
  partman_msg(owner, textid, &a, kMbOk | kPmIconError);
}

bool partman_ask(TUIObjectCtrl* owner, uint16_t textid, const char16_t* title) {
  return partman_msg(owner, textid, nullptr, kMbYes | kMbNo | kPmIconQuestion, title) == kIdYes;
}

int32_t partman_askex(TUIObjectCtrl* owner, uint16_t textid, uint16_t extraid, const uint16_t* buttons,
                      int32_t nbuttons) {
  return show(owner, textid, nullptr, kMbYes | kMbNo | kPmIconQuestion, nullptr, buttons, nbuttons, extraid);
}

bool partman_askremove(TUIObjectCtrl* owner, uint16_t textid, const char16_t* title) {
  static const uint16_t buttons[] = {kStrRemove, kStrCancel};
  return show(owner, textid, nullptr, kMbYes | kMbNo | kPmIconWarning, title, buttons, 2) ==
         kIdYes;
}

std::u16string partman_title(const disk_info* holder, int32_t item) {
  if (!holder || !holder->pinfo.valid(item)) return {};
  char16_t buffer[kTitleUnits + 1] = {};
  const int32_t n = part_gettitle(holder, item, kRowItem, false, kTitleUnits, buffer);
  // A negative length has to become 0 before the cast, or size_t would turn it into a huge string
  // length.
  return std::u16string(buffer, size_t(n > 0 ? n : 0));
}

// True means "go on", not "the read worked": after a Yes the buffer holds whatever the failed read
// left, which is why partman_readtable clears it first. Without an owner a failed read gives
// false.
bool partmanreadmbrsec(TUIObjectCtrl* owner, disk_info* holder, uint8_t* buffer,
                       uint64_t sector) {
  devio_status status = kDevOk;
  if (sector > uint64_t(INT64_MAX)) return false;
  if (!diskpart_readmbrsec(holder, buffer, status, int64_t(sector))) return true;
  if (status == kDevPinRefused) {
    partman_error(owner, kStrBufferFull);
    return false;
  }
  FmtArgs a;
  a.I(sector);
  return partman_msg(owner, kStrReadContinue, &a, kMbYes | kMbNo | kPmIconQuestion) == kIdYes;
}

uint64_t partman_bps(const disk_info* holder) {
  return holder->pinfo.sectorsize ? holder->pinfo.sectorsize : 512;
}

uint64_t partman_sectorof(const disk_info* holder, const part_item& item) {
  return uint64_t(item.start) / partman_bps(holder);
}

bool partman_readtable(TUIObjectCtrl* owner, disk_info* holder, uint64_t sector,
                       uint8_t* buffer) {
  std::memset(buffer, 0, kMbrBytes);
  return partmanreadmbrsec(owner, holder, buffer, sector);
}

bool partmanwritembrsec(TUIObjectCtrl* owner, disk_info* holder, const uint8_t* buffer,
                        uint16_t changecode, uint64_t sector) {
  devio_status status = kDevOk;
  if (sector <= uint64_t(INT64_MAX) &&
      diskpart_writembrsec(holder, int64_t(sector), kMbrBytes, buffer, changecode, status))
    return true;
  if (status == kDevPinRefused)
    partman_error(owner, kStrBufferFull);
  else
    partman_errorsec(owner, kStrErrorReading, int64_t(sector));
  return false;
}

bool partman_journal(disk_info* holder, int64_t position, const void* data, uint64_t length,
                     uint16_t changecode, devio_status& status) {
  const int64_t S = holder->pinfo.sectorsize ? holder->pinfo.sectorsize : 512;
  // A negative position would carry its sign into both the quotient and the remainder below, and
  // the cast would make a large offset of it. For a valid one, position 1000 with 512-byte sectors
  // becomes sector 1, offset 488.
  if (position < 0) {
    status = kDevInvalidSector;
    return false;
  }
  status = dev_modblock(holder->dev, uint32_t(position % S), data, position / S, length,
                        holder->pinfo.ownerpartman, changecode);
  return status == kDevOk;
}

uint32_t partman_alignsec(const disk_info* holder) {
  const uint32_t S = holder->pinfo.sectorsize ? holder->pinfo.sectorsize : 512;
  // alignblock is in bytes: 1 MiB over 512-byte sectors gives 2048. The result is at least 1
  // because gettablesec and the creation code divide by it.
  const uint32_t unit = holder->pinfo.alignblock / S;
  return unit ? unit : 1;
}

uint64_t part_defhidsec(const disk_info* holder) { return partman_alignsec(holder); }

uint64_t part_defextpstartsec(const disk_info* holder) { return 10ull * partman_alignsec(holder); }

uint64_t gettablesec(const disk_info* holder, uint64_t lower, uint64_t start) {
  constexpr uint64_t kCylinder = 255 * 63;
  const uint64_t unit = partman_alignsec(holder);
  uint64_t h;
  // The order of the tests decides the distance. With a unit of 2048, start 16128 is 16065 + 63
  // and also a multiple of 64; the cylinder test comes first, so the record goes 63 sectors before
  // it, at 16065.
  if (start % unit == 0)
    h = unit;
  else if (start % kCylinder == 0 || (start > 63 && (start - 63) % kCylinder == 0))
    h = 63;
  else if (start % 64 == 0)
    h = 64;
  else
    h = 63;
  // The second test catches a wrapped lower + h. When the distance does not fit above lower, the
  // record goes at lower itself.
  return lower + h <= start && lower <= UINT64_MAX - h ? start - h : lower;
}

uint8_t getfsysid(const part_item& item) {
  switch (_part_GetFSystem(item)) {
    case kFsFat:
      // Both limits are in bytes and exclusive: a FAT item of 16 MiB gets 0x01, one of exactly 32
      // MiB gets 0x0E.
      if (item.size < 0x100B800) return 0x01;
      return item.size < 0x2000000 ? 0x04 : 0x0E;
    case kFsFat32:
      return 0x0C;
    case kFsNtfs:
    case kFsExfat:
    case kFsRefs:
      return 0x07;
    case kFsExt:
      return 0x83;
    case kFsHfs:
      return 0xAF;
    default:
      return 0;
  }
}

}  // namespace vorn
