// One partition inserted as a primary, extended or logical partition, or handed to the GPT.
#include <algorithm>
#include <cstring>

#include "foundation/uihooks.h"
#include "partitions/partinsert.h"
#include "partitions/partlayout.h"
#include "partitions/partman_gpt.h"
#include "partitions/partman_mbr.h"

namespace vorn {

using namespace partlayout;

namespace {

// Works out which kinds of partition a requested sector range allows, then edits copies of the
// table sectors and journals them. The insert entry point checks the range and its collisions,
// derives the limits set by existing partitions, and from these a bit mask of possible placements.
// A caller that passes a placements pointer gets the mask and the default back and nothing is
// written. Otherwise one placement is chosen and the job goes to the GPT code, to the MBR, to a
// new extended partition, or to insertlogical for an existing one. A second entry point gives an
// extended chain found on the disk its MBR entry back.
constexpr uint16_t kStrSelectType = 1420;     // "Select partition type"
constexpr uint16_t kStrLimits = 1419;
constexpr uint16_t kStrExtendedCreated = 1422;
constexpr uint16_t kStrNoSpace = 1430;        // "Not enough space to insert partition."
constexpr uint16_t kStrExtOverlap = 1432;     // "The partition and extended partition overlap."
constexpr uint16_t kStrNoFreeEntries = 1434;
constexpr uint16_t kStrNoFitExtended = 1436;  // "Could not fit extended partition."
constexpr uint16_t kStrNoTableSpace = 1437;   // "No space for partition table."
constexpr uint16_t kStrPartError = 1438;      // "Partitioning error found."
constexpr uint16_t kStrNonStandard = 1442;
constexpr uint16_t kStrCannotCreate = 2633;
constexpr uint16_t kStrCannotInsert = 1439;   // "Cannot insert this partition."
constexpr uint16_t kStrBeyond2TiB = 2634;
constexpr uint16_t kStrMbr2TiB = 2642;
constexpr uint16_t kStrPrimary = 2620, kStrLogical = 2621, kStrGuid = 2623;
constexpr int32_t kHelpPartType = 4164;
// Largest value of the 32-bit start and count fields in an MBR entry.
constexpr uint64_t k32 = 0xFFFFFFFFull;

struct bounds {
  int32_t ext = -1;
  uint64_t extstart = 0, extend = 0, freelogical = 0, primaryend = 63, nextprimary = 0;
};

bool inuse(const part_item& p) { return partortable_isused(p); }

// A fresh extended boot record at the sector: what it held, its entries emptied by the
// missing signature.
bool newrecord(TUIObjectCtrl* owner, disk_info* holder, uint64_t sector, uint8_t* buf) {
  if (!partman_readtable(owner, holder, sector, buf)) return false;
  mbr_setsignature(buf, 0);
  return true;
}

uint32_t placementmask(int32_t place) { return uint32_t(kPlaceBit(place)); }

// Keeps the preferred placement when its bit is set, otherwise takes the first possible one in the
// order primary, logical, GPT. An empty mask gives -1.
int32_t firstplacement(int32_t possible, int32_t preferred) {
  if (possible & kPlaceBit(preferred)) return preferred;
  for (int32_t p : {kPlacePrimary, kPlaceLogical, kPlaceGpt})
    if (possible & kPlaceBit(p)) return p;
  return -1;
}

// The logical partition in the existing extended partition.
bool insertlogical(TUIObjectCtrl* owner, disk_info* holder, const bounds& b, uint8_t type,
                   uint16_t code, uint64_t size, uint64_t start) {
  // Two bases are in play here: a logical's entry stores its start relative to the record that
  // holds it, while a link stores it relative to extstart. Moving a logical to another record
  // therefore changes its stored start, but a link can be copied with l.start unchanged.
  const partitions_info& list = holder->pinfo;
  const uint64_t S = list.sectorsize ? list.sectorsize : 512;
  const uint64_t end = start + size;
  // The extended partition must be able to hold the new logical before anything is written.
  const bool grow = end > b.extend;
  // The MBR entry of the extended partition must hold end - extstart in 32 bits. Testing it here
  // keeps a half-edited chain out of the journal.
  if (grow && end - b.extstart > k32) {
    partman_error(owner, kStrMbr2TiB);
    return false;
  }
  // prev becomes the item with the highest used end at or before start, next the one with the
  // lowest first sector at or after end. They decide which of the four cases below edits the
  // chain.
  int32_t prev = -1, next = -1;
  uint64_t prevend = 0, nextstart = UINT64_MAX;
  for (int32_t i = 0; i < list.count(); i++) {
    const part_item& p = list.items[size_t(i)];
    if (!inuse(p) || p.basepnum != b.ext || (p.kind != kPartLogical && p.kind != kPartTable))
      continue;
    const uint64_t used = (part_GetShrinkEndOfs(list, i) + S - 1) / S;
    const uint64_t first = p.kind == kPartLogical ? uint64_t(p.raw.startlba) : partman_sectorof(holder, p);
    // A record and its own logical can report the same used end. The logical wins that tie,
    // because the case that appends after prev accepts only a logical.
    if (used <= start &&
        (prev < 0 || used > prevend ||
         (used == prevend && p.kind == kPartLogical && p.parenttable == prev))) {
      prev = i;
      prevend = used;
    }
    if (first >= end && first < nextstart) {
      next = i;
      nextstart = first;
    }
  }
  uint8_t nbuf[kMbrBytes], rbuf[kMbrBytes];
  const uint64_t extstart = b.extstart;
  // The extended partition is empty, so its first record takes the entry directly and no new
  // record is needed.
  if (prev < 0 && next < 0) {
    if (!partman_readtable(owner, holder, extstart, rbuf) ||
        !_makeentry(owner, true, rbuf, extstart, holder, false, start, size, start - extstart,
                    type, -1) ||
        !partmanwritembrsec(owner, holder, rbuf, code, extstart))
      return false;
  } else if (prev < 0 && list.items[size_t(next)].kind == kPartLogical &&
             list.items[size_t(next)].parenttable == b.ext) {
    const part_item& n = list.items[size_t(next)];
    const uint64_t nstart = uint64_t(n.raw.startlba), nend = nstart + n.raw.count;
    // The old first logical needs a record of its own in front of it, so at least one sector must
    // lie between the new end and its start. With end 4096 and nstart 4096 there is none.
    if (nstart <= end) {
      partman_error(owner, kStrNoTableSpace);
      return false;
    }
    // The first record has a fixed place at extstart, so it takes over the new logical, and the
    // old one moves to a new record at N. The chain then runs from extstart to N and on to
    // whatever the first record linked to before.
    const uint64_t N = gettablesec(holder, end, nstart);
    if (!newrecord(owner, holder, N, nbuf) || !partman_readtable(owner, holder, extstart, rbuf)) return false;
    const mbrentry old = mbr_getentry(rbuf, n.entrynum);
    if (!_makeentry(owner, true, nbuf, N, holder, false, nstart, n.raw.count, nstart - N,
                    old.type ? old.type : n.raw.type, -1))
      return false;
    // The rest of the chain must hang off the new record, since the first record's link is about
    // to point at N.
    const int link = getnexteno(rbuf);
    if (link >= 0) {
      const mbrentry l = mbr_getentry(rbuf, link);
      if (!_makeentry(owner, true, nbuf, N, holder, false, extstart + l.start, l.count, l.start,
                      kTypeExtended, -1))
        return false;
      std::memset(rbuf + kMbrEntries + kMbrEntrySize * size_t(link), 0, kMbrEntrySize);
    }
    std::memset(rbuf + kMbrEntries + kMbrEntrySize * size_t(n.entrynum), 0, kMbrEntrySize);
    if (!_makeentry(owner, true, rbuf, extstart, holder, false, start, size, start - extstart,
                    type, n.entrynum) ||
        !_makeentry(owner, true, rbuf, extstart, holder, false, N, nend - N, N - extstart,
                    kTypeExtended, link))
      return false;
    // The new record is journaled before the record that links to it.
    if (!partmanwritembrsec(owner, holder, nbuf, code, N) ||
        !partmanwritembrsec(owner, holder, rbuf, code, extstart))
      return false;
  } else if (prev < 0) {
    const part_item& n = list.items[size_t(next)];
    if (n.kind != kPartTable || !list.valid(n.parenttable)) {
      partman_error(owner, kStrPartError);
      return false;
    }
    // The first record holds just a link, so the new record is spliced in ahead of next. It takes
    // over the link found in the parent's slot, and that slot then points at N.
    const uint64_t N = gettablesec(holder, extstart + 1, start);
    const uint64_t holdersec = partman_sectorof(holder, list.items[size_t(n.parenttable)]);
    if (!newrecord(owner, holder, N, nbuf) || !partman_readtable(owner, holder, holdersec, rbuf) ||
        !_makeentry(owner, true, nbuf, N, holder, false, start, size, start - N, type, -1))
      return false;
    const mbrentry l = mbr_getentry(rbuf, n.entrynum);
    if (!_makeentry(owner, true, nbuf, N, holder, false, extstart + l.start, l.count, l.start,
                    l.type ? l.type : kTypeExtended, -1))
      return false;
    std::memset(rbuf + kMbrEntries + kMbrEntrySize * size_t(n.entrynum), 0, kMbrEntrySize);
    if (!_makeentry(owner, true, rbuf, holdersec, holder, false, N, end - N, N - extstart,
                    kTypeExtended, n.entrynum) ||
        !partmanwritembrsec(owner, holder, nbuf, code, N) ||
        !partmanwritembrsec(owner, holder, rbuf, code, holdersec))
      return false;
  } else {
    const part_item& p = list.items[size_t(prev)];
    if (p.kind != kPartLogical || !list.valid(p.parenttable)) {
      partman_error(owner, kStrPartError);
      return false;
    }
    // The new record needs a sector between the used end of prev and start, so touching ranges are
    // refused.
    if (prevend >= start) {
      partman_error(owner, kStrNoTableSpace);
      return false;
    }
    const uint64_t N = gettablesec(holder, prevend, start);
    const part_item& rec = list.items[size_t(p.parenttable)];
    const uint64_t recsec = partman_sectorof(holder, rec);
    if (!partman_readtable(owner, holder, recsec, rbuf)) return false;
    // The entry of prev may reach past its used end and cover N. Its count is cut to stop right
    // before the new record: start 2048 with count 10000 and N 9000 gives 6952.
    if (uint64_t(p.raw.startlba) + p.raw.count > N) {
      mbr_setcount(rbuf, p.entrynum, uint32_t(N - uint64_t(p.raw.startlba)));
      if (!partmanwritembrsec(owner, holder, rbuf, code, recsec)) return false;
    }
    // The link that leads to prev's record spans that record and its logical, so it is shortened
    // to N too. The first record has no such link, hence the test against b.ext.
    if (p.parenttable != b.ext && rec.kind == kPartTable && list.valid(rec.parenttable) &&
        uint64_t(rec.raw.startlba) + rec.raw.count > N) {
      const uint64_t upsec = partman_sectorof(holder, list.items[size_t(rec.parenttable)]);
      if (!partman_readtable(owner, holder, upsec, nbuf)) return false;
      mbr_setcount(nbuf, rec.entrynum, uint32_t(N - uint64_t(rec.raw.startlba)));
      if (!partmanwritembrsec(owner, holder, nbuf, code, upsec)) return false;
    }
    if (!newrecord(owner, holder, N, nbuf) ||
        !_makeentry(owner, true, nbuf, N, holder, false, start, size, start - N, type, -1))
      return false;
    const int link = getnexteno(rbuf);
    if (link >= 0) {
      const mbrentry l = mbr_getentry(rbuf, link);
      // The existing link already points at the sector chosen for the new record. Copying it would
      // make the record link to itself and the chain endless, so it is dropped after a message.
      if (extstart + l.start == N) {
        partman_msg(owner, kStrNonStandard, nullptr, kMbOk | kPmIconWarning);
      } else if (!_makeentry(owner, true, nbuf, N, holder, false, extstart + l.start, l.count,
                             l.start, kTypeExtended, -1)) {
        return false;
      }
      std::memset(rbuf + kMbrEntries + kMbrEntrySize * size_t(link), 0, kMbrEntrySize);
    }
    if (!_makeentry(owner, true, rbuf, recsec, holder, false, N, end - N, N - extstart,
                    kTypeExtended, link) ||
        !partmanwritembrsec(owner, holder, nbuf, code, N) ||
        !partmanwritembrsec(owner, holder, rbuf, code, recsec))
      return false;
  }
  // The chain now reaches past the old end of the extended partition, so its MBR entry is
  // lengthened to cover the new logical.
  if (grow) {
    uint8_t mbr[kMbrBytes];
    const part_item& e = list.items[size_t(b.ext)];
    if (!partman_readtable(owner, holder, 0, mbr)) return false;
    mbr_setcount(mbr, e.entrynum, uint32_t(end - extstart));
    if (!partmanwritembrsec(owner, holder, mbr, code, 0)) return false;
  }
  return true;
}

}  // namespace

// With placements set this is a query that writes nothing. Otherwise a placement of zero or more
// is used as given, and a null or negative one brings up the selection dialog. When the user
// agrees to remove an obstacle, its item goes into toremove and the call still returns false, so
// the insertion has to be requested again.
bool __DeviceInsertPartition(TUIObjectCtrl* owner, disk_info* holder, uint8_t type,
                             int32_t* toremove, uint16_t changecode, int32_t* placements,
                             int32_t* placement, int32_t source, uint64_t size, uint64_t start) {
  if (!holder || !holder->dev) return false;
  const partitions_info& list = holder->pinfo;
  const uint64_t N = uint64_t(list.sectorcount);
  const uint8_t scheme = list.scheme;
  // Sector 0 holds the MBR and is never a valid start. Comparing size with N - start, after start
  // is known to be below N, avoids an overflow in start + size.
  if (start == 0 || start >= N || size > N - start) {
    partman_error(owner, kStrNoSpace);
    return false;
  }
  const uint64_t end = start + size;
  // Item 0, a GPT item at index 1 and an extended partition do not count, so a disk with just an
  // empty GPT or an empty extended partition may still change its scheme.
  bool otherinuse = false;
  for (int32_t i = 1; i < list.count(); i++) {
    const part_item& p = list.items[size_t(i)];
    if (inuse(p) && !(i == 1 && p.kind == kPartGpt) && p.kind != kPartExtended) otherinuse = true;
  }
  bool inside = false;
  for (int32_t i : list.order)
    if (_part_intersect(owner, holder, i, toremove, inside, false, false, size, start)) return false;

  bounds b;
  b.ext = list.valid(list.extpnum) ? list.extpnum : -1;
  if (b.ext >= 0) {
    const part_item& e = list.items[size_t(b.ext)];
    b.extstart = uint64_t(e.raw.startlba);
    b.extend = b.extstart + e.raw.count;
  } else {
    // Without an extended partition an imaginary one is placed around the request, beginning one
    // sector earlier where its record would go. Primaries then sort into those before and those
    // after the request by the same comparison.
    b.extstart = start - 1;
    b.extend = end;
  }
  b.freelogical = b.extstart + 1;
  b.nextprimary = end;
  for (int32_t i = 0; i < list.count(); i++) {
    const part_item& p = list.items[size_t(i)];
    if (!inuse(p)) continue;
    const uint64_t es = uint64_t(p.raw.startlba), ee = es + p.raw.count;
    // Primaries up to extstart raise primaryend and later ones lower nextprimary, while logicals
    // and their records push freelogical behind the last sector they occupy.
    if (p.kind == kPartPrimary && _part_hasMBREntry(p)) {
      if (es <= b.extstart)
        b.primaryend = std::max(b.primaryend, ee);
      else
        b.nextprimary = std::min(b.nextprimary, es);
    } else if (p.kind == kPartLogical) {
      b.freelogical = std::max(b.freelogical, ee);
    } else if (p.kind == kPartTable && b.ext >= 0 && p.basepnum == b.ext) {
      b.freelogical = std::max(b.freelogical, partman_sectorof(holder, p) + 1);
    }
  }
  // Inside or behind an existing extended partition, its start is the limit that counts, not the
  // primaries ahead of it.
  if (b.ext >= 0) b.primaryend = b.extstart;

  // The possible placements and the default one.
  const bool mbrother = scheme == kSchemeMbr && otherinuse;
  int32_t possible = 0, def = kPlacePrimary;
  // GPT is the sole choice when the start does not fit in 32 bits, or the size does not and this
  // is no query, unless other partitions already tie the disk to an MBR. A GPT or hybrid disk with
  // partitions in use also stays with GPT.
  if (((start > k32 || (size > k32 && !placements)) && !mbrother) ||
      ((scheme == kSchemeGpt || scheme == kSchemeHybrid) && otherinuse)) {
    possible = kPlaceBit(kPlaceGpt);
    def = kPlaceGpt;
  } else {
    // Take an extended partition at 2048 whose last logical ends at 100000. A start of 50000 can
    // be logical only, and 200000 allows both kinds. A start of exactly 100000 leaves no sector
    // for a record and falls through to primary only.
    if (start > b.primaryend && end <= b.nextprimary && !(b.ext >= 0 && start == b.freelogical)) {
      if (b.ext >= 0 && b.extstart < start && start < b.freelogical) {
        possible = kPlaceBit(kPlaceLogical);
        def = kPlaceLogical;
      } else {
        possible = kPlaceBit(kPlacePrimary) | kPlaceBit(kPlaceLogical);
        def = start > part_defextpstartsec(holder) && start >= 4096 &&
                      (b.ext >= 0 || end + 4096 < N)
                  ? kPlaceLogical
                  : kPlacePrimary;
      }
    } else {
      possible = kPlaceBit(kPlacePrimary);
      def = kPlacePrimary;
      // The request runs into the occupied part of the extended partition from the front. Nothing
      // can be inserted whatever the answer; agreeing merely names the extended partition for
      // removal.
      if (b.ext >= 0 && end > b.extstart && start < b.freelogical) {
        const std::u16string title = partman_title(holder, b.ext);
        if (!toremove)
          partman_msg(owner, kStrExtOverlap, nullptr, kMbOk | kPmIconError, title.c_str());
        else if (partman_askremove(owner, kStrExtOverlap, title.c_str()))
          *toremove = b.ext;
        return false;
      }
    }
    // Without other partitions on an MBR disk, GPT is on offer too. It becomes the default once
    // the last sector or the disk's sector count goes beyond what 32 bits can address.
    if (!mbrother) {
      possible |= kPlaceBit(kPlaceGpt);
      if (end - 1 > k32 || N >= (1ull << 32)) def = kPlaceGpt;
    }
    if (scheme != kSchemeGpt && scheme != kSchemeHybrid) {
      if (possible & kPlaceBit(kPlacePrimary)) {
        uint8_t mbr[kMbrBytes];
        if (!partman_readtable(owner, holder, 0, mbr)) return false;
        // A trial entry in a scratch copy shows whether the MBR has a slot left. The buffer is
        // never written, so the dummy values do not matter.
        if (!_makeentry(nullptr, false, mbr, 0, holder, false, 0, 1, 0, 0x06, -1)) {
          possible &= ~kPlaceBit(kPlacePrimary);
          if (!possible) {
            partman_errorextra(owner, kStrNoFreeEntries, kStrLimits);
            return false;
          }
          // Logical may be impossible as well; firstplacement below then settles on what is left.
          if (def == kPlacePrimary) def = kPlaceLogical;
        }
      }
      // A logical needs one more sector in front for its record, so start 2048 with size 1000 is
      // tested as 1001 sectors from 2047. The user is told of a collision only if logical was the
      // last option, as otherwise another placement remains.
      if (possible & kPlaceBit(kPlaceLogical)) {
        const bool only = possible == kPlaceBit(kPlaceLogical);
        for (int32_t i : list.order) {
          bool in = false;
          if (_part_intersect(only ? owner : nullptr, holder, i, only ? toremove : nullptr, in,
                              false, false, size + 1, start - 1)) {
            possible &= ~kPlaceBit(kPlaceLogical);
            break;
          }
        }
        if (!possible) return false;
      }
    }
  }
  def = firstplacement(possible, def);
  if (placements) {
    *placements = possible;
    if (placement) *placement = def;
    return true;
  }

  int32_t place = placement && *placement >= 0 ? *placement : -1;
  if (place < 0) {
    // items and places run in parallel. enable and value count positions in these arrays, not
    // placement numbers, so the answer is translated back through places.
    static const uint16_t items[] = {kStrPrimary, kStrLogical, kStrGuid};
    static const int32_t places[] = {kPlacePrimary, kPlaceLogical, kPlaceGpt};
    uint32_t enable = 0, value = 0;
    for (uint32_t k = 0; k < 3; k++) {
      if (possible & kPlaceBit(places[k])) enable |= 1u << k;
      if (places[k] == def) value = k;
    }
    const partman_ui& ui = partman_getui();
    if (!owner || !ui.option ||
        ui.option(owner, kHelpPartType, kStrSelectType, kStrLimits, items, 3, enable, value) !=
            kIdOk ||
        value >= 3 || !(enable & (1u << value)))
      return false;
    place = places[value];
  }
  if (place == kPlaceGpt)
    return __DeviceInsertGUIDPartition(owner, holder, type, toremove, changecode, source, size,
                                       start);

  // Type 0 marks an entry as empty, so a partition written with it would vanish from the table.
  if (type == 0) type = 0x06;
  // A start above 32 bits is acceptable only for a logical in an existing extended partition,
  // because its entries store distances. With the extended partition at 4000000000, a start of
  // 4400000000 is stored as an offset of about 400000000.
  if (size > k32 ||
      (start > k32 && !(place == kPlaceLogical && b.ext >= 0 && start - b.extstart - 1 <= k32))) {
    partman_error(owner, kStrMbr2TiB);
    return false;
  }
  // A placement preset by the caller has not been compared with the mask until now.
  if ((place != kPlacePrimary && place != kPlaceLogical) || !(possible & placementmask(place)) ||
      (scheme == kSchemeGpt && otherinuse)) {
    partman_error(owner, kStrCannotCreate);
    return false;
  }
  // The start and count fit their fields, but their sum passes the 32-bit limit, so the user has
  // to confirm.
  if (end - 1 > k32 &&
      partman_msg(owner, kStrBeyond2TiB, nullptr, kMbYes | kMbNo | kPmIconWarning) != kIdYes)
    return false;

  uint8_t mbr[kMbrBytes];
  if (scheme == kSchemeGpt) {
    // The protective MBR gives way to a fresh one.
    if (!partman_readtable(owner, holder, 0, mbr)) return false;
    mbr_setsignature(mbr, 0);
    if (!partmanwritembrsec(owner, holder, mbr, changecode, 0)) return false;
  }
  // The same collision test again, now for an MBR entry: an item whose free tail holds the start
  // must have an MBR entry, since its tail is given up by lowering the count there.
  for (int32_t i : list.order)
    if (_part_intersect(owner, holder, i, toremove, inside, false, true, size, start)) return false;

  // An item whose free tail the new partition starts in gives that tail up. The room before
  // the start for an extended boot record is needed by a logical only: a primary may follow
  // the previous partition without a gap.
  const uint64_t T = place == kPlaceLogical ? gettablesec(holder, 0, start) : start;
  const uint64_t S = list.sectorsize ? list.sectorsize : 512;
  for (int32_t i : list.order) {
    bool in = false;
    bool hit = _part_intersect(nullptr, holder, i, nullptr, in, false, false, size, start);
    // The range clears this item, but the record sector at T in front of it may not, so the test
    // is repeated from T.
    if (!in && !hit && T < start)
      hit = _part_intersect(nullptr, holder, i, nullptr, in, false, false, end - T, T);
    const part_item& p = list.items[size_t(i)];
    if (hit || (in && (!inuse(p) || !_part_hasMBREntry(p)))) {
      partman_error(owner, kStrPartError);
      return false;
    }
    if (!in || !list.valid(p.parenttable)) continue;
    // The count covers the used bytes rounded up to whole sectors, so that the last partly used
    // one is kept: 1000001 bytes at 512 per sector give 1954.
    const uint64_t used = part_GetShrinkEndOfs(list, i) - uint64_t(p.start);
    const uint64_t sectors = (used + S - 1) / S;
    uint8_t tb[kMbrBytes];
    const uint64_t tsec = partman_sectorof(holder, list.items[size_t(p.parenttable)]);
    if (sectors > k32 || !partman_readtable(owner, holder, tsec, tb)) return false;
    mbr_setcount(tb, p.entrynum, uint32_t(sectors));
    if (!partmanwritembrsec(owner, holder, tb, changecode, tsec)) return false;
  }

  if (place == kPlacePrimary) {
    if (!partman_readtable(owner, holder, 0, mbr)) return false;
    // A primary that starts behind the last logical may still lie in the extended partition's free
    // end, which is then cut off at start. An extended partition at 2048 and a start of 206848
    // leave a count of 204800.
    if (b.ext >= 0 && start < b.extend && end > b.extstart)
      mbr_setcount(mbr, list.items[size_t(b.ext)].entrynum, uint32_t(start - b.extstart));
    if (!_makeentry(owner, true, mbr, 0, holder, false, start, size, start, type, -1)) return false;
    // An extended partition needs a readable first record. The sector gets four empty entries and
    // a valid signature, so old contents there are not taken for a chain.
    if (type == kTypeExtended) {
      uint8_t rec[kMbrBytes];
      if (!partman_readtable(owner, holder, start, rec)) return false;
      std::memset(rec + kMbrEntries, 0, kMbrEntrySize * kMbrSlots);
      mbr_setsignature(rec, kMbrSignatureValue);
      if (!partmanwritembrsec(owner, holder, rec, changecode, start)) return false;
    }
    return partmanwritembrsec(owner, holder, mbr, changecode, 0);
  }
  if (b.ext < 0) {
    // The first record must fit between the preceding primary and the logical. If that primary
    // ends at 10000, the start has to be 10001 or later.
    if (start - 1 < b.primaryend || end > b.nextprimary) {
      partman_error(owner, kStrNoFitExtended);
      return false;
    }
    // The new extended partition spans its record at T2 up to the end of the logical. The record
    // is journaled before the MBR entry that leads to it.
    const uint64_t T2 = gettablesec(holder, b.primaryend, start);
    if (!partman_ask(owner, kStrExtendedCreated)) return false;
    uint8_t rec[kMbrBytes];
    if (!partman_readtable(owner, holder, 0, mbr) ||
        !_makeentry(owner, true, mbr, 0, holder, true, T2, end - T2, T2, kTypeExtended, -1) ||
        !newrecord(owner, holder, T2, rec) ||
        !_makeentry(owner, true, rec, T2, holder, false, start, size, start - T2, type, -1))
      return false;
    return partmanwritembrsec(owner, holder, rec, changecode, T2) &&
           partmanwritembrsec(owner, holder, mbr, changecode, 0);
  }
  return insertlogical(owner, holder, b, type, changecode, size, start);
}

// Adds just the MBR entry for a chain that is still on the disk; GPT and hybrid disks are refused.
bool __DeviceInsertFoundExtended(TUIObjectCtrl* owner, disk_info* holder, int32_t item,
                                 uint16_t changecode) {
  if (!holder || !holder->dev) return false;
  const partitions_info& list = holder->pinfo;
  if (!list.valid(item) || !part_isfoundextended(list.items[size_t(item)]) ||
      list.scheme == kSchemeGpt || list.scheme == kSchemeHybrid) {
    partman_error(owner, kStrCannotInsert);
    return false;
  }
  // The MBR holds one extended partition.
  if (list.valid(list.extpnum)) {
    partman_error(owner, kStrNoFitExtended);
    return false;
  }
  const part_item& p = list.items[size_t(item)];
  const uint64_t S = partman_bps(holder), N = uint64_t(list.sectorcount);
  // The size is rounded up to whole sectors, but an unaligned start is refused, since an entry
  // cannot express it.
  const uint64_t start = uint64_t(p.start) / S, size = (uint64_t(p.size) + S - 1) / S;
  if (uint64_t(p.start) % S != 0 || start >= N || size > N - start) {
    partman_error(owner, kStrNoSpace);
    return false;
  }
  bool inside = false;
  for (int32_t i : list.order)
    if (_part_intersect(owner, holder, i, nullptr, inside, false, false, size, start)) return false;
  // The entry takes the type of the chain's own links; the records stay as they are.
  uint8_t type = kTypeExtended;
  // If the children carry different link types, the last one in the list decides.
  for (int32_t c : p.child)
    if (list.valid(c) && list.items[size_t(c)].hasentry && mbr_islink(list.items[size_t(c)].raw.type))
      type = list.items[size_t(c)].raw.type;
  uint8_t mbr[kMbrBytes];
  return partman_readtable(owner, holder, 0, mbr) &&
         _makeentry(owner, true, mbr, 0, holder, false, start, size, start, type, -1) &&
         partmanwritembrsec(owner, holder, mbr, changecode, 0);
}

}  // namespace vorn
