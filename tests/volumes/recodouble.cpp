// A stand-in for the recovery's destination, names and output in the engine's tests: paths
// live in the context only, outputs are noted in memory, reads ask the read-event handler for
// the files the test marks as unreadable. The real routines write to the host and are tested
// with them.
#include "recodouble.h"

#include <algorithm>

#include "volumes/recoctx.h"

namespace vorn {

// Keeps the whole destination side of a recovery in memory: the path helpers lengthen and cut
// ctx.relpath, the folder routines note that path, and _RecoverFileData adds the item's name and
// notes an output. Scripts and notes share one process-wide object, so a test must reset it,
// script it, run the engine and then read the notes.
test::recodouble& test::recodouble::get() {
  static recodouble d;
  return d;
}

namespace {

test::recodouble& D() { return test::recodouble::get(); }

// Does not check the length: a caller that lengthens the path must compare it with
// kRecoverMaxPathLen first.
void setrelpath(recoctx& ctx, const std::u16string& s) {
  std::copy(s.begin(), s.end(), ctx.relpath);
  ctx.relpathlen = int32_t(s.size());
  ctx.relpath[ctx.relpathlen] = 0;
}

std::u16string rel(const recoctx& ctx) {
  return std::u16string(ctx.relpath, size_t(ctx.relpathlen));
}

}  // namespace

bool setdestpath(TWindow*, recoctx& ctx, const char16_t* path, recooutput*, bool) {
  // Saved before recoctx_resetpaths and put back after it, so a change of destination during a
  // walk keeps the place in the tree.
  const std::u16string r = rel(ctx);
  const std::u16string p = path ? path : u"";
  if (ctx.clusterlist || p == u"NULL") {
    ctx.destroot[0] = 0;
    ctx.destrootlen = 0;
  } else {
    cstrW(ctx.destroot, p.c_str(), kRecoDestMax);
    ctx.destrootlen = int32_t(p.size());
  }
  recoctx_resetpaths(ctx);
  setrelpath(ctx, r);
  return true;
}

void addsubname(recoctx& ctx, const char16_t* name, bool append) {
  const std::u16string n = name ? name : ctx.item.name;
  // All or nothing: a name that does not fit leaves the path as it was, and only namefits tells
  // the caller.
  if (!append || n.empty() || ctx.relpathlen + int32_t(n.size()) > kRecoverMaxPathLen) {
    ctx.namefits = 0;
    return;
  }
  setrelpath(ctx, rel(ctx) + n);
  ctx.namefits = 1;
}

void addslash(recoctx& ctx) {
  if (ctx.relpathlen + 1 > kRecoverMaxPathLen) {
    ctx.namefits = 0;
    return;
  }
  setrelpath(ctx, rel(ctx) + u"/");
}

void delslash(recoctx& ctx) {
  // Removes the last character whatever it is, so the path must end in a slash.
  if (ctx.relpathlen > 0) setrelpath(ctx, rel(ctx).substr(0, size_t(ctx.relpathlen - 1)));
}

void delsubname(recoctx& ctx) {
  const std::u16string r = rel(ctx);
  // Cuts behind the last slash: "A/b" becomes "A/" and "b" becomes empty, but "A/" stays, so going
  // up a level needs delslash first.
  const size_t k = r.rfind(u'/');
  setrelpath(ctx, k == std::u16string::npos ? u"" : r.substr(0, k + 1));
}

const char16_t* recovery_relpath(char16_t* buffer, const recoctx& ctx, int32_t max) {
  cstrW(buffer, rel(ctx).c_str(), max);
  return buffer;
}

const char16_t* recovery_destpath(char16_t* buffer, const recoctx& ctx, int32_t max) {
  cstrW(buffer, (std::u16string(ctx.destroot) + rel(ctx)).c_str(), max);
  return buffer;
}

bool _MakeFolder(recoctx& ctx, bool& made) {
  made = false;
  if (ctx.destrootlen == 0) return true;
  const std::u16string r = rel(ctx);
  // Without alldirs this succeeds with made left false and notes no folder.
  if (ctx.params->alldirs) {
    if (D().failfolders.count(r)) return false;
    D().folders.push_back(r);
    ctx.createdmark = ctx.relpathlen;
    made = true;
  }
  return true;
}

// Unlike _MakeFolder, notes the folder whatever alldirs and the destination root say.
bool _RecoveryCreateRelPathEx(recoctx& ctx, bool& made) {
  made = false;
  const std::u16string r = rel(ctx);
  if (D().failfolders.count(r)) return false;
  D().folders.push_back(r);
  ctx.createdmark = ctx.relpathlen;
  made = true;
  return true;
}

void RecoverySetDirTimeAttr(recoctx&, const recodirkept&) {}

int32_t _GetRecoveryParamsEx(TWindow*, recoctx& ctx, char16_t* destdir) {
  // A used-up script answers 2, a cancel, which ends a caller that keeps asking.
  if (D().dialogresults.empty()) return 2;
  const int32_t r = D().dialogresults.front();
  D().dialogresults.erase(D().dialogresults.begin());
  if (!D().dest.empty()) cstrW(destdir, D().dest.c_str(), kRecoDestMax);
  (void)ctx;
  return r;
}

bool _recov_isforprepareditem(const rcvparams& params) {
  return !(params.startfid.isdir() || (params.startrec.attributes & kAttrDirectory)) ||
         params.source == kSrcFocused;
}

bool _RecoverFileData(recoctx& ctx) {
  const std::u16string name = ctx.item.name;
  const std::u16string path = rel(ctx) + name;
  if (D().unreadable.count(name)) {
    // The limit ends a handler that always answers retry; each retry clears haderrors, so three of
    // them count as a plain skip, not a bad one.
    for (int tries = 0; tries < 3; tries++) {
      if (recover_getbreak(ctx, false) || ctx.skipfile || ctx.dirbreak || ctx.aborted) break;
      if (ctx.ignoreerrors) {
        ctx.haderrors = 1;
        D().outputs.push_back(path);
        ctx.counters.volrecovered += ctx.objsize;
        return true;
      }
      // Set before the question, so an answer other than retry or skip goes on to note the output
      // with the error flag standing, unless the handler changes it.
      ctx.ignoreerrors = ctx.haderrors = 1;
      const int32_t a = RecoHandleReadError(ctx, 0, 0, 0, int32_t(kLeReadError));
      if (a == kReadRetry) {
        ctx.ignoreerrors = ctx.haderrors = 0;
        continue;
      }
      if (a == kReadSkip) break;
      D().outputs.push_back(path);
      ctx.counters.volrecovered += ctx.objsize;
      return true;
    }
    if (!ctx.aborted) {
      if (ctx.haderrors)
        ctx.counters.badskipdecisions++;
      else
        ctx.counters.skipdecisions++;
    }
    return false;
  }
  // Without a destination root the bytes still count as recovered, but no output is noted.
  if (ctx.destrootlen > 0) D().outputs.push_back(path);
  ctx.counters.volrecovered += ctx.objsize;
  return true;
}

// "$Bad" is made by the destination's host layer; here it always exists.
bool RecoverCreateBadPath(recoctx& ctx) {
  ctx.badexists = 1;
  return true;
}

}  // namespace vorn
