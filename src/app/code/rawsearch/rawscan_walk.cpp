// Sizes of found files by a walk of their own structure: JPEG marker segments and scan data up to
// the end of image, PNG chunks up to IEND, GIF blocks up to the trailer, the last "%%EOF" of a
// PDF, the ZIP end record whose directory lies right before it, and a run of MPEG audio frames
// (after an ID3v2 tag, with a trailing ID3v1 tag). The end markers the block scan pairs are seen
// only where zeros follow them; a walk finds the end whatever follows the file. A walk reads no
// further than the next found start that ends the file, a cap and the device's end; a walk that
// fails leaves the file to the size rules.
#include <algorithm>
#include <cstring>

#include "devices/devio.h"
#include "devices/devtitle.h"
#include "foundation/bytes.h"
#include "rawsearch/rawscan.h"
#include "scan/devscan.h"

namespace vorn {

namespace {

using bytes::be16;
using bytes::be32;
using bytes::le16;
using bytes::le32;
using bytes::le64;

constexpr int64_t kWindow = 1 << 20;        // bytes read at a time
constexpr int64_t kLargest = 1 << 16;        // the most a structure asks to see at once
constexpr int64_t kCap = int64_t(1) << 30;   // no walk reaches further from the file's start
constexpr int64_t kSteps = int64_t(1) << 22;  // segments, chunks, blocks or frames per walk
constexpr int32_t kSkipMax = 4096;           // found starts passed over looking for the limit
// Reads stop at an error and come back at once: an unreadable piece ends the walk.
constexpr uint32_t kWalkReadFlags = kDioErrorsBack | kDioNoErrorDialog | kDioStopAtError |
                                    kDioBypassCache | kDioNoCachePut;

constexpr int32_t kTypePdf = 14, kTypePng = 13, kTypeJpeg = 18, kTypeGif = 20, kTypeMp3 = 26,
                  kTypeJpegB = 102, kTypeMp3B = 103;

bool ismp3(int32_t t) { return t == kTypeMp3 || t == kTypeMp3B; }

// ---- JPEG ----

int64_t walk_jpeg(rawwalkreader& rd) {
  const std::span<const uint8_t> h = rd.at(0, 2);
  if (h.empty() || h[0] != 0xFF || h[1] != 0xD8) return 0;
  int64_t pos = 2;
  bool frame = false;
  for (int64_t steps = 0; steps < kSteps; steps++) {
    const std::span<const uint8_t> m = rd.at(pos, 2);
    if (m.empty() || m[0] != 0xFF) return 0;
    const uint8_t k = m[1];
    if (k == 0xFF) {  // a fill byte before the marker
      pos++;
      continue;
    }
    if (k == 0xD9) return frame ? pos + 2 : 0;
    if (k == 0x01 || (k >= 0xD0 && k <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (k < 0xC0 || k == 0xD8) return 0;
    const int64_t len = be16(rd.at(pos + 2, 2), 0);
    if (len < 2) return 0;
    if (k >= 0xC0 && k <= 0xCF && k != 0xC4 && k != 0xC8 && k != 0xCC) frame = true;
    pos += 2 + len;
    if (k != 0xDA) continue;
    // Scan data: up to the first marker that is neither a stuffed zero nor a restart.
    for (; steps < kSteps; steps++) {
      const std::span<const uint8_t> d = rd.span(pos, kLargest);
      if (d.empty()) return 0;
      const void* f = std::memchr(d.data(), 0xFF, d.size());
      if (!f) {
        pos += int64_t(d.size());
        continue;
      }
      pos += static_cast<const uint8_t*>(f) - d.data();
      const std::span<const uint8_t> mm = rd.at(pos, 2);
      if (mm.empty()) return 0;
      if (mm[1] == 0x00 || (mm[1] >= 0xD0 && mm[1] <= 0xD7)) pos += 2;
      else if (mm[1] == 0xFF) pos++;
      else break;
    }
  }
  return 0;
}

// ---- PNG ----

int64_t walk_png(rawwalkreader& rd) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const std::span<const uint8_t> h = rd.at(0, 8);
  if (h.empty() || std::memcmp(h.data(), kSig, 8) != 0) return 0;
  int64_t pos = 8;
  for (int64_t steps = 0; steps < kSteps; steps++) {
    const std::span<const uint8_t> c = rd.at(pos, 8);
    if (c.empty()) return 0;
    const uint32_t len = be32(c, 0);
    if (len > 0x7FFFFFFFu) return 0;
    for (int i = 4; i < 8; i++)
      if (!((c[i] >= 'A' && c[i] <= 'Z') || (c[i] >= 'a' && c[i] <= 'z'))) return 0;
    if (steps == 0 && std::memcmp(c.data() + 4, "IHDR", 4) != 0) return 0;
    const int64_t next = pos + 12 + len;
    if (next > rd.size()) return 0;
    if (std::memcmp(c.data() + 4, "IEND", 4) == 0) return next;
    pos = next;
  }
  return 0;
}

// ---- GIF ----

// Data sub-blocks from pos up to their terminator: the position after it, 0 when cut off.
int64_t gif_subblocks(rawwalkreader& rd, int64_t pos, int64_t& steps) {
  for (; steps < kSteps; steps++) {
    const std::span<const uint8_t> s = rd.at(pos, 1);
    if (s.empty()) return 0;
    pos += 1 + s[0];
    if (s[0] == 0) return pos;
  }
  return 0;
}

int64_t walk_gif(rawwalkreader& rd) {
  const std::span<const uint8_t> h = rd.at(0, 13);
  if (h.empty() || (std::memcmp(h.data(), "GIF87a", 6) != 0 && std::memcmp(h.data(), "GIF89a", 6) != 0))
    return 0;
  int64_t pos = 13;
  if (h[10] & 0x80) pos += int64_t(3) << ((h[10] & 7) + 1);
  bool image = false;
  for (int64_t steps = 0; steps < kSteps; steps++) {
    const std::span<const uint8_t> b = rd.at(pos, 1);
    if (b.empty()) return 0;
    if (b[0] == 0x3B) return image ? pos + 1 : 0;
    if (b[0] == 0x21) {
      pos = gif_subblocks(rd, pos + 2, steps);
    } else if (b[0] == 0x2C) {
      const std::span<const uint8_t> d = rd.at(pos, 11);
      if (d.empty()) return 0;
      pos += 10;
      if (d[9] & 0x80) pos += int64_t(3) << ((d[9] & 7) + 1);
      const std::span<const uint8_t> code = rd.at(pos, 1);
      if (code.empty() || code[0] < 1 || code[0] > 12) return 0;
      pos = gif_subblocks(rd, pos + 1, steps);
      image = true;
    } else {
      return 0;
    }
    if (pos == 0) return 0;
  }
  return 0;
}

// ---- Searches over the whole reach ----

// Calls hit(offset) for every occurrence of the pattern in the reach, in order, until it returns
// false.
template <class Hit>
void findall(rawwalkreader& rd, const char* pat, size_t len, Hit hit) {
  for (int64_t off = 0; off + int64_t(len) <= rd.size();) {
    const std::span<const uint8_t> d = rd.span(off, kWindow);
    if (d.size() < len) return;
    const uint8_t* from = d.data();
    const uint8_t* end = d.data() + d.size();
    while (const void* f = memmem(from, size_t(end - from), pat, len)) {
      const uint8_t* at = static_cast<const uint8_t*>(f);
      if (!hit(off + (at - d.data()))) return;
      from = at + 1;
    }
    // The next piece repeats the last bytes a pattern may straddle.
    off += int64_t(d.size() - (len - 1));
  }
}

// ---- PDF ----

int64_t walk_pdf(rawwalkreader& rd) {
  const std::span<const uint8_t> h = rd.at(0, 5);
  if (h.empty() || std::memcmp(h.data(), "%PDF-", 5) != 0) return 0;
  int64_t last = -1;
  findall(rd, "%%EOF", 5, [&](int64_t at) {
    last = at;
    return true;
  });
  if (last < 0) return 0;
  int64_t end = last + 5;
  // The line end that follows it belongs to the file.
  const std::span<const uint8_t> e = rd.at(end, 1);
  if (!e.empty() && e[0] == '\r') {
    end++;
    const std::span<const uint8_t> n = rd.at(end, 1);
    if (!n.empty() && n[0] == '\n') end++;
  } else if (!e.empty() && e[0] == '\n') {
    end++;
  }
  return end;
}

// ---- ZIP ----

int64_t walk_zip(rawwalkreader& rd) {
  const std::span<const uint8_t> h = rd.at(0, 4);
  if (h.empty() || h[0] != 'P' || h[1] != 'K' || !((h[2] == 3 && h[3] == 4) || (h[2] == 7 && h[3] == 8)))
    return 0;
  int64_t size = 0;
  findall(rd, "PK\x05\x06", 4, [&](int64_t e) {
    const std::span<const uint8_t> r = rd.at(e, 22);
    if (r.empty()) return false;
    const uint32_t dirsize = le32(r, 12), dirofs = le32(r, 16);
    const int64_t end = e + 22 + le16(r, 20);
    if (end > rd.size()) return true;
    if (dirsize != 0xFFFFFFFFu && dirofs != 0xFFFFFFFFu) {
      // The central directory lies right before its end record, counted from the file's start.
      if (int64_t(dirofs) + dirsize == e) size = end;
    } else if (e >= 20) {
      const std::span<const uint8_t> loc = rd.at(e - 20, 20);
      const uint64_t rec = loc.empty() || le32(loc, 0) != 0x07064B50u ? 0 : le64(loc, 8);
      const std::span<const uint8_t> z =
          rec > 0 && rec < uint64_t(e) ? rd.at(int64_t(rec), 56) : std::span<const uint8_t>{};
      if (!z.empty() && le32(z, 0) == 0x06064B50u) {
        const uint64_t s = le64(z, 40), o = le64(z, 48);
        if (s < uint64_t(e) && o < uint64_t(e) && o + s == rec) size = end;
      }
    }
    return size == 0;
  });
  return size;
}

// ---- MPEG audio ----

struct mp3frame {
  uint32_t key = 0;  // version, layer and sample rate: the same in every frame of a stream
  int64_t length = 0;
  int32_t sideinfo = 0;  // bytes of side information after the header (layer III)
};

bool mp3header(std::span<const uint8_t> h, mp3frame& f) {
  if (h.size() < 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const int version = (h[1] >> 3) & 3;  // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
  const int layer = (h[1] >> 1) & 3;    // 1 III, 2 II, 3 I
  const int rate = h[2] >> 4, srate = (h[2] >> 2) & 3;
  if (version == 1 || layer == 0 || rate == 0 || rate == 15 || srate == 3 || (h[3] & 3) == 2)
    return false;
  static const int16_t kRates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // 1, I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // 1, II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // 1, III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // 2, I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};         // 2, II and III
  static const int32_t kSampleRates[3] = {44100, 48000, 32000};
  const bool one = version == 3;
  const int row = one ? 3 - layer : (layer == 3 ? 3 : 4);
  const int64_t bps = int64_t(kRates[row][rate]) * 1000;
  const int64_t sr = kSampleRates[srate] >> (one ? 0 : version == 2 ? 1 : 2);
  const int pad = (h[2] >> 1) & 1;
  if (layer == 3) f.length = (12 * bps / sr + pad) * 4;
  else if (layer == 1 && !one) f.length = 72 * bps / sr + pad;
  else f.length = 144 * bps / sr + pad;
  const bool mono = (h[3] >> 6) == 3;
  f.sideinfo = layer != 1 ? 0 : one ? (mono ? 17 : 32) : (mono ? 9 : 17);
  f.key = uint32_t(h[1] & 0xFE) << 8 | uint32_t(h[2] & 0x0C);
  return f.length >= 4;
}

// The byte count a first frame's Xing or Info tag gives, 0 without one.
int64_t xingbytes(rawwalkreader& rd, int64_t pos, const mp3frame& f) {
  const std::span<const uint8_t> x = rd.at(pos + 4 + f.sideinfo, 16);
  if (x.empty() || (std::memcmp(x.data(), "Xing", 4) != 0 && std::memcmp(x.data(), "Info", 4) != 0))
    return 0;
  const uint32_t flags = be32(x, 4);
  if (!(flags & 2)) return 0;
  return be32(x, (flags & 1) ? 12 : 8);
}

int64_t walk_mp3(rawwalkreader& rd, bool id3) {
  int64_t pos = 0;
  if (id3) {
    const std::span<const uint8_t> h = rd.at(0, 10);
    if (h.empty() || std::memcmp(h.data(), "ID3", 3) != 0 || h[3] < 2 || h[3] > 4) return 0;
    int64_t size = 0;
    for (int i = 6; i < 10; i++) {
      if (h[i] & 0x80) return 0;
      size = size << 7 | h[i];
    }
    pos = 10 + size + ((h[5] & 0x10) ? 10 : 0);
  }
  const int64_t first = pos;
  mp3frame f0, f;
  if (!mp3header(rd.at(pos, 4), f0)) return 0;
  // A stream that names its length ends there when a new stream or a tag starts right after.
  const int64_t xbytes = xingbytes(rd, pos, f0);
  int64_t frames = 0;
  for (; frames < kSteps; frames++) {
    if (frames > 0 && xbytes > 0 && pos - first == xbytes) {
      const std::span<const uint8_t> n = rd.at(pos, 3);
      if (!n.empty() && (std::memcmp(n.data(), "TAG", 3) == 0 || std::memcmp(n.data(), "ID3", 3) == 0 ||
                         (mp3header(rd.at(pos, 4), f) && xingbytes(rd, pos, f) > 0)))
        break;
    }
    if (!mp3header(rd.at(pos, 4), f) || f.key != f0.key || pos + f.length > rd.size()) break;
    pos += f.length;
  }
  // A stream without a tag before it is believed from its second frame on.
  if (frames < (id3 ? 1 : 2)) return 0;
  const std::span<const uint8_t> t = rd.at(pos, 128);
  if (!t.empty() && std::memcmp(t.data(), "TAG", 3) == 0) pos += 128;
  return pos;
}

// Whether a type's size is walked, and whether the size code it has already is exact (from the
// header, an end record, an end marker with zeros after it).
bool walkable(int32_t t, const ofstyp& r) {
  if (r.eoftype || r.isgroup) return false;
  return t == kTypeJpeg || t == kTypeJpegB || t == kTypePng || t == kTypeGif || t == kTypePdf ||
         ismp3(t) || r.eoftyp == 8;
}

bool exactalready(int32_t t, const ofstyp& r, uint32_t fid) {
  return (t == kTypePng || t == kTypePdf || r.eoftyp == 8) && fid != 0 && !(fid & kFidMeasured);
}

// A found start of type u ends a file of type t: not a member of the same archive family, a part
// the file may hold or, for a type whose starts do not end its own files, another start of it.
bool endsfile(devscan_info* ctx, const rawinfo& ri, int32_t t, int32_t u) {
  const ofstyp& r = ri.rec(t);
  if (u == t) return !r.noselfend && r.eoftyp != 8;
  if (r.eoftyp == 8 && ri.rec(u).eoftyp == 8) return false;
  return !ofstyp_maycontain(ctx, t, u);
}

// A walked size at a position: the entry, or nil.
const rawwalk* findwalk(const std::vector<rawwalk>& w, int64_t position) {
  const auto it = std::lower_bound(w.begin(), w.end(), position,
                                   [](const rawwalk& a, int64_t p) { return a.position < p; });
  return it != w.end() && it->position == position ? &*it : nullptr;
}

}  // namespace

// ---- The reader ----

std::span<const uint8_t> rawwalkreader::at(int64_t off, int64_t n) {
  if (off < 0 || n <= 0 || n > kLargest || off > size() - n) return {};
  const int64_t abs = start + off;
  if (abs < winpos || abs + n > winpos + winlen) {
    if (!fill(abs) || n > winlen) return {};
  }
  return {win.data() + (abs - winpos), size_t(n)};
}

std::span<const uint8_t> rawwalkreader::span(int64_t off, int64_t want) {
  if (off < 0 || want <= 0 || off >= size()) return {};
  want = std::min({want, size() - off, kWindow});
  const int64_t abs = start + off;
  // A window that holds less than asked is read anew from the offset.
  if (abs < winpos || abs + want > winpos + winlen) {
    if (!fill(abs)) return {};
  }
  return {win.data() + (abs - winpos), size_t(std::min(want, winpos + winlen - abs))};
}

bool rawwalkreader::fill(int64_t abs) {
  const int64_t len = std::min(kWindow, limit - abs);
  if (len <= 0 || !read) return false;
  if (win.size() < size_t(kWindow)) win.resize(size_t(kWindow));
  const int64_t got = read(abs, win.data(), len);
  winpos = abs;
  winlen = std::clamp<int64_t>(got, 0, len);
  return winlen > 0;
}

int64_t rawscan_walksize(int32_t type, rawwalkreader& rd) {
  if (type == kTypeJpeg || type == kTypeJpegB) return walk_jpeg(rd);
  if (type == kTypePng) return walk_png(rd);
  if (type == kTypeGif) return walk_gif(rd);
  if (type == kTypePdf) return walk_pdf(rd);
  if (ismp3(type)) return walk_mp3(rd, type == kTypeMp3);
  return walk_zip(rd);
}

int64_t rawscan_walked(const rawinfo& ri, int32_t type, int64_t position) {
  if (!rawtype_valid(type)) return kRawNotWalked;
  const rawwalk* w = findwalk(ri.walked[size_t(type - kRawTypeFirst)], position);
  return w ? w->size : kRawNotWalked;
}

void ofstyps_walksizes(devscan_info* ctx) {
  rawinfo* ri = devscan_raw(ctx);
  if (!ri || !ctx->dev) return;
  // Nothing new since the last pass: every find of the walkable types has its entry.
  bool fresh = false;
  for (int32_t t = kRawBuiltinFirst; t < ri->typesnum && t < kRawTypeEnd && !fresh; t++)
    fresh = walkable(t, ri->rec(t)) &&
            ri->walked[size_t(t - kRawTypeFirst)].size() < ri->rec(t).fids.size();
  if (!fresh) return;
  const int64_t devsize = ctx->devsize > 0 ? ctx->devsize : get_device_size(ctx->dev);
  // Every found start that may end another file, in position order.
  std::vector<std::pair<int64_t, int32_t>> starts;
  for (int32_t u = kRawBuiltinFirst; u < ri->typesnum && u < kRawTypeEnd; u++) {
    const ofstyp& U = ri->rec(u);
    if (U.eoftype || U.isgroup || U.auxmark || U.unreliable) continue;
    for (const rawfoundfile& e : U.fids) starts.emplace_back(e.position, u);
  }
  std::sort(starts.begin(), starts.end());
  device* dev = ctx->dev;
  const rawwalkreader::readfn read = [dev](int64_t at, uint8_t* buf, int64_t n) -> int64_t {
    uint64_t done = 0;
    (void)_readdevi(dev, buf, uint64_t(n), at, &done, kWalkReadFlags, 0);
    return int64_t(std::min<uint64_t>(done, uint64_t(n)));
  };
  // The MPEG audio streams walked before a type's pass: frames found inside one are its parts.
  std::vector<std::pair<int64_t, int64_t>> streams;
  for (int32_t t : {kTypeMp3, kTypeMp3B})
    for (const rawwalk& w : ri->walked[size_t(t - kRawTypeFirst)])
      if (w.size > 0) streams.emplace_back(w.position, w.position + w.size);
  std::sort(streams.begin(), streams.end());
  auto instream = [&](int64_t p) {
    const auto it = std::upper_bound(streams.begin(), streams.end(), std::make_pair(p, INT64_MAX));
    return it != streams.begin() && std::prev(it)->first < p && p < std::prev(it)->second;
  };
  // MPEG audio with its tag first, so that the frames found inside those streams are known.
  std::vector<int32_t> order{kTypeMp3, kTypeMp3B};
  for (int32_t t = kRawBuiltinFirst; t < ri->typesnum && t < kRawTypeEnd; t++)
    if (!ismp3(t)) order.push_back(t);
  for (int32_t t : order) {
    const ofstyp& r = ri->rec(t);
    if (!walkable(t, r) || r.fids.empty()) continue;
    std::vector<rawwalk>& done = ri->walked[size_t(t - kRawTypeFirst)];
    std::vector<rawwalk> add;
    int64_t runend = 0;  // the end of this pass's streams so far (positions only grow)
    for (const rawfoundfile& e : r.fids) {
      // A stop asked for ends the pass: the files not walked keep the size rules.
      if (ctx->abortreq) break;
      const int64_t p = e.position;
      if (findwalk(done, p)) continue;
      if (p < 0 || p >= devsize || exactalready(t, r, e.third)) {
        add.push_back({p, 0});  // the size rules know it
        continue;
      }
      if (ismp3(t) && (p < runend || instream(p))) {
        add.push_back({p, kRawWalkContained});
        continue;
      }
      // The reach: up to the next found start that ends the file, the cap, the device's end.
      int64_t limit = std::min(devsize, p > INT64_MAX - kCap ? INT64_MAX : p + kCap);
      auto it = std::upper_bound(starts.begin(), starts.end(), std::make_pair(p, INT32_MAX));
      for (int32_t k = 0; it != starts.end() && it->first < limit; ++it, k++) {
        if (k >= kSkipMax || endsfile(ctx, *ri, t, it->second)) {
          limit = it->first;
          break;
        }
      }
      rawwalkreader rd(read, p, limit);
      const int64_t size = rawscan_walksize(t, rd);
      add.push_back({p, size > 0 && size <= limit - p ? size : 0});
      if (ismp3(t) && size > 0) runend = std::max(runend, p + size);
    }
    if (add.empty()) continue;
    if (ismp3(t)) {
      for (const rawwalk& w : add)
        if (w.size > 0) streams.emplace_back(w.position, w.position + w.size);
      std::sort(streams.begin(), streams.end());
    }
    done.insert(done.end(), add.begin(), add.end());
    std::sort(done.begin(), done.end(),
              [](const rawwalk& a, const rawwalk& b) { return a.position < b.position; });
  }
}

}  // namespace vorn
