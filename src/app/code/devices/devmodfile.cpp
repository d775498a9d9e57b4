// Change and rollback files: the "DBKP" layouts, verification, writing and loading.
#include "devices/devmodfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "devices/devdblbuf.h"
#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devlock.h"
#include "devices/devstore.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "foundation/bytes.h"
#include "foundation/driverex_progress.h"
#include "foundation/procspawn.h"
#include "foundation/u_crc32.h"
#include "foundation/uihooks.h"
#include "foundation/_utf8.h"
#include "foundation/srcstr.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

// Moves device blocks between the journal and files that hold a header followed by records. Saving
// takes a list of blocks, writes a provisional header, lets a worker append the records while it
// sums them, and then overwrites the header with the final count and CRC. Loading runs the
// opposite way: the file is checked against the device, the user settles any mismatch, and the
// records enter the journal inside one start and end bracket. The recording starters share the
// file creation and the header, then hand the open descriptor to the device.
constexpr uint16_t kStrOpenSaved = 1416;
constexpr uint16_t kStrErrReadSector = 1433;
constexpr uint16_t kStrReadContinue = 1549;
constexpr uint16_t kStrIgnoreAll = 1550;
constexpr uint16_t kStrBufferFull = 1565;
constexpr uint16_t kStrCouldNotCreate = 1651, kStrCouldNotWrite = 1652, kStrErrReadFile = 1653;
constexpr uint16_t kStrOtherDevice = 3240, kStrOtherCapacity = 3241;
constexpr uint16_t kStrDumpIoCaption = 3695;
constexpr uint32_t kIconError = 2, kIconQuestion = 3;
// The data of a record is read and summed in pieces of at most this size.
constexpr size_t kChunk = 1 << 20;
constexpr uint32_t kFixedSectorBytes = 512;
// The reasons a file is refused, in the order of `dbkp_error`; then "no data CRC".
constexpr uint16_t kStrDbkpReasons = 3682, kStrDbkpNoCrc = 3691;

// The file last saved or loaded, cut to 254 characters. Loading offers it again, and saving takes
// its folder; starting a recording leaves it alone.
std::u16string g_lastpath;

uint32_t crcof(uint32_t crc, const void* p, size_t n) { return crc32ex(crc, p, ptrdiff_t(n)); }

// A file opened for reading.
class fdsource : public dbkp_source {
 public:
  explicit fdsource(int fd) : fd_(fd) {
    // A descriptor that cannot seek gets size 0, which verification refuses as shorter than a
    // header.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    size_ = end > 0 ? uint64_t(end) : 0;
  }
  uint64_t size() const override { return size_; }
  // pread may deliver less than was asked, hence the loop. It takes its own offset and leaves the
  // file position alone, so reads may come in any order. On failure dest may be partly filled.
  bool read(uint64_t offset, void* dest, size_t n) override {
    uint8_t* d = static_cast<uint8_t*>(dest);
    size_t done = 0;
    while (done < n) {
      const ssize_t r = ::pread(fd_, d + done, n - done, off_t(offset + done));
      if (r <= 0) return false;  // a zero-byte read ends the loop
      done += size_t(r);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// Sums n file bytes from offset into the CRC.
bool sumbytes(dbkp_source& src, uint64_t offset, uint64_t n, uint32_t& crc) {
  std::vector<uint8_t> buf(size_t(std::min<uint64_t>(n, kChunk)));
  while (n > 0) {
    const size_t k = size_t(std::min<uint64_t>(n, kChunk));
    if (!src.read(offset, buf.data(), k)) return false;
    crc = crcof(crc, buf.data(), k);
    offset += k;
    n -= k;
  }
  return true;
}

std::string to8(const std::u16string& s) {
  // A UTF-16 unit takes at most three bytes in UTF-8 (a surrogate pair takes four for two units),
  // so this always has room, with one byte to spare. A negative result becomes an empty string.
  std::string out(s.size() * 3 + 1, '\0');
  const int n = wc_to_utf8(s.c_str(), out.data(), int(s.size()), int(out.size() - 1));
  out.resize(size_t(std::max(n, 0)));
  return out;
}

std::u16string folderof(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  // The slash is kept so that a file name can be appended: "/a/b.dat" gives "/a/". Without a slash
  // the result is empty and the name stands alone.
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

}  // namespace

bool dbkp_memsource::read(uint64_t offset, void* dest, size_t n) {
  // Compares n with what is left behind offset instead of adding the two, because the sum could
  // wrap around.
  if (offset > b_.size() || n > b_.size() - offset) return false;
  std::memcpy(dest, b_.data() + offset, n);
  return true;
}

uint16_t dbkp_errortext(dbkp_error e) { return uint16_t(kStrDbkpReasons + uint16_t(e)); }

namespace {

// Works in stages: pick the layout from the header, check the extended header of v2, walk the
// records against the bounds of both file and device, and compare the CRC last. On an error,
// records may hold the entries found so far, which is why callers go through dbkp_verify.
dbkp_error verify(dbkp_source& src, uint32_t devss, uint64_t devsectors, dbkp_info& info,
                  std::vector<dbkp_record>& records) {
  info = dbkp_info{};
  const uint64_t size = src.size();
  uint8_t h[kDbkpOldHeaderSize] = {};
  if (size < kDbkpHeaderSize || !src.read(0, h, kDbkpHeaderSize)) return dbkp_error::read;
  // A view of h, not a copy: when the longer old header is read into h further down, hs shows the
  // new bytes.
  const std::span<const uint8_t> hs(h);
  uint64_t devbytes = 0;
  // devbytes is the limit for every record below, so a product that overflows has to be refused
  // here.
  if (devss == 0 || !bytes::checked_mul<uint64_t>(devsectors, devss, devbytes))
    return dbkp_error::sectorsize;
  info.devsize = bytes::le64(hs, kDbkpDevSize);
  info.desccrc = bytes::le32(hs, kDbkpDescCrc);
  const bool magic = bytes::eq(hs, kDbkpMagic, "DBKP");
  const uint32_t version = bytes::le32(hs, kDbkpVersion);
  if (!magic) {
    // A file without the magic is accepted only when the magic, version and sector size fields are
    // all zero; anything else counts as a foreign file.
    if (bytes::le32(hs, kDbkpMagic) != 0 || version != 0 || bytes::le32(hs, kDbkpSectorSize) != 0)
      return dbkp_error::magic;
    info.layout = dbkp_layout::headerless;
    info.flags = bytes::le32(hs, kDbkpFlags);
    info.sectorsize = kFixedSectorBytes;
    info.records = bytes::le32(hs, kDbkpRecords);
    info.datastart = kDbkpHeaderSize;
  } else if (version == 0) {
    info.layout = dbkp_layout::v0;
    info.flags = bytes::le32(hs, kDbkpFlags);
    info.sectorsize = bytes::le32(hs, kDbkpSectorSize);
    info.records = bytes::le32(hs, kDbkpRecords);
    info.datacrc = bytes::le32(hs, kDbkpDataCrc);
    info.datastart = kDbkpHeaderSize;
  } else if (version == 1 && bytes::le32(hs, kDbkpSectorSize) == 0 &&
             bytes::le32(hs, kDbkpRecords) == 0) {
    // The older 52-byte header.
    if (size < kDbkpOldHeaderSize || !src.read(0, h, kDbkpOldHeaderSize)) return dbkp_error::read;
    info.layout = dbkp_layout::oldv1;
    info.flags = bytes::le32(hs, kDbkpOldFlags);
    info.sectorsize = bytes::le32(hs, kDbkpOldSectorSize);
    info.records = bytes::le32(hs, kDbkpOldRecords);
    info.datacrc = bytes::le32(hs, kDbkpOldDataCrc);
    info.datastart = kDbkpOldHeaderSize;
  } else if (version == 1 || version == 2) {
    info.layout = version == 1 ? dbkp_layout::v1 : dbkp_layout::v2;
    info.flags = bytes::le32(hs, kDbkpFlags);
    info.sectorsize = bytes::le32(hs, kDbkpSectorSize);
    info.records = bytes::le32(hs, kDbkpRecords);
    info.datacrc = bytes::le32(hs, kDbkpDataCrc);
    info.datastart = kDbkpHeaderSize;
  } else {
    return dbkp_error::version;
  }
  // The headerless layout stores no sector size, so there is nothing to compare; its records cover
  // 512 bytes whatever the device uses.
  if (info.layout != dbkp_layout::headerless && info.sectorsize != devss)
    return dbkp_error::sectorsize;
  if (info.records == 0) return dbkp_error::norecords;
  if (info.layout == dbkp_layout::v2) {
    uint8_t ext[8];
    if (!src.read(kDbkpExtSize, ext, sizeof ext)) return dbkp_error::extheader;
    const uint32_t hsize = bytes::le32(ext, 0), hcrc = bytes::le32(ext, 4);
    // The size comes from the file, so it is bounded before it decides an allocation.
    if (hsize < kDbkpExtMin || hsize > kDbkpExtMax || hsize > size) return dbkp_error::extheader;
    std::vector<uint8_t> whole(hsize);
    if (!src.read(0, whole.data(), hsize)) return dbkp_error::extheader;
    // The header's CRC was formed with its own field at zero, so the field is cleared before
    // summing.
    bytes::putle32(whole, kDbkpExtCrc, 0);
    if (crc32(whole.data(), ptrdiff_t(whole.size())) != hcrc) return dbkp_error::extheader;
    info.datastart = hsize;
  }
  // Cannot wrap: each branch above has already compared its header size with the file size.
  const uint64_t room = size - info.datastart;
  uint32_t crc = 0;
  if (info.layout == dbkp_layout::v0 || info.layout == dbkp_layout::headerless) {
    uint64_t total = 0;
    // The count is checked against the bytes present before memory is reserved for it, so a false
    // count cannot ask for a huge list.
    if (!bytes::checked_mul<uint64_t>(info.records, kDbkpFixedRecord, total) || total > room)
      return dbkp_error::record;
    const bool v0 = info.layout == dbkp_layout::v0;
    records.reserve(info.records);
    std::vector<uint8_t> rec(kDbkpFixedRecord);
    for (uint32_t i = 0; i < info.records; i++) {
      const uint64_t at = info.datastart + uint64_t(i) * kDbkpFixedRecord;
      if (!src.read(at, rec.data(), rec.size())) return dbkp_error::read;
      if (v0) crc = crcof(crc, rec.data(), rec.size());
      const uint64_t sector = bytes::le64(rec, v0 ? kDbkpV0Sector : kDbkpHlSector);
      uint64_t off = 0;
      // The order matters, since devbytes - off would wrap if off were larger. With 1000 sectors
      // of 512 bytes, devbytes is 512000: sector 999 starts at 511488 and just fits, while sector
      // 1000 starts at 512000 with nothing left and is refused.
      if (!bytes::checked_mul<uint64_t>(sector, devss, off) || off > devbytes ||
          kFixedSectorBytes > devbytes - off || off > uint64_t(INT64_MAX))
        return dbkp_error::record;
      // For v0 the file offset points at the sector's data, otherwise at the stored partition
      // entries; the last member tells dbkp_recorddata to rebuild the sector around them.
      records.push_back({int64_t(off), kFixedSectorBytes, at + (v0 ? kDbkpV0Data : kDbkpHlEntries),
                         !v0});
    }
    info.crcchecked = v0 && info.datacrc != 0;
  } else {
    // Every record takes at least a header and one byte, so the count is capped by the file.
    records.reserve(size_t(std::min<uint64_t>(info.records, room / (kDbkpRecordHeader + 1))));
    uint64_t pos = info.datastart;
    for (uint32_t i = 0; i < info.records; i++) {
      uint8_t rh[kDbkpRecordHeader];
      // pos is compared first so that size - pos cannot wrap; a file that ends before the promised
      // number of records is refused here.
      if (pos > size || size - pos < kDbkpRecordHeader || !src.read(pos, rh, sizeof rh))
        return dbkp_error::record;
      const uint32_t length = bytes::le32(rh, kDbkpRecLength);
      const int64_t offset = bytes::sle(rh, kDbkpRecOffset, 8);
      const uint64_t data = pos + kDbkpRecordHeader;
      // Each subtraction relies on the test before it: offset is known to be within the device
      // before it is taken from devbytes, and data within the file because the record header was
      // just found there. A length of 0 is refused too.
      if (length == 0 || offset < 0 || uint64_t(offset) > devbytes ||
          length > devbytes - uint64_t(offset) || length > size - data)
        return dbkp_error::record;
      // Header first, then data, the same order in which backupworker sums them; the CRC does not
      // match in any other order.
      crc = crcof(crc, rh, sizeof rh);
      if (!sumbytes(src, data, length, crc)) return dbkp_error::read;
      records.push_back({offset, length, data, false});
      pos = data + length;
    }
    // The I/O recording leaves the data CRC 0: there is nothing to compare then.
    info.crcchecked = info.datacrc != 0;
  }
  if (info.crcchecked && crc != info.datacrc) return dbkp_error::crc;
  return dbkp_error::none;
}

}  // namespace

dbkp_error dbkp_verify(dbkp_source& src, uint32_t devss, uint64_t devsectors, dbkp_info& info,
                       std::vector<dbkp_record>& records) {
  records.clear();
  const dbkp_error e = verify(src, devss, devsectors, info, records);
  if (e != dbkp_error::none) records.clear();  // nothing of a damaged file is used
  return e;
}

// Turns one verified record into the bytes to be written. A fixed record holds just the partition
// entries, so a 512-byte sector is built around them with the boot signature 55 AA at its end, and
// all other bytes are zero. False means the file could not be read.
bool dbkp_recorddata(dbkp_source& src, const dbkp_record& r, std::vector<uint8_t>& data) {
  if (r.fixed) {
    data.assign(kFixedSectorBytes, 0);
    if (!src.read(r.fileoffset, data.data() + kMbrEntriesAt, kDbkpHlEntryBytes)) return false;
    data[kMbrSignatureAt] = 0x55;
    data[kMbrSignatureAt + 1] = 0xAA;
    return true;
  }
  data.resize(r.length);
  return src.read(r.fileoffset, data.data(), r.length);
}

// Builds a version 1 header; fields not set here stay zero. The sector size must not be 0:
// together with a record count of 0 it would make verify take the header for the older 52-byte
// one.
void dbkp_makeheader(uint8_t (&h)[kDbkpHeaderSize], uint64_t devsize, uint32_t flags,
                     uint32_t sectorsize, uint32_t records, uint32_t datacrc, uint32_t desccrc) {
  std::memset(h, 0, sizeof h);
  std::memcpy(h + kDbkpMagic, "DBKP", 4);
  bytes::putle32(h, kDbkpVersion, 1);
  bytes::putle64(h, kDbkpDevSize, devsize);
  bytes::putle32(h, kDbkpDescCrc, desccrc);
  bytes::putle32(h, kDbkpFlags, flags);
  bytes::putle32(h, kDbkpSectorSize, sectorsize);
  bytes::putle32(h, kDbkpRecords, records);
  bytes::putle32(h, kDbkpDataCrc, datacrc);
}

void dbkp_deviceheader(uint8_t (&h)[kDbkpHeaderSize], device* dev, uint32_t flags,
                       uint32_t records, uint32_t datacrc) {
  uint32_t desccrc = 0;
  // The flag is set only when the CRC could be formed, and the loader compares descriptions only
  // when it finds the flag.
  if (devicetostr_crc32(dev, desccrc)) flags |= kDbkpHasDescCrc;
  dbkp_makeheader(h, dev->geometry.lbasize, flags, dev->sectorsize, records, datacrc, desccrc);
}

const std::u16string& diskserv_lastpath() { return g_lastpath; }

// ---- The journal's side ----

std::vector<modindex> devmod_modindexes(device* dev, TUIObjectCtrl* parent, int32_t& modcount,
                                        bool modifiedonly, uint32_t lowest, uint32_t highest,
                                        bool rollback, bool& refused) {
  refused = false;
  modcount = 0;
  std::vector<modindex> list;
  if (!dev) return list;
  {
    // The lock covers just the copying of the index. The list is a snapshot, so the journal may
    // change while the questions below are open.
    CriticalSectionLock lock(dev->cachelock, dev->cachelock != nullptr);
    list = devcache_modindexes(dev->cache, modcount, modifiedonly, lowest, highest);
  }
  // A rollback file takes the device's content, so missing current data does not matter and
  // nothing is asked.
  if (rollback) return list;
  bool ignoreall = false;
  for (const modindex& m : list) {
    if (ignoreall || !m.modified || !m.nocurrentdata) continue;
    const int64_t sector = int64_t(m.start);
    if (devmod_message(parent, kStrReadContinue, nullptr, &sector,
                       kMbYes | kMbNo | kIconQuestion, kStrIgnoreAll, &ignoreall) != kIdYes) {
      // refused tells this empty list from one where no block matched.
      refused = true;
      list.clear();
      modcount = 0;
      return list;
    }
  }
  return list;
}

namespace {

// Shared by diskserv_modbackup and its worker. The first six members are the task; records, crc
// and the two flags carry the outcome back. writeerror leads to a message, stopped ends the save
// silently because the user already knows.
struct backupctx {
  device* dev = nullptr;
  TUIObjectCtrl* parent = nullptr;
  const std::vector<modindex>* list = nullptr;
  bool rollback = false;
  int fd = -1;
  TPopStatusRec* progress = nullptr;
  uint32_t records = 0;
  uint32_t crc = 0;
  bool writeerror = false;
  bool stopped = false;
};

// write may accept fewer bytes than offered, so it is repeated from where it stopped; an error or
// a write of zero bytes ends it with false.
bool writeall(int fd, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    const ssize_t w = ::write(fd, b, n);
    if (w <= 0) return false;
    b += w;
    n -= size_t(w);
  }
  return true;
}

// Appends one record for each listed block and returns 1 when it reached the end of the list, or 0
// after a stop or a write error, with the reason in the context.
int32_t backupworker(intptr_t arg) {
  backupctx& x = *reinterpret_cast<backupctx*>(arg);
  device* dev = x.dev;
  const uint32_t ss = dev->sectorsize;
  bool ignoreall = false;
  std::vector<uint8_t> buf;
  const size_t total = x.list->size();
  for (size_t i = 0; i < total; i++) {
    const modindex& m = (*x.list)[i];
    // These are the blocks the user agreed to leave out in devmod_modindexes. They are not
    // counted, so the header's record count can be smaller than the list.
    if (!x.rollback && m.modified && m.nocurrentdata) continue;
    const uint64_t bytes = uint64_t(m.count) * ss;
    // Zeroed anew for each block, so that after a failed read no bytes of the previous block can
    // end up in this record.
    buf.assign(size_t(bytes), 0);
    const uint32_t flags =
        (x.rollback ? kDioDiskView : kDioNoDeviceRead) | kDioAbortAllowed;
    devio_status st;
    // An aborted read is not yet a stop. The break is noted on the progress record so that
    // devpopstatus_getbreak asks for confirmation; when the user declines, the same block is read
    // again.
    for (;;) {
      st = _readdev(dev, 0, buf.data(), int64_t(m.start), bytes, nullptr, nullptr, flags, 0);
      if (st != kDevAborted) break;
      if (x.progress) popstatus_setbreak(x.progress);
      if (devpopstatus_getbreak(dev, x.progress)) {
        x.stopped = true;
        return 0;
      }
    }
    // A modified block gets both bits in a change file but only kDbkpRecModified in a rollback
    // file; an unmodified block gets neither.
    uint32_t recflags = m.modified ? kDbkpRecModified | (x.rollback ? 0 : kDbkpRecChange) : 0;
    if (st != 0) recflags |= kDbkpRecReadError;
    // A good read, or an error the user chose to ignore, just polls for a stop. Any other error
    // asks, and after Yes the block is still written, marked with kDbkpRecReadError.
    if (st == 0 || ignoreall) {
      if (devpopstatus_getbreak(dev, x.progress)) {
        x.stopped = true;
        return 0;
      }
    } else {
      const int64_t sector = int64_t(m.start);
      if (devmod_message(x.parent, kStrReadContinue, nullptr, &sector,
                         kMbYes | kMbNo | kIconQuestion, kStrIgnoreAll, &ignoreall) != kIdYes) {
        x.stopped = true;
        return 0;
      }
    }
    uint8_t rh[kDbkpRecordHeader] = {};
    bytes::putle32(rh, kDbkpRecFlags, recflags);
    bytes::putle32(rh, kDbkpRecLength, uint32_t(bytes));
    // The record stores a byte offset, not a sector: sector 2048 with 512-byte sectors becomes
    // 1048576.
    bytes::putle64(rh, kDbkpRecOffset, m.start * ss);
    x.crc = crcof(x.crc, rh, sizeof rh);
    x.crc = crcof(x.crc, buf.data(), buf.size());
    if (!writeall(x.fd, rh, sizeof rh) || !writeall(x.fd, buf.data(), buf.size())) {
      x.writeerror = true;
      return 0;
    }
    x.records++;
    // The percentage goes by list position, so skipped blocks move it as well: after the third of
    // four blocks it shows 75.
    if (x.progress) PopStatusStr(x.progress, kKeepText, nullptr, int32_t((i + 1) * 100 / total));
  }
  return 1;
}

// Creates the file for writing (not following a link at the last component, the mode from the
// umask); an elevated run gives it to the user it acts for.
int createfile(const std::u16string& path, int access = O_WRONLY) {
  const std::string p8 = to8(path);
  const int fd = ::open(p8.c_str(), access | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  uid_t uid;
  gid_t gid;
  // A file that cannot be given to that user counts as not created.
  if (fd >= 0 && SpawnInvokingUser(uid, gid) && ::fchown(fd, uid, gid) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool diskserv_modbackup(TUIObjectCtrl* parent, device* dev, const char16_t* caption, bool rollback,
                        bool modifiedonly, uint32_t lowest, uint32_t highest) {
  return diskserv_modbackup(dev, parent, TextArg(caption), rollback, nullptr, modifiedonly, lowest,
                            highest);
}

// A list passed in given is used as it stands, and the owner range and modifiedonly then serve
// only to choose the suggested name. Returns true once the final header is on disk; cancelling the
// dialog or stopping gives false without an error message.
bool diskserv_modbackup(device* dev, TUIObjectCtrl* parent, TextArg caption, bool rollback,
                        const std::vector<modindex>* given, bool modifiedonly, uint32_t lowest,
                        uint32_t highest) {
  if (!dev) return false;
  std::vector<modindex> own;
  if (!given) {
    int32_t modcount = 0;
    bool refused = false;
    own = devmod_modindexes(dev, parent, modcount, modifiedonly, lowest, highest, rollback,
                            refused);
    given = &own;
  }
  // Also covers a refusal in devmod_modindexes, which returns an empty list.
  if (given->empty()) return false;
  const char16_t* name = u"dump.dat";
  if (modifiedonly && !rollback) name = u"dumpchng.dat";
  else if (modifiedonly && rollback) name = u"dumpback.dat";
  else if (rollback && lowest == kOwnerPartTables && highest == kOwnerPartTables) name = u"dumppart.dat";
  std::u16string path = folderof(g_lastpath) + name;
  const devmod_ui& ui = devmod_getui();
  if (!ui.filedialog || !ui.filedialog(parent, path, caption, true)) return false;
  const int fd = createfile(path);
  uint8_t h[kDbkpHeaderSize];
  // Count and CRC are not known yet. Writing the header now reserves its bytes, so the records can
  // follow directly, and shows early whether the file is writable.
  dbkp_deviceheader(h, dev, rollback ? 0 : kDbkpChangeFile, 0, 0);
  if (fd < 0 || !writeall(fd, h, sizeof h)) {
    if (fd >= 0) ::close(fd);
    devmod_message(parent, kStrCouldNotCreate, path.c_str(), nullptr, kMbOk | kIconError);
    return false;
  }
  g_lastpath = path.substr(0, 254);
  backupctx x;
  x.dev = dev;
  x.parent = parent;
  x.list = given;
  x.rollback = rollback;
  x.fd = fd;
  x.progress = _PopStatusInitialize(caption, nullptr);
  if (x.progress) popstatus_cancelenable(x.progress);
  const int32_t ran = CallViaThreadLockingDevice(dev, backupworker, reinterpret_cast<intptr_t>(&x),
                                                 500, TPopStatusVar::of(x.progress), 0);
  if (x.progress) PopStatusClear(x.progress);
  // Tested before the stop because the worker returns 0 in both cases and only a write error needs
  // a message.
  if (x.writeerror) {
    ::close(fd);
    devmod_message(parent, kStrCouldNotWrite, path.c_str(), nullptr, kMbOk | kIconError);
    return false;
  }
  if (x.stopped || ran == 0) {
    // Left as written so far, with its first header: the loader refuses a file of 0 records.
    ::close(fd);
    return false;
  }
  dbkp_deviceheader(h, dev, rollback ? 0 : kDbkpChangeFile, x.records, x.crc);
  // pwrite addresses the start of the file directly, although the position is behind the last
  // record. Success is reported only after fsync has brought the data out.
  const bool ok = ::pwrite(fd, h, sizeof h, 0) == ssize_t(sizeof h) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) devmod_message(parent, kStrCouldNotWrite, path.c_str(), nullptr, kMbOk | kIconError);
  return ok;
}

bool diskserv_loadmodified(device* dev, TUIObjectCtrl* parent, int32_t owner) {
  if (!dev || dev->sectorsize == 0) return false;
  std::u16string path = g_lastpath;
  const devmod_ui& ui = devmod_getui();
  if (!ui.filedialog || !ui.filedialog(parent, path, TextArg::id(kStrOpenSaved), false))
    return false;
  const std::string p8 = to8(path);
  const int fd = ::open(p8.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  // Shows the path, followed by the reason on a second line unless why is 0. It also serves for
  // the missing CRC notice after a load that worked.
  auto refuse = [&](uint16_t why) {
    std::u16string where = path;
    if (why) {
      where += u"\n";
      where += loadstrW(why);
    }
    devmod_message(parent, kStrErrReadFile, where.c_str(), nullptr, kMbOk | kIconError);
  };
  if (fd < 0) {
    refuse(0);
    return false;
  }
  // Closes the descriptor on every return from here on.
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  fdsource src(fd);
  dbkp_info info;
  std::vector<dbkp_record> records;
  // The whole file is verified before anything enters the journal.
  const dbkp_error err = dbkp_verify(src, dev->sectorsize, dev->geometry.lbasize, info, records);
  if (err != dbkp_error::none) {
    refuse(dbkp_errortext(err));
    return false;
  }
  uint32_t desccrc = 0;
  // The question appears only if the file has a description CRC, the device's can be formed and
  // the two differ. No action is open yet, so a No leaves the journal as it was.
  if ((info.flags & kDbkpHasDescCrc) && devicetostr_crc32(dev, desccrc) &&
      desccrc != info.desccrc &&
      devmod_message(parent, kStrOtherDevice, path.c_str(), nullptr,
                     kMbYes | kMbNo | kIconQuestion) != kIdYes)
    return false;
  // A size of 0 in the header means none was recorded, and nothing is asked.
  if (info.devsize != 0 && info.devsize != dev->geometry.lbasize &&
      devmod_message(parent, kStrOtherCapacity, path.c_str(), nullptr,
                     kMbYes | kMbNo | kIconQuestion) != kIdYes)
    return false;
  g_lastpath = path.substr(0, 254);
  // The action is opened after the last question. Once it is open, every way out of the loop below
  // must reach dev_endmodaction, so the loop uses break and never returns.
  if (!dev_startmodaction(parent, dev, owner, true, false)) return false;
  const bool cancellable = info.layout != dbkp_layout::v0 && info.layout != dbkp_layout::headerless;
  TPopStatusRec* progress = _PopStatusInitialize(TextArg::id(kStrOpenSaved), nullptr);
  if (progress && cancellable) popstatus_cancelenable(progress);
  bool result = true, ignoreall = false, lastok = false;
  std::vector<uint8_t> data;
  for (size_t i = 0; i < records.size(); i++) {
    const dbkp_record& r = records[i];
    if (cancellable && devpopstatus_getbreak(dev, progress)) {
      result = false;
      break;
    }
    if (!dbkp_recorddata(src, r, data)) {
      refuse(dbkp_errortext(dbkp_error::read));
      result = false;
      break;
    }
    // Records are placed by byte, the journal by sector and remainder: offset 1300 with 512-byte
    // sectors gives sector 2 and 276 bytes within it.
    const int64_t sector = r.offset / int64_t(dev->sectorsize);
    const uint32_t within = uint32_t(r.offset % int64_t(dev->sectorsize));
    const devio_status st = dev_modblock(dev, within, data.data(), sector, data.size(),
                                         owner, kChangeLoaded);
    lastok = st == 0;
    // When the journal cannot take the block, no further records are tried. Other errors below
    // skip just the one record and carry on.
    if (st == kDevPinRefused) {
      devmod_message(parent, kStrBufferFull, nullptr, &sector, kMbOk | kIconError);
      break;
    }
    if (st != 0 && !ignoreall)
      devmod_message(parent, kStrErrReadSector, nullptr, &sector, kMbOk | kIconError, kStrIgnoreAll,
                     &ignoreall);
    if (progress) PopStatusStr(progress, kKeepText, nullptr, int32_t((i + 1) * 100 / records.size()));
  }
  if (progress) PopStatusClear(progress);
  // The records loaded so far stay together as one undoable action.
  dev_endmodaction(dev, owner, true);
  if (!result) return false;
  // A file without a data CRC could not be compared, so the user is told after loading; the
  // headerless layout has no such field and is passed over.
  if (lastok && info.layout != dbkp_layout::headerless && !info.crcchecked)
    refuse(kStrDbkpNoCrc);
  return true;
}

bool device_dumpstartpath(TUIObjectCtrl* parent, device* dev, const char16_t* path) {
  // A running recording keeps its file: it is never truncated by a second start.
  if (!dev || !path || !*path || dev->dumpactive) return false;
  const std::u16string p = path;
  // Read and write: completing the recording reads the header back.
  const int fd = createfile(p, O_RDWR);
  uint8_t h[kDbkpHeaderSize];
  dbkp_deviceheader(h, dev, 0, 0, 0);
  if (fd < 0 || !writeall(fd, h, sizeof h)) {
    if (fd >= 0) ::close(fd);
    if (parent) devmod_message(parent, kStrCouldNotCreate, p.c_str(), nullptr, kMbOk | kIconError);
    return false;
  }
  // On success the device keeps the descriptor, so it is closed here only when the start fails.
  if (!device_dumpstart(dev, fd)) {
    ::close(fd);
    return false;
  }
  return true;
}

bool device_dumpstartdlg(TUIObjectCtrl* parent, device* dev, const char16_t* path) {
  if (!dev || dev->dumpactive) return false;
  std::u16string p = path && *path ? path : u"dump.dat";
  const devmod_ui& ui = devmod_getui();
  // Repeats the dialog with the chosen path after a failed start, so the user can pick another
  // file; device_dumpstartpath has reported a file that could not be created. Cancelling the
  // dialog ends the loop.
  for (;;) {
    if (!ui.filedialog || !ui.filedialog(parent, p, TextArg::id(kStrDumpIoCaption), true))
      return false;
    if (device_dumpstartpath(parent, dev, p.c_str())) return true;
    if (dev->dumpactive) return false;  // started meanwhile by someone else
  }
}

}  // namespace vorn
