// Confirming a signature match for its format and reading the size code (`fid`) from the file's
// header. Everything is read from the block's buffer (the block and the look-ahead after it),
// which is hostile: every field at a variable offset is bounds-checked before it is read.
#include <algorithm>
#include <cstring>

#include "rawsearch/rawscan.h"
#include "scan/devscan.h"

namespace vorn {

namespace {

// Fields of the buffer; 0 when they do not lie wholly inside it.
struct span {
  const uint8_t* p;
  int64_t n;
  // The test is at <= n - len rather than at + len <= n, so a huge offset from the file cannot
  // overflow it; a buffer shorter than len makes n - len negative and fails every at.
  bool has(int64_t at, int64_t len) const { return at >= 0 && len >= 0 && at <= n - len; }
  uint32_t u8(int64_t at) const { return has(at, 1) ? p[at] : 0; }
  uint32_t le16(int64_t at) const { return has(at, 2) ? uint32_t(p[at] | p[at + 1] << 8) : 0; }
  uint32_t le32(int64_t at) const {
    return has(at, 4) ? uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
                            uint32_t(p[at + 3]) << 24
                      : 0;
  }
  uint32_t be32(int64_t at) const {
    return has(at, 4) ? uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 |
                            uint32_t(p[at + 2]) << 8 | uint32_t(p[at + 3])
                      : 0;
  }
  uint64_t le64(int64_t at) const { return le32(at) | uint64_t(le32(at + 4)) << 32; }
  uint64_t be64(int64_t at) const { return uint64_t(be32(at)) << 32 | be32(at + 4); }
  bool is(int64_t at, const char* text, int64_t len) const {
    return has(at, len) && std::memcmp(p + at, text, size_t(len)) == 0;
  }
};

// The range check must come first, because rec(t) is looked up only for a valid number.
bool enabled(const rawinfo& ri, int32_t t) { return rawtype_valid(t) && !ri.rec(t).disabled; }

// A UTF-16 directory-entry name equal to text (with its terminator when whole is set).
bool nameis(const span& e, const char* text, bool whole) {
  const int64_t n = int64_t(std::strlen(text));
  for (int64_t i = 0; i < n; i++)
    if (e.le16(2 * i) != uint8_t(text[i])) return false;
  // Without whole this is a prefix test, so a longer name that starts with text passes. With it,
  // "Book" also needs a zero unit at byte 8, which rejects "Book1".
  return !whole || e.le16(2 * n) == 0;
}

}  // namespace

int32_t exe_ftyp(const uint8_t* buf, int32_t length) {
  const span b{buf, length};
  // Held in 64 bits, so an offset near 4 GB stays positive and the additions to it below cannot
  // wrap.
  const int64_t e = b.le32(60);
  if (!b.has(60, 4) || e > int64_t(length) - 4 || !b.is(e, "PE\0\0", 4))
    return b.le32(2) == 0x00040000u || b.le16(2) < 512 ? 15 : -1;
  // The flags are the last two bytes of the 24-byte PE header; when the buffer ends before them
  // the general type 74 is answered.
  if (length < e + 24) return 74;
  // Bit 0x2000 of the flags (DLL) is asked before bit 0x0002 (executable image), because a DLL
  // normally carries both.
  if (b.u8(e + 23) & 0x20) return 73;
  if (b.u8(e + 22) & 0x02) return 16;
  return 74;
}

// Walks the local file headers of a ZIP archive until an entry name starts with a folder that
// tells the type: word gives 84, ppt 85, xl 86. Anything undecided within the buffer stays 46.
int32_t docxu_ftyp(const uint8_t* buf, int32_t length) {
  const span b{buf, length};
  int64_t at = 0;
  // Each step moves forward by at least 4 bytes, so the walk ends.
  while (length - at >= 33) {
    const int64_t namelen = b.le16(at + 26), left = length - at;
    const int64_t name = at + 30;
    auto slash = [&](int64_t k) { return b.u8(name + k) == '/' || b.u8(name + k) == '\\'; };
    if (namelen > 4 && left >= 35 && b.is(name, "word", 4) && slash(4)) return 84;
    if (namelen > 2 && b.has(name, 4) && b.is(name, "ppt", 3) && slash(3)) return 85;
    if (namelen > 2 && b.has(name, 3) && b.is(name, "xl", 2) && slash(2)) return 86;
    const int64_t compressed = b.le32(at + 18);
    // Header, name, extra field and data together lead to the next entry: a 19-byte name, no extra
    // field and 400 bytes of data give 30 + 19 + 0 + 400 = 449.
    const int64_t skip = 30 + namelen + int64_t(b.le16(at + 28)) + compressed;
    if (compressed >= left || skip + 4 >= left) return 46;
    at += skip;
    while (at <= int64_t(length) - 4 && !b.is(at, "PK\3\4", 4)) at += 4;
    if (at > int64_t(length) - 4) return 46;
  }
  return 46;
}

// Turns the header's first directory sector into a byte offset and returns it as a size code,
// which the caller converts back to find the directory. 0 means the header is not plausible.
uint32_t docu_fid(const uint8_t* buf, int32_t length) {
  const span b{buf, length};
  if (!b.has(0, 52)) return 0;
  const uint32_t shift = b.le16(30);
  // The upper limit also keeps the shifts below in range: a 32-bit sector number shifted by 24
  // needs at most 57 bits.
  if (shift <= 4 || shift > 24) return 0;
  const uint64_t dirsector = b.le32(48);
  // Sector 0 starts after the header. With shift 9 and sector 1 the offset is 512 + 512 = 1024;
  // with shift 12 the header takes a whole sector, so it is 2 << 12 = 8192. The first form also
  // serves larger shifts when the version is at most 3 and the directory sector count is 0.
  const uint64_t ofs = shift <= 9 || (b.le16(26) <= 3 && b.le32(40) == 0)
                           ? (dirsector << shift) + 512
                           : (dirsector + 1) << shift;
  return ofstyp_fsizetofid(int64_t(ofs));
}

int32_t docroot_fid(const uint8_t* buf, int32_t length) {
  int32_t implausible = 0, digits = 0;
  // Starts at the second 128-byte entry, since the first is the root. The limit keeps the whole
  // entry inside the buffer.
  for (int64_t at = 128; int64_t(length) - at > 256; at += 128) {
    const span e{buf + at, 128};
    const uint32_t namelen = e.le16(64);
    if (namelen < 1 || namelen > 64 || e.u8(66) > 5 || e.u8(67) > 1) {
      // Up to four implausible entries in a row are skipped, as unused ones have no name; the
      // fifth ends the search. A plausible entry restarts the count.
      if (++implausible > 4) return 1;
      continue;
    }
    implausible = 0;
    if (nameis(e, "WordDocument", true)) return 2;
    if (nameis(e, "Workbook", true) || nameis(e, "Book", true)) return 3;
    if (nameis(e, "PowerPoint", false)) return 4;
    if (e.le16(0) == 0x4840) return 5;
    if (nameis(e, "Workspace", false)) return 6;
    // "1", "2" and "3" in this order, each a single digit with the rest of the name zero.
    bool single = e.le16(0) >= '1' && e.le16(0) <= '3';
    for (int64_t k = 2; single && k < 64; k++) single = e.u8(k) == 0;
    // Other entries may stand between the three, but a "2" seen before "1" does not count.
    if (single && e.le16(0) == uint32_t('1' + digits) && ++digits == 3) return 7;
  }
  return 1;
}

namespace {

// The next MPEG start code (00 00 01 and its code byte) at or after at, within end; -1 none.
int64_t startcode(const span& b, int64_t at, int64_t end) {
  // Stopping four bytes before end lets callers read the code byte at + 3 without a check.
  for (; at + 4 <= end; at++)
    if (b.u8(at) == 0 && b.u8(at + 1) == 0 && b.u8(at + 2) == 1) return at;
  return -1;
}

}  // namespace

uint32_t mpeg_old_fid(const uint8_t* buf, int32_t length) {
  const span b{buf, length};
  if (!b.has(0, 12)) return 0;
  // If either matrix flag is set, the search starts 64 bytes later, so that matrix data is not
  // scanned for start codes.
  int64_t at = (b.u8(11) & 3) == 0 ? 12 : 76;
  if (!b.has(0, at + 1)) return 0;
  const int64_t end = std::min<int64_t>(length, at + 2048);
  while ((at = startcode(b, at, end)) >= 0) {
    const uint32_t code = b.u8(at + 3);
    if (code == 0xB8) {
      if (!b.has(at + 4, 3)) return 0;
      // The top bit, the drop-frame flag, is masked off. A time code of 00:00:00:00 still gives
      // 0x800 through its marker bit, so 0 remains free to mean "not confirmed".
      return (b.u8(at + 4) << 16 | b.u8(at + 5) << 8 | b.u8(at + 6)) & 0x7FFFFF;
    }
    if (code != 0xB5) return 0;
    at += 8;
  }
  return 0;
}

uint32_t mpeg_Pack_fid(const uint8_t* buf, int32_t length, bool mpeg2) {
  const span b{buf, length};
  if (!b.has(0, 14)) return 0;
  // An MPEG-2 pack header is 14 bytes plus the stuffing counted in the low three bits of byte 13;
  // the MPEG-1 one is 12 bytes.
  int64_t at = mpeg2 ? 14 + (b.u8(13) & 7) : 12;
  const int64_t end = std::min<int64_t>(length, at + 2048);
  while ((at = startcode(b, at, end)) >= 0) {
    const uint32_t code = b.u8(at + 3);
    // A system header confirms the pack; the code is then taken from the clock bits in the pack
    // header, not from the place found here.
    if (code == 0xBB)
      return mpeg2 ? (b.be32(4) & 0x3FFFFFFF) | (b.u8(8) & 0xC0) : b.be32(4) & 0x0FFFFFFF;
    // Only padding packets may come before the system header. Each is stepped over by its
    // big-endian length: one at 14 with length 10 continues the search at 30.
    if (code != 0xBE) return 0;
    if (!b.has(at, 8)) return 0;
    const int64_t len = b.u8(at + 4) << 8 | b.u8(at + 5);
    if (len == 0 || len > end - at - 6) return 0;
    at += 6 + len;
  }
  return 0;
}

bool jpeg_known(const uint8_t* at6, int32_t left) {
  const span b{at6, left};
  return b.is(0, "JFIF\0", 5) || b.is(0, "Exif\0", 5) || b.is(0, "SPIFF\0", 6);
}

// Adds up the lengths of consecutive MP3 frames, going on only while a frame has a zero word near
// its start, and returns the sum. 0 means that no run was confirmed, and the caller then rejects
// the match.
uint32_t mp3_nid3_fid(const uint8_t* buf, int32_t length, uint8_t& reliable) {
  static const uint16_t v1[16] = {0, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 0};
  static const uint16_t v2[16] = {0, 8, 12, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const uint16_t rates[3] = {441, 480, 320};
  const span b{buf, length};
  int64_t total = 0, at = 0;
  int32_t frames = 0;
  while (b.has(at, 3)) {
    const uint32_t b2 = b.u8(at + 2), index = b2 >> 4;
    const bool layer3 = b.u8(at) == 0xFF && b.u8(at + 1) == 0xFB;
    const int64_t rate = layer3 ? 80 * v1[index] : 10 * v2[index];
    // Must precede the division below: sample rate index 3 lies outside rates.
    if (rate == 0 || ((b2 >> 2) & 3) == 3) break;
    // Bit rate and sample rate are both in hundreds, so 128 kbit/s at 44.1 kHz gives 1280 * 144 /
    // 441 = 417 bytes, plus one if padded.
    const int64_t frame = rate * 144 / rates[(b2 >> 2) & 3] + ((b2 >> 1) & 1);
    if (frame <= 0) break;
    const int64_t left = length - at;
    // Used when the current frame ends the run. A first frame on its own proves nothing and gives
    // 0.
    auto last = [&] { return uint32_t(frames == 0 ? 0 : std::min<int64_t>(total + frame, kFidMax)); };
    if (left >= 16) {
      bool zero = false;
      for (int64_t w = 6; w <= 14; w += 2) zero = zero || b.le16(at + w) == 0;
      if (!zero) return last();
    }
    const int64_t next = at + frame;
    if (b.has(next, 2)) {
      if (b.u8(next) != b.u8(at) || b.u8(next + 1) != b.u8(at + 1)) return last();
      // On the second frame a matching successor means three equal headers in a row, enough to
      // call the match reliable.
      if (frames >= 1) reliable = 1;
    } else if (b.has(next, 1) && b.u8(next) != b.u8(at)) {
      return last();
    }
    total += frame;
    frames++;
    if (total % 512 == 0 || left < frame + 3) break;
    at = next;
  }
  return uint32_t(std::min<int64_t>(total, kFidMax));
}

// Matches the block's signature, then checks the format's own fields, which may refine the type,
// set fid or raise reliable. Both outputs can already be set when -1 is returned, so the result
// must be looked at first.
int32_t ofstyps_getftyp(devscan_info* ctx, const uint8_t* buf, int32_t length, uint8_t& reliable,
                        uint32_t& fid, int64_t position) {
  reliable = 0;
  fid = 0;
  rawinfo* rip = devscan_raw(ctx);
  if (!rip || !buf || length <= 0) return -1;
  rawinfo& ri = *rip;
  int32_t t = rawscan_matchsign(ri, buf, length);
  if (!rawtype_valid(t)) return -1;
  reliable = ri.rec(t).unreliable ? 0 : 1;
  const span b{buf, length};
  switch (t) {
    case 81:
    case 82:
      fid = (b.be32(0) >> 2) & kFidValue;
      break;
    case 94:
      fid = mpeg_old_fid(buf, length);
      if (!fid) return -1;
      break;
    case 95:
    case 96:
      fid = mpeg_Pack_fid(buf, length, t == 96);
      if (!fid) return -1;
      break;
    case 26: {
      // Byte 6 must be zero and the other size bytes below 0x80, which limits the ID3 tag to 21
      // bits, under 2 MB.
      if (!b.has(0, 12) || b.u8(3) < 1 || b.u8(3) > 4 || b.u8(4) >= 0x80 || b.u8(6) != 0 ||
          b.u8(7) >= 0x80 || b.u8(8) >= 0x80 || b.u8(9) >= 0x80)
        return -1;
      const uint32_t c = b.u8(10);
      if (c >= 'A' && c <= 'W') {
        if (c == 'T') reliable = 1;
      } else if (c == 0xFF && (b.u8(11) & 0xF6) == 0xF2) {
        reliable = 1;
      } else {
        return -1;
      }
      break;
    }
    case 103:
      fid = mp3_nid3_fid(buf, length, reliable);
      if (!fid) return -1;
      break;
    case 18: {
      const uint32_t m = b.u8(3);
      if (!jpeg_known(buf + std::min(6, length), length - std::min(6, length))) {
        const bool segment = m == 0xC0 || m == 0xC2 || m == 0xC4 || m == 0xDA || m == 0xDB ||
                             m == 0xDD || (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
        if (segment) {
          const int64_t l = int64_t(b.u8(4)) << 8 | b.u8(5);
          // The segment length counts its own two bytes, so a length of 16 puts the next marker at
          // 20, where 0xFF and a code other than 0xFF must stand.
          const int64_t at = l + 4;
          if (!b.has(4, 2) || at > int64_t(length) - 2 || b.u8(at) != 0xFF ||
              b.u8(at + 1) == 0xFF)
            return -1;
        }
      }
      t = m == 0xE0 || m == 0xE1 ? 18 : 102;
      // The type may have changed since the match, so its disabled flag is asked here.
      if (!enabled(ri, t)) return -1;
      break;
    }
    case 46:
      t = docxu_ftyp(buf, length);
      if (!enabled(ri, t)) return -1;
      break;
    case 32: {
      fid = docu_fid(buf, length);
      if (!fid) return -1;
      const int64_t dir = ofstyp_fidtofsize(fid);
      // Only a directory inside the buffer whose first entry is a root (type 5) can refine the
      // type; otherwise 32 stays, with fid still telling where the directory is.
      if (b.has(dir, 128) && b.u8(dir + 0x42) == 5) {
        const int32_t kind = docroot_fid(buf + dir, int32_t(length - dir));
        // Kinds 2 to 7 become types 87 to 92; kind 1, nothing recognised, leaves 32.
        if (kind >= 2 && kind <= 7) t = 85 + kind;
      }
      if (!enabled(ri, t)) return -1;
      break;
    }
    case 93:
      // For a directory found by itself the type stays 93 and fid carries the kind, 1 to 7.
      fid = uint32_t(docroot_fid(buf, length));
      break;
    case 23: {
      const uint64_t ofs = b.le64(12), size = b.le64(20);
      if (ofs > 0 && (size & 0xFFFFFFFFu) != 0 && (size >> 32) == 0) {
        // The limit is tested before adding, so the sum cannot overflow: offset 1000 and size 50
        // give 1082.
        fid = ofs <= uint64_t(INT64_MAX) - 32 - size ? ofstyp_fsizetofid(int64_t(ofs + 32 + size))
                                                     : kFidMax;
      }
      break;
    }
    case 19:
    case 27:
      fid = ofstyp_fsizetofid(b.le32(4));
      break;
    case 80:
      fid = ofstyp_fsizetofid(b.le32(2));
      break;
    case 83:
      // Widened before adding 12, so a field near 4 GB does not wrap.
      fid = ofstyp_fsizetofid(int64_t(b.be32(8)) + 12);
      break;
    case 40: {
      // The size field: octal digits up to a zero byte; anything else makes it 0.
      int64_t value = 0;
      int32_t digits = 0;
      for (int64_t k = 124; k < 136 && b.has(k, 1) && b.u8(k) != 0; k++) {
        digits++;
        const uint32_t c = b.u8(k);
        if (c < '0' || c > '7') {
          value = 0;
          break;
        }
        value = value * 8 + (c - '0');
      }
      // One 512-byte header plus the data rounded up to whole blocks: 0 gives 512, 1 gives 1024,
      // 513 gives 1536. With fewer than 11 characters fid stays 0.
      if (digits >= 11) fid = ofstyp_fsizetofid((value + 1023) / 512 * 512);
      break;
    }
    case 45: {
      const uint32_t kind = b.u8(0);
      if (kind == 1 || kind == 2) {
        const int64_t blocks = b.le32(80), bs = b.le16(128);
        // A block size that is zero or not a power of two is replaced by 2048.
        const int64_t unit = bs && (bs & (bs - 1)) == 0 ? bs : 2048;
        fid = ofstyp_fsizetofid(blocks * unit);
      }
      break;
    }
    case 76: {
      if (b.le64(16) == ~uint64_t(0)) {
        // The footer of a fixed disk: the image ends with it.
        const uint64_t s = b.be64(48);
        if (position < 0 || s > uint64_t(position)) return -1;
        const uint32_t fid75 = s <= uint64_t(INT64_MAX) - 8 ? ofstyp_fsizetofid(int64_t(s) + 8) : kFidMax;
        // The disk's data lies before its footer, so the image is added at its start: a footer at
        // 10,486,272 with size 10,485,760 puts it at 512. This block starts no file itself, hence
        // the -1.
        ofstyp_add(ctx, ri.rec(75), fid75, position - int64_t(s));
        return -1;
      }
      const uint64_t d = b.be64(16);
      if (d < 512 || d > 1048576) return -1;
      // A header beyond the buffer cannot be checked and is accepted like one that is found.
      if (int64_t(d) + 8 > length || b.is(int64_t(d), "cxsparse", 8)) break;
      // The footer copy at the end of a dynamic disk.
      ofstyp_add(ctx, ri.rec(75), 0, position + 8);
      return -1;
    }
    case 15:
      t = exe_ftyp(buf, length);
      if (t < 1 || !enabled(ri, t)) return -1;
      break;
    default:
      break;
  }
  return t;
}

}  // namespace vorn
