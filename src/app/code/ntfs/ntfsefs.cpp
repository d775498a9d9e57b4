// The EFS raw backup stream.
#include "ntfs/ntfsefs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsvol.h"
#include "volumes/runsio.h"

namespace vorn {
namespace {

// Presents an encrypted file as one backup stream that is never stored whole. The stream is a
// sequence of parts: a fixed head, the $EFS value, an empty header if the first stream has a name,
// then for each data stream a name header and its blocks. ntfs_efsbackup_prepare adds up the part
// sizes and records them in the object; ntfs_efsbackup_read yields nothing until that is done.
// Each read walks the same parts again from the start and skips to the wanted position, so the two
// functions must agree on every part, its order and its length.
constexpr uint32_t kRawForceFlag = 0x1000000;  // read flag: read as stored
constexpr uint32_t kEfsStreamName = 0x1910;     // the one-unit name of the $EFS stream
constexpr uint32_t kBlockStride = kEfsChunk + kEfsBlockHeader;

// Writes no terminator; the header builders zero their output first, and that supplies it.
void pututf16(std::span<uint8_t> out, size_t at, std::u16string_view s) {
  for (size_t i = 0; i < s.size(); i++) bytes::putle16(out, at + 2 * i, s[i]);
}

// The streams the object's backup holds, in order: its own, then (all streams) every further
// data attribute that is processed.
std::vector<ntattr*> streamsof(ntfs_objdata& o) {
  std::vector<ntattr*> r;
  if (!o.attr) return r;
  r.push_back(o.attr);
  if (!o.efsall) return r;
  ntattr* e = o.attr;
  int32_t index = o.attrindex;
  // Entries not processed are skipped, as ntfs_efsbackup_prepare counts only those it could
  // process.
  while (ntfs_nextdataattr(o.file, e, index))
    if (e->processed()) r.push_back(e);
  return r;
}

// Serves the parts of the stream in order: each part's length and a reader of its bytes.
class partreader {
 public:
  partreader(uint8_t* out, uint32_t count, int64_t position, bool stopaterror)
      : out_(out), count_(count), p_(position), stop_(stopaterror) {}
  // A part of `length` bytes; fill(offset, n, dst, got) -> logerror reads n bytes of it. False
  // once reading has ended.
  template <typename Fill>
  bool part(int64_t length, Fill&& fill) {
    if (ended_ || done_ >= count_) return false;
    // p_ is relative to the part at hand. At position 100, a part of 72 bytes is skipped and
    // leaves 28, so the next one is read from its byte 28. Empty parts at position 0 also pass
    // through here.
    if (p_ >= length) {
      p_ -= length;
      return true;
    }
    const uint32_t n = uint32_t(std::min<int64_t>(length - p_, count_ - done_));
    uint32_t got = 0;
    const logerror r = fill(p_, n, out_ + done_, got);
    // Keeps done_ within count_ even if a reader reports more than it was asked for.
    got = std::min(got, n);
    done_ += got;
    if (r && !first_) first_ = r;
    // A short part must end the read, since the next part's bytes would otherwise land too early
    // in the output. An error with full length ends it only when stopping at errors.
    if (got < n || (r && stop_)) ended_ = true;
    p_ = 0;
    return !ended_ && done_ < count_;
  }
  // Bytes of a table part.
  bool table(std::span<const uint8_t> bytes) {
    return part(int64_t(bytes.size()), [&](int64_t at, uint32_t n, uint8_t* dst, uint32_t& got) {
      std::memcpy(dst, bytes.data() + at, n);
      got = n;
      return kLeOk;
    });
  }
  uint32_t done() const { return done_; }
  logerror result() const { return first_; }

 private:
  uint8_t* out_;
  uint32_t count_;
  int64_t p_;
  bool stop_;
  bool ended_ = false;
  uint32_t done_ = 0;
  logerror first_ = kLeOk;
};

// The bytes of the data part of one stream (block headers and stored bytes) at `at`.
logerror readdata(ntfs_objdata& o, ntattr* a, int64_t at, uint32_t n, uint8_t* dst,
                  uint32_t flags, uint32_t& got, int32_t owner) {
  // Each pass serves a piece of one block header or of one chunk, so a read may start or end
  // anywhere in either.
  got = 0;
  // Blocks cover the whole allocation of a nonresident attribute, not just its data size, because
  // encrypted clusters are saved as stored.
  const int64_t alloc = std::max<int64_t>(a->nonresident ? a->allocsize : a->datasize, 0);
  const int64_t size = std::max<int64_t>(a->datasize, 0);
  logerror first = kLeOk;
  while (got < n) {
    const int64_t pos = at + got;
    // Position kBlockStride + 5 is byte 5 of block 1's header; kBlockStride + kEfsBlockHeader + 5
    // is stored byte kEfsChunk + 5.
    const int64_t k = pos / kBlockStride, in = pos % kBlockStride;
    const int64_t s = k * kEfsChunk;
    if (s >= alloc) break;
    const uint32_t len = uint32_t(std::min<int64_t>(kEfsChunk, alloc - s));
    if (in < kEfsBlockHeader) {
      std::array<uint8_t, kEfsBlockHeader> h;
      // Counts the bytes of this chunk that lie below the data size; chunks wholly past it get 0.
      const uint32_t valid = s >= size ? 0 : uint32_t(std::min<int64_t>(kEfsChunk, size - s));
      ntfs_efsbackup_blockheader(k, len, valid, h);
      const uint32_t m = uint32_t(std::min<int64_t>(kEfsBlockHeader - in, n - got));
      std::memcpy(dst + got, h.data() + in, m);
      got += m;
      continue;
    }
    const int64_t off = in - kEfsBlockHeader;
    // Only the last chunk can be shorter than a full one, so this is the end of the data.
    if (off >= len) break;
    const uint32_t m = uint32_t(std::min<int64_t>(len - off, n - got));
    uint32_t read = 0;
    // Stored bytes: the clusters as they are, or a resident value (whose raw form would be
    // its FILE record).
    const bool raw = a->nonresident;
    const logerror r =
        read_ntfs_attribute(o.file, a, dst + got, s + off, m, raw,
                            raw ? flags | kRawForceFlag : flags & ~kRawForceFlag, read, owner);
    got += std::min(read, m);
    if (r && !first) first = r;
    // The short count also makes the partreader end the whole read.
    if (read < m) break;
  }
  return first;
}

}  // namespace

// The cut at 255 units must match the one in ntfs_efsbackup_streamheader, or the sizes and the
// bytes served would drift apart.
uint32_t ntfs_efsbackup_streamnamehdrsize(const ntattr* a) {
  return kEfsBareHeader + 2 * uint32_t(a ? std::min<size_t>(a->name.size(), 255) : 0);
}

int64_t ntfs_efsbackup_streamdatasize(const ntattr* a, uint32_t chunk) {
  if (!a || chunk == 0) return 0;
  const int64_t alloc = std::max<int64_t>(a->nonresident ? a->allocsize : a->datasize, 0);
  // Rounds up without adding to alloc first, which could overflow: three chunks and one byte need
  // 4 headers.
  const int64_t blocks = alloc / chunk + (alloc % chunk != 0);
  int64_t headers, total;
  if (!bytes::checked_mul(blocks, int64_t(kEfsBlockHeader), headers) ||
      !bytes::checked_add(alloc, headers, total))
    return -1;
  return total;
}

void ntfs_efsbackup_head(int64_t efssize, std::span<uint8_t, kEfsHeadBytes> out) {
  std::fill(out.begin(), out.end(), uint8_t(0));
  bytes::putle32(out, 0, 0x00000100);
  pututf16(out, 4, u"ROBS");
  bytes::putle32(out, 20, 30);
  pututf16(out, 24, u"NTFS");
  bytes::putle32(out, 44, 2);
  bytes::putle16(out, 48, kEfsStreamName);
  // The sum fits in 32 bits because ntfs_efsbackup_prepare refuses larger $EFS values.
  bytes::putle32(out, 50, uint32_t(efssize + 16));
  pututf16(out, 54, u"GURE");
}

void ntfs_efsbackup_streamheader(std::u16string_view name, std::span<uint8_t> out) {
  const size_t n = std::min<size_t>(name.size(), 255);
  // A buffer that is too small is left unwritten.
  if (out.size() < kEfsBareHeader + 2 * n) return;
  std::fill(out.begin(), out.begin() + ptrdiff_t(kEfsBareHeader + 2 * n), uint8_t(0));
  bytes::putle32(out, 0, uint32_t(kEfsBareHeader + 2 * n));
  pututf16(out, 4, u"NTFS");
  // Byte length of the name text: one unit for the colon, n for the name and six for ":$DATA". A
  // name of 4 units gives 22.
  bytes::putle32(out, 24, uint32_t(2 * (n + 7)));
  pututf16(out, 28, u":");
  pututf16(out, 30, name.substr(0, n));
  pututf16(out, 30 + 2 * n, u":$DATA");
}

void ntfs_efsbackup_blockheader(int64_t block, uint32_t length, uint32_t valid,
                                std::span<uint8_t, kEfsBlockHeader> out) {
  std::fill(out.begin(), out.end(), uint8_t(0));
  // This length includes the header itself, while the one at offset 44 counts only the stored
  // bytes.
  bytes::putle32(out, 0, length + kEfsBlockHeader);
  pututf16(out, 4, u"GURE");
  bytes::putle32(out, 18, uint32_t(block));
  bytes::putle32(out, 24, 0x1F0);
  bytes::putle32(out, 28, valid);
  bytes::putle32(out, 32, valid);
  bytes::putle32(out, 40, 0x00010100);
  bytes::putle32(out, 44, length);
}

// Sums the size of every part and sets the backup fields only once all checks have passed. Returns
// false without a stream or $EFS attribute, or when the total overflows.
bool ntfs_efsbackup_prepare(ntfs_objdata& o, ntattr* efs, bool all, uint32_t flags,
                            int32_t owner) {
  if (!efs || !o.attr) return false;
  int64_t total = 0;
  bool overflow = false;
  // Once set, overflow stays set; a negative size is how ntfs_efsbackup_streamdatasize reports its
  // own overflow.
  auto add = [&](int64_t n) { overflow |= n < 0 || !bytes::checked_add(total, n, total); };
  // A named first stream is preceded by a header with an empty name and no data;
  // ntfs_efsbackup_read emits it under the same test.
  if (!o.attr->name.empty()) add(kEfsBareHeader);
  add(ntfs_efsbackup_streamnamehdrsize(o.attr));
  add(ntfs_efsbackup_streamdatasize(o.attr, kEfsChunk));
  if (all) {
    ntattr* e = o.attr;
    int32_t index = o.attrindex;
    while (ntfs_nextdataattr(o.file, e, index)) {
      logerror err;
      if (!ntfs_process_attribute(o.file, index, flags, owner, err)) continue;
      // The entry is fetched again by index because processing may have moved the array.
      e = &o.file.attrs[size_t(index)];
      add(ntfs_efsbackup_streamnamehdrsize(e));
      add(ntfs_efsbackup_streamdatasize(e, kEfsChunk));
    }
    // Processing may have moved the entries: the object's own are found again.
    o.attr = &o.file.attrs[size_t(o.attrindex)];
    int32_t i;
    efs = _ntfs_find_attr_uni(o.file, kAttrLoggedUtilityStream, ntfs_sysfilenames[kSysNameEFS], i);
    if (!efs) return false;
  }
  const int64_t efssize = std::max<int64_t>(efs->datasize, 0);
  int64_t head, size;
  // The head stores the $EFS size plus 16 in 32 bits, hence the last limit.
  if (overflow || total == 0 || !bytes::checked_add(efssize, int64_t(kEfsHeadBytes), head) ||
      !bytes::checked_add(head, total, size) || efssize > UINT32_MAX - 16)
    return false;
  o.efsattr = efs;
  o.efsbackup = 1;
  o.efsall = all ? 1 : 0;
  o.efschunk = kEfsChunk;
  o.efshead = head;
  o.objsize = size;
  return true;
}

logerror ntfs_efsbackup_read(ntfs_objdata& o, uint32_t count, uint8_t* buffer, int64_t position,
                             uint32_t flags, uint32_t& done, int32_t owner) {
  done = 0;
  if (!o.efsbackup || !o.efsattr || !o.attr || position < 0 || count == 0) return kLeOk;
  std::vector<uint8_t> scratch;
  // Without a buffer the read still runs, into scratch memory, so that done and the error code are
  // reported.
  if (!buffer) {
    scratch.resize(count);
    buffer = scratch.data();
  }
  partreader rd(buffer, count, position, flags & kRwStopAtError);
  std::array<uint8_t, kEfsHeadBytes> head;
  // Taken from the prepared head size, so the parts keep the layout that objsize was computed for.
  const int64_t efssize = o.efshead - kEfsHeadBytes;
  ntfs_efsbackup_head(efssize, head);
  const bool raw = (o.raw || (flags & kRawForceFlag)) && o.efsattr->nonresident;
  bool go = rd.table(head) &&
            rd.part(efssize, [&](int64_t at, uint32_t n, uint8_t* dst, uint32_t& got) {
              return read_ntfs_attribute(o.file, o.efsattr, dst, at, n, raw, flags, got, owner);
            });
  // Sized for the longest name and reused for each stream; only the first hs bytes are served.
  std::vector<uint8_t> header(kEfsBareHeader + 2 * 255);
  const std::vector<ntattr*> streams = streamsof(o);
  if (go && !o.attr->name.empty()) {
    ntfs_efsbackup_streamheader({}, header);
    go = rd.table(std::span(header).first(kEfsBareHeader));
  }
  for (ntattr* a : streams) {
    // go turns false when the buffer is full as well as when a part came up short.
    if (!go) break;
    const uint32_t hs = ntfs_efsbackup_streamnamehdrsize(a);
    ntfs_efsbackup_streamheader(a->name, header);
    go = rd.table(std::span(header).first(hs)) &&
         rd.part(std::max<int64_t>(ntfs_efsbackup_streamdatasize(a, kEfsChunk), 0),
                 [&](int64_t at, uint32_t n, uint8_t* dst, uint32_t& got) {
                   return readdata(o, a, at, n, dst, flags, got, owner);
                 });
  }
  done = rd.done();
  return rd.result();
}

}  // namespace vorn
