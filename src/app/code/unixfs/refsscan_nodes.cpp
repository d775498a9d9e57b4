// The ReFS scan's found nodes and volume starts.
#include "unixfs/refsscan_nodes.h"

#include <algorithm>

namespace vorn {

// With pages at 4096 and 8192, asking for 8192 gives 1 and asking for 9000 gives 2, the end of the
// index, so callers compare the result with bypos.size() before using it.
int32_t refsscan_list::getnodeinsindx(int64_t devpos) const {
  return int32_t(std::partition_point(bypos.begin(), bypos.end(),
                                      [&](int32_t n) { return nodes[size_t(n)].devpos < devpos; }) -
                 bypos.begin());
}

int32_t refsscan_list::addnode(const refs_nodeinfo& info, int32_t pos, int64_t devpos) {
  // A caller that passes a position must have it from getnodeinsindx with no insertion since, or
  // bypos loses the order its binary search depends on.
  if (pos < 0) {
    pos = getnodeinsindx(devpos);
    if (size_t(pos) < bypos.size() && nodes[size_t(bypos[size_t(pos)])].devpos == devpos)
      return bypos[size_t(pos)];  // a page is recorded once
  }
  if (nodes.size() >= size_t(kRefsScanMax)) return -1;
  const int32_t n = int32_t(nodes.size());
  // The lists grow by a quarter, so that their spare room stays small beside what they hold.
  if (nodes.size() == nodes.capacity()) nodes.reserve(std::max<size_t>(64, nodes.size() + nodes.size() / 4));
  if (bypos.size() == bypos.capacity()) bypos.reserve(std::max<size_t>(64, bypos.size() + bypos.size() / 4));
  refs_noderec r;
  r.devpos = devpos;
  r.info = info;
  nodes.push_back(std::move(r));
  bypos.insert(bypos.begin() + std::clamp<ptrdiff_t>(pos, 0, ptrdiff_t(bypos.size())), n);
  // Reached only for newly stored nodes, so scanning a recorded position again adds no vote.
  addvstart_bynode(info, devpos);
  return n;
}

int32_t refsscan_list::getvstartinsindx(uint8_t flags, uint32_t volsig, int64_t start) const {
  return int32_t(std::partition_point(bykey.begin(), bykey.end(),
                                      [&](int32_t n) {
                                        const refs_vstart& s = starts[size_t(n)];
                                        if (s.start != start) return s.start < start;
                                        if (s.flags != flags) return s.flags < flags;
                                        return s.volsig < volsig;
                                      }) -
                 bykey.begin());
}

// This is the order of byvotes: more votes first, then the lower start. thresholds() depends on it
// to read votes by rank.
bool refsscan_list::ranksabove(int32_t n, uint32_t votes, int64_t start) const {
  const refs_vstart& s = starts[size_t(n)];
  return s.votes > votes || (s.votes == votes && s.start < start);
}

// Has to run while votes still holds the old count, since the searches expect byvotes in order of
// the stored votes. An entry going from 2 to 3 votes behind 5, 3, 3 moves to index 1 if its start
// is the lowest of the threes, and the two others shift down by one.
void refsscan_list::onaddvstart(int32_t n, uint32_t before) {
  const int64_t start = starts[size_t(n)].start;
  size_t old = byvotes.size();
  if (before > 0) {
    // Its place among the entries of the same rank.
    auto it = std::partition_point(byvotes.begin(), byvotes.end(),
                                   [&](int32_t m) { return ranksabove(m, before, start); });
    // Entries with equal votes and an equal start offset tie in the ranking, so the search can
    // land on another one, and the loop steps on to n itself.
    while (it != byvotes.end() && *it != n && !ranksabove(*it, before, start) &&
           starts[size_t(*it)].votes == before && starts[size_t(*it)].start == start)
      ++it;
    if (it == byvotes.end() || *it != n) return;
    old = size_t(it - byvotes.begin());
  }
  const auto first = std::partition_point(byvotes.begin(), byvotes.begin() + ptrdiff_t(old),
                                          [&](int32_t m) { return ranksabove(m, before + 1, start); });
  const size_t place = size_t(first - byvotes.begin());
  if (before == 0) {
    byvotes.insert(byvotes.begin() + ptrdiff_t(place), n);
    return;
  }
  std::move_backward(byvotes.begin() + ptrdiff_t(place), byvotes.begin() + ptrdiff_t(old),
                     byvotes.begin() + ptrdiff_t(old) + 1);
  byvotes[place] = n;
}

void refsscan_list::vote(const refs_nodeinfo& info, int64_t devpos, bool second) {
  bool valid;
  const int64_t ofs = refs_nodeinfo_pageofs(info, valid);
  // A page lying deeper in its volume than its device position would put the start before the
  // device, so it gives no vote.
  if (!valid || devpos < ofs) return;
  const int64_t start = devpos - ofs;
  const uint8_t flags = info.flags & 3;
  const int32_t pos = getvstartinsindx(flags, info.volsig, start);
  if (size_t(pos) < bykey.size() && starts[size_t(bykey[size_t(pos)])].start == start) {
    const int32_t n = bykey[size_t(pos)];
    refs_vstart& s = starts[size_t(n)];
    // The count stops at its maximum, as one more vote would wrap it to zero and break the
    // ranking.
    if (s.votes == UINT32_MAX) return;
    onaddvstart(n, s.votes);
    s.votes++;
    // changedcount counts starts, not votes, so several votes between two publications add one.
    if (!s.changed) {
      s.changed = 1;
      changedcount++;
    }
    return;
  }
  if (starts.size() >= size_t(kRefsScanMax)) return;
  const int32_t n = int32_t(starts.size());
  starts.push_back({start, info.volsig, flags, 1, 1});
  changedcount++;
  bykey.insert(bykey.begin() + pos, n);
  starts[size_t(n)].votes = 0;  // ranked as a new start of one vote
  onaddvstart(n, 0);
  starts[size_t(n)].votes = 1;
  // A superblock fits either geometry: page 30 lies 120 KiB or 1,920 KiB into the volume.
  if (!second && info.kind == kRefsKindSuperblock && !(info.flags & kRefsInfoOnePiece)) {
    refs_nodeinfo wide = info;
    wide.flags |= kRefsInfoOnePiece;
    vote(wide, devpos, true);
  }
}

void refsscan_list::addvstart_bynode(const refs_nodeinfo& info, int64_t devpos) {
  vote(info, devpos, false);
}

void refsscan_list::thresholds(uint32_t (&t)[3]) const {
  // Ranks count from 0, so a start needs more votes than the ninth to enter group 0, which keeps
  // that group to eight at most. If the ninth has 5 votes, the threshold is 6. Shorter lists use
  // 2, so a single vote never reaches a group.
  const size_t ranks[3] = {8, 40, 1064};
  for (int k = 0; k < 3; k++)
    t[k] = byvotes.size() > ranks[k] ? starts[size_t(byvotes[ranks[k]])].votes + 1 : 2;
}

int32_t refsscan_list::group(uint32_t votes, const uint32_t (&t)[3]) {
  for (int32_t k = 0; k < 3; k++)
    if (votes >= t[k]) return k;
  return 3;
}

void refsscan_list::clear() {
  nodes.clear();
  bypos.clear();
  starts.clear();
  bykey.clear();
  byvotes.clear();
  changedcount = 0;
}

void refs_params_fromstart(refs_initparams& p, const refs_vstart& s, uint32_t sectorsize,
                           const std::vector<refs_noderec>& nodes, bool keep) {
  p = refs_initparams{};
  p.volstart = s.start;
  p.sectorsize = sectorsize;
  p.v3 = s.flags & kRefsInfoV3;
  const bool wide = s.flags & kRefsInfoOnePiece;
  p.unit = !p.v3 ? kRefsV1PageSize : wide ? 65536 : 4096;
  p.pagesize = p.v3 && wide ? 65536 : kRefsMinPageSize;
  p.volsig = s.volsig;
  // The newest reliable root of each table the volume needs.
  struct best {
    int64_t seq = -1;
    int64_t page = 0;
  } obj, obj2, bands, bands2;
  // An empty node list leaves the pages at 0 and both choices at -1.
  for (const refs_noderec& n : nodes) {
    const refs_nodeinfo& i = n.info;
    if (!(i.flags & kRefsInfoRootType) || !refs_nodeinfo_pageisreliable(p, n)) continue;
    best* b = i.tableid == kRefsTableObjects                ? &obj
              : !p.v3                                       ? nullptr
              : i.tableid == kRefsTableObjects2             ? &obj2
              : i.tableid == kRefsTableBands                ? &bands
              : i.tableid == kRefsTableBands2               ? &bands2
                                                            : nullptr;
    // Page 0 means nothing found yet, so the first root is taken whatever its sequence number; on
    // equal numbers the earlier one stays.
    if (!b || (b->page != 0 && i.seq <= b->seq)) continue;
    // Before version 3, the second slot keeps the root that a newer one displaces: sequence 5
    // followed by 9 leaves 9 in obj and 5 in obj2.
    if (b == &obj && !p.v3 && obj.page != 0) obj2 = obj;
    b->seq = i.seq;
    b->page = i.self;
  }
  p.objpages[0] = obj.page;
  p.objpages[1] = obj2.page;
  p.bandpages[0] = bands.page;
  p.bandpages[1] = bands2.page;
  p.objchoice = p.objpages[0] ? 0 : p.objpages[1] ? 1 : -1;
  p.bandchoice = p.bandpages[0] ? 0 : p.bandpages[1] ? 1 : -1;
  p.tested = 1;
  if (!keep) p.autoreconstruct = 1;
}

}  // namespace vorn
