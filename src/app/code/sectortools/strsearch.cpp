// The string search: history, image, folding, the first-byte scans and the block walk.
#include "sectortools/strsearch.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devmod.h"
#include "foundation/argblock.h"
#include "foundation/codepages.h"

namespace vorn {

strsearchsettings searchstrrec;
std::vector<strsearchhist> searchstrhist;
uint32_t editorsearchmask = 0;

namespace {

constexpr uint16_t kStrSearchProgress = 2000;  // "Sector: %~I (%l%%)"
constexpr uint32_t kReadFirst = 0x100080, kReadNext = 0x106080;
constexpr int64_t kBlockSizeMax = 0x7FFF0000;

}  // namespace

// ---- History ----

void searchstr_addstrrec(const strsearchsettings& s) {
  const int32_t len = std::clamp(s.length, 0, kSearchPatternMax);
  auto same = [&](const strsearchhist& h) {
    return h.length == len && h.unicode == s.unicode &&
           std::equal(h.pattern.begin(), h.pattern.end(), s.pattern, s.pattern + len);
  };
  auto it = std::find_if(searchstrhist.begin(), searchstrhist.end(), same);
  if (it != searchstrhist.end())
    searchstrhist.erase(it);
  else if (int32_t(searchstrhist.size()) >= kSearchHistoryMax)
    searchstrhist.pop_back();
  strsearchhist h;
  size_t n = 0;
  while (n < size_t(kSearchTextMax) && s.text[n]) n++;
  h.text.assign(s.text, n);
  h.length = len;
  h.repetitions = s.repetitions;
  h.casesensitive = s.casesensitive;
  h.unicode = s.unicode;
  h.hexsource = s.hexsource;
  h.pattern.assign(s.pattern, s.pattern + len);
  searchstrhist.insert(searchstrhist.begin(), std::move(h));
}

// ---- Image and folding ----

int64_t searchstr_imagelen(const strsearchsettings& s) {
  if (s.length <= 0 || s.length > kSearchPatternMax) return 0;
  return s.repetitions >= 2 ? int64_t(s.length) * s.repetitions : s.length;
}

void searchstr_fold(uint8_t* data, int64_t size, bool unicode, bool oddunits) {
  if (!data || size <= 0) return;
  if (!unicode) {
    for (int64_t i = 0; i < size; i++) data[i] = upcasetabA[data[i]];
    return;
  }
  for (int64_t p = oddunits ? 1 : 0; p + 1 < size; p += 2) {
    const char16_t u = upcasetabW[char16_t(data[p] | (data[p + 1] << 8))];
    data[p] = uint8_t(u);
    data[p + 1] = uint8_t(u >> 8);
  }
}

// ---- Scans ----

int64_t indexbytebk(const uint8_t* data, uint8_t value, int64_t n) {
  if (!data || n <= 0) return -1;
  // Eight bytes at a time from the end: a word holds the byte when (x ^ v) has a zero byte.
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const uint64_t v = kOnes * value;
  int64_t i = n;
  while (i >= 8) {
    uint64_t x;
    std::memcpy(&x, data + i - 8, 8);
    x ^= v;
    if (((x - kOnes) & ~x & kHighs) != 0) break;
    i -= 8;
  }
  while (i > 0)
    if (data[--i] == value) return i;
  return -1;
}

int64_t Searchstr(const uint8_t* buffer, const uint8_t* image, int64_t candidates, int32_t len) {
  if (!buffer || !image || candidates <= 0 || len <= 0) return -1;
  for (int64_t c = 0; c < candidates;) {
    const void* p = std::memchr(buffer + c, image[0], size_t(candidates - c));
    if (!p) return -1;
    c = static_cast<const uint8_t*>(p) - buffer;
    if (std::memcmp(buffer + c, image, size_t(len)) == 0) return c;
    c++;
  }
  return -1;
}

int64_t SearchstrBk(const uint8_t* buffer, const uint8_t* image, int64_t candidates, int32_t len) {
  if (!buffer || !image || candidates <= 0 || len <= 0) return -1;
  for (int64_t n = candidates; n > 0;) {
    const int64_t c = indexbytebk(buffer, image[0], n);
    if (c < 0) return -1;
    if (std::memcmp(buffer + c, image, size_t(len)) == 0) return c;
    n = c;
  }
  return -1;
}

// ---- The walk ----

namespace {

struct walker {
  const strsearchsettings& s;
  const strsearchreader& read;
  TPopStatusRec* progress;
  int64_t T = 0, S = 512, O = 0, B = 0, Z = 0;
  bool fold = false, unicode = false, oddbuf = false;
  std::vector<uint8_t> image;
  // raw: the object's bytes; main: folded at even object offsets (raw itself when matching is
  // exact); odd: folded at odd object offsets.
  std::vector<uint8_t> raw, main, odd;

  walker(const strsearchsettings& settings, const strsearchreader& r, TPopStatusRec* p)
      : s(settings), read(r), progress(p) {}

  uint8_t* mainbuf() { return fold ? main.data() : raw.data(); }

  // Refolds the bytes [from, to) of the buffers from the raw bytes; the bytes below limit are
  // valid (a unit cut by limit stays raw until its second byte comes).
  void foldrange(int64_t from, int64_t to, int64_t limit) {
    if (!fold) return;
    from = std::max<int64_t>(from, 0);
    to = std::min(to, limit);
    if (from >= to) return;
    if (!unicode) {
      const uint8_t* up = upcasetabA.data();
      const uint8_t* in = raw.data();
      uint8_t* out = main.data();
      for (int64_t i = from; i < to; i++) out[i] = up[in[i]];
      return;
    }
    const uint8_t* in = raw.data();
    const char16_t* up = upcasetabW.data();
    auto units = [&](std::vector<uint8_t>& buffer, int64_t parity) {
      uint8_t* out = buffer.data();
      // The unit of this parity holding the byte at from; one starting before the buffer
      // leaves its byte raw.
      int64_t p = from - ((from - parity) & 1);
      if (p < 0) {
        out[0] = in[0];
        p += 2;
      }
      for (; p < to; p += 2) {
        if (p + 1 >= limit) {
          out[p] = in[p];
          break;
        }
        const char16_t u = up[char16_t(in[p] | (in[p + 1] << 8))];
        out[p] = uint8_t(u);
        out[p + 1] = uint8_t(u >> 8);
      }
    };
    units(main, 0);
    if (oddbuf) units(odd, 1);
  }

  // The bytes compared in the folded buffers: a last byte of an odd UTF-16 image has no unit of
  // its own in the image and is compared as it stands on the disk.
  int64_t foldedlen() const { return oddbuf && (T & 1) ? T - 1 : T; }
  bool tailok(int64_t c) const {
    return foldedlen() == T || raw[size_t(c + T - 1)] == image[size_t(T - 1)];
  }

  // Whether the image starts at place c of the buffers (W: the buffer's object position).
  bool at(int64_t c, int64_t W) {
    const uint8_t* b = oddbuf && ((W + c) & 1) ? odd.data() : mainbuf();
    return std::memcmp(b + c, image.data(), size_t(foldedlen())) == 0 && tailok(c);
  }

  // The first (or last) place in [lo, hi) holding the image, by the first-byte scans; with the
  // odd buffer a place counts only in the buffer folded for its parity.
  int64_t scan(int64_t lo, int64_t hi, int64_t W, bool forward) {
    if (hi <= lo) return -1;
    const int32_t len = int32_t(foldedlen());
    auto good = [&](int64_t c, int64_t parity) {
      return (parity < 0 || ((W + c) & 1) == parity) && tailok(c);
    };
    auto one = [&](const uint8_t* b, int64_t parity) -> int64_t {
      if (forward) {
        for (int64_t from = lo; from < hi;) {
          const int64_t c = Searchstr(b + from, image.data(), hi - from, len);
          if (c < 0) return -1;
          if (good(from + c, parity)) return from + c;
          from += c + 1;
        }
      } else {
        for (int64_t to = hi; to > lo;) {
          const int64_t c = SearchstrBk(b + lo, image.data(), to - lo, len);
          if (c < 0) return -1;
          if (good(lo + c, parity)) return lo + c;
          to = lo + c;
        }
      }
      return -1;
    };
    if (!oddbuf) return one(mainbuf(), -1);
    // A one-byte UTF-16 image has no unit to fold: the disk bytes are searched.
    if (len == 0) {
      const int32_t whole = int32_t(T);
      if (forward) {
        const int64_t c = Searchstr(raw.data() + lo, image.data(), hi - lo, whole);
        return c < 0 ? -1 : lo + c;
      }
      const int64_t c = SearchstrBk(raw.data() + lo, image.data(), hi - lo, whole);
      return c < 0 ? -1 : lo + c;
    }
    const int64_t a = one(main.data(), 0), b = one(odd.data(), 1);
    if (a < 0) return b;
    if (b < 0) return a;
    return forward ? std::min(a, b) : std::max(a, b);
  }

  // Places at the sector offset only.
  int64_t scansectors(int64_t lo, int64_t hi, int64_t W, bool forward) {
    if (hi <= lo) return -1;
    const int64_t so = s.secofs;
    if (forward) {
      int64_t p = (lo - so + S - 1) / S * S + so;
      if (lo <= so) p = so;
      for (; p < hi; p += S)
        if (p >= lo && at(p, W)) return p;
    } else {
      int64_t p = (hi - 1 - so) >= 0 ? (hi - 1 - so) / S * S + so : -1;
      for (; p >= lo && p >= 0; p -= S)
        if (at(p, W)) return p;
    }
    return -1;
  }

  bool stopped() { return progress && popstatus_getbreak(progress); }
  void requeststop() {
    if (progress) popstatus_setbreak(progress);
  }
  void show(int64_t W, bool forward) {
    if (!progress) return;
    FmtArgs a;
    const int64_t pct = Z > 0 ? (forward ? W : Z - W) * 100 / Z : 0;
    a.I(W / S).l(uint32_t(std::clamp<int64_t>(pct, 0, 100)));
    PopStatusStr(progress, TextArg::id(kStrSearchProgress), &a, int32_t(std::clamp<int64_t>(pct, 0, 100)));
  }

  // Reads count bytes at an object position into raw[place]; the bytes read, -1 for a stop.
  int64_t fill(int64_t place, int64_t position, int64_t count, uint32_t flags, bool emptyok) {
    uint32_t done = 0;
    const logerror r = read(position, uint32_t(count), raw.data() + place, done, flags);
    if (r == kLeAborted || (done == 0 && !emptyok)) {
      requeststop();
      return -1;
    }
    return std::min<int64_t>(done, count);
  }

  // Whether T bytes at X hold the image (folded from X on).
  int32_t holds(int64_t X) {
    std::vector<uint8_t> b(static_cast<size_t>(T));
    uint32_t done = 0;
    const logerror r = read(X, uint32_t(T), b.data(), done, kReadFirst);
    if (r == kLeAborted) return -1;
    if (done < T) return 0;
    if (fold) searchstr_fold(b.data(), T, unicode, false);
    return std::memcmp(b.data(), image.data(), size_t(T)) == 0 ? 1 : 0;
  }

  int32_t forwardwalk(int64_t Q, int64_t& position) {
    int64_t W = Q / B * B, F = 0;
    bool first = true;
    for (;;) {
      show(W, true);
      if (stopped()) return kStrStopped;
      const int64_t from = F;
      if (first) {
        const int64_t A = Q - W;
        std::fill(raw.begin(), raw.begin() + A, uint8_t(0));
        F = A;
      }
      const int64_t want = first ? B - F : B;
      bool end = false;
      const int64_t count = std::min(want, Z - (W + F));
      if (count > 0) {
        const int64_t got = fill(F, W + F, count, first ? kReadFirst : kReadNext, false);
        if (got < 0) return kStrStopped;
        F += got;
      }
      if (W + F >= Z || count <= 0) end = true;
      first = false;
      foldrange(from - 1, F, F);
      int64_t cand;
      if (end) {
        cand = F - T + 1;
      } else if (F <= O) {
        continue;
      } else {
        cand = F - O;
      }
      const int64_t lo = std::max<int64_t>(Q - W, 0);
      const int64_t c = s.secofson ? scansectors(lo, cand, W, true) : scan(lo, cand, W, true);
      if (c >= 0) {
        position = W + c;
        return kStrFound;
      }
      if (end) return kStrNotFound;
      const int64_t K = cand / S * S;
      for (std::vector<uint8_t>* v : {&raw, &main, &odd})
        if (!v->empty()) std::memmove(v->data(), v->data() + K, size_t(O));
      W += K;
      F = O;
    }
  }

  int32_t backwardwalk(int64_t Q, int64_t& position) {
    int64_t W = Q / B * B;
    const int64_t A = Q - W;
    // The first block: the image may end up to T bytes above the start.
    const int64_t count = std::min(A + T, Z - W);
    std::fill(raw.begin(), raw.end(), uint8_t(0));
    if (fill(0, W, count, kReadFirst, true) < 0) return kStrStopped;
    foldrange(0, B + O, B + O);
    int64_t cand = A + 1;
    for (;;) {
      show(W, false);
      if (stopped()) return kStrStopped;
      const int64_t c = s.secofson ? scansectors(0, cand, W, false) : scan(0, cand, W, false);
      if (c >= 0) {
        position = W + c;
        return kStrFound;
      }
      if (W <= 0) return kStrNotFound;
      const int64_t K = std::min(B / S, W / S) * S;
      if (K <= 0) return kStrNotFound;
      for (std::vector<uint8_t>* v : {&raw, &main, &odd})
        if (!v->empty()) std::memmove(v->data() + K, v->data(), size_t(O));
      W -= K;
      const int64_t got = fill(0, W, K, kReadNext, false);
      if (got < 0) return kStrStopped;
      foldrange(0, K + 1, B + O);
      cand = K;
    }
  }

  // From the cursor on a run of occurrences: the first place after (before) it that does not
  // hold the image.
  int32_t runwalk(int64_t P, int64_t& position) {
    const int64_t R = s.secofson ? S : T;
    int64_t X = P;
    for (int64_t n = 0;; n++) {
      X += s.forward ? R : -R;
      if (X < 0 || X + T > Z) return kStrNotFound;
      if ((n & 1023) == 0) {
        show(X, s.forward);
        if (stopped()) return kStrStopped;
      }
      const int32_t h = holds(X);
      if (h < 0) {
        requeststop();
        return kStrStopped;
      }
      if (h) continue;
      position = X;
      // Within a group of copies, the first (last) copy that differs.
      if (!s.secofson && s.repetitions >= 2) {
        std::vector<uint8_t> b(static_cast<size_t>(T));
        uint32_t done = 0;
        read(X, uint32_t(T), b.data(), done, kReadFirst);
        if (fold) searchstr_fold(b.data(), T, unicode, false);
        const int64_t len = s.length;
        if (s.forward) {
          for (int64_t k = 0; k < s.repetitions; k++)
            if (std::memcmp(b.data() + k * len, image.data() + k * len, size_t(len)) != 0) {
              position = X + k * len;
              break;
            }
        } else {
          for (int64_t k = s.repetitions - 1; k >= 0; k--)
            if (std::memcmp(b.data() + k * len, image.data() + k * len, size_t(len)) != 0) {
              position = X + k * len;
              break;
            }
        }
      }
      return kStrFound;
    }
  }
};

}  // namespace

int32_t strsearch_run(const strsearchreader& read, int64_t Z, uint32_t sectorsize,
                      int64_t blocksize, int64_t cursor, const strsearchsettings& s,
                      TPopStatusRec* progress, int64_t& position) {
  position = -1;
  walker w(s, read, progress);
  w.T = searchstr_imagelen(s);
  if (w.T <= 0 || w.T > kSearchImageMax) return kStrNothing;
  w.S = sectorsize ? sectorsize : 512;
  w.O = (w.T + w.S - 1) / w.S * w.S;
  int64_t B = blocksize;
  if (B + w.O > kBlockSizeMax) B = (kBlockSizeMax - w.O) / w.S * w.S;
  if (B < w.S) return kStrNothing;
  if (B >= 32768) B = B / 4096 * 4096;
  B = B / w.S * w.S;
  if (B < w.S) return kStrNothing;
  w.B = B;
  w.Z = Z;
  // A sector offset that leaves no room for the image in its sector reads nothing.
  if (s.secofson && (s.secofs < 0 || s.secofs > w.S - w.T)) return kStrNothing;
  if (Z < w.T) return kStrNotFound;
  w.fold = !s.casesensitive;
  w.unicode = s.unicode != 0;
  w.oddbuf = w.fold && w.unicode;
  w.image.resize(size_t(w.T));
  for (int64_t i = 0; i < w.T; i++) w.image[size_t(i)] = s.pattern[size_t(i % s.length)];
  if (w.fold) searchstr_fold(w.image.data(), w.T, w.unicode, false);
  int64_t Q;
  if (s.fromcursor) {
    int64_t P = cursor;
    if (P < 0) return kStrNothing;
    if (s.secofson) P = P / w.S * w.S + s.secofs;
    bool onrun = false;
    if (s.seekend && P + w.T <= Z) {
      const int32_t h = w.holds(P);
      if (h < 0) return kStrStopped;
      onrun = h == 1;
    }
    if (onrun) return w.runwalk(P, position);
    const int64_t D = s.secofson ? w.S : 1;
    if (s.forward) {
      Q = P + D;
      if (Q + w.T > Z) return kStrNotFound;
    } else {
      Q = P;
      do Q -= D;
      while (Q >= 0 && Q + w.T > Z);
      if (Q < 0) return kStrNotFound;
    }
  } else {
    Q = s.forward ? 0 : Z - w.T;
  }
  try {
    w.raw.assign(size_t(B + w.O), 0);
    if (w.fold) w.main.assign(size_t(B + w.O), 0);
    if (w.oddbuf) w.odd.assign(size_t(B + w.O), 0);
  } catch (const std::bad_alloc&) {
    return kStrNothing;
  }
  return s.forward ? w.forwardwalk(Q, position) : w.backwardwalk(Q, position);
}

int32_t drvobject_searchstr(const drvdata& dd, const strsearchsettings& s,
                            TPopStatusRec* progress, int64_t& position, uint32_t blocklimit) {
  position = -1;
  device* dev = dd.dev;
  if (!dev) return kStrNothing;
  const int64_t T = searchstr_imagelen(s);
  const uint32_t S = dev->sectorsize ? dev->sectorsize : 512;
  const int64_t O = (T + S - 1) / S * S;
  int64_t B = int64_t(dev_readbufsize(dev, uint64_t(O + S)));
  if (blocklimit) B = std::min<int64_t>(B, blocklimit);
  const int64_t cursor = _drvdata_record_position(dd, dd.recofs, dd.currec);
  strsearchreader read = [&](int64_t pos, uint32_t count, uint8_t* buf, uint32_t& done,
                             uint32_t flags) {
    return read_disk_data(dd, count, buf, 0, done, flags, pos);
  };
  return strsearch_run(read, drvdata_getsize64(dd, false), S, B, cursor, s, progress, position);
}

}  // namespace vorn
