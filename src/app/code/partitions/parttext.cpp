// Column texts, titles, the text screenshot, the used end and the sectors of the tables.
#include "partitions/parttext.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "foundation/argblock.h"
#include "foundation/codepages.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "partitions/partinsert.h"
#include "partitions/partnames.h"
#include "partitions/partview.h"

namespace vorn {

namespace {

// Turns partition items into display strings, and derives from the same items how far the used
// partitions reach and which byte ranges the tables occupy. Text requests go through columntext,
// which picks columns 0 to 2 by item kind and leaves the rest to common; part_GetSZText hands out
// one column, part_gettitle joins them to a line, and part_textshotfile writes such a line for
// each view row. With a row given, the item comes from the snapshot in viewitems, otherwise from
// the live items. The used end is computed once and kept in the list, guarded by usedendknown.
constexpr uint16_t kStrTable = 1362, kStrExtended = 1363, kStrFound = 1365, kStrFoundTable = 1367,
                   kStrUnallocated = 1369, kStrSurplus = 1370, kStrPrimary = 1372,
                   kStrLogical = 1374, kStrDeleted = 1417;
constexpr int32_t kDriveOptical = 5;
constexpr int kTitleRoom = 32;  // a column is written only while this much room is left
constexpr int kColumnWidths[kPartColumns] = {32, 14, 14, 8, 9, 15, 15};
constexpr int kTitleMax = 511;  // characters of a line of the text screenshot
constexpr int kTextMax = 1024;

// C++ division rounds toward zero, so one is subtracted when there is a remainder and the signs
// differ. For -1 and 512 the quotient 0 becomes -1, which keeps the remainder that callers derive
// within 0 to 511. The divisor must not be 0.
int64_t floordiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::u16string fmt(const char16_t* format, const FmtArgs& a) {
  // The buffer has one unit more than the limit passed on, for the terminator. The returned count
  // becomes the string length unchecked.
  char16_t buf[kTextMax + 1];
  const int n = FormatStrW(buf, format, &a, kTextMax);
  return std::u16string(buf, size_t(n));
}

std::u16string str(uint16_t id) { return loadstrW(id); }

// " [4K]" or " [520]": a sector size other than the list's (after a space when text precedes).
std::u16string sectorsize(const std::u16string& before, int64_t bps) {
  FmtArgs a;
  std::u16string t;
  if (!before.empty()) t = u" ";
  // Multiples of 1024 are shortened, so 4096 gives [4K], while 512 and 520 are written out in
  // full.
  if (bps % 1024 == 0) {
    a.l(uint32_t(bps / 1024));
    return t + fmt(u"\\^[%lK]\\^", a);
  }
  a.l(uint32_t(bps));
  return t + fmt(u"\\^[%l]\\^", a);
}

std::u16string typebyte(uint8_t type) {
  FmtArgs a;
  a.l(uint32_t(type));
  return fmt(u"(%02lX)", a);
}

// A byte position as "sector" or "sector::remainder".
std::u16string position(int64_t p, int64_t S) {
  // With 512-byte sectors, byte 1000 is sector 1 with remainder 488 and reads 1::488; byte 1024
  // reads just 2.
  const int64_t sector = floordiv(p, S), rem = p - sector * S;
  FmtArgs a;
  a.I(sector);
  if (rem == 0) return fmt(u"%~I", a);
  a.l(uint32_t(rem));
  return fmt(u"%~I::%u", a);
}

std::u16string label(const char16_t* text, int32_t len) {
  return len > 0 ? std::u16string(text, size_t(std::min(len, kPartLabelMax))) : std::u16string();
}

std::u16string gptname(const part_item& it) {
  // A GPT name field holds 36 UTF-16 units and need not be terminated when full, so the count
  // stops at a zero or at 36.
  size_t n = 0;
  while (n < 36 && it.raw.name[n]) n++;
  return std::u16string(it.raw.name, n);
}

// Columns 3 to 6, which every item class shares.
std::u16string common(const partitions_info& list, const part_item& it, const part_viewrow* row,
                      uint8_t rowkind, int32_t index, int32_t column, int64_t S, int64_t size) {
  switch (column) {
    case 3: {
      if (size == 0) return {};
      FmtArgs a;
      a.I(size);
      return fmt(u"%IV", a);
    }
    case 4: {
      if (part_isFree(it)) return {};
      if (row) return std::u16string(row->indicators);
      char16_t text[kIndicators + 1];
      partition_getdrawflags(list, index, rowkind, text);
      return text;
    }
    case 5: {
      // The GPT fields already hold sector numbers, unlike start, which is a byte position; they
      // must not be divided by the sector size.
      if (it.kind == kPartGpt) {
        FmtArgs a;
        a.I(it.firstusable);
        return fmt(u"%~I", a);
      }
      // A table whose main grade is not valid but which has a copy is located by the copy's
      // position.
      if (it.kind == kPartTable && !testtype_valid(it.tablegrade) && it.copypos)
        return position(it.copypos, S);
      return position(it.start, S);
    }
    case 6: {
      if (size == 0) return {};
      if (it.kind == kPartGpt) {
        FmtArgs a;
        a.I(it.lastusable);
        return fmt(u"%~I", a);
      }
      // The end is exclusive, so on a sector boundary the last sector is one less: start 1048576
      // plus size 1048576 ends at byte 2097152, which is sector 4096, and 4095 is shown. Otherwise
      // the sector holding the last byte is shown with the number of bytes used in it.
      const int64_t end = part_addsat(it.start, size);
      const int64_t sector = floordiv(end, S), rem = end - sector * S;
      FmtArgs a;
      if (rem == 0) {
        a.I(sector - 1);
        return fmt(u"%~I", a);
      }
      a.I(sector).l(uint32_t(rem));
      return fmt(u"%~I::%u", a);
    }
    default:
      return {};
  }
}

std::u16string columntext(const disk_info* h, uint8_t rowkind, const part_viewrow* row,
                          int32_t column, int32_t index) {
  const partitions_info& list = h->pinfo;
  const std::vector<part_item>& items = row ? list.viewitems : list.items;
  if (index < 0 || size_t(index) >= items.size()) return {};
  const part_item& it = items[size_t(index)];
  // With a snapshot row, the sector size kept in the snapshot's first item takes precedence, so
  // old rows are not recalculated with a sector size the live list has since taken on.
  const int64_t S =
      row && !items.empty() && items[0].rootsectorsize ? items[0].rootsectorsize : list.sectorsize;
  if (S <= 0) return {};
  const int64_t size = index == 0 ? it.size : getpartitionsize(it, rowkind);
  const bool entryrow = rowkind == kRowItem || rowkind == kRowEntry;
  const bool used = row ? bool(row->inuse) : partortable_isused(it);

  if (it.kind == kPartCdTrack) {
    if (column == 0) return label(it.label, it.labellen);
    if (column == 1) return u"CD track/session";
    if (column == 2) return {};
  } else if (index == 0 || _part_isMBRTable(it)) {
    if (column == 0) {
      if (index != 0) return {};
      char16_t t[kTextMax + 1];
      int n = get_devicetitle_ex(h->dev, &h->dev->params.init, t, false, true, kTextMax);
      // The details are appended right behind the title, so both share the one limit of kTextMax
      // units.
      n += get_devicetitle_details(h->dev, false, t + n, kTextMax - n);
      return std::u16string(t, size_t(std::max(n, 0)));
    }
    if (column == 1) {
      // Bit 0x80 of the boot indicator in an MBR entry is the active flag.
      if (it.kind == kPartExtended && entryrow)
        return str(kStrExtended) + ((it.raw.bootind & 0x80) ? u" (A)" : u"");
      if (index == 0) return {};
      if (part_isfoundextended(it)) return str(kStrFound) + u" " + str(kStrExtended);
      return str(used ? kStrTable : kStrFoundTable);
    }
    if (column == 2) {
      if (index == 0) {
        const char16_t* scheme = part_getschemetitle(list);
        std::u16string t = scheme ? scheme : u"";
        if (S != 512) t += sectorsize(t, S);
        return t;
      }
      // Type 0 means an empty MBR slot, so it is not shown. Boot and copy rows describe sectors
      // rather than the entry and stay blank.
      if (entryrow && _part_hasMBREntry(it) && it.raw.type) return typebyte(it.raw.type);
      return {};
    }
  } else if (it.kind == kPartGpt) {
    if (column == 0) {
      if (std::all_of(it.diskguid.begin(), it.diskguid.end(), [](uint8_t b) { return b == 0; }))
        return {};
      char16_t g[40];
      const int n = GUID2PChar(it.diskguid, g);
      return std::u16string(g, size_t(n));
    }
    if (column == 1) return used ? u"GPT" : str(kStrFound) + u" GPT";
    if (column == 2)
      return entryrow && _part_hasMBREntry(it) ? typebyte(it.raw.type) : std::u16string();
  } else if (it.kind == kPartApple) {
    if (column == 0) {
      // The name field may be filled to its last byte without a terminator; the zeroed array with
      // one extra byte ends it in any case.
      char name[sizeof it.mapname + 1] = {};
      std::memcpy(name, it.mapname, sizeof it.mapname);
      char16_t w[sizeof it.mapname + 1];
      const int n =
          CharAToCharWBuf(name, w, int(strnlen(name, sizeof it.mapname)), int(sizeof it.mapname));
      return std::u16string(w, size_t(std::max(n, 0)));
    }
    if (column == 1) return used ? u"Apple" : str(kStrFound) + u" Apple";
    if (column == 2) return {};
  } else if (part_isFree(it)) {
    if (column == 0 || column == 2) return {};
    if (column == 1) return str(it.kind == kPartFreeEnd ? kStrSurplus : kStrUnallocated);
  } else if (part_isFileSystem(it)) {
    if (column == 0) {
      std::u16string t;
      // An item row takes the first name found: the label, the copy's label, then the GPT entry's
      // name. The other row kinds show just the source they stand for, so that differences between
      // the sources stay visible.
      if (rowkind == kRowItem) {
        t = it.labellen > 0 ? label(it.label, it.labellen) : label(it.copylabel, it.copylabellen);
        if (t.empty() && _part_hasGPTEntry(it)) t = gptname(it);
      } else if (rowkind == kRowEntry) {
        if (_part_hasGPTEntry(it)) t = gptname(it);
      } else if (rowkind & kRowBoot) {
        t = label(it.label, it.labellen);
      } else if (rowkind & kRowCopy) {
        t = label(it.copylabel, it.copylabellen);
      }
      if (it.letter) {
        FmtArgs a;
        a.l(uint32_t(it.letter));
        t += fmt(u" \\^(%c:)\\^", a);
      }
      return t;
    }
    if (column == 1) {
      if (!entryrow) return {};
      std::u16string t;
      // This test comes before the kinds, because an entry kind such as primary is named only
      // while the partition is in use.
      if (it.kind == kPartUnlinked || !used) {
        const bool deleted = row ? bool(row->deleted) : part_deleted(list, it);
        t = str(deleted ? kStrDeleted : kStrFound);
      } else if (it.kind == kPartAppleEntry) {
        t = u"Apple";
      } else if (it.kind == kPartGptEntry) {
        t = u"GUID";
      } else if (it.kind == kPartPrimary) {
        t = str(kStrPrimary);
      } else if (it.kind == kPartLogical) {
        t = str(kStrLogical);
      }
      if (it.active) t += u" (A)";
      return t;
    }
    if (column == 2) {
      char16_t t[kFsTitleMax + 1];
      const int32_t n = getpartition_fstitle(list, row, it, t);
      std::u16string s(t, size_t(n));
      // A file system made for another sector size than the list's gets a suffix: 4096 on a
      // 512-byte list adds [4K].
      if (it.bps > 0 && it.bps != S) s += sectorsize(s, it.bps);
      return s;
    }
  }
  // The branches above return for columns 0 to 2, so columns 3 to 6 arrive here whatever the kind.
  return common(list, it, row, rowkind, index, column, S, size);
}

// The size does not count the terminator, so the buffer needs size + 1 units. Longer texts are
// cut.
int32_t copyout(const std::u16string& t, int32_t size, char16_t* buffer) {
  const int32_t n = std::max(0, std::min<int32_t>(int32_t(t.size()), size));
  std::copy(t.begin(), t.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

}  // namespace

int32_t part_GetSZText(const disk_info* holder, uint8_t rowkind, const part_viewrow* row,
                       int32_t size, char16_t* buffer, int32_t column, int32_t item) {
  if (!buffer || size < 0) return 0;
  // A bad holder or column still leaves a terminated empty string, so callers may use the buffer
  // without checking the length.
  if (!holder || column < 0 || column >= kPartColumns) return copyout({}, size, buffer);
  return copyout(columntext(holder, rowkind, row, column, item), size, buffer);
}

int32_t part_gettitle(const disk_info* holder, int32_t item, uint8_t rowkind, bool columnar,
                      int32_t size, char16_t* buffer) {
  if (!buffer || size < 0) return 0;
  if (!holder || !holder->pinfo.valid(item)) return copyout({}, size, buffer);
  const partitions_info& list = holder->pinfo;
  const part_item& it = list.items[size_t(item)];
  // Each separator follows the column of the same index: the indicators end up in brackets and the
  // two sector numbers are joined by a dash.
  static const char16_t* const kSeparators[kPartColumns] = {
      u" ", u" ", u" ", u" \\^[", u"]\\^ LBA\\^: ", u" - ", u" "};
  std::u16string line;
  for (int k = 0; k < kPartColumns && size - int32_t(line.size()) >= kTitleRoom; k++) {
    if (columnar && (k == 5 || k == 6)) line += part_hasentryerror(it, k == 5) ? u'!' : u' ';
    // On a single line a column may use all but kTitleRoom units of what is left: with a size of
    // 511 the first column gets at most 479.
    const int32_t width = columnar ? kColumnWidths[k] : size - int32_t(line.size()) - kTitleRoom;
    std::u16string text;
    if (columnar && k == 4) {
      char16_t chars[kIndicators + 1];
      uint16_t states[kIndicators + 1];
      partition_getdrawflags(list, item, rowkind, chars);
      partition_getdrawflagserr(list, item, states);
      for (int c = 0; c < kIndicators; c++) {
        const bool on = chars[c] != u' ';
        // Every indicator takes two characters, a marker and the letter itself. State 1 gives an
        // exclamation mark and state 3 a tilde, but blank indicators get no marker.
        text += on && states[c] == 1 ? u'!' : on && states[c] == 3 ? u'~' : u' ';
        text += chars[c];
      }
    } else {
      text = columntext(holder, rowkind, nullptr, k, item);
      // Cutting and then padding gives the column its exact width, which keeps the lines of the
      // screenshot aligned.
      if (int32_t(text.size()) > width) text.resize(size_t(std::max(width, 0)));
      if (columnar) text.resize(size_t(std::max<int32_t>(width, int32_t(text.size()))), u' ');
    }
    line += text;
    line += fmt(kSeparators[k], FmtArgs());
  }
  return copyout(line, size, buffer);
}

parttextshot part_textshotfile(const disk_info* holder, const char16_t* path) {
  const int32_t fd = CreateFileEx(path);
  if (fd < 0) return parttextshot::cannotcreate;
  parttextshot result = parttextshot::written;
  const partitions_info& list = holder->pinfo;
  std::vector<uint8_t> bytes;
  for (const part_viewrow& row : list.viewrows) {
    char16_t title[kTitleMax + 1];
    // The titles of the live list at the row's item: the view shows the same list.
    const int32_t n = part_gettitle(holder, row.item, row.kind, true, kTitleMax, title);
    bytes.clear();
    // The loop runs one step past the title to add the line feed, and stores the low byte first as
    // UTF-16LE demands.
    for (int32_t k = 0; k <= n; k++) {
      const char16_t c = k < n ? title[k] : u'\n';
      bytes.push_back(uint8_t(c));
      bytes.push_back(uint8_t(c >> 8));
    }
    uint32_t done = 0;
    // A short write counts as a failure too. The loop is left rather than the function, so that
    // the handle is still closed.
    if (!WriteFile(fd, bytes.data(), uint32_t(bytes.size()), done) || done != bytes.size()) {
      result = parttextshot::cannotwrite;
      break;
    }
  }
  CloseHandle(fd);
  return result;
}

int64_t part_releofs(const partitions_info& list, const part_item& it) {
  if (!partortable_isused(it)) return 0;
  // An extended partition with a good table counts with its first sector alone, since the logical
  // partitions inside are items with ends of their own. With warntables set its full size counts.
  if (it.kind == kPartExtended && testtype_good(it.tablegrade) && !list.warntables)
    return part_addsat(it.start, list.sectorsize);
  // A volume smaller than its entry ends where the volume ends, provided a good boot sector, a
  // good copy or a found record backs its size: start 1 MiB, entry 100 MiB and volume 90 MiB give
  // 91 MiB.
  if (part_isFileSystem(it) && it.volsize != 0 && it.volsize < it.size &&
      (testtype_good(it.startgrade) || testtype_good(it.copygrade) || it.foundrec >= 0))
    return part_addsat(it.start, it.volsize);
  return part_addsat(it.start, it.size);
}

void _CheckPartFit(disk_info* holder) {
  partitions_info& list = holder->pinfo;
  if (list.usedendknown) return;
  device* dev = holder->dev;
  if (devmod_modified(dev)) {
    if (holder->readunchanged) list.usedendknown = 1;
    return;
  }
  list.usedendknown = 1;
  if (dev_israid(dev) || diskserv_GetDriveType(dev->params.init) == kDriveOptical ||
      devinitparams_isimagefile(dev->params.init)) {
    list.usedend = 0;
    return;
  }
  // Starting from 0 makes a list without used partitions yield 0.
  int64_t end = 0;
  for (const part_item& it : list.items) end = std::max(end, part_releofs(list, it));
  list.usedend = end;
}

bool diskpart_istableused(const partitions_info& list, int32_t item, int64_t& position,
                          uint32_t& length) {
  // Both outputs are set first, so they are defined on every false return.
  position = -1;
  length = 0;
  if (!list.valid(item)) return false;
  const part_item& it = list.items[size_t(item)];
  if (!it.istable || (it.kind == kPartExtended && it.tableerr) ||
      (item != 0 && !partortable_isused(it)))
    return false;
  const int64_t S = list.sectorsize;
  int64_t pos = it.start, len = S;
  if (it.kind == kPartGpt) {
    // The entry array may lie on either side of the header. Header at sector 1, array at sector 2
    // with 128 entries of 128 bytes: the range starts at byte 512 and has 512 + 16384 = 16896
    // bytes. Header at sector 1000, array at sector 968: the range starts at the array and has the
    // same length.
    const int64_t E = part_mulsat(it.arraylba, S);
    const int64_t A = part_mulsat(int64_t(it.entrycount), int64_t(it.entrysize));
    if (pos > E) {
      len += pos - E;
      pos = E;
    }
    if (pos + len < part_addsat(E, A)) len = part_addsat(E, A) - pos;
  } else if (it.kind == kPartApple && pos + len < it.mapend) {
    len = it.mapend - pos;
  }
  // The length is returned in 32 bits; a larger one is rejected, not truncated.
  if (len < 0 || len > int64_t(UINT32_MAX)) return false;
  position = pos;
  length = uint32_t(len);
  return true;
}

void diskpart_readtables(disk_info* holder, part_readfailure report, intptr_t data) {
  partitions_info& list = holder->pinfo;
  std::vector<uint8_t> buf;
  for (int32_t i = 0; i < list.count(); i++) {
    int64_t pos;
    uint32_t len;
    if (!diskpart_istableused(list, i, pos, len)) continue;
    // A hostile GPT or Apple map cannot claim more than the device holds.
    if (pos < 0 || part_addsat(pos, len) > list.capacity)
      len = uint32_t(std::max<int64_t>(0, list.capacity - pos));
    if (len == 0) continue;
    buf.assign(len, 0);
    // The buffer's content is dropped; the read matters for the sectors it leaves held under
    // ownertables, which the saving later selects by owner.
    const devio_status st = _readdevi(holder->dev, buf.data(), len, pos, nullptr,
                                      kDioPinRefusedStatus, list.ownertables);
    if (st != kDevOk && report) report(data, st, pos);
  }
}

}  // namespace vorn
