// Restoring boot sectors, active flags, signatures, the GPT switch, boot sectors and the apply.
#include "partitions/partman_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "devices/devapply.h"
#include "devices/device.h"
#include "foundation/bytes.h"
#include "foundation/u_crc32.h"
#include "foundation/uihooks.h"
#include "foundation/_utf8.h"
#include "foundation/dlgstr.h"
#include "partitions/partinsert.h"
#include "partitions/partlayout.h"
#include "partitions/partman_edit.h"
#include "partitions/partman_gpt.h"
#include "partitions/partman_mbr.h"

namespace vorn {

using namespace partlayout;

namespace {

// The operations that change a disk take an item's index in the holder's list, check that the item
// qualifies, edit an in-memory copy of the sector and hand it to the journal after the user's
// consent. PartMan_GetAction tells a menu which of them fits an item, and each operation repeats
// the checks it depends on. The shared state is the holder: its list gives byte positions and
// grades, its device receives the journal entries. The held changes then wait for PartManApply,
// which refuses when nothing is modified and puts the layout warnings to the user first.
constexpr uint16_t kStrNoCopy = 1352;
constexpr uint16_t kStrUsedByOther = 1353;
constexpr uint16_t kStrShifted = 1355;
constexpr uint16_t kStrValidExists = 1358;
constexpr uint16_t kStrRestore = 1359;
constexpr uint16_t kStrErrorReading = 1433;
constexpr uint16_t kStrLayoutErrors = 1452;
constexpr uint16_t kStrSmallGap = 1453;
constexpr uint16_t kStrBufferFull = 1565;
constexpr uint16_t kStrFileError = 1653;
constexpr uint16_t kStrNotPrimary = 2610;
constexpr uint16_t kStrSetActive = 2611, kStrResetActive = 2612;
constexpr uint16_t kStrSetSig = 2613, kStrResetSig = 2614;
constexpr uint16_t kStrGptOn = 2615, kStrGptOff = 2616;
constexpr uint16_t kStrReadContinue = 2630;
constexpr uint16_t kStrOverlapped = 2641;
constexpr uint16_t kStrFatRequired = 2644;
constexpr uint16_t kStrFloppyRequired = 2645;
constexpr uint16_t kStrOpenBootImage = 2646;
constexpr uint16_t kStrOverwriteCode = 2647;
constexpr uint16_t kStrRemove = 1393, kStrCancel = 1305;

// ext superblock fields touched by a restore.
constexpr uint32_t kExtSuperBytes = 1024;
constexpr size_t kExtBlockGroup = 0x5A;
constexpr size_t kExtRoCompat = 0x64;
constexpr uint32_t kExtMetadataCsum = 0x400;
constexpr size_t kExtChecksum = 0x3FC;
constexpr int64_t kExtHfsOffset = 1024;  // superblock or volume header behind the volume start

// FAT boot sector fields.
constexpr size_t kBpb = 0x0B;
constexpr size_t kBpbSpc = 0x0D, kBpbFats = 0x10, kBpbRootEntries = 0x11, kBpbTotal16 = 0x13;
constexpr size_t kBpbMedia = 0x15, kBpbFat16Size = 0x16, kBpbHidden = 0x1C, kBpbTotal32 = 0x20;
constexpr size_t kFat32Size = 0x24;
constexpr size_t kFat16Drive = 0x24, kFat16Ext = 0x27, kFat32Drive = 0x40, kFat32Ext = 0x43;
// The copied runs end exactly at the drive number and start again behind it: 0x0B + 25 = 0x24 and
// 0x0B + 53 = 0x40. The extended fields end where the boot code begins, 0x27 + 23 = 0x3E for
// FAT12/16 and 0x43 + 23 = 0x5A for FAT32.
constexpr size_t kFat16BpbBytes = 25, kFat32BpbBytes = 53, kExtBytes = 23;
constexpr size_t kBootCodeMax = 440;  // boot code ends where the disk signature begins
constexpr size_t kBootCodeMin = 256;

// The list holds positions made for one sector count and size. When the device now reports others,
// or is gone, those positions mean nothing and PartMan_GetAction offers no action.
bool stale(const disk_info* holder) {
  const device* dev = holder->dev;
  return !dev || uint64_t(holder->pinfo.sectorcount) != dev->geometry.lbasize ||
         holder->pinfo.sectorsize != dev->sectorsize;
}

// Zero is refused as well, which the FAT checks in PartMan_MakeBootDisk rely on: they test the
// cluster size with this before dividing by it.
bool ispow2(uint32_t v) { return v && !(v & (v - 1)); }

// Reads a whole host file of at most max bytes; -1 when it cannot be read.
int64_t readhostfile(const std::u16string& path, uint8_t* buffer, size_t max, bool exact) {
  std::string p(size_t(wc_to_utf8(path.c_str(), nullptr, -1, 0)) + 1, '\0');
  wc_to_utf8(path.c_str(), p.data(), -1, int(p.size()));
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  for (;;) {
    uint8_t extra;
    // A full buffer is followed by a one-byte probe, which tells a file of exactly max bytes from
    // a longer one. With max 512, a 513-byte file ends with got = 513: an exact read fails, any
    // other returns the first 512 bytes.
    uint8_t* at = got < max ? buffer + got : &extra;
    const ssize_t n = ::read(fd, at, got < max ? max - got : 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (got >= max) {  // longer than wanted
      got = max + 1;
      break;
    }
    got += size_t(n);
  }
  ::close(fd);
  if (exact && got != max) return -1;
  return int64_t(got > max ? max : got);
}

void fileerror(TUIObjectCtrl* owner, const std::u16string& path) {
  partman_errorpath(owner, kStrFileError, path.c_str());
}

}  // namespace

// A protective entry in one of the four slots is what marks a GPT disk here. With a valid MBR
// signature the GPT counts as on and can be switched off; with the signature cleared, as
// PartMan_ResetGPT leaves it, it can be switched on again.
partaction PartMan_GetGPTResetAction(disk_info* holder) {
  uint8_t mbr[kMbrBytes] = {};
  devio_status st = kDevOk;
  // A sector that could not be read counts as empty, so leftovers in the buffer cannot pass for a
  // protective entry.
  if (diskpart_readmbrsec(holder, mbr, st, 0) && st != kDevOk) std::memset(mbr, 0, sizeof mbr);
  for (int k = 0; k < kMbrSlots; k++)
    if (mbr_getentry(mbr, k).type == kTypeGptProtective)
      return mbr_valid(mbr) ? kActGptOff : kActGptOn;
  return kActNone;
}

// With wanted = kActNone the result is the item's default action, so the order of the tests below
// is the order of preference. With an action given, the result is that action when it applies and
// kActNone otherwise.
partaction PartMan_GetAction(disk_info* holder, int32_t item, partaction wanted) {
  if (!holder) return kActNone;
  const partitions_info& list = holder->pinfo;
  if (list.scheme == kSchemeApple || stale(holder) || !list.valid(item)) return kActNone;
  const part_item& p = list.items[size_t(item)];
  const auto want = [wanted](partaction a) { return wanted == kActNone || wanted == a; };
  if (item == 0 && list.scheme != kSchemeFs) {
    if (wanted == kActNone) {
      // kActNone is 0, so a disk without a protective entry falls through to the tests below.
      if (partaction r = PartMan_GetGPTResetAction(holder)) return r;
    } else if (wanted == kActGptOff) {
      return kActGptOff;
    } else if (wanted == kActGptOn) {
      return PartMan_GetGPTResetAction(holder) == kActGptOn ? kActGptOn : kActNone;
    }
  }
  if (p.kind == kPartRoot && list.scheme != kSchemeFs && wanted == kActNone)
    return kActBootSignature;
  // In a list of scheme kSchemeFs, creating is not the default for free space; it has to be wanted
  // explicitly.
  if (part_isFree(p) && ((wanted == kActNone && list.scheme != kSchemeFs) || wanted == kActCreate))
    return kActCreate;
  if (p.kind == kPartRoot && wanted == kActCreate) return kActCreate;
  // As a default, the restore is offered only when the boot sector at the start is invalid or
  // merely plausible. An explicit request also passes over a valid one, and
  // PartMan_RestoreFromBCopy then asks before overwriting it.
  if (part_isFileSystem(p) && testtype_valid(p.copygrade) &&
      ((wanted == kActNone && (p.startgrade == kTestInvalid || p.startgrade == kTestPlausible)) ||
       wanted == kActRestoreBoot))
    return kActRestoreBoot;
  if (((p.kind == kPartUnlinked && p.start > 0 && p.size > 0) || part_isfoundextended(p)) &&
      want(kActInsert))
    return kActInsert;
  if (partortable_isused(p) && (_part_hasMBREntry(p) || _part_hasGPTEntry(p)) && want(kActRemove))
    return kActRemove;
  if (want(kActBootSignature)) {
    if (p.kind == kPartRoot || item == 0) return kActBootSignature;
    // By default the signature switch is offered only for an item at byte 0; asked for explicitly,
    // it applies to a table or file system anywhere on the disk.
    if ((wanted == kActBootSignature || p.start == 0) &&
        (_part_isMBRTable(p) || part_isFileSystem(p)))
      return kActBootSignature;
  }
  // Never a default. The last alternative admits an item that is not primary but has its boot flag
  // set, so that the flag can be taken away again. PartMan_ToggleBootable uses the same test.
  if (wanted == kActActive &&
      ((p.kind == kPartGptEntry && _part_hasGPTEntry(p)) ||
       (p.kind == kPartPrimary && _part_hasMBREntry(p)) ||
       (_part_hasMBREntry(p) && (p.raw.bootind & 0x80))))
    return kActActive;
  if (wanted == kActBootSectors && PartMan_DevMakingBootDiskAllowed(list, item))
    return kActBootSectors;
  return kActNone;
}

// A true result with removed set means that only the item in the way was removed. The copy has not
// been restored then, and the list may have changed, so the item must be looked up again before
// another try.
bool PartMan_RestoreFromBCopy(TUIObjectCtrl* owner, disk_info* holder, int32_t item,
                              bool& removed, bool ask) {
  removed = false;
  const partitions_info& list = holder->pinfo;
  if (!list.valid(item)) return false;
  const part_item& p = list.items[size_t(item)];
  if (!part_isFileSystem(p) || !testtype_valid(p.copygrade) || p.copypos <= 0) {
    partman_error(owner, kStrNoCopy);
    return false;
  }
  const uint8_t fs = _part_GetFSystem(p);
  if (fs < kFsFat || fs > kFsRefs) return false;
  const int64_t S = int64_t(partman_bps(holder));
  const bool ext = fs == kFsExt;
  const int64_t target = part_addsat(p.start, (ext || fs == kFsHfs) ? kExtHfsOffset : 0);
  // The journal takes whole sectors. An ext volume at byte 1048576 has its superblock at 1049600:
  // with 512-byte sectors that is sector 2050, but with 4096-byte sectors a remainder of 1024 is
  // left and the restore is refused.
  if (target % S != 0) {
    partman_error(owner, kStrShifted);
    return false;
  }
  testtype grade = p.startgrade;
  // A grade kept with the found record takes precedence over the one in the list item.
  if (p.foundrec >= 0 && size_t(p.foundrec) < list.found.size())
    grade = list.found[size_t(p.foundrec)].startgrade;
  // Overwriting a valid boot sector needs consent even when the caller passed ask = false; that
  // parameter only drops the plain question.
  if (testtype_valid(grade)) {
    if (!partman_ask(owner, kStrValidExists)) return false;
  } else if (ask && !partman_ask(owner, kStrRestore)) {
    return false;
  }
  // The target may lie inside another listed item, whose data the restore would overwrite. Only a
  // file system can be removed to make way, and only after a Yes; for other items the restore ends
  // with a message.
  const int32_t other = part_get_pnum(holder->dev, true, uint64_t(target));
  if (other >= 0 && other != item) {
    const part_item& o = list.items[size_t(other)];
    const std::u16string title = partman_title(holder, other);
    if (part_isFileSystem(o)) {
      static const uint16_t buttons[] = {kStrRemove, kStrCancel};
      const partman_ui& ui = partman_getui();
      char16_t text[512];
      DlgFormatStrW(text, TextArg::id(kStrOverlapped), nullptr, 511);
      if (owner && ui.message &&
          ui.message(owner, kStrOverlapped, text, title.c_str(), kMbYes | kMbNo | kPmIconWarning,
                     buttons, 2) == kIdYes)
        removed = _DeviceRemovePartitionByNumEx(owner, holder, other, kChgRestore);
      return removed;
    }
    partman_error(owner, kStrUsedByOther);
    return false;
  }
  // An ext superblock is restored whole, its checksum made right for its new group number.
  const uint32_t length = ext ? kExtSuperBytes : kMbrBytes;
  std::vector<uint8_t> buf(length, 0);
  if (diskpart_readdevofs(holder->dev, buf.data(), length, list.ownerreload, nullptr, nullptr,
                          p.copypos) != kDevOk) {
    partman_errorsec(owner, kStrErrorReading, p.copypos / S);
    return false;
  }
  if (ext) {
    // A backup superblock carries the number of its own block group, while the primary one belongs
    // to group 0. This has to precede the checksum, which covers the 1020 bytes in front of its
    // field, this number included.
    bytes::putle16(buf, kExtBlockGroup, 0);
    if (bytes::le32(buf, kExtRoCompat) & kExtMetadataCsum)
      bytes::putle32(buf, kExtChecksum, ~crc32C(buf.data(), ptrdiff_t(kExtChecksum)));
  }
  devio_status st = kDevOk;
  if (!partman_journal(holder, target, buf.data(), length, kChgRestore, st)) {
    if (st == kDevPinRefused)
      partman_error(owner, kStrBufferFull);
    else
      partman_errorsec(owner, kStrErrorReading, target / S);
    return false;
  }
  return true;
}

bool PartMan_ToggleBootable(TUIObjectCtrl* owner, disk_info* holder, int32_t item) {
  const partitions_info& list = holder->pinfo;
  if (!list.valid(item)) return false;
  const part_item& p = list.items[size_t(item)];
  const bool gpt = p.kind == kPartGptEntry && _part_hasGPTEntry(p);
  // Three cases pass: a GPT entry, a primary MBR entry, and any other MBR entry whose flag is
  // already set and can therefore be cleared.
  if (!gpt && !(p.kind == kPartPrimary && _part_hasMBREntry(p)) &&
      !(_part_hasMBREntry(p) && (p.raw.bootind & 0x80))) {
    partman_error(owner, kStrNotPrimary);
    return false;
  }
  // For a GPT entry, active means the legacy boot attribute; for an MBR entry it is bit 7 of the
  // boot flag. Both are handed on below as 0x80 or 0.
  const bool active = (gpt && (p.raw.attributes & kGptAttrLegacyBoot)) ||
                      (_part_hasMBREntry(p) && (p.raw.bootind & 0x80));
  if (!partman_ask(owner, active ? kStrResetActive : kStrSetActive)) return false;
  return _DeviceChangePartition(owner, holder, item, std::nullopt,
                                uint8_t(active ? 0 : 0x80), std::nullopt, 0, kChgActive);
}

// Works on the first sector of any item that starts on a sector boundary, the MBR or an extended
// boot record as well as a file system, and flips its signature: valid becomes 0, anything else
// becomes valid.
bool PartMan_ResetMBR(TUIObjectCtrl* owner, disk_info* holder, int32_t item) {
  const partitions_info& list = holder->pinfo;
  if (!list.valid(item)) return false;
  const part_item& p = list.items[size_t(item)];
  const int64_t S = int64_t(partman_bps(holder));
  if (p.start < 0 || p.start % S != 0) return false;
  uint8_t buf[kMbrBytes] = {};
  const uint64_t sector = uint64_t(p.start / S);
  if (!partmanreadmbrsec(owner, holder, buf, sector)) return false;
  const bool off = mbr_valid(buf);
  // Only the local buffer changes here, so a No to the question that follows leaves no trace.
  mbr_setsignature(buf, off ? 0 : kMbrSignatureValue);
  if (!partman_ask(owner, off ? kStrResetSig : kStrSetSig)) return false;
  return partmanwritembrsec(owner, holder, buf, kChgResetMbr, sector);
}

// True means that the change of the MBR signature is held in the journal. Later steps can still be
// cancelled or fail without changing the result, so the caller has to treat the disk as modified.
bool PartMan_ResetGPT(TUIObjectCtrl* owner, disk_info* holder, bool on) {
  uint8_t mbr[kMbrBytes] = {};
  if (!partmanreadmbrsec(owner, holder, mbr, 0)) return false;
  mbr_setsignature(mbr, on ? kMbrSignatureValue : 0);
  if (!partman_ask(owner, on ? kStrGptOn : kStrGptOff)) return false;
  if (!partmanwritembrsec(owner, holder, mbr, kChgGpt, 0)) return false;
  partitions_info& list = holder->pinfo;
  const uint64_t S = partman_bps(holder);
  if (on) {
    std::vector<uint8_t> header(S, 0);
    // Without a usable header or entry array the signature alone is restored and the GPT is not
    // rebuilt.
    if (!partman_getGUIDheader(owner, holder, uint32_t(S), header.data())) return true;
    std::optional<std::vector<uint8_t>> entries =
        partman_getGUIDentries_ex(owner, holder, header.data(), true);
    if (!entries) return true;
    // The rebuilt protective MBR keeps the disk signature of the present one.
    if (list.scheme == kSchemeNone || list.scheme == kSchemeFs) list.scheme = kSchemeMbr;
    partman_GUIDupdate(owner, holder, header.data(), kChgGpt, *entries, uint32_t(S));
    return true;
  }
  // The primary header lies in sector 1 and its backup in the last sector. Both are handled, since
  // a remaining one would still identify the disk as GPT.
  for (int64_t sector : {int64_t(1), list.sectorcount - 1}) {
    // A sector count of 1 would give sector 0, the MBR, and a count of 0 would give -1.
    if (sector < 1) continue;
    uint8_t h[kMbrBytes] = {};
    const devio_status st = diskpart_readdev(holder->dev, h, list.ownerpartman, nullptr, sector);
    if (st == kDevPinRefused) {
      partman_error(owner, kStrBufferFull);
      return true;
    }
    FmtArgs a;
    a.I(sector);
    if (st != kDevOk &&
        partman_msg(owner, kStrReadContinue, &a, kMbYes | kMbNo | kPmIconQuestion) != kIdYes)
      return true;
    // A sector without the signature is left alone, because it may hold something other than a
    // header. Where it is found, only its 8 bytes are cleared and the rest of the header stays.
    if (std::memcmp(h, kGptSignature, 8) != 0) continue;
    std::memset(h, 0, 8);
    devio_status ws = kDevOk;
    if (!partman_journal(holder, sector * int64_t(S), h, kMbrBytes, kChgGpt, ws)) {
      // A full journal ends the loop, since the next sector would meet the same limit. After
      // another failure the user may go on to the second header.
      if (ws == kDevPinRefused) {
        partman_error(owner, kStrBufferFull);
        return true;
      }
      if (partman_msg(owner, kStrReadContinue, &a, kMbYes | kMbNo | kPmIconQuestion) != kIdYes)
        return true;
    }
  }
  return true;
}

// Qualifies a volume that fills the device without a table, or a used primary partition of an MBR
// table. It needs a valid FAT boot sector, whose fields PartMan_MakeBootDisk carries over, and
// 512-byte sectors to match the 512-byte boot images.
bool PartMan_MakingBootDiskAllowed(const partitions_info& list, int32_t item) {
  if (!list.valid(item)) return false;
  const part_item& p = list.items[size_t(item)];
  const bool place =
      list.scheme == kSchemeFs ||
      (p.kind == kPartPrimary && list.valid(p.parenttable) &&
       _part_isMBRTable(list.items[size_t(p.parenttable)]) && partortable_isused(p));
  const uint8_t fs = _part_GetFSystem(p);
  return place && part_isFileSystem(p) && testtype_valid(p.startgrade) &&
         (fs == kFsFat || fs == kFsFat32) && p.bps == 512;
}

int32_t PartMan_GetBootDiskPNumAllowed(const partitions_info& list, int32_t item) {
  if (list.scheme != kSchemeFs && list.scheme != kSchemeMbr) return -1;
  if (PartMan_MakingBootDiskAllowed(list, item)) return item;
  // Only the entry for the whole disk leads to a search; a partition that does not qualify itself
  // is not replaced by another one.
  if (item > 0) return -1;
  int32_t found = -1;
  for (int32_t i = 0; i < list.count(); i++) {
    const part_item& p = list.items[size_t(i)];
    // An active partition with a file system wins over an earlier candidate, even if it cannot be
    // used. With a suitable FAT partition as item 1 and an active NTFS one as item 2, found
    // becomes 2 and the last test returns -1.
    if (p.kind == kPartPrimary && _part_hasMBREntry(p) && (p.raw.bootind & 0x80) &&
        part_isFileSystem(p)) {
      found = i;
      break;
    }
    if (found < 0 && PartMan_MakingBootDiskAllowed(list, i)) found = i;
  }
  return found >= 0 && PartMan_MakingBootDiskAllowed(list, found) ? found : -1;
}

bool PartMan_DevMakingBootDiskAllowed(const partitions_info& list, int32_t item) {
  return PartMan_GetBootDiskPNumAllowed(list, item) >= 0;
}

// All checks, questions and file reads come before the first write, so giving up at any of them
// leaves the journal as it was.
bool PartMan_MakeBootDisk(TUIObjectCtrl* owner, disk_info* holder, int32_t item) {
  const partitions_info& list = holder->pinfo;
  const int32_t it = PartMan_GetBootDiskPNumAllowed(list, item);
  const int64_t S = int64_t(partman_bps(holder));
  if (it < 0) {
    partman_error(owner, kStrFatRequired);
    return false;
  }
  const part_item& p = list.items[size_t(it)];
  const uint8_t fs = _part_GetFSystem(p);
  // In an MBR list, start 0 would put the boot sector over the table itself. The upper limit comes
  // from the hidden sectors field, which has 32 bits.
  if (p.start < 0 || p.start % S != 0 || (p.start == 0 && list.scheme == kSchemeMbr) ||
      uint64_t(p.start / S) > 0xFFFFFFFFull || (fs != kFsFat && fs != kFsFat32)) {
    partman_error(owner, kStrFatRequired);
    return false;
  }
  const uint64_t start = uint64_t(p.start / S);
  uint8_t old[kMbrBytes] = {};
  if (!partmanreadmbrsec(owner, holder, old, start)) return false;
  std::span<const uint8_t> o(old, kMbrBytes);
  uint64_t sectors = bytes::le16(o, kBpbTotal16);
  // A zero in the 16-bit field means that the total is in the 32-bit one.
  if (sectors == 0) sectors = bytes::le32(o, kBpbTotal32);
  const uint32_t spc = o[kBpbSpc], fats = o[kBpbFats], rootent = bytes::le16(o, kBpbRootEntries);
  bool fat12 = false;
  if (fs == kFsFat32) {
    uint64_t spf = bytes::le32(o, kFat32Size);
    if (spf == 0) spf = bytes::le16(o, kBpbFat16Size);
    const uint64_t fatsecs = fats * spf;
    // The order matters: the power-of-two test keeps a zero cluster size out of the division, and
    // the size comparison keeps the unsigned subtraction from wrapping. 65525 clusters is the
    // lower limit of FAT32.
    if (rootent != 0 || !ispow2(spc) || fatsecs > sectors || (sectors - fatsecs) / spc < 65525) {
      partman_error(owner, kStrFatRequired);
      return false;
    }
  } else {
    // Root entries take 32 bytes each, rounded up to whole sectors. A 1.44 MB floppy with 2 FATs
    // of 9 sectors and 224 root entries gives 18 + 14 = 32; the other 2848 of its 2880 sectors are
    // single-sector clusters, below 4085 and therefore FAT12.
    const uint64_t meta = uint64_t(fats) * bytes::le16(o, kBpbFat16Size) + (rootent * 32 + 511) / 512;
    if (rootent == 0 || !ispow2(spc) || meta > sectors || (sectors - meta) / spc > 65525) {
      partman_error(owner, kStrFatRequired);
      return false;
    }
    fat12 = (sectors - meta) / spc < 4085;
  }
  // Sector 0 here means a volume without a partition table, so there is no MBR to adjust. FAT12 is
  // accepted only in this case.
  const bool floppy = start == 0;
  if (fat12 && !floppy) {
    partman_error(owner, kStrFatRequired);
    return false;
  }
  if (fat12 && ((o[kBpbMedia] != 0xF0 && o[kBpbMedia] != 0xF9) || sectors < 1440)) {
    partman_error(owner, kStrFloppyRequired);
    return false;
  }
  uint8_t mbr[kMbrBytes] = {};
  bool mbrchanged = false;
  if (!floppy) {
    if (!partmanreadmbrsec(owner, holder, mbr, 0)) return false;
    for (int k = 0; k < kMbrSlots; k++) {
      uint8_t& flag = mbr[kMbrEntries + kMbrEntrySize * size_t(k) + kMbrBoot];
      // Leaves exactly one active entry at most: the slot of the chosen partition gets 0x80 and
      // the others 0. mbrchanged records whether that altered anything, so an MBR already set up
      // this way is not written again.
      const uint8_t want = k == p.entrynum && p.parenttable == 0 ? 0x80 : 0;
      if (flag != want) mbrchanged = true;
      flag = want;
    }
  }
  const partman_ui& ui = partman_getui();
  std::u16string path = fs == kFsFat32 ? u"FAT32BS.BIN" : fat12 ? u"FAT12BS.BIN" : u"FAT16BS.BIN";
  if (!owner || !ui.openfile || !ui.openfile(owner, kStrOpenBootImage, path)) return false;
  uint8_t image[kMbrBytes];
  if (readhostfile(path, image, kMbrBytes, true) < 0) {
    fileerror(owner, path);
    return false;
  }
  if (!floppy) {
    // Two zero bytes at the start are taken as absent boot code, which is filled in without a
    // question. Otherwise Yes replaces the code, No keeps it and goes on, and Cancel ends the
    // operation.
    bool replace = mbr[0] == 0 && mbr[1] == 0;
    if (!replace) {
      const int32_t r = partman_msg(owner, kStrOverwriteCode, nullptr,
                                    kMbYes | kMbNo | kMbCancel | kPmIconQuestion);
      if (r != kIdYes && r != kIdNo) return false;
      replace = r == kIdYes;
    }
    if (replace) {
      // The boot code ends before the disk signature, which stays (and so the partitions' ids).
      const size_t slash = path.rfind(u'/');
      // The MBR code is expected beside the chosen boot image: dir/FAT16BS.BIN leads to
      // dir/MBR.BIN.
      const std::u16string code =
          (slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1)) +
          u"MBR.BIN";
      // The zero fill matters for files of 256 to 439 bytes: all 440 bytes are copied, so no tail
      // of the old code remains behind the new one.
      uint8_t bootcode[kBootCodeMax] = {};
      const int64_t n = readhostfile(code, bootcode, kBootCodeMax, false);
      if (n < int64_t(kBootCodeMin)) {
        fileerror(owner, code);
        return false;
      }
      std::memcpy(mbr, bootcode, kBootCodeMax);
      mbrchanged = true;
    }
  }
  if (fs == kFsFat32) {
    // The volume's own geometry, serial number and label go into the image, because the new boot
    // code has to find the existing file system with them.
    std::memcpy(image + kBpb, old + kBpb, kFat32BpbBytes);
    std::memcpy(image + kFat32Ext, old + kFat32Ext, kExtBytes);
    // These are the BIOS drive numbers of the first floppy and the first hard disk.
    image[kFat32Drive] = floppy ? 0x00 : 0x80;
  } else {
    std::memcpy(image + kBpb, old + kBpb, kFat16BpbBytes);
    std::memcpy(image + kFat16Ext, old + kFat16Ext, kExtBytes);
    image[kFat16Drive] = floppy ? 0x00 : 0x80;
  }
  // Must follow the copies above, which bring in the old hidden sectors value. Boot code adds this
  // field to volume-relative sectors, so it has to equal the real start.
  bytes::putle32(std::span<uint8_t>(image, kMbrBytes), kBpbHidden, uint32_t(start));
  // If the MBR cannot be held, the boot sector is not attempted either.
  if (mbrchanged && !partmanwritembrsec(owner, holder, mbr, kChgBootCode, 0)) return false;
  return partmanwritembrsec(owner, holder, image, kChgBootCode, start);
}

bool PartManApply(TUIObjectCtrl* owner, disk_info* holder) {
  if (!holder || !diskpart_modified(holder->dev)) return false;
  return PartManApplyRequestAndBackup(owner, holder);
}

bool PartManApplyRequestAndBackup(TUIObjectCtrl* owner, disk_info* holder) {
  const partitions_info& list = holder->pinfo;
  // At most one question is asked: errors in the layout or tables take precedence, and the small
  // gap is mentioned only without them.
  if (list.warnlayout || list.warntables) {
    if (!partman_ask(owner, kStrLayoutErrors)) return false;
  } else if (list.warnsmallgap && !partman_ask(owner, kStrSmallGap)) {
    return false;
  }
  // Any answer of the confirmation other than No counts as applied.
  return dev_applyconfirmed(owner, holder->dev) != kIdNo;
}

}  // namespace vorn
