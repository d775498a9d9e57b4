// The virtual MFT: placeholder records, the dump of fragments into a virtual RAID set, and the
// $DATA attribute mapping the fragments in record-number order.
#include "ntfssearch/ntfsvmft.h"

#include <algorithm>
#include <unistd.h>

#include "foundation/bytes.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsruns.h"

namespace vorn {

namespace {

// Turns selected MFT fragments into one MFT, either as pieces of a dump or as a $DATA runlist.
// mftruns_createraid_dump walks a sort list and adds device ranges to the dump context; in fill
// mode it first stores record size and number in the gap data, from which
// mftruns_createraid_writerun writes placeholder records. createmftrunlist_attr walks a list in
// record-number order and maps it onto volume clusters.
constexpr int64_t kPieceRecords = 63;
constexpr uint32_t kRecMin = 256, kRecMax = 65536;

// Later code divides by the record size, so zero must be refused here along with sizes that are
// not powers of two.
bool validrec(uint32_t R) { return R >= kRecMin && R <= kRecMax && bytes::ispow2(R); }

const mftsecfrag* fragof(const mftsecruns& l, int32_t item) {
  return item >= 0 && item < l.count() ? &l.runs[size_t(item)] : nullptr;
}

int64_t fragend(const mftsecfrag& f) { return f.end(); }

}  // namespace

void mftruns_createraid_fill_mft_header(std::span<uint8_t> b, uint32_t R, int32_t n, uint16_t seq) {
  if (b.size() < R || R < 512) return;
  std::fill(b.begin(), b.begin() + R, 0);
  // The update sequence array starts at 42 when the number is unknown, which leaves no room for
  // the record number field at 44; otherwise it starts at 48.
  const uint16_t uso = n == -1 ? 42 : 48;
  const uint16_t count = uint16_t(R / 512 + 1);
  // The first attribute follows the update sequence array, rounded up to 8 bytes: R 1024 gives
  // count 3, so A is 56 with a known number and 48 without.
  const uint16_t A = uint16_t((2 * count + uso + 7) / 8 * 8);
  std::memcpy(b.data(), "FILE", 4);
  bytes::putle16(b, 4, uso);
  bytes::putle16(b, 6, count);
  bytes::putle16(b, 16, seq);
  bytes::putle16(b, 18, 1);
  bytes::putle16(b, 20, A);
  bytes::putle16(b, 22, 1);
  bytes::putle32(b, 24, uint32_t(A) + 8);
  bytes::putle32(b, 28, R);
  if (n != -1) bytes::putle32(b, 44, uint32_t(n));
  bytes::putle16(b, uso, 1);
  // A resident, unnamed $DATA: a 24-byte header and an 8-byte zero value, with the end marker
  // right behind it at A + 32.
  bytes::putle32(b, A, 0x80);
  bytes::putle32(b, A + 4, 32);
  bytes::putle16(b, A + 14, 1);
  bytes::putle32(b, A + 16, 8);
  bytes::putle16(b, A + 20, 24);
  bytes::putle32(b, A + 32, 0xFFFFFFFFu);
}

bool mftruns_createraid_writerun(createdumpraid_ctx& ctx, uint64_t length) {
  auto* g = static_cast<mftruns_gapdata*>(ctx.context);
  if (!g || !validrec(g->recsize) || ctx.file < 0) return false;
  const uint32_t R = g->recsize;
  std::vector<uint8_t> rec(R);
  // Rounds up, so 1,500 bytes at R 1024 produce two whole records.
  const uint64_t records = (length + R - 1) / R;
  for (uint64_t k = 0; k < records; k++) {
    const int64_t n = g->first < 0 ? -1 : g->first + int64_t(k);
    const int32_t no = n < 0 || n > INT32_MAX ? -1 : int32_t(n);
    // The sequence number is the low four bits of the record number, 35 giving 3; an unknown
    // number gets 15.
    mftruns_createraid_fill_mft_header(rec, R, no, uint16_t(no == -1 ? 15 : (no & 15)));
    if (::write(ctx.file, rec.data(), R) != ssize_t(R)) return false;
  }
  return true;
}

bool mftruns_createraid_dump(createdumpraid_ctx& ctx, const mftsecruns& l,
                             const mftsortruns& sorted, bool fill, bool bynumbers) {
  auto* gap = fill ? static_cast<mftruns_gapdata*>(ctx.context) : nullptr;
  if (bynumbers) {
    uint32_t R = 0;
    int64_t next = 0;
    for (int32_t item : sorted) {
      const mftsecfrag* F = fragof(l, item);
      if (!F || !F->selected || F->file < 0 || F->len < 1) continue;
      if (R == 0) {
        // The first usable fragment with a known record size fixes R for the whole dump; later
        // ones of another size are skipped, while those of unknown size are taken as R.
        if (F->FILE == 0) continue;
        R = F->FILE;
        if (!validrec(R)) return false;
      } else if (F->FILE != 0 && F->FILE != R) {
        continue;
      }
      // A fragment that starts below the records already placed is dropped whole, not trimmed:
      // with next at 100, one covering 90 to 139 adds nothing.
      if (F->file < next) continue;
      if (!createdumpraid_addrunex(ctx, F->ofs, sat_mul64(F->file, R), sat_mul64(F->len, R)))
        return false;
      next = int64_t(F->file) + F->len;
    }
    return true;
  }
  // By position: the pieces stay where they are; a following fragment that lies inside a
  // fragment's range is dumped as its own records.
  auto dumpas = [&](const mftsecfrag& X, int64_t from, int64_t to) {
    if (to <= from) return true;
    if (gap) {
      gap->recsize = X.FILE;
      // The number of the record at the piece's start: a fragment at 4096 with first record 100
      // and size 1024 gives 104 for a piece from 8192.
      gap->first = X.file < 0 || X.FILE == 0 ? -1 : X.file + (from - X.ofs) / X.FILE;
    }
    return createdumpraid_addrun(ctx, from, to - from);
  };
  auto boundary = [](const mftsecfrag& X, int64_t c) {
    if (X.FILE == 0 || c <= X.ofs) return c;
    // Rounds c up to the next record start of X, counted from X.ofs: offset 1000, size 1024 and c
    // 3000 give 3048.
    const int64_t r = (c - X.ofs) % X.FILE;
    return r ? sat_add64(c, X.FILE - r) : c;
  };
  int64_t c = 0;
  const int32_t n = int32_t(sorted.size());
  for (int32_t i = 0; i < n;) {
    const mftsecfrag* F = fragof(l, sorted[size_t(i)]);
    if (!F || !F->selected || !validrec(F->FILE) || F->len < 1) {
      i++;
      continue;
    }
    if (F->ofs > c) c = F->ofs;
    int64_t e = fragend(*F);
    int32_t k = -1;
    for (int32_t j = i + 1; j < n; j++) {
      const mftsecfrag* G = fragof(l, sorted[size_t(j)]);
      if (!G) continue;
      // This early exit relies on the list being sorted by ascending position.
      if (G->ofs >= e) break;
      if (!G->selected || !validrec(G->FILE) || G->len < 1) continue;
      // G begins within F's last record, so F is shortened to end there and G gets its turn in the
      // outer loop.
      if (G->ofs > e - F->FILE) {
        e = G->ofs;
        break;
      }
      int64_t g = fragend(*G);
      // A nested fragment that runs into F's last record is cut here. The first nested fragment
      // sets k, where the outer loop resumes: at itself when cut, so its tail is still dumped,
      // else at the entry after it.
      if (g > e - F->FILE) {
        g = e - F->FILE;
        if (k < 0) k = j;
      } else if (k < 0) {
        k = j + 1;
      }
      size_t nextgap = 0;
      for (int64_t p = G->ofs; p < g;) {
        // Bytes between c and p belong to F, from F's next record start on.
        if (p > c) {
          c = boundary(*F, c);
          if (p > c && !dumpas(*F, c, p)) return false;
        }
        int64_t m = g - p;
        c = p;
        int64_t piece = m, advance = m;
        if (fill) {
          while (nextgap < G->gaps.size() &&
                 sat_add64(G->ofs, sat_mul64(G->gaps[nextgap].first, G->FILE)) <= p)
            nextgap++;
          const int64_t gs = nextgap < G->gaps.size()
                                 ? sat_add64(G->ofs, sat_mul64(G->gaps[nextgap].first, G->FILE))
                                 : INT64_MAX;
          // The piece stops at G's gap while p jumps over it. Since c stays at the gap's start,
          // the next pass fills that space with F's records.
          if (gs > p && gs < p + m) {
            piece = gs - p;
            advance = piece + sat_mul64(std::max<int16_t>(G->gaps[nextgap].count, 0), G->FILE);
            nextgap++;
          } else if (m >= kPieceRecords * F->FILE) {
            // Long stretches are split so that F's records reappear between them: with both sizes
            // 1024, each chunk is 64,512 bytes, of which 62,464 are G's and the last 2,048 are
            // left to F.
            const int64_t chunk = std::max<int64_t>(kPieceRecords * F->FILE / G->FILE, 1) * G->FILE;
            advance = chunk;
            piece = std::max<int64_t>(chunk - 2 * F->FILE, G->FILE);
          }
        }
        if (!dumpas(*G, c, c + piece)) return false;
        c += piece;
        p += std::max<int64_t>(advance, 1);
      }
    }
    if (c < e) {
      c = boundary(*F, c);
      if (c < e && !dumpas(*F, c, e)) return false;
      c = std::max(c, e);
    }
    i = k >= 0 ? k : i + 1;
  }
  return createdumpraid_addlastrun(ctx);
}

std::vector<uint8_t> createmftrunlist_attr(uint32_t R, uint32_t C, int64_t s,
                                           const mftsecruns& l, const mftsortruns& sorted,
                                           const mftrunlist_questions& ask) {
  if (!validrec(R) || C < 512 || !bytes::ispow2(C)) return {};
  // The header of an unnamed $DATA attribute with id 255.
  std::vector<uint8_t> src(24, 0);
  bytes::putle32(src, 0, 0x80);
  bytes::putle32(src, 4, 24);
  bytes::putle16(src, 14, 255);
  std::vector<uint8_t> attr = new_allocatedmftattr(mftattr(std::span<const uint8_t>(src)));
  int64_t next = 0, total = 0;
  bool always = false, carry = false;
  const int32_t count = int32_t(sorted.size());
  for (int32_t idx = 0; idx < count; idx++) {
    const mftsecfrag* F = fragof(l, sorted[size_t(idx)]);
    if (!F || !F->selected || F->file < 0) continue;
    // The difference is taken in 128 bits so that extreme offsets cannot overflow.
    const __int128 d = __int128(F->ofs) - s;
    const int64_t q = d > 0 ? int64_t(d % C) : 0;
    // The fragment must lie behind the volume start, at a whole number of records into its
    // cluster, and have enough lower record numbers to fill that cluster's front.
    const bool usable = d > 0 && q % R == 0 && q / R <= F->file;
    if (!usable) {
      if (always) continue;
      if (!ask.invalidoffset || !ask.invalidoffset(F->file, F->len, always)) return {};
      continue;
    }
    // Runs start on clusters, so the fragment is extended back to its cluster's start: C 4096, R
    // 1024, d 10240 and file 10 give q 2048, L 2, o 8 and two more records in n.
    int64_t L = int64_t(d / C), o = F->file - q / R, n = q / R + F->len;
    if (o < next) {
      if (!always && ask.intersection && !ask.intersection(int32_t(o), int32_t(next - o)))
        return {};
      // Records already mapped are not mapped twice: a fully covered fragment is skipped, and a
      // partly covered one loses its front, with L moved on by the same bytes.
      if (o + n <= next) continue;
      n = o + n - next;
      L += (next - o) * R / C;
      o = next;
    }
    // A first run that starts at record 1 to 47 is stretched down to record 0 if the clusters
    // before it exist: o 16 with R 1024 and C 4096 moves L back by 4.
    if (next == 0 && o > 0 && o < 48) {
      const int64_t z = o * R / C;
      if (L > z && (o * R) % C == 0) {
        L -= z;
        n += o;
        o = 0;
      }
    }
    if (o > next) {
      // The runlist must be gapless, so building ends at the first hole and the attribute keeps
      // the runs added so far.
      if (ask.gap) ask.gap(F->file, F->len, int32_t(next));
      break;
    }
    int64_t k = (n * R + C - 1) / C;
    if (carry) {
      L -= 1;
      k += 1;
      carry = false;
    }
    n = k * C / R;
    if (C < R && idx + 1 < count) {
      const mftsecfrag* G = fragof(l, sorted[size_t(idx + 1)]);
      // Bridges a single missing record when clusters are smaller than records. With C 512 and R
      // 1024, this run takes one cluster more and carry makes the next start one earlier, which
      // together cover the record.
      if (G && G->file == o + n + 1) {
        k += 1;
        n += 1;
        carry = true;
      }
    }
    if (L < 0 || addrun(attr, L, k) != 0) return {};
    total += k;
    next = o + n;
  }
  const int64_t size = sat_mul64(int64_t(R), next);
  bytes::putle64(attr, 40, uint64_t(size));
  bytes::putle64(attr, 48, uint64_t(size));
  bytes::putle64(attr, 56, uint64_t(size));
  // The last VCN is inclusive, so 8 mapped clusters give 7.
  bytes::putle64(attr, 24, uint64_t(total - 1));
  return attr;
}

ntfs_vmftdialogs& ntfs_vmft_dialogs() {
  // Created on the first call and shared by all callers, so installing a dialog here reaches each
  // of them.
  static ntfs_vmftdialogs d;
  return d;
}

}  // namespace vorn
