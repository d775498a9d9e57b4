// ext directory reading: entries of a directory's blocks, live and deleted.
#include "unixfs/extfsdir.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/devio.h"
#include "foundation/_utf8.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/sysfunc_format.h"
#include "unixfs/extfsdrv_runs.h"
#include "unixfs/extfsdrv_tests.h"
#include "unixfs/extfsvol.h"
#include "volumes/dirtime.h"
#include "volumes/runsio.h"

namespace vorn {
namespace {

constexpr uint32_t kCreationRecord = kExtInCrtime + 4;  // 148: a record holding the creation time

// Zero stands for "no time", so zero and negative seconds both give 0. Later times are capped at
// the largest 32-bit value before the conversion, which would otherwise wrap them to early dates.
uint16_t dirtime_of(int64_t seconds) {
  if (seconds <= 0) return 0;
  return unixtm2dir(uint32_t(std::min<int64_t>(seconds, UINT32_MAX)));
}

// Bytes of the inode's extra part (0 for 128-byte records).
uint32_t extrasize(std::span<const uint8_t> inode, uint32_t length) {
  // Both the record length and the bytes at hand must reach the size field. The stored size is
  // capped by the room in the record: in a 256-byte record 32 stays 32, while a damaged 5000
  // becomes 256 - 128 = 128.
  if (length <= kExtInodeMin || inode.size() < kExtInExtraIsize + 2) return 0;
  return std::min<uint32_t>(bytes::le16(inode, kExtInExtraIsize), length - kExtInodeMin);
}

// An entry's own size: its header and its name rounded up to 4 bytes.
uint32_t ownsize(std::span<const uint8_t> e) {
  // A 5-character name takes 8 bytes after the header, a 4-character one takes 4. A record length
  // above this size leaves slack, where deleted entries may lie.
  return kExtDeHeader + ((uint32_t(bytes::u8(e, kExtDeNameLen)) + 3) & ~3u);
}

// The distance to the next entry as stored on disk, unchecked; the search takes 0 as the end of
// the block.
uint32_t reclen(std::span<const uint8_t> e) { return bytes::le16(e, kExtDeRecLen); }

// Reads count bytes of a directory's data at byte pos; got: the bytes delivered.
logerror readdirdata(textfs_volume& vol, const runs& r, uint8_t* buf, uint32_t count,
                     uint32_t ioflags, int32_t owner, int64_t pos, uint32_t& got) {
  // The request's count goes in as the wanted size and is read back after the call as the size
  // delivered.
  devio_request req;
  req.buffer = buf;
  req.count = count;
  req.flags = ioflags;
  req.owner = owner;
  req.mode = kRwRead;
  const logerror e = readwrite_runs(vol.cio, &r, req, pos);
  got = req.count;
  return e;
}

}  // namespace

// Frees the run list of a search that was dropped without extfs_loaddir_findclose; after a close
// it finds the list already empty.
extfs_dirsearch::~extfs_dirsearch() { runs_clear(r); }

// The base field is signed, and the two low bits of the extra field add multiples of 2^32 seconds.
// A field of 0xFFFFFFFF is -1 alone, and 4294967295 with extra bits of 1.
int64_t extfs_inodeseconds(std::span<const uint8_t> inode, size_t field, size_t extra,
                           bool hasextra) {
  int64_t s = int32_t(bytes::le32(inode, field));
  if (hasextra) s += int64_t(bytes::le32(inode, extra) & 3) << 32;
  return s;
}

// Gives the earliest known time in pair[0] and the latest of change, modification and deletion in
// pair[1]. The packed values are compared directly, which relies on their growing with time. The
// inode must hold at least the basic 128 bytes.
void extfs_tminode_to_dir(std::span<const uint8_t> inode, uint32_t length, uint16_t pair[2]) {
  const uint32_t x = extrasize(inode, length);
  // `need` is how far the extra part must reach to include the field's extension: with an extra
  // size of 12, the change and modification times are extended, but the access time is not.
  auto t = [&](size_t field, size_t extra, uint32_t need) {
    return dirtime_of(extfs_inodeseconds(inode, field, extra, x >= need));
  };
  const uint16_t ctime = t(kExtInCtime, kExtInCtimeExtra, 8);
  const uint16_t mtime = t(kExtInMtime, kExtInMtimeExtra, 12);
  const uint16_t atime = t(kExtInAtime, kExtInAtimeExtra, 16);
  const uint16_t dtime = dirtime_of(int64_t(bytes::le32(inode, kExtInDtime)));
  uint16_t earliest = 0;
  auto take = [&](uint16_t v) {
    // An unset time is 0 and would win every minimum, so it is passed over.
    if (v && (!earliest || v < earliest)) earliest = v;
  };
  if (length >= kCreationRecord && inode.size() >= kCreationRecord)
    take(t(kExtInCrtime, kExtInCrtimeExtra, 24));
  take(ctime);
  take(mtime);
  take(atime);
  pair[0] = earliest;
  pair[1] = std::max({ctime, mtime, dtime});
}

// Returns the name's length in UTF-16 units, 0 when there is nothing to show. `name` must have
// room for kExtNameMax units and the terminator.
int extfs_direntry_getname(std::span<const uint8_t> entry, uint32_t avail, char16_t* name) {
  name[0] = 0;
  avail = uint32_t(std::min<size_t>(avail, entry.size()));
  if (avail < 4) return 0;
  int len = bytes::u8(entry, kExtDeNameLen);
  // The stored length is trusted no further than the bytes at hand: with 4 bytes left after the
  // header, a length of 20 is cut to 4.
  len = std::min<int>(len, int(avail) - int(kExtDeHeader));
  if (len <= 0) {
    // An entry without a readable name is named after its inode, such as I000042 for inode 42;
    // with inode 0 as well it has no name at all.
    const uint32_t inum = bytes::le32(entry, kExtDeInode);
    if (inum == 0) return 0;
    FmtArgs a;
    a.l(int32_t(inum));
    return FormatStrW(name, u"I%06u", &a, kExtNameMax);
  }
  const int n = utf8_to_wc(reinterpret_cast<const char*>(entry.data() + kExtDeName), name, len,
                           kExtNameMax);
  // The clamp keeps the terminator inside the buffer even if the conversion returns a negative
  // count.
  name[std::clamp(n, 0, kExtNameMax)] = 0;
  return std::max(n, 0);
}

// Loads the block at blockpos and restarts the position inside it. A read error is returned, not
// stored in the status; the callers stop only on kLeAborted and leave other failures to the entry
// tests.
logerror extfs_loaddir_updatebuffer(extfs_dirsearch& s) {
  // After a short or failed read the rest of the block is zero and not the previous block's
  // entries; a record length of 0 then ends the search in it.
  std::fill(s.block.begin(), s.block.end(), uint8_t(0));
  s.offset = 0;
  s.slackend = 0;
  s.inslack = false;
  uint32_t got;
  const logerror e =
      readdirdata(*s.vol, s.r, s.block.data(), s.blocksize(), s.ioflags, s.owner, s.blockpos, got);
  // A block that fails its checksum is still read; the entries read from it and the directory
  // are reported as damaged.
  s.blockbad = e == kLeOk && s.own >= 1 && s.own <= UINT32_MAX &&
               !extfs_dirblockchecksumok(*s.vol, uint32_t(s.own), s.generation, s.block);
  // The first problem met is the one kept; later ones do not overwrite it.
  if (s.blockbad && s.status == kLeOk) s.status = kLeDamaged;
  return e;
}

// Returns true for a skipped block too: its offset is then at the block's end, so the loop in
// extfs_loaddir_findnext asks for the next one. False means the end of the data or an abort, which
// `brk` tells apart.
bool extfs_loaddir_nextblock(extfs_dirsearch& s) {
  const int64_t bs = s.blocksize();
  const int64_t next = s.blockpos + bs;
  // A directory holds no more blocks than its volume: a run list that maps the same blocks over
  // and over ends there.
  const int64_t blocks =
      std::min<int64_t>(runs_len(s.r), std::max<int64_t>(s.vol->params.blockcount, 1));
  // The product is formed in 128 bits because a damaged run list or block count could overflow 64.
  const __int128 end = __int128(blocks) * bs;
  if (next >= kExtDirDataMax || next >= end) return false;
  s.blockpos = next;
  if (extfs_loaddir_updatebuffer(s) == kLeAborted) {
    s.brk = true;
    return false;
  }
  uint32_t dot = 0, dotdot = 0;
  if (!extfs_test_direntries(s.block, s.blocksize(), dot, dotdot) || dot != 0) {
    // Not a continuation block (or the first block of another directory): skipped.
    if (s.status == kLeOk) s.status = kLeNoData;
    s.offset = s.blocksize();
  }
  return true;
}

bool extfs_loaddir_findnext(extfs_dirsearch& s) {
  const uint32_t bs = s.blocksize();
  if (s.offset + kExtDeHeader <= bs) {
    const std::span<const uint8_t> e = s.entry();
    const uint32_t rl = reclen(e), own = ownsize(e);
    // Stepping by 0 would never end, so the rest of the block is given up.
    if (rl == 0) {
      s.offset = bs;
      s.slackend = 0;
    } else if (s.slackend) {
      // Inside slack an entry is passed by its own size, because its old record length may jump
      // over other deleted entries.
      s.offset += own;
      if (s.offset >= s.slackend) {
        s.offset = s.slackend;
        s.slackend = 0;
      }
    } else if (s.deleted && rl > own + 8 && s.offset + own < bs) {
      // Example: at offset 24, a record length of 40 and an own size of 16 set the slack end to 64
      // and the offset to 40. The live chain resumes at 64. A gap of 8 bytes or less is not
      // searched.
      s.slackend = std::min(s.offset + rl, bs);
      s.offset += own;
    } else {
      // A record length that runs past the block is cut to the block's end.
      s.offset = rl > bs - s.offset ? bs : s.offset + rl;
    }
  }
  s.inslack = false;
  while (s.slackend && s.offset + kExtDeHeader <= bs) {
    if (extfs_test_direntry(s.entry(), bs - s.offset)) {
      s.inslack = true;
      break;
    }
    // Entries are aligned to 4 bytes, so the probe moves by 4 until something passes the test. At
    // the slack's end the offset is exactly that of the next live entry.
    s.offset += 4;
    if (s.offset >= s.slackend) {
      s.offset = s.slackend;
      s.slackend = 0;
    }
  }
  // Repeats because a newly loaded block may be a skipped one or begin with a zero record length;
  // it ends since each load moves blockpos towards the limit.
  while (s.offset + kExtDeHeader > s.blocksize() || reclen(s.entry()) == 0) {
    if (!extfs_loaddir_nextblock(s)) return false;
  }
  return true;
}

bool extfs_loaddir_findfirst(extfs_dirsearch& s) {
  const uint32_t bs = s.vol->params.blocksize;
  s.block.assign(bs, 0);
  s.blockpos = 0;
  if (extfs_loaddir_updatebuffer(s) == kLeAborted) {
    s.brk = true;
    extfs_loaddir_findclose(s);
    return false;
  }
  // The expected numbers go in, 0 for unknown, and the test hands back those it found; they are
  // then compared with the ones known beforehand.
  uint32_t dot = s.own >= 1 ? uint32_t(s.own) : 0;
  uint32_t dotdot = s.parent >= 1 ? uint32_t(s.parent) : 0;
  const bool ok = extfs_test_direntries(s.block, bs, dot, dotdot) &&
                  (s.own < 1 || dot == uint32_t(s.own)) &&
                  (s.parent < 1 || dotdot == uint32_t(s.parent));
  if (!ok) {
    if (s.status == kLeOk) s.status = kLeNoData;
    // With a known directory number a wrong first block ends the search; without one, the search
    // still goes on to look for entries.
    if (s.own >= 1 || !extfs_loaddir_findnext(s)) {
      extfs_loaddir_findclose(s);
      return false;
    }
    return true;
  }
  // A parent of -2 asks for the number to be filled in from the ".." entry.
  if (s.parent == -2) s.parent = dotdot;
  // The first step goes from "." to "..", the second to the first real entry. In an emptied
  // directory the ".." record covers the rest of the block, so the second step already searches
  // its slack for deleted entries. False here can simply mean an empty directory.
  if (!extfs_loaddir_findnext(s) || !extfs_loaddir_findnext(s)) {
    extfs_loaddir_findclose(s);
    return false;
  }
  return true;
}

// Frees the block and the run list only; status, numbers and times stay readable for the caller
// after a search has ended or failed.
void extfs_loaddir_findclose(extfs_dirsearch& s) {
  s.block.clear();
  s.block.shrink_to_fit();
  runs_clear(s.r);
}

namespace {

// Reads slot `slot` of a found table.
bool readfoundslot(textfs_volume& vol, const extfs_foundtable& t, int64_t slot, int64_t& position,
                   uint8_t* buf, uint32_t length, int32_t owner, logerror& error) {
  const uint32_t isz = vol.params.inodesize;
  if (slot < 0 || slot >= int64_t(t.slots) || isz == 0 || t.position < 0) return false;
  const __int128 pos = __int128(t.position) + __int128(slot) * isz;
  // Leaves room for a whole record, so that the end of the read cannot overflow either.
  if (pos > INT64_MAX - isz) return false;
  position = int64_t(pos);
  // Cleared in full because at most one record is read: a longer buffer ends in zeros. A failed
  // read still returns true, with the failure in `error`.
  std::memset(buf, 0, length);
  const devio_status st =
      _readdevi(vol.dev, buf, std::min(length, isz), position, nullptr, 0, owner);
  error = drv_to_logerror(st, 0);
  return true;
}

}  // namespace

// Kind 0 means the volume's own inode tables, kind k the found table k - 1. A lookup with kind 0
// may fall back to a found table and then changes kind, slot and base to match, so callers must
// keep the values handed back.
bool extfs_get_inoderec_ex(textfs_volume& vol, int64_t n, int32_t& kind, int64_t& slot,
                           int64_t& inodebase, int64_t& position, uint8_t* buf, uint32_t length,
                           uint32_t, int32_t owner, logerror& error) {
  error = kLeOk;
  const std::vector<extfs_foundtable>& found = vol.found;
  if (kind == 0) {
    uint32_t got;
    if (vol.get_inoderec(n, position, buf, length, owner, got, error)) {
      inodebase = 1;
      return true;
    }
    // The volume's tables cannot place it: a found table whose inode numbers hold it.
    for (size_t k = 0; k < found.size() && n > 0; k++) {
      const extfs_foundtable& t = found[k];
      // Only a table with known numbering can answer for an inode number: with base 8193, inode
      // 8200 is slot 7.
      if (!t.known || !t.flagged || n < t.base || n - t.base >= int64_t(t.slots)) continue;
      if (!readfoundslot(vol, t, n - t.base, position, buf, length, owner, error)) continue;
      kind = int32_t(k + 1);
      slot = n - t.base;
      inodebase = t.base;
      return true;
    }
  } else if (kind > 0 && size_t(kind) <= found.size()) {
    // Here the slot alone selects the record; the inode number is not consulted.
    const extfs_foundtable& t = found[size_t(kind) - 1];
    if (readfoundslot(vol, t, slot, position, buf, length, owner, error)) {
      inodebase = t.known ? t.base : 1;
      return true;
    }
  }
  error = kLeNoData;
  return false;
}

// Sets up the search from an inode already in memory: checks that it is a directory, builds its
// run list and finds the first entry. Slack is searched for deleted entries as well. The status is
// reset here, so a caller must save an earlier one.
bool extfs_loaddir_inodebuffindfirst(extfs_dirsearch& s, textfs_volume& vol,
                                     std::span<const uint8_t> inode, int64_t n, int32_t owner,
                                     uint32_t ioflags) {
  s.vol = &vol;
  s.ioflags = ioflags;
  s.owner = owner;
  s.own = n;
  s.status = kLeOk;
  s.deleted = true;
  if (inode.size() < kExtInodeMin || !extfs_inodeisdir(inode)) {
    s.status = kLeNoData;
    return false;
  }
  extfs_tminode_to_dir(inode, vol.params.inodesize, s.dirtime);
  s.generation = bytes::le32(inode, kExtInGeneration);
  bool bad = false;
  const bool built = extfs_process_runs(vol, s.r, inode, s.status, kExtDirDataMax, ioflags, owner,
                                        bad, n > 0 && n <= UINT32_MAX ? uint32_t(n) : 0);
  // An inline directory has no runs: its entries are not read (reported as damage).
  if ((!built || runs_len(s.r) == 0) && s.status == kLeOk &&
      (bad || extfs_inodeinlinedata(inode)))
    s.status = kLeNoData;
  if (!built || runs_len(s.r) == 0) {
    runs_clear(s.r);
    return false;
  }
  return extfs_loaddir_findfirst(s);
}

bool extfs_loaddir_inodefindfirst(extfs_dirsearch& s, textfs_volume& vol, int64_t n,
                                  int32_t owner, uint32_t ioflags, int64_t inodebase, int64_t ref,
                                  int32_t& kind, int64_t parent) {
  s.parent = parent;
  s.status = kLeOk;
  uint8_t inode[kExtInodeCopy];
  int64_t position = -1, slot = ref;
  // `kind` and `slot` go in as the wanted place and come back as the place used, which the search
  // then remembers.
  if (!extfs_get_inoderec_ex(vol, n, kind, slot, inodebase, position, inode, sizeof inode,
                             ioflags, owner, s.status))
    return false;
  s.kind = kind;
  s.ref = slot;
  s.inodebase = inodebase;
  // The directory's inode failed its checksum: its entries are read, the damage is kept.
  const logerror inodestatus = s.status;
  // This call resets s.status, which is why the inode's own result was copied first; afterwards
  // the damage is put back only if nothing else was reported.
  const bool found = extfs_loaddir_inodebuffindfirst(s, vol, inode, n, owner, ioflags);
  if (inodestatus == kLeDamaged && s.status == kLeOk) s.status = kLeDamaged;
  return found;
}

// Tells whether the block holding `offset` passes its checksum. `checked` and `ok` belong to the
// caller and hold the last verdict, so the entries of one block cost one check; start `checked` at
// -1. Where nothing can be judged the answer is true.
bool extfs_direntryblockok(textfs_volume& vol, const runs& r, uint32_t n, uint32_t generation,
                           int64_t offset, int32_t owner, uint32_t ioflags, int64_t& checked,
                           bool& ok, const extfs_keptblock* kept) {
  const uint32_t bs = vol.params.blocksize;
  if (!extfs_checksummed(vol.params) || bs == 0 || offset < 0 || n == 0) return true;
  const int64_t start = offset - offset % bs;
  if (start == checked) return ok;
  checked = start;
  if (kept && kept->pos == start && kept->good && kept->bytes.size() == bs) {
    ok = extfs_dirblockchecksumok(vol, n, generation, kept->bytes);
    return ok;
  }
  std::vector<uint8_t> block(bs, 0);
  uint32_t got;
  if (readdirdata(vol, r, block.data(), bs, ioflags, owner, start, got) != kLeOk) {
    // No verdict was reached, so none is remembered and the next call reads the block again.
    checked = -1;
    return true;
  }
  ok = extfs_dirblockchecksumok(vol, n, generation, block);
  return ok;
}

// Copies up to `length` bytes of an entry and returns how many were delivered. With `kept`, the
// whole block is held between calls, so neighbouring entries need no further read.
uint32_t extfs_getdirentry(textfs_volume& vol, const runs& r, uint8_t* buf, logerror& error,
                           int32_t owner, uint32_t ioflags, uint32_t length, int64_t offset,
                           extfs_keptblock* kept) {
  error = kLeOk;
  const uint32_t bs = vol.params.blocksize;
  if (!buf || bs == 0 || offset < 0) {
    error = kLeNoData;
    return 0;
  }
  const uint32_t inblock = uint32_t(offset % bs);
  // An entry does not cross its block: with 4096-byte blocks, offset 4000 and length 264, 96 bytes
  // are read and the other 168 are zeroed.
  const uint32_t n = std::min(length, bs - inblock);
  std::memset(buf + n, 0, length - n);
  uint32_t got;
  if (kept) {
    const int64_t start = offset - inblock;
    if (kept->pos != start) {
      kept->bytes.resize(bs);
      // A block with a read error is read no more whole: each entry's own read reports what
      // it meets.
      kept->good = readdirdata(vol, r, kept->bytes.data(), bs, ioflags, owner, start, got) ==
                       kLeOk && got == bs;
      kept->pos = start;
    }
    if (kept->good) {
      std::memcpy(buf, kept->bytes.data() + inblock, n);
      return n;
    }
  }
  error = readdirdata(vol, r, buf, n, ioflags, owner, offset, got);
  return got;
}

}  // namespace vorn
