// Cluster-type elements, their sorted arrays and chunked sets, extension lookups, and the tables
// of the volume-start calculation with their memory count and clearing.
#include "scan/clustyps.h"

#include <algorithm>

#include "scan/devscan.h"

namespace vorn {

namespace {

// Keeps cluster-type elements sorted, in single arrays or in sets of chunks, and maintains the
// tables and memory counters of the start calculation. A file name goes through packext and
// lookupext to a table index, which addext stores as the element's kind. Searches, duplicate
// checks and chunk splits all depend on the order given by clustyp_less. The functions on clustyps
// share its membase, memgrowth and memreported, so code that changes a counted table also has to
// charge the difference or reset the counters.
bool ispow2(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// The capacity an array needs before its element count + 1.
void growfor(clustyp_array& a) {
  // Capacity doubles up to 32768 and then rises by 16384 at a time: 8192 elements lead to 16384,
  // 16384 to 32768, but 32768 to 49152. At other counts nothing is reserved here.
  const int64_t n = int64_t(a.size());
  int64_t want = 0;
  if (n == 0)
    want = 16;
  else if (n % 16384 == 0)
    want = n + 16384;
  else if (ispow2(n))
    want = 2 * n;
  if (want > int64_t(a.capacity())) a.reserve(size_t(want));
}

// The packed extension of a name walked backwards, or -1.
template <class C>
int64_t packext(const C* name, int32_t length, bool underscore) {
  if (!name || length <= 0) return -1;
  uint8_t taken[4];
  int32_t n = 0;
  for (int32_t i = length - 1; i >= 0; i--) {
    // Characters outside ASCII, including negative 8-bit ones, become values that fail the test
    // below, so the name gives -1.
    uint32_t c = uint32_t(name[i]);
    if (c == '.') {
      if (n == 0) return -1;
      uint32_t key = 0;
      // The first letter of the extension lands in the lowest byte. For "a.JPG" the walk takes g,
      // p, j and the key is 0x67706A. The 64-bit result keeps -1 distinct from every 32-bit key.
      for (int32_t k = 0; k < n; k++) key |= uint32_t(taken[n - 1 - k]) << (8 * k);
      return key;
    }
    // A fifth character without a dot ends the search, so only extensions of one to four
    // characters get a key.
    if (n == 4) return -1;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (underscore && c == '_');
    if (!ok) return -1;
    taken[n++] = uint8_t(c);
  }
  return -1;
}

int32_t lookupext(const devscan_info* ctx, int64_t key) {
  if (!ctx || key < 0) return -1;
  const std::vector<devscan_extentry>& t = ctx->exttable;
  // With repeated keys the first entry wins; later ones are reached only through its chain.
  for (size_t i = 0; i < t.size(); i++)
    if (t[i].key == uint32_t(key)) return int32_t(i);
  return -1;
}

// The chain of the entry has a raw type.
bool haslinkedtype(const devscan_info* ctx, int32_t index) {
  const std::vector<devscan_extentry>& t = ctx->exttable;
  const int32_t count = int32_t(t.size());
  // An index outside the table ends the chain as well, so a negative next is a normal end.
  for (int32_t i = index, steps = 0; i >= 0 && i < count && steps <= count; steps++) {
    if (t[size_t(i)].type > 0) return true;
    const int32_t next = t[size_t(i)].next;
    if (next <= i) break;  // chains only go forwards: anything else ends them
    i = next;
  }
  return false;
}

template <class C>
int32_t addext(const devscan_info* ctx, clustyp_array& a, const C* name, int32_t length,
               clustyp_entry e, bool underscore) {
  const int32_t index = lookupext(ctx, packext(name, length, underscore));
  // kind is 16 bits wide, so a table index above INT16_MAX cannot be stored and is refused like an
  // unknown extension.
  if (index < 0 || index > INT16_MAX || !haslinkedtype(ctx, index)) return -1;
  const devscan_extentry& x = ctx->exttable[size_t(index)];
  e.kind = int16_t(index);
  // The option bytes of the table: verifiable (flag), compare sizes (sizeknown), keep the
  // not-comparable mark (bymarker).
  if ((e.sizeword & kCtNotComparable) && !x.bymarker) e.sizeword &= ~kCtNotComparable;
  // Without a size, elements of this type that differed only in it become equal, and clustyps_add
  // returns the one already present.
  if (!x.sizeknown) e.sizeword &= ~kCtSizeMask;
  return clustyps_add(a, e);
}

}  // namespace

// Live elements come before deleted ones, then cluster, kind and size decide. The not-comparable
// bit is left out, so two elements can be equivalent here and still differ under ==; findequal
// exists for that case.
bool clustyp_less(const clustyp_entry& a, const clustyp_entry& b) {
  const bool da = a.deleted(), db = b.deleted();
  if (da != db) return db;
  if (a.cluster != b.cluster) return a.cluster < b.cluster;
  if (a.kind != b.kind) return a.kind < b.kind;
  return (a.sizeword & kCtSizeMask) < (b.sizeword & kCtSizeMask);
}

int32_t clustyps_getinsindx(const clustyp_entry* a, int32_t from, int32_t count,
                            const clustyp_entry& e) {
  // An empty range or a null array gives the start of the range, clamped to zero, which is still a
  // valid insertion index.
  if (!a || count <= from) return std::max(from, 0);
  return int32_t(std::lower_bound(a + std::max(from, 0), a + count, e, clustyp_less) - a);
}

// The index is clamped to the array but not checked against the order. Callers pass the result of
// clustyps_getinsindx, or later binary searches would fail.
int32_t clustyps_addat(clustyp_array& a, int32_t index, const clustyp_entry& e) {
  index = std::clamp(index, 0, int32_t(a.size()));
  growfor(a);
  // The iterator is formed after growfor, because a reserve there would invalidate an earlier one.
  a.insert(a.begin() + index, e);
  return index;
}

// Equal elements sort next to each other, though the not-comparable bit is no key: the run of
// elements that compare equal by the keys is searched for the whole size word.
static int32_t findequal(const clustyp_array& a, int32_t at, const clustyp_entry& e) {
  // at must be the lower bound of e; equal elements before it would be missed.
  for (int32_t i = at; i < int32_t(a.size()); i++) {
    if (clustyp_less(e, a[size_t(i)])) break;
    if (a[size_t(i)] == e) return i;
  }
  return -1;
}

// Returns the index of the element whether it was inserted or already there. Use clustyps_adduniq,
// which gives -1 for a duplicate, when the caller has to tell the two apart.
int32_t clustyps_add(clustyp_array& a, const clustyp_entry& e) {
  const int32_t at = clustyps_getinsindx(a.data(), 0, int32_t(a.size()), e);
  const int32_t same = findequal(a, at, e);
  return same >= 0 ? same : clustyps_addat(a, at, e);
}

int32_t clustyps_adduniq(clustyp_array& a, const clustyp_entry& e) {
  const int32_t at = clustyps_getinsindx(a.data(), 0, int32_t(a.size()), e);
  return findequal(a, at, e) >= 0 ? -1 : clustyps_addat(a, at, e);
}

bool clustyps_clustisdup(const clustyp_array& a, int32_t i) {
  if (i < 0 || i >= int32_t(a.size())) return false;
  const clustyp_entry& e = a[size_t(i)];
  // Looking at the two neighbours is enough, since the order puts elements with the same deleted
  // state and cluster side by side. Their kinds and sizes may differ.
  auto same = [&](int32_t j) {
    return j >= 0 && j < int32_t(a.size()) && a[size_t(j)].cluster == e.cluster &&
           a[size_t(j)].deleted() == e.deleted();
  };
  return same(i - 1) || same(i + 1);
}

// Estimates bytes for n elements of 12 bytes, following growth steps instead of a real capacity.
// 10 elements count as 384, 33 as 408, and 16385 as two full steps, 393216.
int64_t clustyps_memallocated(int64_t n) {
  if (n <= 0) return 0;
  if (n < 32) return 384;
  if (n < 16384) return (n + 1) / 2 * 24;
  return (n + 16383) / 16384 * 16384 * 12;
}

// ---- Chunked sets ----

int32_t clustyps_getinsindx_ex(const clustyp_chunkset& s, const clustyp_entry& e) {
  // Finds the first chunk whose front is not less than e. An element inside a chunk's range
  // therefore gives the index after that chunk, up to chunks.size() when every front is smaller.
  const auto it = std::lower_bound(s.chunks.begin(), s.chunks.end(), e,
                                   [](const clustyp_array& c, const clustyp_entry& x) {
                                     return !c.empty() && clustyp_less(c.front(), x);
                                   });
  return int32_t(it - s.chunks.begin());
}

bool clustyps_add_ex(clustyp_chunkset& s, const clustyp_entry& e) {
  int32_t k = clustyps_getinsindx_ex(s, e);
  // An equal element can be at the front of chunk k or inside chunk k - 1, so both are searched.
  // Index 0 is a valid lower bound here because the front of chunk k is not less than e.
  if (k < int32_t(s.chunks.size()) && !s.chunks[size_t(k)].empty() &&
      findequal(s.chunks[size_t(k)], 0, e) >= 0)
    return false;
  // The chunk before the insertion point takes it (a new chunk when there is none).
  int32_t t = k - 1;
  if (t >= 0) {
    const clustyp_array& c = s.chunks[size_t(t)];
    if (findequal(c, clustyps_getinsindx(c.data(), 0, int32_t(c.size()), e), e) >= 0) return false;
  }
  if (t < 0) {
    if (!s.chunks.empty() && int32_t(s.chunks[0].size()) < kCtChunkMax) {
      t = 0;  // before every chunk: the first chunk takes it at its front
    } else {
      // When the first chunk is full, a new one is put before it instead of splitting it.
      s.chunks.insert(s.chunks.begin(), clustyp_array());
      t = 0;
    }
  } else if (int32_t(s.chunks[size_t(t)].size()) >= kCtChunkMax) {
    // Split the full chunk: its upper half goes into a new chunk after it.
    clustyp_array& full = s.chunks[size_t(t)];
    const size_t half = full.size() / 2;
    clustyp_array upper(full.begin() + ptrdiff_t(half), full.end());
    full.resize(half);
    // This insert may move the chunks, so the reference full must not be used afterwards; the
    // target is looked up again by index.
    s.chunks.insert(s.chunks.begin() + t + 1, std::move(upper));
    // Elements not less than the upper half's front go there, which keeps both halves sorted and
    // their ranges in order.
    if (!clustyp_less(e, s.chunks[size_t(t + 1)].front())) t++;
  }
  clustyp_array& c = s.chunks[size_t(t)];
  clustyps_addat(c, clustyps_getinsindx(c.data(), 0, int32_t(c.size()), e), e);
  // total has to match the elements in all chunks, as the memory count uses it instead of visiting
  // them.
  s.total++;
  return true;
}

void clustyps_clear_ex(clustyp_chunkset& s) {
  // Swapping with an empty vector gives the storage back, which clear() would not do.
  std::vector<clustyp_array>().swap(s.chunks);
  s.total = 0;
}

// ---- Extensions ----

int32_t clustyps_getiext(const devscan_info* ctx, const char16_t* name, int32_t length) {
  return lookupext(ctx, packext(name, length, false));
}

// 8-bit names may have '_' in the extension, so "x.a_b" can be found here while the UTF-16
// overload without a flag gives -1.
int32_t clustyps_getiext(const devscan_info* ctx, const char* name, int32_t length) {
  return lookupext(ctx, packext(name, length, true));
}

// A file name's extension: UTF-16 names (wide) take letters and digits, 8-bit ones '_' too.
int32_t clustyps_getiext(const devscan_info* ctx, const char16_t* name, int32_t length, bool wide) {
  return lookupext(ctx, packext(name, length, !wide));
}

int32_t clustyps_addext(const devscan_info* ctx, clustyp_array& a, const char16_t* name,
                        int32_t length, clustyp_entry e) {
  return addext(ctx, a, name, length, e, false);
}

int32_t clustyps_addext(const devscan_info* ctx, clustyp_array& a, const char* name,
                        int32_t length, clustyp_entry e) {
  return addext(ctx, a, name, length, e, true);
}

// ---- Memory ----

int64_t clustyps_starts_memallocated(clustyps& s, bool growthonly) {
  // This query changes nothing. With membase 1000, memgrowth 300 and memreported 1100 it gives
  // 200; the full query would give 1300 and record that as reported.
  if (growthonly) {
    const int64_t v = int64_t(s.membase + s.memgrowth) - int64_t(s.memreported);
    return v > 0 ? v : 0;
  }
  // Below 4 MiB of growth the running estimate is good enough. From there on the tables are
  // counted again and the result becomes the new base.
  if (s.memgrowth < 0x400000) {
    s.memreported = s.membase + s.memgrowth;
    return int64_t(s.memreported);
  }
  const uint64_t sum = clustyps_exactmem(s);
  s.membase = sum;
  s.memgrowth = 0;
  s.memreported = sum;
  return int64_t(sum);
}

void clustyps_charge(clustyps& s, int64_t bytes) {
  if (bytes >= 0) {
    s.memgrowth += uint64_t(bytes);
    return;
  }
  // Freed bytes come off the growth first, then off the base.
  uint64_t freed = uint64_t(-bytes);
  // With growth 100 and base 500, freeing 150 leaves growth 0 and base 450. Both subtractions are
  // limited to what is there, so the unsigned counters cannot wrap.
  const uint64_t g = std::min(freed, s.memgrowth);
  s.memgrowth -= g;
  freed -= g;
  s.membase -= std::min(freed, s.membase);
}

void clustyps_freesnapshot(clustyps& s) {
  // The charge must come before the swaps, since it reads the capacities they reset. The weights
  // 64 and 12 match those in clustyps_exactmem.
  clustyps_charge(s, -(64 * int64_t(s.snapshot.capacity()) + 12 * int64_t(s.prevcounts.capacity())));
  std::vector<vstart_snapshot>().swap(s.snapshot);
  std::vector<gblk_prevcounts>().swap(s.prevcounts);
  s.snapshotcount = 0;
}

uint64_t clustyps_exactmem(const clustyps& s) {
  uint64_t sum = 60 * uint64_t(s.vstarts.capacity()) + 220 * uint64_t(s.links.capacity()) +
                 64 * uint64_t(s.snapshot.capacity()) + 12 * uint64_t(s.prevcounts.capacity()) +
                 72 * uint64_t(s.gblks.capacity()) + 32 * uint64_t(s.blkGindx.capacity());
  // Groups beyond gblkcount add only their own record through the capacity above, not the arrays
  // inside them.
  for (int32_t g = 0; g < s.gblkcount && g < int32_t(s.gblks.size()); g++) {
    const Gblk& b = s.gblks[size_t(g)];
    sum += 4 * uint64_t(b.blocks.capacity()) + 12 * uint64_t(b.elements.capacity()) +
           40 * uint64_t(b.starts.capacity());
  }
  for (int32_t v = 0; v < s.vstartcount && v < int32_t(s.vstarts.size()); v++) {
    const clustyp_chunkset& c = s.vstarts[size_t(v)].supporting;
    // Chunk sets are counted by their chunks and elements, with the same 24 and 16 that
    // clustyps_clearstart takes off.
    sum += 24 * uint64_t(c.chunks.size()) + 16 * uint64_t(c.total);
  }
  return sum;
}

// ---- Clearing ----

void clustyps_clearstarts(clustyps& s, bool keep) {
  for (vstart& v : s.vstarts) {
    clustyps_clear_ex(v.supporting);
    // With keep the candidates stay at their indexes and only lose their support and sums;
    // otherwise the list goes together with its index.
    if (keep) {
      v.allsum = v.livesum = v.itemssum = v.liveitemssum = v.consistentsum = 0;
      v.touched = 0;
    }
  }
  if (!keep) {
    std::vector<vstart>().swap(s.vstarts);
    std::vector<int32_t>().swap(s.vstartindex);
    s.vstartcount = 0;
  }
}

void clustyps_Gblkclearstarts(Gblk& g) { std::vector<blkstart>().swap(g.starts); }

void clustyps_blkclearstarts(blkstartlist& l) {
  std::vector<blkstart>().swap(l.starts);
  std::vector<int32_t>().swap(l.order);
}

void clustyps_clearstartsex(clustyps& s, bool keepblocks) {
  std::vector<gblk_prevcounts>().swap(s.prevcounts);
  std::vector<Gblk>().swap(s.gblks);
  s.gblkcount = 0;
  std::vector<uint32_t>().swap(s.blkGindx);
  std::vector<clustyp_viewrec>().swap(s.views);
  s.markedcount = s.shortrows = 0;
  s.marksinit = s.defmark = 0;
  for (vstart_gblks& l : s.links) {
    if (keepblocks) {
      // The groups were released above, so the kept arrays are zeroed to hold nothing that refers
      // to them. Their lengths stay as they were.
      std::fill(l.groups.begin(), l.groups.end(), 0);
      std::fill(l.links.begin(), l.links.end(), 0u);
      l.linkcount = 0;
    } else {
      std::vector<int32_t>().swap(l.groups);
      std::vector<uint32_t>().swap(l.links);
    }
    std::vector<uint8_t>().swap(l.moddata);
  }
  if (!keepblocks) std::vector<vstart_gblks>().swap(s.links);
  std::vector<vstart_snapshot>().swap(s.snapshot);
  s.snapshotcount = 0;
  clustyps_clearstarts(s, keepblocks);
  // All three counters restart together, so a growth-only query gives 0 until something is charged
  // again.
  s.membase = s.memgrowth = s.memreported = 0;
}

void clustyps_clearstart(clustyps& s, int32_t candidate, int64_t position, uint32_t clustersize) {
  for (int32_t g = 0; g < s.gblkcount && g < int32_t(s.gblks.size()); g++) {
    for (blkstart& b : s.gblks[size_t(g)].starts) {
      // A cluster size of 0 matches every start at this position.
      if (b.position != position || (clustersize != 0 && b.clustersize != clustersize)) continue;
      clustyp_array().swap(b.supporting);
      b.supportcount = b.all = b.live = b.consistent = 0;
    }
  }
  clustyps_freesnapshot(s);
  if (candidate >= 0 && candidate < s.vstartcount && candidate < int32_t(s.vstarts.size())) {
    // The slot is reset and not erased, because links and vstarts are addressed by the same
    // candidate index.
    if (candidate < int32_t(s.links.size())) s.links[size_t(candidate)] = vstart_gblks();
    vstart& v = s.vstarts[size_t(candidate)];
    // Has to run before the set is cleared, while total and the chunk count still tell how much is
    // freed.
    clustyps_charge(s, -(16 * int64_t(v.supporting.total) + 24 * int64_t(v.supporting.chunks.size())));
    clustyps_clear_ex(v.supporting);
    v.allsum = v.livesum = v.itemssum = v.liveitemssum = v.consistentsum = 0;
  }
}

bool clustyps_reallocblkGindx(clustyps& s, int64_t blocks, int64_t extra) {
  // Limiting each number separately also bounds their sum, which is used as a size below.
  if (blocks < 0 || extra < 0 || blocks > kCtMaxBlocks || extra > kCtMaxBlocks) return false;
  if (blocks > int64_t(s.blkGindx.size())) {
    // Charged before the resize because the old size is needed: going from 60 to 100 blocks adds
    // 160 bytes. The tables only grow here, and new blocks start without a group.
    clustyps_charge(s, 4 * (blocks - int64_t(s.blkGindx.size())));
    s.blkGindx.resize(size_t(blocks), kNoGroup);
  }
  if (blocks + extra > int64_t(s.views.size())) {
    clustyps_charge(s, 28 * (blocks + extra - int64_t(s.views.size())));
    s.views.resize(size_t(blocks + extra));
  }
  s.viewstate = 0;
  return true;
}

bool clustyps_blkGindxed(const clustyps& s, int64_t block) {
  return clustyps_blkgroup(s, block) != kNoGroup;
}

uint32_t clustyps_blkgroup(const clustyps& s, int64_t block) {
  // Masking with kNoGroup removes any bits outside it, and a block beyond the table reads as
  // having no group.
  return block >= 0 && block < int64_t(s.blkGindx.size()) ? s.blkGindx[size_t(block)] & kNoGroup
                                                          : kNoGroup;
}

bool clustyps_prepareGindxes(clustyps& s, int64_t blocks, bool keep, bool snapshot) {
  // Stays 0 unless a snapshot is asked for; then it becomes the highest bestall of the groups.
  s.bestgroupstart = 0;
  if (snapshot) {
    const size_t cap = s.prevcounts.capacity();
    s.prevcounts.resize(size_t(s.gblkcount));
    // Charges the change in capacity, not in size, so reusing existing room costs nothing.
    clustyps_charge(s, 12 * (int64_t(s.prevcounts.capacity()) - int64_t(cap)));
    for (int32_t g = 0; g < s.gblkcount && g < int32_t(s.gblks.size()); g++) {
      const Gblk& b = s.gblks[size_t(g)];
      s.prevcounts[size_t(g)] = {b.items, b.liveitems, b.objects};
      s.bestgroupstart = std::max(s.bestgroupstart, b.bestall);
    }
  }
  // On failure the previous counts have already been replaced, while the candidate snapshot and
  // the link marks are still untouched.
  if (!clustyps_reallocblkGindx(s, blocks, 0)) return false;
  if (keep || s.vstartcount == 0) {
    s.snapshotcount = 0;
  } else {
    const size_t cap = s.snapshot.capacity();
    // Sized for the longer of the two lists, so either index fits: 10 links and 7 candidates give
    // 10 records, with snapshotcount 7.
    s.snapshot.assign(std::max(s.links.size(), size_t(s.vstartcount)), vstart_snapshot());
    clustyps_charge(s, 64 * (int64_t(s.snapshot.capacity()) - int64_t(cap)));
    s.snapshotcount = s.vstartcount;
    // Only the seen mark is removed, so each link keeps its other bits.
    for (vstart_gblks& l : s.links)
      for (uint32_t& e : l.links) e &= ~kLinkSeen;
  }
  return true;
}

}  // namespace vorn
