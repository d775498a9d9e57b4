// The string search: history, image, folding, the first-byte scans and the block walk.
#include "sectortools/strsearch.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Tests bytes for one of nv values (1 to 4): sixteen bytes a compare where SSE2 is there. Two
// values one bit apart (a letter in both cases) are one compare of the bytes with that bit set.
class bytematcher {
 public:
  bytematcher(const uint8_t* values, int nv) : nv_(nv) {
    for (int k = 0; k < 4; k++) values_[k] = values[k < nv ? k : 0];
#if defined(__SSE2__)
    const uint8_t diff = nv == 2 ? uint8_t(values[0] ^ values[1]) : 0;
    onebit_ = diff != 0 && (diff & (diff - 1)) == 0;
    bit_ = _mm_set1_epi8(char(onebit_ ? diff : 0));
    for (int k = 0; k < 4; k++) v_[k] = _mm_set1_epi8(char(values_[k] | (onebit_ ? diff : 0)));
#endif
  }
  bool hit(uint8_t b) const {
    for (int k = 0; k < nv_; k++)
      if (b == values_[k]) return true;
    return false;
  }
#if defined(__SSE2__)
  // The hits of 16 bytes, bit i for byte i.
  uint32_t mask16(const uint8_t* p) const {
    const __m128i x = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bit_);
    __m128i m = _mm_cmpeq_epi8(x, v_[0]);
    if (!onebit_)
      for (int k = 1; k < nv_; k++) m = _mm_or_si128(m, _mm_cmpeq_epi8(x, v_[k]));
    return uint32_t(_mm_movemask_epi8(m));
  }
#else
  uint32_t mask16(const uint8_t* p) const {
    uint32_t m = 0;
    for (int i = 0; i < 16; i++)
      if (hit(p[i])) m |= 1u << i;
    return m;
  }
#endif
  // The hits of 64 bytes, bit i for byte i.
  uint64_t mask64(const uint8_t* p) const {
    return uint64_t(mask16(p)) | uint64_t(mask16(p + 16)) << 16 |
           uint64_t(mask16(p + 32)) << 32 | uint64_t(mask16(p + 48)) << 48;
  }

 private:
  int nv_;
  uint8_t values_[4];
#if defined(__SSE2__)
  bool onebit_ = false;
  __m128i bit_, v_[4];
#endif
};

// The first (last) index in [0, n) whose byte is one of the nv values (1 to 4), -1 none: 64
// bytes a step.
int64_t indexanyof(const uint8_t* data, int64_t n, const uint8_t* values, int nv, bool forward) {
  const bytematcher m(values, nv);
  if (forward) {
    int64_t i = 0;
    for (; i + 64 <= n; i += 64)
      if (const uint64_t x = m.mask64(data + i)) return i + __builtin_ctzll(x);
    for (; i + 16 <= n; i += 16)
      if (const uint32_t x = m.mask16(data + i)) return i + __builtin_ctz(x);
    for (; i < n; i++)
      if (m.hit(data[i])) return i;
    return -1;
  }
  int64_t i = n;
  for (; i >= 64; i -= 64)
    if (const uint64_t x = m.mask64(data + i - 64)) return i - 64 + (63 - __builtin_clzll(x));
  for (; i >= 16; i -= 16)
    if (const uint32_t x = m.mask16(data + i - 16)) return i - 16 + (31 - __builtin_clz(x));
  while (i > 0)
    if (m.hit(data[--i])) return i;
  return -1;
}

struct walker {
  const strsearchsettings& s;
  const strsearchreader& read;
  TPopStatusRec* progress;
  int64_t T = 0, S = 512, O = 0, B = 0, Z = 0;
  bool fold = false, unicode = false, oddbuf = false;
  // Folded 8-bit text compared on the raw bytes at the places whose byte folds to the image's
  // first (at most four such bytes): nothing is folded ahead of the scan.
  bool rawfold = false;
  std::vector<uint8_t> image;
  // raw: the object's bytes; main: folded (8-bit, unless rawfold), raw itself when matching is
  // exact. Folded UTF-16 is compared unit by unit on the raw bytes: a place can start at either
  // parity, and folding every unit twice ahead of the scan cost far more than the scan.
  std::vector<uint8_t> raw, main;
  // Folded UTF-16 (8-bit): the low bytes of the units (the bytes) that fold to the image's
  // first unit (byte), in lows when there are at most four, else lowset marks them.
  uint8_t lows[4] = {};
  int nlows = 0;
  std::array<bool, 256> lowset{};
  // Folded UTF-16 (8-bit): the high bytes of those units (the bytes that fold to the image's
  // second), in highs when there are at most four (else nhighs is 0); highset marks them.
  uint8_t highs[4] = {};
  int nhighs = 0;
  std::array<bool, 256> highset{};

  walker(const strsearchsettings& settings, const strsearchreader& r, TPopStatusRec* p)
      : s(settings), read(r), progress(p) {}

  uint8_t* mainbuf() { return fold ? main.data() : raw.data(); }

  // Refolds the bytes [from, to) of the 8-bit folded buffer from the raw bytes; the bytes
  // below limit are valid.
  void foldrange(int64_t from, int64_t to, int64_t limit) {
    if (!fold || unicode || rawfold) return;
    from = std::max<int64_t>(from, 0);
    to = std::min(to, limit);
    const uint8_t* up = upcasetabA.data();
    const uint8_t* in = raw.data();
    uint8_t* out = main.data();
    for (int64_t i = from; i < to; i++) out[i] = up[in[i]];
  }

  // The units (bytes) that fold to the image's first one, by their low byte.
  void firstunits() {
    if (unicode) {
      const char16_t first = char16_t(image[0] | (image[1] << 8));
      for (uint32_t u = 0; u <= 0xFFFF; u++)
        if (upcasetabW[u] == first) {
          lowset[u & 0xFF] = true;
          highset[u >> 8] = true;
        }
      for (int b = 0; b < 256; b++)
        if (highset[size_t(b)] && nhighs++ < 4) highs[nhighs - 1] = uint8_t(b);
      if (nhighs > 4) nhighs = 0;
    } else {
      for (int b = 0; b < 256; b++) {
        if (upcasetabA[size_t(b)] == image[0]) lowset[size_t(b)] = true;
        if (T >= 2 && upcasetabA[size_t(b)] == image[1]) highset[size_t(b)] = true;
      }
      for (int b = 0; b < 256; b++)
        if (highset[size_t(b)] && nhighs++ < 4) highs[nhighs - 1] = uint8_t(b);
      if (nhighs > 4) nhighs = 0;
    }
    for (int b = 0; b < 256; b++)
      if (lowset[size_t(b)] && nlows++ < 4) lows[nlows - 1] = uint8_t(b);
  }

  // The bytes compared in the folded buffers: a last byte of an odd UTF-16 image has no unit of
  // its own in the image and is compared as it stands on the disk.
  int64_t foldedlen() const { return oddbuf && (T & 1) ? T - 1 : T; }
  bool tailok(int64_t c) const {
    return foldedlen() == T || raw[size_t(c + T - 1)] == image[size_t(T - 1)];
  }

  // Folded UTF-16: whether the units from place c fold to the image's.
  bool unitsat(int64_t c) const {
    const uint8_t* b = raw.data() + c;
    const uint8_t* im = image.data();
    const char16_t* up = upcasetabW.data();
    const int64_t len = foldedlen();
    for (int64_t k = 0; k < len; k += 2)
      if (up[char16_t(b[k] | (b[k + 1] << 8))] != char16_t(im[k] | (im[k + 1] << 8)))
        return false;
    return tailok(c);
  }

  // Folded 8-bit: whether the bytes from place c fold to the image's.
  bool bytesat(int64_t c) const {
    const uint8_t* b = raw.data() + c;
    const uint8_t* im = image.data();
    const uint8_t* up = upcasetabA.data();
    for (int64_t k = 0; k < T; k++)
      if (up[b[k]] != im[k]) return false;
    return true;
  }
  bool foldedat(int64_t c) const { return unicode ? unitsat(c) : bytesat(c); }

  // Whether the image starts at place c of the buffers.
  bool at(int64_t c) {
    if (rawfold) return bytesat(c);
    if (oddbuf && foldedlen() > 0) return unitsat(c);
    const uint8_t* b = oddbuf ? raw.data() : mainbuf();
    return std::memcmp(b + c, image.data(), size_t(foldedlen())) == 0 && tailok(c);
  }

  // Folded UTF-16 or rawfold with few first and second bytes: the first (last) place in
  // [lo, hi) whose units (bytes) fold to the image's. A candidate's byte is the low byte of a
  // unit folding to the first one (a byte folding to the first) and its next byte the high byte
  // of such a unit (a byte folding to the second), both tested 64 places a step, so a candidate
  // is rare and compared where it stands. (The byte after the last place is the image's when it
  // fits there: the image has at least two bytes.)
  int64_t scanpairs(int64_t lo, int64_t hi, bool forward) {
    const uint8_t* b = raw.data();
    const bytematcher low(lows, nlows), high(highs, nhighs);
    auto candidate = [&](int64_t c) { return lowset[b[c]] && highset[b[c + 1]] && foldedat(c); };
    if (forward) {
      int64_t c = lo;
      for (; c + 64 <= hi; c += 64)
        for (uint64_t m = low.mask64(b + c) & high.mask64(b + c + 1); m; m &= m - 1)
          if (foldedat(c + __builtin_ctzll(m))) return c + __builtin_ctzll(m);
      for (; c < hi; c++)
        if (candidate(c)) return c;
      return -1;
    }
    int64_t c = hi;
    for (; c - 64 >= lo; c -= 64)
      for (uint64_t m = low.mask64(b + c - 64) & high.mask64(b + c - 63); m;) {
        const int bit = 63 - __builtin_clzll(m);
        if (foldedat(c - 64 + bit)) return c - 64 + bit;
        m &= ~(uint64_t(1) << bit);
      }
    while (c > lo)
      if (candidate(--c)) return c;
    return -1;
  }

  // Folded UTF-16 or rawfold: the first (last) place in [lo, hi) whose units (bytes) fold to
  // the image's; the candidates are the places whose byte is the low byte of a unit (a byte)
  // folding to the first one.
  int64_t scanunits(int64_t lo, int64_t hi, bool forward) {
    const uint8_t* b = raw.data();
    if (nlows <= 4 && nhighs > 0) return scanpairs(lo, hi, forward);
    if (nlows > 4) {
      if (forward) {
        for (int64_t c = lo; c < hi; c++)
          if (lowset[b[c]] && foldedat(c)) return c;
      } else {
        for (int64_t c = hi - 1; c >= lo; c--)
          if (lowset[b[c]] && foldedat(c)) return c;
      }
      return -1;
    }
    if (forward) {
      for (int64_t from = lo; from < hi;) {
        const int64_t c = indexanyof(b + from, hi - from, lows, nlows, true);
        if (c < 0) return -1;
        if (foldedat(from + c)) return from + c;
        from += c + 1;
      }
    } else {
      for (int64_t to = hi; to > lo;) {
        const int64_t c = indexanyof(b + lo, to - lo, lows, nlows, false);
        if (c < 0) return -1;
        if (foldedat(lo + c)) return lo + c;
        to = lo + c;
      }
    }
    return -1;
  }

  // The first (or last) place in [lo, hi) holding the image, by the first-byte scans.
  int64_t scan(int64_t lo, int64_t hi, bool forward) {
    if (hi <= lo) return -1;
    const int32_t len = int32_t(foldedlen());
    if (rawfold) return scanunits(lo, hi, forward);
    if (!oddbuf) {
      const uint8_t* b = mainbuf();
      if (forward) {
        const int64_t c = Searchstr(b + lo, image.data(), hi - lo, len);
        return c < 0 ? -1 : lo + c;
      }
      const int64_t c = SearchstrBk(b + lo, image.data(), hi - lo, len);
      return c < 0 ? -1 : lo + c;
    }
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
    return scanunits(lo, hi, forward);
  }

  // Places at the sector offset only.
  int64_t scansectors(int64_t lo, int64_t hi, bool forward) {
    if (hi <= lo) return -1;
    const int64_t so = s.secofs;
    if (forward) {
      int64_t p = (lo - so + S - 1) / S * S + so;
      if (lo <= so) p = so;
      for (; p < hi; p += S)
        if (p >= lo && at(p)) return p;
    } else {
      int64_t p = (hi - 1 - so) >= 0 ? (hi - 1 - so) / S * S + so : -1;
      for (; p >= lo && p >= 0; p -= S)
        if (at(p)) return p;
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
      const int64_t c = s.secofson ? scansectors(lo, cand, true) : scan(lo, cand, true);
      if (c >= 0) {
        position = W + c;
        return kStrFound;
      }
      if (end) return kStrNotFound;
      const int64_t K = cand / S * S;
      for (std::vector<uint8_t>* v : {&raw, &main})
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
      const int64_t c = s.secofson ? scansectors(0, cand, false) : scan(0, cand, false);
      if (c >= 0) {
        position = W + c;
        return kStrFound;
      }
      if (W <= 0) return kStrNotFound;
      const int64_t K = std::min(B / S, W / S) * S;
      if (K <= 0) return kStrNotFound;
      for (std::vector<uint8_t>* v : {&raw, &main})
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
  if (w.fold && w.foldedlen() > 0) w.firstunits();
  w.rawfold = w.fold && !w.unicode && w.nlows >= 1 && w.nlows <= 4;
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
    if (w.fold && !w.unicode && !w.rawfold) w.main.assign(size_t(B + w.O), 0);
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
