// Recovered file output: the object is read block by block through its drive data, written to
// an output created below the destination, split into parts when asked, and closed with the
// item's owner, permissions and times. Every create or write problem goes to the write-event
// handler, every read error to the read-event handler.
#include <algorithm>
#include <cerrno>
#include <string>
#include <unistd.h>

#include "foundation/driverex_progress.h"
#include "foundation/windos32.h"
#include "volumes/drvdata.h"
#include "volumes/recofs.h"
#include "volumes/rcvnames.h"
#include "volumes/recoout.h"
#include "volumes/tvoldrman.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

constexpr uint16_t kStrRenameFile = 1750;
constexpr uint16_t kStrFileExists = 1755, kStrCouldNotCreateFile = 1756, kStrCantWriteMore = 1757,
                   kStrCouldNotWrite = 1758;
// Read flags: stop at the first error; with recovermaybreakblock also after the first piece.
constexpr uint32_t kReadFlags = 0x106080, kReadFlagsMayBreak = 0x106180;
constexpr uint32_t kAttrHidden = 0x2, kAttrEncrypted = 0x4000;
constexpr uint32_t kStreamBackup = 0x1;
constexpr int32_t kEfsNameMax = 250;
// A call to recoverycreatefile gives up after this many answers that change nothing.
constexpr int32_t kMaxCreateRounds = 10000;
// The copy block when no device told one.
constexpr int32_t kDefaultCopyBlock = 1 << 20;

// Stops at max, so an array filled to its end without a zero is not read past it.
int32_t len16(const char16_t* s, int32_t max) {
  int32_t n = 0;
  while (n < max && s[n]) n++;
  return n;
}

void setdestname(recoctx& ctx, const std::u16string& n) {
  // Keeps at most kRcvOutNameMax + 1 units, so destname needs room for one more, the ending zero.
  const size_t len = std::min(n.size(), size_t(kRcvOutNameMax) + 1);
  std::copy(n.begin(), n.begin() + ptrdiff_t(len), ctx.destname);
  ctx.destname[len] = 0;
}

std::u16string destname(const recoctx& ctx) {
  return std::u16string(ctx.destname, size_t(len16(ctx.destname, kRecoDestNameMax)));
}

// The destination name of the current stream.
void makedestname(recoctx& ctx) {
  ctx.counteradded = 0;
  const int32_t full = len16(ctx.item.name, kFindNameMax + 1);
  // The stored length of the base name is held within the real name, because it is used below as
  // an index.
  const int32_t namelen = std::clamp(ctx.item.namelen, 0, full);
  std::u16string n;
  // A further stream goes to the name its file was really created under. If "a.txt" had to be
  // written as "b.txt", the stream "a.txt:info" becomes "b.txt:info".
  if (ctx.furtherstream && ctx.basenamelen > 0 && namelen < full && ctx.item.name[namelen] == u':') {
    n.assign(ctx.basename, size_t(std::min(ctx.basenamelen, kRecoBaseNameMax)));
    n.append(ctx.item.name + namelen, size_t(full - namelen));
    if (n.size() > size_t(kRcvOutNameMax)) n.resize(kRcvOutNameMax);
  } else {
    n.assign(ctx.item.name, size_t(std::min(full, kRcvOutNameMax)));
    const bool efs = ctx.params && (ctx.params->efsavail & 1) && (ctx.item.attributes & kAttrEncrypted);
    if (efs) {
      // Leaves room for the four characters of the extension.
      if (n.size() > size_t(kEfsNameMax)) n.resize(kEfsNameMax);
      // With a stream suffix the extension belongs before the colon: "a.txt:s" becomes
      // "a.txt.efs:s".
      if (namelen < int32_t(n.size())) n.insert(size_t(namelen), u".efs");
      else n += (ctx.params->streamflags & kStreamBackup) ? u".efb" : u".efs";
    }
  }
  setdestname(ctx, n);
}

// The Unix mode sits in the upper 16 bits of the attributes: 0x81A40000 gives octal 100644. 0
// means that no mode is known, and RecoveryCloseFile then leaves the item's owner and permissions
// alone.
uint32_t itemmode(const recoctx& ctx) {
  return ctx.manager && ctx.manager->unixperms ? (ctx.item.attributes >> 16) & 0xFFFF : 0;
}

// The output's path below the root.
std::u16string outputrel(recoctx& ctx) {
  // Works from the current destname and the moved flag, so it names the right file only while both
  // are as they were when the output was created.
  std::u16string name = destname(ctx);
  rcvname_hostsafe(name);
  if (ctx.moved) {
    char16_t bad[kRecoRelPathBuf + 1] = {};
    if (RecoverGetBadPath(ctx, false, bad, kRecoRelPathBuf)) {
      const int32_t bl = len16(bad, kRecoRelPathBuf);
      if (bl >= ctx.destrootlen) {
        // The folder for damaged files comes as a full path and the root is cut off its front:
        // with the root "/out/", "/out/bad" becomes "bad/" before the name. A path shorter than
        // the root falls through to the normal folder.
        std::u16string rel(bad + ctx.destrootlen, size_t(bl - ctx.destrootlen));
        if (!rel.empty() && rel.back() != u'/') rel += u'/';
        return rel + name;
      }
    }
  }
  return std::u16string(ctx.relpath, size_t(ctx.relpathlen)) + name;
}

void countskip(recoctx& ctx) {
  // An aborted run is no decision about this file, so it is not counted.
  if (ctx.aborted) return;
  if (ctx.haderrors) ctx.counters.badskipdecisions++;
  else ctx.counters.skipdecisions++;
}

void UpdateFileRecoveryStatus(recoctx& ctx, int64_t size, int64_t position) {
  recovery_UpdateFileRecoveryStatus(ctx, true, size, position);
}

}  // namespace

// Leaves the output in its unopened state, so a repeated call does nothing. An output can be open
// without a descriptor, hence the separate test of the handle.
void recovery_closehandle(recooutput& out) {
  if (out.open && out.handle >= 0) ::close(out.handle);
  out.open = 0;
  out.handle = -1;
}

void RecoveryRemoveFile(recoctx& ctx, recooutput& out) {
  // Without a destination nothing was created on disk, so only the state is reset.
  if (ctx.destrootlen == 0) {
    recovery_closehandle(out);
    return;
  }
  // Noted before the close clears it. Only an output that was open here is deleted; a file that
  // already existed under the same name must stay.
  const bool wasopen = out.open && out.handle >= 0;
  // Emptying comes first, so the data is gone and its space is released even if the unlink fails.
  if (wasopen) (void)!::ftruncate(out.handle, 0);
  recovery_closehandle(out);
  if (!wasopen) return;
  const int rootfd = recofs_openroot(ctx.destroot, ctx.destrootlen);
  if (rootfd < 0) return;
  recofs_unlink(rootfd, outputrel(ctx));
  ::close(rootfd);
}

// Sets the attributes through the open descriptor, closes it, and then moves a damaged file if
// that was asked for. The order matters: without the descriptor the attributes could not be set,
// and the path has to be worked out before moved changes.
void RecoveryCloseFile(recoctx& ctx, recooutput& out, bool part, int64_t position) {
  bool move = false;
  if (ctx.destrootlen > 0 && out.open && out.handle >= 0) {
    move = ctx.movebad && !ctx.moved;
    const recoglobals& g = recoglobal();
    const uint32_t mode = itemmode(ctx);
    recofsattrs a;
    // The owner recorded on the volume comes before the one from the global settings, which
    // applies only when the first is not wanted or not known.
    if (recov_posixfs(ctx) && ctx.restoreowner && mode != 0) {
      a.setowner = true;
      a.uid = ctx.item.uid;
      a.gid = ctx.item.gid;
    } else if (g.setowner && g.uid >= 0) {
      a.setowner = true;
      a.uid = uint32_t(g.uid);
      a.gid = uint32_t(g.gid);
    }
    if (recov_posixfs(ctx) && ctx.restoreperms && !ctx.hide && mode != 0) {
      a.setmode = true;
      a.mode = mode & 07777;
    }
    // Hiding wins over the item's permissions, which the test above leaves out in this case.
    if (ctx.hide) {
      a.setmode = true;
      a.mode = 0600;  // readable by its owner only
    }
    if (!move) {
      a.settimes = true;
      a.atime = ctx.item.atime;
      a.mtime = ctx.item.mtime;
    }
    recofs_setattrs(out.handle, a);
  }
  // Computed while moved is still 0; afterwards outputrel would give the folder the file is being
  // moved to.
  const std::u16string rel = ctx.destrootlen > 0 ? outputrel(ctx) : std::u16string();
  recovery_closehandle(out);
  if (move) {
    std::u16string full(ctx.destroot, size_t(ctx.destrootlen));
    full += rel;
    // moved is set only on success. After a failure the next part's close tries again, and after a
    // success later moves are not needed.
    if (MoveFileToBad(ctx, full.c_str())) ctx.moved = 1;
  }
  Reco_Log(ctx, part ? 1 : 0, 0, 0, position, 0, 0, ctx.destname);
}

// Fills the buffer from position and settles read errors with the user. True means that the got
// bytes are to be used, which may be fewer than count or contain damaged data; false means that
// the file is skipped. Retry reads the whole block again.
bool recovery_readdata(recoctx& ctx, uint8_t* buffer, int32_t count, int32_t& got,
                       int64_t position) {
  const uint32_t flags = recovermaybreakblock ? kReadFlagsMayBreak : kReadFlags;
  const drvdata* dd = ctx.params ? ctx.params->drivedata : nullptr;
  for (;;) {
    got = 0;
    // got counts every byte delivered, good only those from reads without an error. The handler
    // receives both.
    int32_t good = 0;
    logerror err = dd ? kLeOk : kLeNoData;
    while (dd && got < count) {
      uint32_t done = 0;
      const logerror e = read_disk_data(*dd, uint32_t(count - got), buffer + got, 0, done, flags,
                                        position + got);
      // Holds the reported count to what was asked for, so got cannot run past the buffer.
      done = std::min(done, uint32_t(count - got));
      got += int32_t(done);
      if (!e) good += int32_t(done);
      if (e) {
        err = e;
        break;
      }
      // A read that succeeds without giving a byte would otherwise repeat forever.
      if (done == 0) break;
    }
    if (err == kLeAborted && ctx.progress && *ctx.progress) popstatus_setbreak(*ctx.progress);
    // Nothing read and no error reported still means missing data, as _RecoverFileData asks only
    // for bytes within the object's size.
    if (got == 0 && err == kLeOk) err = kLeDamaged;
    // An object cut to what its volume holds: its last block says that the rest is missing.
    if (err == kLeOk && ctx.sizecut && position + got >= ctx.objsize) err = kLeDamaged;
    const bool stop = recover_getbreak(ctx, false) || ctx.skipfile || ctx.dirbreak || ctx.aborted;
    // Once an error was ignored, later errors of the object pass here without another question.
    if (err == kLeOk || ctx.ignoreerrors) {
      if (err) ctx.haderrors = 1;
      if (stop) {
        countskip(ctx);
        return false;
      }
      Reco_Log(ctx, 0, err ? readerror_to_recolog(int32_t(err)) : 0, 0, position, got, good, nullptr);
      return true;
    }
    // Set before the question, so each of the ignoring answers keeps it for the blocks that
    // follow. Retry takes it back below.
    if (!(err == kLeAborted && !ctx.skipfile)) ctx.ignoreerrors = ctx.haderrors = 1;
    const int32_t answer = stop || err == kLeAborted
                               ? kReadSkip
                               : RecoHandleReadError(ctx, got, good, position, int32_t(err));
    switch (answer) {
      case kReadRetry:
        ctx.ignoreerrors = ctx.haderrors = 0;
        continue;
      case kReadIgnore:
        return true;
      // The hide flag makes RecoveryCloseFile give the output mode 0600.
      case kReadIgnoreHide:
        ctx.hide = 1;
        ctx.item.attributes |= kAttrHidden;
        return true;
      case kReadMoveBad:
        ctx.movebad = 1;
        return true;
      default:
        countskip(ctx);
        return false;
    }
  }
}

// Serves two situations. With the output closed it creates one, asking about each failure until it
// succeeds or the file is skipped. With the output open it handles a write that failed, stopped
// short or reached the split point. On true, writeagain asks for the same write again, newpart
// tells that the output is the next part, and neither means a fresh, empty output.
bool recoverycreatefile(recoctx& ctx, recooutput& out, int32_t towrite, bool& newname,
                        bool& writeagain, bool& newpart, bool splitrequested, bool writefailed,
                        int64_t position) {
  (void)towrite;
  newname = writeagain = newpart = false;
  int32_t renames = 0;
  bool replaced = false;  // the name was made valid or generated
  const int32_t limit = ctx.events ? ctx.events->filerenames : 0;
  for (int32_t round = 0; round < kMaxCreateRounds; round++) {
    int32_t event = 0;
    int32_t kind = 0;
    uint16_t message = 0;
    if (out.open) {
      if (writefailed) event = kEvWriteFailed, message = kStrCouldNotWrite;
      else if (!splitrequested) event = kEvWriteShort, message = kStrCantWriteMore;
    } else {
      if (ctx.partnumber > 0) {
        std::u16string n = destname(ctx);
        bool added = ctx.counteradded;
        // The place where the stream suffix begins, or -1 for a name without one.
        const int32_t streampos =
            ctx.furtherstream && ctx.basenamelen > 0 && ctx.basenamelen < int32_t(n.size()) &&
                    n[size_t(ctx.basenamelen)] == u':'
                ? ctx.basenamelen
                : -1;
        if (NameAddCounter(n, ctx.partnumber, streampos, added)) {
          setdestname(ctx, n);
          ctx.counteradded = added;
        } else {
          // A name that cannot take the part's counter is handled as if the file existed, so the
          // user can choose another.
          kind = int32_t(kErrorFileExists);
        }
      }
      if (kind == 0) {
        if (ctx.changerequested) {
          bool changed = false;
          if (_changedestpath(ctx, changed, nullptr) && changed)
            Reco_Log(ctx, 0, kEvFileCreate, kWriteChangeDest, position, 0, 0, ctx.destname);
        }
        kind = _CreateFilePathEx(ctx, ctx.destname, out);
        if (kind == 0) {
          if (round > 0) Reco_Log(ctx, 0, kEvFileCreate, 0, position, 0, 0, ctx.destname);
          // Remembers the name that the first stream really got, after any renames. makedestname
          // builds the names of further streams on it, and later parts do not replace it.
          if (!ctx.furtherstream && ctx.basenamelen == 0) {
            const int32_t n = std::min(len16(ctx.destname, kRecoDestNameMax), kRecoBaseNameMax);
            std::copy(ctx.destname, ctx.destname + n, ctx.basename);
            ctx.basename[n] = 0;
            ctx.basenamelen = n;
          }
          return out.open;
        }
        if (ctx.aborted) return false;
      }
      if (kind == int32_t(kErrorFileExists)) {
        // The handler sees an ordinary "exists" event only below the rename limit and outside
        // split parts. Beyond that it gets the threshold event.
        const bool auto_ = renames < limit && ctx.partnumber == 0 && !newpart;
        event = auto_ ? kEvFileExists : kEvFileThreshold;
        message = kStrFileExists;
      } else {
        event = renames > 0 ? kEvFileNewName : kEvFileCreate;
        message = kStrCouldNotCreateFile;
      }
    }
    // Without an event the split point was reached as planned, and the split goes ahead without a
    // question.
    int32_t answer = kWriteSplit;
    if (event != 0) {
      answer = RecoHandleWriteError(ctx, message, out.open ? nullptr : ctx.destname, event, false,
                                    replaced);
      // The failed output is deleted and closed before the answer is acted on. Retry therefore
      // finds it closed, creates it again in the next round, and the caller refills the part from
      // its beginning.
      if (event == kEvWriteFailed) RecoveryRemoveFile(ctx, out);
    }
    switch (answer) {
      case kWriteRetry:
        if (out.open) {
          writeagain = true;
          return true;
        }
        writefailed = false;
        break;
      case kWriteSkip:
        if (!ctx.dirbreak && !ctx.aborted) Reco_Log(ctx, 0, event, answer, position, 0, 0, ctx.destname);
        if (out.open) RecoveryRemoveFile(ctx, out);
        return false;
      case kWriteChangeDest: {
        bool changed = false;
        if (!_changedestpath(ctx, changed, &out)) break;  // the same event is asked again
        recovery_closehandle(out);  // a fresh output at the new place
        if (ctx.aborted) return false;
        Reco_Log(ctx, 0, event, answer, position, 0, 0, ctx.destname);
        renames = 0;
        // With the output closed and both flags cleared, the next round goes straight to creating
        // the file in the new place.
        writefailed = splitrequested = false;
        break;
      }
      case kWriteSplit:
        splitrequested = false;
        if (newpart) break;  // one new part per call: asked again
        if (out.open) {
          // Finishes the full part with its attributes and raises the number, so the next round
          // creates the following part under a name with a counter.
          RecoveryCloseFile(ctx, out, true, position);
          ctx.partnumber++;
          newpart = true;
        }
        writefailed = false;
        break;
      case kWriteRename:
        if (out.open) break;
        {
          std::u16string n = destname(ctx);
          // An existing file only needs another counter. Any other failure suggests that the name
          // itself was refused, so it is made valid or replaced, and from then on further renames
          // continue that way.
          if (kind == int32_t(kErrorFileExists) && !replaced) NameIncCounter(n, renames > 0);
          else replaced = true, NameValidate(n, renames > 0, false, false);
          setdestname(ctx, n);
          renames++;
        }
        break;
      case kWriteAsk: {
        if (out.open) break;
        const std::u16string previous = destname(ctx);
        std::u16string n = previous;
        if (kind == int32_t(kErrorFileExists)) NameIncCounter(n, renames > 0);
        char16_t buf[kRecoDestNameMax + 1] = {};
        std::copy(n.begin(), n.begin() + ptrdiff_t(std::min(n.size(), size_t(kRcvOutNameMax))), buf);
        if (!GetNewName(ctx, kStrRenameFile, previous.c_str(), kRcvOutNameMax, buf)) {
          // A cancelled name box ends the question: the file is skipped, as with Skip.
          setdestname(ctx, previous);
          if (!ctx.dirbreak && !ctx.aborted)
            Reco_Log(ctx, 0, event, kWriteSkip, position, 0, 0, ctx.destname);
          return false;
        }
        setdestname(ctx, std::u16string(buf, size_t(len16(buf, kRcvOutNameMax))));
        if (kind == int32_t(kErrorFileExists)) renames++;
        break;
      }
      default:
        break;
    }
  }
  // The answers led nowhere within the allowed rounds: the output is removed and the file given
  // up.
  if (out.open) RecoveryRemoveFile(ctx, out);
  return false;
}

// Copies the object in blocks. position is the offset in the object and partbase the offset at
// which the current part began; restarting a part goes back to partbase and leaves finished parts
// alone. Returns whether an output was open at the end.
bool _RecoverFileData(recoctx& ctx) {
  recooutput out;
  const int64_t size = ctx.objsize;
  const int64_t split = ctx.splitsize > 0 ? ctx.splitsize : 0;
  recoglobal().filecounter++;
  const int32_t block = ctx.copyblock > 0 ? ctx.copyblock : kDefaultCopyBlock;
  // The buffer belongs to ctx and only grows, so the next file can use it again.
  if (ctx.copybuf.size() < size_t(block)) ctx.copybuf.assign(size_t(block), 0);
  uint8_t* const buf = ctx.copybuf.data();
  int64_t position = 0, partbase = 0;
  bool askname = false;
  bool renaming = true;
  for (;;) {
    if (renaming) {  // (re)start with a new name
      if (askname && out.open) RecoveryRemoveFile(ctx, out);
      askname = false;
      renaming = false;
      makedestname(ctx);
    }
    // (Re)start the part: an output that stays open is refilled from the part's base.
    bool created = out.open;
    if (created && out.handle >= 0) {
      (void)!::ftruncate(out.handle, 0);
      LSeekFile64(out.handle, 0, 0);
    }
    position = partbase;
    bool restartpart = false, ended = false;
    auto failed = [&](bool newname) {
      if (newname) askname = renaming = true;
      else ended = true;
    };
    while (!restartpart && !renaming && !ended) {
      UpdateFileRecoveryStatus(ctx, size, position);
      if (position >= size) {
        // An empty object never reaches the write below, so its file is created here.
        if (size == 0 && !out.open) {
          bool nn = false, wa = false, np = false;
          if (!recoverycreatefile(ctx, out, 0, nn, wa, np, false, false, position) && nn) {
            failed(true);
            continue;
          }
        }
        ended = true;
        break;
      }
      const int32_t n = int32_t(std::min<int64_t>(block, size - position));
      int32_t got = 0;
      if (!recovery_readdata(ctx, buf, n, got, position)) {
        if (out.open) RecoveryRemoveFile(ctx, out);
        ended = true;
        break;
      }
      // Nothing came although the user ignored the error: the file ends here and keeps what was
      // written so far.
      if (got <= 0) {
        ended = true;
        break;
      }
      // Created only after the first block was read, so a file skipped at its first read leaves
      // nothing at the destination.
      if (!created) {
        bool nn = false, wa = false, np = false;
        if (!recoverycreatefile(ctx, out, got, nn, wa, np, false, false, position)) {
          failed(nn);
          continue;
        }
        created = true;
      }
      if (ctx.destrootlen == 0) {  // list modes: read, write nothing
        position += got;
        continue;
      }
      int32_t w = 0;
      int32_t stalls = 0;  // answers that repeat a write without progress
      while (true) {
        int32_t towrite = got - w;
        // Stops the write at the split point. With split 1000, partbase 0 and blocks of 600, the
        // second block (position 600) writes 1000 - 600 = 400 bytes, and the other 200 go to the
        // next part.
        if (split > 0 && position + got - partbase > split)
          towrite = int32_t(std::clamp<int64_t>(split - (position + w - partbase), 0, got - w));
        uint32_t done = 0;
        const bool ok = towrite == 0 || WriteFile(out.handle, buf + w, uint32_t(towrite), done);
        if (ok) w += int32_t(std::min<uint32_t>(done, uint32_t(towrite)));
        // The block is finished when all of it is written and the part is not yet full. At the
        // object's end a full part is accepted as well, since a split there would create an empty
        // one.
        if (ok && w == got &&
            (split == 0 || position + got - partbase < split || position + got >= size))
          break;
        // A failed or short write, or the split point with more data to come.
        bool shortwrite = false;
        // The file's length shows how much really arrived, even when the write reported a failure.
        // If it ends within this block, w continues from there: with partbase 0, position 600 and
        // length 1000, w is 400.
        const int64_t length = filelength64(out.handle);
        if (length > 0 && partbase + length >= position && partbase + length <= position + got) {
          w = int32_t(partbase + length - position);
          shortwrite = true;
        } else if (ok && w == got) {
          shortwrite = true;  // the split point
        }
        bool nn = false, wa = false, np = false;
        // The length gives no point to continue from, so the output is replaced and the part is
        // written again from its base.
        if (!shortwrite) {
          if (recoverycreatefile(ctx, out, got - w, nn, wa, np, false, true, position + w))
            restartpart = true;
          else
            failed(nn);
          break;
        }
        // Separates a planned split from a destination that takes no more: only at the split
        // point, with data left, does the next part start without a question.
        const bool splitreq = split > 0 && position - partbase + w >= split && position + w < size;
        if (!recoverycreatefile(ctx, out, got - w, nn, wa, np, splitreq, false, position + w)) {
          failed(nn);
          break;
        }
        created = true;
        if (wa) {
          if (++stalls < kMaxCreateRounds) continue;
          RecoveryRemoveFile(ctx, out);
          ended = true;
          break;
        }
        // Neither a repeat nor a new part: the output was created afresh and lacks what this part
        // already had.
        if (!np) {
          restartpart = true;
          break;
        }
        partbase = position + w;  // the old part ends here
        // The old part took the whole block, so the new one starts with the next block.
        if (w == got) break;
      }
      if (restartpart || renaming || ended) break;
      position += got;
    }
    if (restartpart || renaming) continue;
    break;
  }
  // Read before RecoveryCloseFile clears it.
  const bool wasopen = out.open;
  if (out.open) {
    RecoveryCloseFile(ctx, out, false, position);
    // position runs over the whole object, so earlier parts are included in this sum.
    ctx.counters.volrecovered += position;
  }
  return wasopen;
}

}  // namespace vorn
