// The device scan's ReFS module: detection, publication of the voted starts, the fragments view
// and the "[refsscan]" log section.
#include "unixfs/refsscan.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "foundation/argblock.h"
#include "foundation/driverex_progress.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uthreads.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_packed.h"
#include "scan/devscanfrag.h"

namespace vorn {

namespace {

// section() hands out this same text and refsscan_isloadsection matches it, so a change here
// leaves sections in saved logs unrecognised.
constexpr char kSection[] = "[refsscan]";
constexpr uint16_t kStrLoading = 1909;
constexpr uint16_t kStrTop = 2456, kStrRest = 2457, kStrOtherTop = 2458, kStrOtherRest = 2459;
// The evidences the module's statistics record (its task mask).
constexpr uint32_t kRefsEvidence = 6;
constexpr uint32_t kRefsLogVersion = 0x10000;
// Bytes a page test needs from its position, and the most it looks at.
constexpr uint32_t kRefsNodeMin = 16384, kRefsNodeMax = 65536;
// Values per node in the log.
constexpr int32_t kLogNodeValues = 7;
// Fragments-view classes of a node.
constexpr uint32_t kClassRootReliable = 0x200, kClassRootOther = 4, kClassReliable = 8,
                   kClassOther = 2;

}  // namespace

bool refsscan_isloadsection(const char* line) {
  return line && std::strncmp(line, kSection, sizeof kSection - 1) == 0;
}

void refsscan_register() {
  devscan_registermodule(
      kRefsScanModuleKind,
      [](devscan_info* ctx) -> tdevscan_module* {
        return devscan_newmodule<trefsscan_module>(ctx);
      },
      refsscan_isloadsection);
}

void refsscan_unregister() { devscan_registermodule(kRefsScanModuleKind, nullptr, nullptr); }

trefsscan_module::trefsscan_module(devscan_info* c)
    : tfsscan_module(c, kRefsScanModuleKind, 7, kRefsEvidence) {
  sectionversion = writerversion = kRefsLogVersion;
  fsflat = 1;
  fsrecordfrags = 1;
  fscustomcaptions = 1;
  fscaptions[0] = kStrTop;
  fscaptions[1] = kStrRest;
  fscaptions[2] = kStrOtherTop;
  fscaptions[3] = kStrOtherRest;
  // A page is tested with up to 64 KiB from its position.
  lookaheadneed = kRefsNodeMax;
  // processnode gives the page parser a bare pointer to this buffer, so it is sized once to
  // kRefsMaxChildPages, and the count that comes back is clamped to the same bound.
  childbuf_.resize(kRefsMaxChildPages);
}

const char* trefsscan_module::section() const { return kSection; }

int trefsscan_module::GetTitle(char16_t* buf, int cap) {
  const FmtArgs none;
  return FormatStrW(buf, u"ReFS", &none, cap);
}

int trefsscan_module::statusline(char16_t* buf, int cap) {
  FmtArgs a;
  a.l(nodecount.load());
  return FormatStrW(buf, u"ReFS:\\$ %l", &a, cap);
}

void trefsscan_module::onSetDevScanInfo() { tfsscan_module::onSetDevScanInfo(); }

// ---- Detection ----

int32_t trefsscan_module::processnode(std::span<const uint8_t> bytes, int64_t devpos) {
  // Both tests run before the lock is taken, so the lock is held just while the list changes.
  if (!refs_nodepagepossible(bytes)) return -1;
  refs_nodeinfo info;
  int32_t children = 0;
  if (!refs_processnodepageex(info, bytes.first(std::min<size_t>(bytes.size(), kRefsNodeMax)),
                              children, childbuf_.data()))
    return -1;
  children = std::clamp<int32_t>(children, 0, kRefsMaxChildPages);
  CriticalSectionLock guard(ctx->lock);
  // Position -1 makes addnode find the place itself and return the existing number when devpos is
  // already recorded, so a negative result means the list is at its limit, not that the page is a
  // duplicate.
  const int32_t n = list.addnode(info, -1, devpos);
  if (n < 0) {
    full = true;
    return -1;
  }
  refs_noderec& r = list.nodes[size_t(n)];
  if (children > 0 && r.children.empty()) r.children.assign(std::span(childbuf_).first(size_t(children)));
  nodecount = int32_t(list.nodes.size());
  return n;
}

// Tries a page at each 512-byte step below len, while the bytes offered may run on to valid. With
// len at 1 MiB and valid 64 KiB beyond it, the last position, 1,048,064, still has 66,048 bytes
// ahead of it.
bool trefsscan_module::detect(uint32_t len, uint32_t valid, int64_t pos) {
  if (len < 512) return false;
  const uint8_t* buf = ctx->scanbuf.data();
  valid = uint32_t(std::min<size_t>(valid, ctx->scanbuf.size()));
  for (uint32_t off = 0; off + 512 <= len; off += 512) {
    // When off has passed valid the unsigned difference wraps to a large number, which the second
    // test catches. Later positions have fewer bytes still, so the loop ends instead of skipping:
    // with 20,000 valid bytes, 3,584 is the last position tested, as 4,096 leaves only 15,904.
    if (valid - off < kRefsNodeMin || off > valid) break;
    if (pos > INT64_MAX - off) break;
    processnode(std::span<const uint8_t>(buf + off, valid - off), pos + off);
  }
  return true;
}

// The frame handles the block first. A call with both counts zero carries no data and serves as a
// moment to publish; votes from other blocks gather until then or until update_volumes_sync.
bool trefsscan_module::processblock(uint32_t readable, uint32_t unreadable, int64_t sector,
                                    int64_t gapfree, uint8_t flag) {
  const bool r = tfsscan_module::processblock(readable, unreadable, sector, gapfree, flag);
  // The publication pass finds out itself whether anything changed.
  if (readable == 0 && unreadable == 0) onvolumeschanged();
  return r;
}

void trefsscan_module::update_volumes_sync(bool, TPopStatusRec*) { onvolumeschanged(); }

// ---- Publication ----

void trefsscan_module::exportvstart(int32_t n, int32_t group) {
  // The entry takes the start's own number, which lets onclustypdlg use its mode argument as an
  // index into list.starts. The votes travel in the files-count value.
  const refs_vstart& s = list.starts[size_t(n)];
  foundvolparams p;
  p.values[kValStart] = s.start;
  p.values[kValMinSize] = 0;
  p.values[kValCheckCount] = 0;
  p.values[kValFilesCount] = int64_t(s.votes);
  devscan_exportvolumeparams(ctx, this, n, p, group);
}

// Two things can alter an entry: the start's own votes, marked by its changed flag, and the
// thresholds, which can move a start to another group although its votes stood still. If neither
// has happened, the call returns at once.
void trefsscan_module::onvolumeschanged() {
  uint32_t t[3];
  list.thresholds(t);
  const bool newthresh = !std::equal(std::begin(t), std::end(t), std::begin(thresh));
  if (!newthresh && list.changedcount == 0) return;
  const int32_t count = int32_t(list.starts.size());
  for (int32_t n = 0; n < count; n++) {
    if (!newthresh && list.changedcount <= 0) break;
    refs_vstart& s = list.starts[size_t(n)];
    if (!newthresh && !s.changed) continue;
    const int32_t group = refsscan_list::group(s.votes, t);
    // If the first threshold rises from 5 to 7, an unchanged start with 9 votes stays in group 0
    // and is skipped, while one with 6 votes leaves that group and has to be exported again or
    // removed.
    const bool skip = newthresh && !s.changed && refsscan_list::group(s.votes, thresh) == group;
    // The flag is cleared only after skip has been worked out from it. Otherwise a start that
    // gained votes within its group would be skipped and its entry would keep the old count.
    if (s.changed) {
      s.changed = 0;
      list.changedcount--;
    }
    if (skip) continue;
    if (group < kVolRemoved) {
      exportvstart(n, group);
      published = std::max(published, n);
    } else if (n <= published) {
      // A number above published has had no export since the last reset, so it has no entry to
      // remove. A lower number may not have had one either, and the removal is still called.
      devscan_exportvolumeparams_remove(ctx, this, n, 1);
    }
  }
  list.changedcount = 0;
  // Saved after the loop, because skip compares each start against the previous thresholds.
  if (newthresh) std::copy(std::begin(t), std::end(t), std::begin(thresh));
}

// ---- Parameters and views ----

bool trefsscan_module::startparams(int32_t n, uint32_t sectorsize, bool keep,
                                   refs_initparams& p) const {
  CriticalSectionLock guard(ctx->lock);
  if (n < 0 || n >= int32_t(list.starts.size())) return false;
  refs_params_fromstart(p, list.starts[size_t(n)], sectorsize, list.nodes, keep);
  return true;
}

void trefsscan_module::nodescopy(std::vector<refs_noderec>& nodes,
                                 std::vector<int32_t>& bypos) const {
  CriticalSectionLock guard(ctx->lock);
  // Entries of bypos are indexes into nodes, so both are copied under one lock to keep them
  // matching.
  nodes = list.nodes;
  bypos = list.bypos;
}

void trefsscan_module::setviewparams(const refs_initparams* p) {
  CriticalSectionLock guard(ctx->lock);
  hasviewparams_ = p != nullptr;
  if (p) viewparams_ = *p;
}

bool trefsscan_module::onclustypdlg(int32_t mode, const int64_t (&values)[4],
                                    fsblkrequest& request) {
  tdevscan_module::onclustypdlg(mode, values, request);
  CriticalSectionLock guard(ctx->lock);
  const size_t count = list.nodes.size();
  clustyps_reallocblkGindx(statistics, int64_t(count), 0);
  request.statistics = &statistics;
  request.volstart = -1;
  // The start the view is for: the entry's (an entry's number is its start's), or the one given.
  int32_t start = mode;
  // An entry number in mode takes precedence, and values[2] is read only when mode is negative. A
  // number outside the starts leads to the parameters from setviewparams, if there are any.
  if (start < 0 && values[2] >= 0 && values[2] < int64_t(list.starts.size()))
    start = int32_t(values[2]);
  bool withstart = start >= 0 && start < int32_t(list.starts.size());
  refs_initparams p{};
  if (withstart) {
    const std::vector<refs_noderec> none;
    // The empty node list leaves the root pages unset: the view needs the start's geometry and
    // signature to judge pages, not the roots to rebuild from.
    refs_params_fromstart(p, list.starts[size_t(start)], ctx->sectorsize, none, true);
  } else if (hasviewparams_) {
    p = viewparams_;
    withstart = true;
  }
  // Without a start or stored parameters no node can be reliable, so the mask then names the two
  // other classes instead of giving an empty view.
  request.catmask = withstart ? (kClassRootReliable | kClassReliable) : (kClassRootOther | kClassOther);
  statistics.views.resize(count);
  for (size_t i = 0; i < count; i++) {
    const refs_noderec& nd = list.nodes[i];
    const refs_nodeinfo& in = nd.info;
    // Row i has to stay node i, because clustyp_getvalue uses the row number as an index into
    // list.nodes. Unwanted nodes are therefore hidden by category, not left out.
    fsview_row& r = statistics.views[i];
    r = fsview_row{};
    r.position = nd.devpos;
    r.unit = 0;
    r.clustersize = in.kind == kRefsKindSuperblock    ? 0
                    : !(in.flags & kRefsInfoV3)        ? kRefsV1PageSize
                    : (in.flags & kRefsInfoOnePiece)   ? 65536
                                                       : 4096;
    r.firstnum = int32_t(uint32_t(uint64_t(in.tableid)));
    r.length = 0;
    const bool reliable = withstart && refs_nodeinfo_pageisreliable(p, nd);
    if (in.flags & kRefsInfoRootType)
      r.category = reliable ? kClassRootReliable : kClassRootOther;
    else
      r.category = reliable ? kClassReliable : kClassOther;
  }
  // The request is the module's view of its pages: the window opens it.
  return true;
}

int64_t trefsscan_module::clustyp_getvalue(const fsview& view, int32_t row, int32_t column) {
  // Both columns are answered from the node itself. The list may have been cleared since the view
  // was filled, so a row past its end goes to the base class.
  if ((column == 12 || column == 13) && row >= 0) {
    CriticalSectionLock guard(ctx->lock);
    if (row < int32_t(list.nodes.size()))
      return (list.nodes[size_t(row)].info.flags & kRefsInfoOnePiece) ? 65536 : kRefsMinPageSize;
  }
  return tdevscan_module::clustyp_getvalue(view, row, column);
}

// ---- Memory and log ----

int64_t trefsscan_module::tablememory() {
  CriticalSectionLock guard(ctx->lock);
  int64_t m = int64_t(list.nodes.capacity() * sizeof(refs_noderec)) +
              int64_t(list.bypos.capacity() * sizeof(int32_t)) +
              int64_t(list.starts.capacity() * sizeof(refs_vstart)) +
              int64_t((list.bykey.capacity() + list.byvotes.capacity()) * sizeof(int32_t));
  for (const refs_noderec& n : list.nodes) m += int64_t(n.children.bytes());
  return m;
}

// Counts what storekeys writes as elements: three nodes with 2, 0 and 4 child pages give 9.
int64_t trefsscan_module::keyselementsnum() {
  int64_t n = int64_t(list.nodes.size());
  for (const refs_noderec& r : list.nodes) n += int64_t(r.children.size());
  return n;
}

void trefsscan_module::clearscaninfo() {
  CriticalSectionLock guard(ctx->lock);
  clustyps_clearstartsex(statistics, false);
  statistics.views.clear();
  list.clear();
  // An empty list yields thresholds of 2, 2, 2, which differ from these zeros, so the next
  // onvolumeschanged makes a full pass.
  std::fill(std::begin(thresh), std::end(thresh), 0u);
  published = -1;
  nodecount = 0;
  full = false;
  loadnode_ = -1;
}

bool trefsscan_module::storekeys(logwriter& w) {
  const std::vector<refs_noderec>& nodes = list.nodes;
  if (!log_storevalues(w, u"nodes=", nullptr, nullptr, int64_t(nodes.size()), false,
                       kLogNodeValues, [&](int64_t i, int32_t, int64_t* x) {
                         const refs_noderec& r = nodes[size_t(i)];
                         x[0] = r.devpos;
                         x[1] = r.info.self;
                         x[2] = r.info.tableid;
                         x[3] = r.info.seq;
                         x[4] = int64_t(r.info.volsig);
                         x[5] = int64_t(r.info.roottype);
                         // Flags sit above the kind byte, so flags 2 with kind 1 are stored as
                         // 0x201. loadkey splits the value the same way and relies on this order
                         // of the seven values.
                         x[6] = int64_t(uint32_t(r.info.flags) << 8 | r.info.kind);
                         return int64_t(0);
                       }))
    return false;
  return log_storevalues(w, u"nodepages=", nullptr, nullptr, int64_t(nodes.size()), true, 1,
                         [&](int64_t i, int32_t sub, int64_t* x) {
                           const refs_noderec& r = nodes[size_t(i)];
                           if (sub < 0) return int64_t(r.children.size());
                           x[0] = r.children[size_t(sub)];
                           return int64_t(0);
                         });
}

bool trefsscan_module::loadkey(TTextFileEx* reader, char* line) {
  if (std::strncmp(line, "nodes=", 6) == 0) {
    const char* text = line + 6;
    const int64_t n = log_getvaluesnum(text, 0);
    CriticalSectionLock guard(ctx->lock);
    // Only the nodes are filled from the log. The position index and the starts stay empty until
    // loaded() runs.
    list.clear();
    if (n <= 0) return true;
    // The list grows with the nodes the section holds: its header's count is only a bound.
    std::vector<refs_noderec>& nodes = list.nodes;
    const int64_t limit = std::min<int64_t>(n, kRefsScanMax);
    nodes.reserve(size_t(std::min<int64_t>(limit, 65536)));
    int64_t read = 0;
    log_loadvalues(reader, line, text, [&](const int64_t* x, int64_t i) {
      // An index may repeat a node already read or name the next one. A gap is refused, so the
      // list grows one node at a time and a stray index cannot force a large allocation.
      if (i < 0 || i >= limit || i > int64_t(nodes.size())) return false;
      if (i == int64_t(nodes.size())) nodes.emplace_back();
      refs_noderec& r = nodes[size_t(i)];
      r.devpos = x[0];
      r.info.self = x[1];
      r.info.tableid = x[2];
      r.info.seq = x[3];
      r.info.volsig = uint32_t(x[4]);
      r.info.roottype = uint32_t(x[5]);
      r.info.flags = uint8_t(x[6] >> 8);
      r.info.kind = uint8_t(x[6]);
      read = std::max(read, i + 1);
      return true;
    }, kLogNodeValues, 0, 0);
    nodes.resize(size_t(read));
    return true;
  }
  if (std::strncmp(line, "nodepages=", 10) == 0) {
    const char* text = line + 10;
    CriticalSectionLock guard(ctx->lock);
    std::vector<refs_noderec>& nodes = list.nodes;
    loadnode_ = -1;
    // Child pages attach to nodes read earlier, so "nodes=" has to come first. With no nodes the
    // line still counts as recognised.
    if (nodes.empty()) return true;
    // A node's pages are collected and stored when the next node's begin (a node named again
    // later gets the later pages).
    std::vector<int64_t> pages;
    const auto store = [&] {
      if (loadnode_ >= 0) nodes[size_t(loadnode_)].children.assign(pages);
      pages.clear();
    };
    log_loadvalues(reader, line, text, [&](const int64_t* x, int64_t i) {
      if (i < 0 || i >= int64_t(nodes.size())) return i < 0;
      if (i != loadnode_) {
        store();
        loadnode_ = int32_t(i);
      }
      if (pages.size() < size_t(kRefsMaxChildPages)) pages.push_back(x[0]);
      return true;
    }, 1, int64_t(nodes.size()), 0);
    // No following node triggers the store for the last one collected.
    store();
    loadnode_ = -1;
    return true;
  }
  return false;
}

void trefsscan_module::loaded() {
  // The position index and the starts are rebuilt from the nodes, as the scan built them.
  CriticalSectionLock guard(ctx->lock);
  // Moved out first because list.clear() would discard them. Adding them back in their old order
  // keeps the node numbers, and passing addnode a position skips its lookup of existing pages.
  std::vector<refs_noderec> nodes = std::move(list.nodes);
  list.clear();
  list.nodes.reserve(nodes.size());
  const size_t total = nodes.size();
  for (size_t i = 0; i < total; i++) {
    if (ctx->progress && (i % 256) == 0)
      PopStatusStr(ctx->progress, TextArg::id(kStrLoading), nullptr,
                   int32_t(uint64_t(i) * 100 / std::max<size_t>(total, 1)));
    refs_noderec& r = nodes[i];
    const int32_t pos = list.getnodeinsindx(r.devpos);
    const int32_t n = list.addnode(r.info, pos, r.devpos);
    if (n >= 0) list.nodes[size_t(n)].children = std::move(r.children);
  }
  if (ctx->progress) ForcePopStatusStr(ctx->progress, TextArg(u""), nullptr, -1);
  statistics.sources = ctx->module_flags[kRefsScanModuleKind] & taskmask;
  published = -1;
  std::fill(std::begin(thresh), std::end(thresh), 0u);
  nodecount = int32_t(list.nodes.size());
}

}  // namespace vorn

namespace vorn {

tdevscan_module* refsscan_of(device* dev) {
  devscan_info* ctx = dev ? dev->devscan.get() : nullptr;
  auto* m = ctx ? dynamic_cast<trefsscan_module*>(devscan_getmodule(ctx, kRefsScanModuleKind))
                : nullptr;
  // A module without nodes counts as absent, so callers have a single null case to handle.
  return m && m->nodecount.load() > 0 ? m : nullptr;
}

void refsscan_nodescopy(tdevscan_module* m, std::vector<refs_noderec>& nodes,
                        std::vector<int32_t>& bypos) {
  // Cleared before the cast, so a null module or one of another type gives empty lists, not the
  // caller's old contents.
  nodes.clear();
  bypos.clear();
  if (auto* r = dynamic_cast<trefsscan_module*>(m)) r->nodescopy(nodes, bypos);
}

void refsscan_setviewparams(tdevscan_module* m, const refs_initparams* p) {
  if (auto* r = dynamic_cast<trefsscan_module*>(m)) r->setviewparams(p);
}

int32_t refsscan_kindat(tdevscan_module* m, int64_t devpos) {
  auto* r = dynamic_cast<trefsscan_module*>(m);
  if (!r) return -1;
  CriticalSectionLock guard(r->ctx->lock);
  const refsscan_list& l = r->list;
  const int32_t at = l.getnodeinsindx(devpos);
  // The search gives the first node at or after devpos, which may be the end of the index or a
  // later page, hence both this test and the equality test below.
  if (size_t(at) >= l.bypos.size()) return -1;
  const refs_noderec& n = l.nodes[size_t(l.bypos[size_t(at)])];
  return n.devpos == devpos ? n.info.kind : -1;
}

}  // namespace vorn
