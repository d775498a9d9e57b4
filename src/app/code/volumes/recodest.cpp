// The recovery destination: validating and creating the root, the check that it does not lie
// on the source, changing it during a run, the relative path of the current item, and the
// directories created below the root.
#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "devices/device.h"
#include "devices/devmount.h"
#include "foundation/_utf8.h"
#include "foundation/driverex_progress.h"
#include "foundation/srcstr.h"
#include "foundation/uihooks.h"
#include "foundation/windos32.h"
#include "volumes/recofs.h"
#include "volumes/rcvnames.h"
#include "volumes/recoout.h"
#include "volumes/recoui.h"
#include "volumes/tvoldrman.h"

namespace vorn {
namespace {

constexpr uint16_t kStrCouldNotCreate = 1651;
constexpr uint16_t kStrLocationUnknown = 1693, kStrOverridesSource = 1694;
constexpr uint16_t kStrRecovery = 1700;
constexpr uint16_t kStrCreatingDir = 1732;
constexpr uint16_t kStrCouldNotCreateDir = 1748, kStrRenameDir = 1749;
constexpr uint16_t kStrContinueTo = 1752;
constexpr uint16_t kStrDirExists = 1760;
constexpr uint32_t kIconError = 2, kIconQuestion = 3;
// The length of a changed destination's input.
constexpr int32_t kChangeDestInputMax = 4064;
constexpr int32_t kProgressPathShown = 60;

// The last destination each volume manager accepted without the location check.
std::map<const void*, std::u16string>& acceptedpaths() {
  // Keyed by the manager's address and kept for the life of the process, so a destination the user
  // confirmed once is not asked about again in a later recovery from the same manager.
  static std::map<const void*, std::u16string> m;
  return m;
}

// Converts in two passes: the first call has no buffer and only gives the UTF-8 length, the second
// fills a string of that size. An empty input skips the second pass.
std::string tosys(const char16_t* s, int32_t n) {
  std::string out(size_t(wc_to_utf8(s, nullptr, n, 0)), '\0');
  if (!out.empty()) wc_to_utf8(s, out.data(), n, int(out.size()));
  return out;
}

// Reads at most max units, so it also works on text without a terminator. A result equal to max
// can mean that the text goes on, which is why callers that must detect an overlong text pass
// their limit plus one.
int32_t len16(const char16_t* s, int32_t max) {
  int32_t n = 0;
  while (n < max && s[n]) n++;
  return n;
}

void logevent(recoctx& ctx, int32_t event, int32_t action, const char16_t* name) {
  Reco_Log(ctx, 0, event, action, 0, 0, 0, name);
}

// The identities of the devices or images the manager reads.
std::vector<devsource> sourcesof(const recoctx& ctx) {
  std::vector<devsource> out;
  const device* dev = ctx.manager ? ctx.manager->dev : nullptr;
  if (!dev) return out;
  // Tries the open descriptor first and the path second. A device that neither can identify is
  // left out, and when that leaves the list empty, checksafedest cannot rule on the location and
  // ends up asking the user.
  auto add = [&](const devinitparams& p) {
    if (p.isnull) return;
    devsource s;
    if (devmount_sourceoffd(p.handle(), s) || devmount_sourceof(p.path8, s)) out.push_back(s);
  };
  add(dev->params.init);
  // An array is read through its members, so a destination on any one of them has to count as
  // lying on the source.
  for (const raidmember& m : dev->params.raid.members) add(m.params);
  return out;
}

// The caller owns the returned descriptor and must close it; a negative value means the root could
// not be opened.
int openroot(const recoctx& ctx) { return recofs_openroot(ctx.destroot, ctx.destrootlen); }

// The view points into the context's path buffer, so it must not be kept across a change of the
// path or of the root.
std::u16string_view relview(const recoctx& ctx, int32_t len) {
  return std::u16string_view(ctx.relpath, size_t(std::clamp(len, 0, ctx.relpathlen)));
}

void progresscreating(recoctx& ctx, const char16_t* name) {
  // The context holds a pointer to the manager's variable, not the record itself, so both levels
  // can be null and the record is fetched anew at each call.
  PPopStatusRec rec = ctx.progress ? *ctx.progress : nullptr;
  if (!rec) return;
  char16_t path[kProgressPathShown + 1];
  FmtArgs a;
  a.l(ctx.shownvalue).l(uint32_t(ctx.shownchar)).s(recovery_relpath(path, ctx, kProgressPathShown));
  a.s(ctx.destroot).s(name);
  PopStatusStr(rec, TextArg::id(kStrCreatingDir), &a, ctx.shownpercent);
}

// How creating one level of the relative path failed.
enum class dirfail { none, exists, failed };

// Creates the levels of the relative path from the created mark (or from the root) to its
// end. On failure start and end give the failing component.
dirfail CreateRelPath(recoctx& ctx, bool fromroot, int32_t& start, int32_t& end) {
  const int rootfd = openroot(ctx);
  if (rootfd < 0) {
    // An empty range tells the caller that no single component is to blame, because the root
    // itself did not open.
    start = end = 0;
    return dirfail::failed;
  }
  dirfail result = dirfail::none;
  // Levels below the mark already exist and are passed over. With "a/b/c" and a mark of 2, work
  // starts at "b": first "a/b" is made and the mark becomes 4, then "a/b/c" and it becomes 5. The
  // minimum covers a path that has become shorter than the mark.
  int32_t pos = fromroot ? 0 : std::min(ctx.createdmark, ctx.relpathlen);
  while (pos < ctx.relpathlen) {
    int32_t e = pos;
    while (e < ctx.relpathlen && ctx.relpath[e] != u'/') e++;
    if (e == pos) {  // an empty component: nothing to create
      pos = e + 1;
      continue;
    }
    // Passes the whole prefix up to this component, since the name is resolved from the root's
    // descriptor.
    const int err = recofs_mkdir(rootfd, relview(ctx, e));
    // Can only be met when starting from the root, as otherwise pos begins at the mark. An
    // existing directory beyond the mark was not made by this walk and is reported, so that the
    // user can merge or rename.
    if (err == EEXIST && pos < ctx.createdmark) {
      // Known to exist: made by this recovery before.
    } else if (err != 0) {
      start = pos;
      end = e;
      result = err == EEXIST ? dirfail::exists : dirfail::failed;
      break;
    }
    pos = e < ctx.relpathlen ? e + 1 : e;
    // The mark moves past the slash as well, so the next call starts directly at a component. It
    // is never lowered here, which keeps a repeated pass from the root from forgetting deeper
    // levels.
    ctx.createdmark = std::max(ctx.createdmark, pos);
  }
  ::close(rootfd);
  return result;
}

}  // namespace

int32_t RecoverMaxPathLen() { return kRecoverMaxPathLen; }

// ---- The destination ----

bool CreateDestPath(const char16_t* path, int32_t from, int32_t to) {
  if (!path || to <= 0 || from <= 0) return false;
  // The root: each missing level of the user's own path is made, from the top down.
  struct stat st;
  for (int32_t i = 1; i <= from; i++) {
    // A level ends at a slash or at the end of the root. For "/mnt/out/" with from 9, the levels
    // are "/mnt" at 4 and "/mnt/out" at 8; position 9 follows a slash and is skipped by the next
    // test, as are doubled slashes.
    if (i < from && path[i] != u'/') continue;
    if (path[i - 1] == u'/') continue;
    const std::string level = tosys(path, i);
    // stat follows symbolic links, so a link to a directory is accepted as a level of the root.
    if (::stat(level.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    // EEXIST is tolerated because something else may create the level between the two calls; the
    // second stat then makes sure that it really is a directory.
    if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (::stat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const std::u16string made(path, size_t(i));
    ondircreate(made.c_str());
  }
  if (to <= from) return true;
  // The relative part below the root: reached only through the root's descriptor.
  const int rootfd = recofs_openroot(path, from);
  if (rootfd < 0) return false;
  std::u16string_view rel(path + from, size_t(to - from));
  bool ok = true;
  // Runs one step past the last unit so that a final component without a trailing slash is made
  // too.
  for (size_t e = 0; ok && e <= rel.size(); e++) {
    if (e < rel.size() && rel[e] != u'/') continue;
    if (e > 0 && rel[e - 1] != u'/') {
      const int err = recofs_mkdir(rootfd, rel.substr(0, e));
      ok = err == 0 || err == EEXIST;
    }
  }
  ::close(rootfd);
  return ok;
}

bool CreateDestPathMsg(const char16_t* path, int32_t from, int32_t to) {
  if (CreateDestPath(path, from, to)) return true;
  std::u16string text = loadstrW(kStrCouldNotCreate);
  text += u'\n';
  text.append(path, size_t(to));
  rui().messagebox(TextArg(text.c_str()), nullptr, kMbOk | kIconError);
  return false;
}

// The tests go from the strictest to the question: on the source, accepted before, check waived,
// on another file system, ask. The path is compared exactly with the remembered one, so callers
// should pass it in one form; setdestpath gives it with its trailing slash.
bool checksafedest(TWindow* owner, recoctx& ctx, const char16_t* path) {
  (void)owner;
  const int32_t n = len16(path, kRecoDestMax);
  // A destination on the source is refused whatever was confirmed before.
  const std::vector<devsource> sources = sourcesof(ctx);
  std::string why;
  if (!sources.empty() &&
      devmount_destonsource(sources.data(), int(sources.size()), tosys(path, n).c_str(), why)) {
    rui().messagebox(TextArg::id(kStrOverridesSource), nullptr, kMbOk | kIconError);
    return false;
  }
  std::u16string& last = acceptedpaths()[ctx.manager];
  if (!last.empty() && last.compare(0, size_t(n), path, size_t(n)) == 0 && last.size() == size_t(n))
    return true;
  if (ctx.params && ctx.params->skipdestcheck) {
    // The waiver is used up by the first destination it lets through. A different destination
    // chosen later in the run is checked in full.
    ctx.params->skipdestcheck = 0;
    last.assign(path, size_t(n));
    return true;
  }
  // Image files read from one file system, the destination on another: nothing to ask.
  if (!sources.empty() &&
      devmount_destonotherfs(sources.data(), int(sources.size()), tosys(path, n).c_str()))
    return true;
  if (rui().messagebox(TextArg::id(kStrLocationUnknown), nullptr,
                       kMbYes | kMbNo | kIconQuestion) != kIdYes)
    return false;
  // Reached only after a Yes, so a refused destination is not remembered and will be asked about
  // again.
  last.assign(path, size_t(n));
  return true;
}

// Checks and creates the new place first and switches the context last, so that a failure leaves
// the old destination in force. With atstart only the root is made; during a run the levels
// already created at the old place are made again. An output still open in out is removed on
// success, since it belongs to the old place.
bool setdestpath(TWindow* owner, recoctx& ctx, const char16_t* path, recooutput* out,
                 bool atstart) {
  // Measured to one unit past the limit, so that an overlong path gives a count the length test
  // below refuses.
  const int32_t n = path ? len16(path, kRecoDestMax + 1) : 0;
  const bool null = n == 4 && std::u16string_view(path, 4) == u"NULL";
  if (ctx.clusterlist || null) {
    // Nothing is written: the relative path starts the full-path buffer.
    if (ctx.relpath && ctx.relpath != ctx.pathbuf)
      std::copy(ctx.relpath, ctx.relpath + ctx.relpathlen + 1, ctx.pathbuf);
    // A root length of 0 is the sign the other routines test for: _MakeFolder and
    // RecoverySetDirTimeAttr then do nothing, and _CreateFilePathEx reports an output without a
    // file behind it.
    ctx.destroot[0] = 0;
    ctx.destrootlen = 0;
    ctx.curpath = ctx.pathbuf;
    ctx.relpath = ctx.pathbuf;
    ctx.relpath[ctx.relpathlen] = 0;
    return true;
  }
  // The longest accepted path is 4096 - 64 = 4032 units. With its slash and the longest relative
  // path of 4096 it comes to 8129 units, which fits the 8192 of the full-path buffer.
  if (n == 0 || n > kRecoDestMax - kRecoDestRoom) return false;
  char16_t root[kRecoDestMax + 2] = {};
  std::copy(path, path + n, root);
  int32_t rootlen = n;
  if (root[rootlen - 1] != u'/') root[rootlen++] = u'/';
  if (!checksafedest(owner, ctx, root)) return false;

  // The new full path: root, then the relative part that already exists at the old place.
  std::u16string full(root, size_t(rootlen));
  full.append(ctx.relpath ? ctx.relpath : u"", size_t(ctx.relpathlen));
  // For the root "/new/" and the relative path "a/b/c" with a mark of 4, to is 5 + 4 = 9, so "a"
  // and "a/b" are made again and "c" is left to the normal creation. This keeps the mark true at
  // the new place.
  const int32_t to = rootlen + (atstart ? 0 : std::min(ctx.createdmark, ctx.relpathlen));
  if (!CreateDestPathMsg(full.c_str(), rootlen, to)) return false;

  // "$Bad" at the new place, before anything else changes.
  const std::u16string oldroot(ctx.destroot, size_t(ctx.destrootlen));
  // During a run the "$Bad" place is needed at once only if the current output already lives
  // there; at the start it is made ahead, so that a failure shows before any file is written.
  const bool needbad = (atstart || ctx.moved) && ctx.events && ctx.events->readaction == kReadMoveBad;
  auto setroot = [&](const char16_t* r, int32_t len) {
    // The relative path lies in the same buffer that the new root is about to overwrite, so it is
    // saved first and put back behind the root.
    const std::u16string rel(ctx.relpath ? ctx.relpath : u"", size_t(ctx.relpathlen));
    std::copy(r, r + len, ctx.destroot);
    ctx.destroot[len] = 0;
    ctx.destrootlen = len;
    std::copy(r, r + len, ctx.pathbuf);
    ctx.curpath = ctx.pathbuf;
    ctx.relpath = ctx.pathbuf + len;
    std::copy(rel.begin(), rel.end(), ctx.relpath);
    ctx.relpath[rel.size()] = 0;
  };
  // "$Bad" made below the old root does not exist below a new one.
  const bool newroot = std::u16string_view(root, size_t(rootlen)) != oldroot;
  const uint8_t oldbad = ctx.badexists;
  if (needbad) {
    // RecoverCreateBadPath works on the context's root, so the new root is set for the call and
    // then taken back. The old root has to be in force again both for returning a failure and for
    // removing the open output.
    setroot(root, rootlen);
    if (newroot) ctx.badexists = 0;
    const bool ok = RecoverCreateBadPath(ctx);
    const uint8_t newbad = ctx.badexists;
    // The flag goes back together with the old root, since it describes that place; the value
    // found for the new root is put in once the switch is final.
    ctx.badexists = oldbad;
    setroot(oldroot.c_str(), int32_t(oldroot.size()));
    if (!ok) return false;
    if (out && out->open) RecoveryRemoveFile(ctx, *out);
    setroot(root, rootlen);
    ctx.badexists = newbad;
    return true;
  }
  if (out && out->open) RecoveryRemoveFile(ctx, *out);
  setroot(root, rootlen);
  if (newroot) ctx.badexists = 0;
  return true;
}

// Repeats the folder request until a destination is accepted or the user cancels. False means
// cancelled, with the old destination still in force; changed tells whether the last choice
// differed from it.
bool _changedestpath(recoctx& ctx, bool& changed, recooutput* out) {
  ctx.changerequested = 0;
  changed = false;
  for (;;) {
    char16_t buf[kMaxPathUnits + 1] = {};
    std::copy(ctx.destroot, ctx.destroot + std::min(ctx.destrootlen, kChangeDestInputMax), buf);
    if (!rui().folderrequest(loadstrW(kStrRecovery), loadstrW(kStrContinueTo), buf,
                             kChangeDestInputMax))
      return false;
    PathToDirW(buf);
    const int32_t n = len16(buf, kMaxPathUnits);
    // Must be worked out before setdestpath, which overwrites the old root it is compared with.
    changed = std::u16string_view(buf, size_t(n)) !=
              std::u16string_view(ctx.destroot, size_t(ctx.destrootlen));
    recoglobals& g = recoglobal();
    std::copy(buf, buf + n + 1, g.destdir);
    g.destchosen = 1;
    if (setdestpath(nullptr, ctx, buf, out, false)) return true;
  }
}

// ---- The relative path ----

void addsubname(recoctx& ctx, const char16_t* name, bool append) {
  std::u16string n = name ? std::u16string(name, size_t(len16(name, kFindNameMax + 1)))
                          : std::u16string(ctx.item.name, size_t(std::clamp(ctx.item.namelen, 0, kFindNameMax)));
  if (!n.empty() && rcvname_hostsafe(n)) logevent(ctx, 0, 0, n.c_str());
  if (n.empty() || ctx.relpathlen + int32_t(n.size()) > kRecoverMaxPathLen) {
    if (append) {
      // Only a name to be appended is repaired, and it is measured again afterwards; an empty or
      // overlong name that is not appended just clears namefits.
      const bool toolong = !n.empty();
      NameValidate(n, false, toolong, true);
    }
    if (!append || ctx.relpathlen + int32_t(n.size()) > kRecoverMaxPathLen) {
      ctx.namefits = 0;
      if (append) logevent(ctx, kEvDirCreate, 0, n.c_str());
      return;
    }
  }
  std::copy(n.begin(), n.end(), ctx.relpath + ctx.relpathlen);
  ctx.relpath[ctx.relpathlen + int32_t(n.size())] = 0;
  if (append) ctx.relpathlen += int32_t(n.size());
  ctx.namefits = 1;
}

void addslash(recoctx& ctx) {
  if (ctx.relpathlen + 1 > kRecoverMaxPathLen) {
    ctx.namefits = 0;
    return;
  }
  ctx.relpath[ctx.relpathlen++] = u'/';
  ctx.relpath[ctx.relpathlen] = 0;
}

// Removes the last unit without looking at it, so call it only when the path ends with a slash.
void delslash(recoctx& ctx) {
  if (ctx.relpathlen > 0) ctx.relpath[--ctx.relpathlen] = 0;
}

// Cuts back to just after the last slash: "a/b/c" becomes "a/b/". A path that already ends with a
// slash stays as it is, so going up a level takes delslash first.
void delsubname(recoctx& ctx) {
  int32_t i = ctx.relpathlen;
  while (i > 0 && ctx.relpath[i - 1] != u'/') i--;
  ctx.relpathlen = i;
  ctx.relpath[i] = 0;
}

// Replaces a component in the middle of the relative path: in "a/b/c", index 2 and length 1 with
// "b1" give "a/b1/c". When it returns false the path is unchanged.
bool changemidname(int32_t index, int32_t oldlen, const char16_t* newname, int32_t newlen,
                   recoctx& ctx) {
  if (index < 0 || oldlen < 0 || index + oldlen > ctx.relpathlen) return false;
  const int32_t total = ctx.relpathlen - oldlen + newlen;
  if (total > kRecoverMaxPathLen) return false;
  // Copied out first, because a longer new name would overwrite the start of what follows it.
  std::u16string tail(ctx.relpath + index + oldlen, size_t(ctx.relpathlen - index - oldlen));
  std::copy(newname, newname + newlen, ctx.relpath + index);
  std::copy(tail.begin(), tail.end(), ctx.relpath + index + newlen);
  ctx.relpathlen = total;
  ctx.relpath[total] = 0;
  return true;
}

// Use the returned pointer, not the buffer: without a buffer, or when the path is longer than max,
// the result points into the context and the buffer is left unfilled.
const char16_t* recovery_relpath(char16_t* buffer, const recoctx& ctx, int32_t max) {
  const char16_t* rel = ctx.relpath ? ctx.relpath : u"";
  const int32_t n = len16(rel, kRecoRelPathBuf);
  if (!buffer || n > max) return rel;
  std::copy(rel, rel + n + 1, buffer);
  return buffer;
}

const char16_t* recovery_destpath(char16_t* buffer, const recoctx& ctx, int32_t max) {
  const char16_t* full = ctx.curpath ? ctx.curpath : ctx.pathbuf;
  const int32_t n = len16(full, kRecoRelPathBuf);
  if (!buffer || n > max) return full;
  std::copy(full, full + n + 1, buffer);
  return buffer;
}

// ---- Directories ----

bool _RecoveryCreateRelPathEx(recoctx& ctx, bool& made) {
  made = false;
  bool fromroot = false, renamed = false;
  int32_t renames = 0;
  for (;;) {
    int32_t start = 0, end = 0;
    const dirfail f = CreateRelPath(ctx, fromroot, start, end);
    // Holds for one pass only; a Retry sets it again, to make levels that may have vanished since.
    fromroot = false;
    if (f == dirfail::none) {
      made = true;
      return true;
    }
    const int32_t limit = ctx.events ? ctx.events->dirrenames : 0;
    const bool exists = f == dirfail::exists;
    // With a limit of 16, renames 0 to 15 give the "exists" event and from 16 on the threshold
    // event, which stops endless automatic renaming. For other failures, a name that has already
    // been replaced gets an event of its own. Without event settings the limit is 0.
    const int32_t event = exists ? (renames < limit ? kEvDirExists : kEvDirThreshold)
                                 : (renames >= limit || renamed ? kEvDirNewName : kEvDirCreate);
    std::u16string comp(ctx.relpath + start, size_t(end - start));
    for (bool asked = false; !asked;) {
      asked = true;
      const int32_t answer = RecoHandleWriteError(
          ctx, exists ? kStrDirExists : kStrCouldNotCreateDir, comp.c_str(), event, false, renamed);
      switch (answer) {
        case kWriteRetry:
          logevent(ctx, event, answer, comp.c_str());
          fromroot = true;
          break;
        case kWriteChangeDest: {
          bool changed = false;
          if (!_changedestpath(ctx, changed, nullptr)) {
            if (ctx.aborted) return false;
            // The folder request was cancelled, so the same question is put again; every other
            // answer leaves this inner loop.
            asked = false;
          }
          break;
        }
        case kWriteRename:
        case kWriteAsk: {
          std::u16string n = comp;
          // An existing directory needs a different name, hence a counter; any other failure
          // suggests that the name itself is not accepted, hence the validation.
          if (exists) NameIncCounter(n, renamed);
          else NameValidate(n, renamed, false, true);
          rcvname_hostsafe(n);
          if (answer == kWriteAsk) {
            char16_t buf[kRecoDestNameMax + 1] = {};
            std::copy_n(n.begin(), std::min<size_t>(n.size(), kRecoDestNameMax), buf);
            if (!GetNewName(ctx, kStrRenameDir, comp.c_str(), kRecoDestNameMax, buf)) {
              // A cancelled name box ends the question: the folder is skipped, as with Skip
              // (asking the same question again would never end for a user who cancels).
              ctx.dirbreak = end;
              logevent(ctx, event, kWriteSkip, comp.c_str());
              return false;
            }
            n.assign(buf, size_t(len16(buf, kRecoDestNameMax)));
            rcvname_hostsafe(n);
          }
          // Only the first rename is logged, so a series of attempts leaves one entry.
          if (!renamed) logevent(ctx, event, answer, n.c_str());
          renamed = true;
          renames++;
          if (!changemidname(start, end - start, n.data(), int32_t(n.size()), ctx)) {
            ctx.dirbreak = end;
            return false;
          }
          break;
        }
        case kWriteMerge:
          logevent(ctx, event, answer, comp.c_str());
          // Moves the mark behind the existing directory, so the next pass starts with its child:
          // for "b" in "a/b/c" the end is 3 and the mark becomes 4.
          ctx.createdmark = std::min(end < ctx.relpathlen ? end + 1 : end, ctx.relpathlen);
          break;
        case kWriteSkip:
          ctx.dirbreak = end;
          logevent(ctx, event, answer, comp.c_str());
          return false;
        default:
          break;
      }
    }
  }
}

// True with made false means there was nothing to create now: no destination, no name, a pending
// break, or directories made on demand. False is returned only when the creation was given up.
bool _MakeFolder(recoctx& ctx, bool& made) {
  made = false;
  if (ctx.destrootlen == 0 || ctx.item.namelen <= 0) return true;
  progresscreating(ctx, ctx.item.name);
  if (recover_getbreak(ctx, false)) return true;
  if (!ctx.params || !ctx.params->alldirs) return true;  // made with the directory's first file
  if (_RecoveryCreateRelPathEx(ctx, made)) {
    if (ctx.relpathlen == 0 || ctx.relpath[ctx.relpathlen - 1] != u'/') addslash(ctx);
    return true;
  }
  delslash(ctx);
  return false;
}

// Call it after the directory's contents are written, since creating an entry in a directory
// changes its modification time.
void RecoverySetDirTimeAttr(recoctx& ctx, const recodirkept& kept) {
  if (ctx.destrootlen == 0) return;
  const int rootfd = openroot(ctx);
  if (rootfd < 0) return;
  const int fd = recofs_opendir(rootfd, relview(ctx, ctx.relpathlen));
  ::close(rootfd);
  if (fd < 0) return;
  recofsattrs a;
  // A mode of 0 is taken as no POSIX data, and then the owner is left alone too; the times are set
  // in either case.
  if (recov_posixfs(ctx) && kept.mode != 0) {
    if (ctx.restoreowner) {
      a.setowner = true;
      a.uid = kept.uid;
      a.gid = kept.gid;
    }
    if (ctx.restoreperms) {
      a.setmode = true;
      // Keeps the permission, set-id and sticky bits and drops the file type bits.
      a.mode = kept.mode & 07777;
    }
  }
  a.settimes = true;
  a.atime = kept.atime;
  a.mtime = kept.mtime;
  recofs_setattrs(fd, a);
  ::close(fd);
}

// ---- Output files ----

int32_t _CreateFilePathEx(recoctx& ctx, const char16_t* name, recooutput& out) {
  if (ctx.destrootlen == 0) {
    out.open = 1;
    out.handle = -1;
    return 0;
  }
  const int32_t n = len16(name, kRecoDestNameMax + 1);
  if (ctx.relpathlen + n > kRecoverMaxPathLen) return kErrNameNoFit;
  std::u16string safe(name, size_t(n));
  rcvname_hostsafe(safe);
  std::u16string rel;
  if (ctx.moved) {
    char16_t bad[kRecoRelPathBuf + 1] = {};
    if (!RecoverGetBadPath(ctx, true, bad, kRecoRelPathBuf)) return kErrNameNoFit;
    const int32_t bl = len16(bad, kRecoRelPathBuf);
    // The "$Bad" place is below the root.
    if (bl < ctx.destrootlen ||
        std::u16string_view(bad, size_t(ctx.destrootlen)) != std::u16string_view(ctx.destroot, size_t(ctx.destrootlen)))
      return kErrNameNoFit;
    // The "$Bad" path comes back as a full path, but the file is created relative to the root, so
    // the root is cut off again.
    rel.assign(bad + ctx.destrootlen, size_t(bl - ctx.destrootlen));
    if (!rel.empty() && rel.back() != u'/') rel += u'/';
  } else {
    rel.assign(ctx.relpath, size_t(ctx.relpathlen));
  }
  rel += safe;
  if (ctx.furtherstream) ctx.streamoutputs = 1;
  const int fd = ctx.outfolder.createfile(
      std::u16string_view(ctx.destroot, size_t(ctx.destrootlen)), rel, false);
  // Saved at once, before another call can change it. An existing file gets its own code, so the
  // caller can tell a name conflict from other failures.
  const int err = errno;
  if (fd < 0) return err == EEXIST ? int32_t(kErrorFileExists) : int32_t(ErrnoToLastError(err));
  out.open = 1;
  out.handle = fd;
  return 0;
}

// newname is both the suggestion and the result, and needs room for max units and a terminator. An
// empty suggestion is replaced by the old name, cut to max.
bool GetNewName(recoctx& ctx, uint16_t label, const char16_t* oldname, int32_t max,
                char16_t* newname) {
  (void)ctx;
  if (!newname || max <= 0) return false;
  if (newname[0] == 0 && oldname) {
    const int32_t n = std::min(len16(oldname, kRecoDestNameMax), max);
    std::copy(oldname, oldname + n, newname);
    newname[n] = 0;
  }
  return rui().newname(loadstrW(label), newname, max);
}

}  // namespace vorn
