// The NTFS panel volume manager: construction, clearing, menus and list texts, commands,
// recovery preparation, the find API with alternate and EFS streams, and editor navigation.
#include "ntfs/tntpnlvolman.h"

#include <algorithm>
#include <cstring>

#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/dlgstr.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfswriteproc.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsmkreq.h"
#include "ntfs/ntfsobj.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "volumes/rcvmatch.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

// Connects the panels, file recovery and the editor to one NTFS volume and leaves the rest to the
// base managers. For recovery a find handle walks a directory, validate settles on the next item
// that passes the masks, and FindFile2Object opens it, reusing the file validate may have loaded.
// FileObjectNextStream then chooses a further stream and FileNextStream2Object opens it; the
// choice travels between them in nextstream and nextstreamefs, so the two must be called in turn.
// The cluster map has a similar pair, which shares linkfile_ and linkindex_.
constexpr uint32_t kObjectFlags = 0x60000;
constexpr uint16_t kStrOpenMftHex = 1879;  // "Open MFT File (Hex Editor)"
constexpr uint32_t kLinkFlags = 0x6000;
constexpr uint16_t kAttrFlagEncryptedData = 0x4000;
// Records below this number are the volume's own files: their named streams are not recovered.
constexpr int32_t kFirstUserRecord = 16;
constexpr uint32_t kStreamEncrypted = 0x2, kStreamEfs = 0x4;
constexpr char16_t kEfsStreamName[] = u"$EFS";
constexpr char16_t kEfsSuffix[] = u".efk";
constexpr char16_t kFragSuffix[] = u" \\^[%l]\\^";
constexpr char16_t kShortRunSuffix[] = u" \\^[-%l]\\^";
constexpr char16_t kMftNumber[] = u"%l (%l)";
constexpr int32_t kColName = 0, kColNumber = 3;
// Least room a name needs in front of a fragment suffix: two units and the terminator.
constexpr int32_t kSuffixMin = 3;
// Lies just above the 16 bits of a sequence number and is masked off before the number is shown.
constexpr uint32_t kSeqKnownBit = 0x10000;

int32_t len16(const char16_t* s, int32_t max) {
  int32_t n = 0;
  while (n < max && s[n]) n++;
  return n;
}

}  // namespace

// ---- Construction and clearing ----

tntpnlvolumemanager::tntpnlvolumemanager(std::unique_ptr<tntfs_volume> vol, drvdata* dd)
    : tntvolumemanager(std::move(vol), dd) {
  mktree.m = this;
  ntfs_volscanparams_reset(mktree.params);
  supportsreconstruction = 1;
  supportsstreams = 1;
  linkspare = 1;
  // The base has taken vol over by now, so the member is tested and not the parameter.
  if (volume) {
    datastart = volume->volstart;
    clustersize = volume->clustersize;
  }
}

// linkfile_ still holds a file when a walk over its streams was left before the end.
tntpnlvolumemanager::~tntpnlvolumemanager() { ntfs_clear_file(linkfile_); }

void tntpnlvolumemanager::ClearDirsTree(bool partial, bool flag) {
  tntvolumemanager::ClearDirsTree(partial, flag);
  // The scan parameters and the selected fragments go only while loading is enabled; the
  // allocation caches and fragment bases below are dropped on every call.
  if (loadingenabled()) {
    mktree.frags.selected.clear();
    fsblocks.clear();
    if (mktree.req) mktree.req->havefsblk = false;
    ntfs_volscanparams_reset(mktree.params);
  }
  ntfsvol_cleardirallocarr(mktree.ix);
  mktree.frags.fragbase.clear();
  mktree.frags.restbase.clear();
  // clusterowner passes this table on and hands over null until it is built again.
  plainruns.reset();
}

std::unique_ptr<dirparamsblock> tntpnlvolumemanager::NewDirParams() {
  auto p = std::make_unique<ntfs_dirparams>();
  // No directory is prepared yet; FindClose passes the same -1 to preparedir.
  p->dir = -1;
  p->flags = 0;
  return p;
}

// ---- Menus and texts ----

void tntpnlvolumemanager::OnInitFilePanelMenu(TMenuControl* menu, tfilepanel* panel) {
  tntvolumemanager::OnInitFilePanelMenu(menu, panel);
  tfilepanelmodel* model = panel ? rhost().panelmodel(panel) : nullptr;
  // Without a panel the model stays null, which disables the whole range of write commands.
  const bool enable = volume && volume->mftdata() && model && model->hasuplevelitem();
  for (int32_t c = kCmdNtfsWriteFirst; c <= kCmdNtfsWriteLast; c++)
    vhost().menuenable(menu, c, enable);
}

bool tntpnlvolumemanager::OnContextPopupMenuItem(tfilepanelmodel* panel,
                                                 std::vector<panelmenuitem>& menu, bool forced) {
  bool added = tntvolumemanager::OnContextPopupMenuItem(panel, menu, forced);
  // "Open MFT File (Hex Editor)": for the current directory (asked for on the up-level entry),
  // or for a focused file or directory that is not one of the system's special entries.
  if (forced || (panel && !IsSysSpecialFId(panel->focusedfid))) {
    panelmenuitem open;
    open.command = kCmdPanelOpenHex;
    open.text = DlgTextW(TextArg::id(kStrOpenMftHex));
    open.shortcut = u"Cmd+\u21B5";
    menu.push_back(std::move(open));
    added = true;
  }
  // An ordinary file of a directory below the root: its clusters can be dumped.
  if (panel && !forced && panel->focuskind == 1 && !panel->focusspecial &&
      !panel->focusedfid.isdir() && panel->hasuplevelitem()) {
    panelmenuitem dump, hole;
    dump.command = kCmdDumpFileRaid;
    dump.text = u"Dump Allocated Data to a Virtual RAID";
    hole.command = kCmdHoleFileRaid;
    hole.text = u"Replace File with a hole in a Virtual RAID";
    menu.push_back(std::move(dump));
    menu.push_back(std::move(hole));
  }
  return added;
}

// Adds the record and sequence number column, and in the name column a bracketed suffix for
// records that came from a fragment. Streams, other columns and names with no such source get the
// base text unchanged.
int32_t tntpnlvolumemanager::GetListItemSzText(const frec& rec, intptr_t arg, int32_t column,
                                               char16_t* out, int32_t capacity) {
  if (!out || capacity <= 0) return 0;
  const auto& r = static_cast<const ntfs_frec&>(rec);
  const bool stream = rec.flags & kFxStream;
  if (stream || (column != kColName && column != kColNumber))
    return tntvolumemanager::GetListItemSzText(rec, arg, column, out, capacity);
  FmtArgs a;
  if (column == kColNumber) {
    a.l(r.mftno).l(r.seqno & ~kSeqKnownBit);
    return FormatStrW(out, kMftNumber, &a, capacity);
  }
  // With kMkShortRun set, the other bits are the number shown, with a minus sign. Otherwise the
  // tag counts from one and is shown less one, so a tag of 3 gives 2.
  const uint32_t tag = r.recsource & kRefMask;
  if (tag == kSrcMft || tag >= kRefAltName)
    return tntvolumemanager::GetListItemSzText(rec, arg, column, out, capacity);
  char16_t suffix[32] = {};
  if (tag & kMkShortRun)
    a.l(tag & ~kMkShortRun);
  else
    a.l(tag - 1);
  const int32_t slen = FormatStrW(suffix, (tag & kMkShortRun) ? kShortRunSuffix : kFragSuffix,
                                  &a, int32_t(std::size(suffix)) - 1);
  // The suffix is reserved first, so a long name is cut and not the suffix. With capacity 20 and a
  // suffix of 6, the base gets 14 units and writes at most 13 and a zero; the suffix starts on
  // that zero and the new terminator lands at index 19. If fewer than kSuffixMin units remain, the
  // name is shown without a suffix.
  const int32_t room = capacity - slen;
  if (room < kSuffixMin) return tntvolumemanager::GetListItemSzText(rec, arg, column, out, capacity);
  int32_t n = tntvolumemanager::GetListItemSzText(rec, arg, column, out, room);
  n = std::clamp(n, 0, room - 1);
  std::copy_n(suffix, slen, out + n);
  n += slen;
  out[std::min(n, capacity - 1)] = 0;
  return std::min(n, capacity - 1);
}

// ---- Commands ----

bool tntpnlvolumemanager::ReconstructFS(bool pure) {
  // The pure command runs without asking: the request takes its proposed choice.
  if (pure) mktree.params.mode = kMkModePure;
  return _ntfs_maketree(pure);
}

bool tntpnlvolumemanager::_ntfs_maketree(bool automatic) {
  mktree.frags.restrunlen = ntfsrestrunlen;
  mktree_host host;
  host.request = [this](bool automatic) { return ntfs_maketree_request(nullptr, mktree, automatic); };
  host.linkfrecs = [](ntfs_mktree& t) { vorn::ntfs_linkfrecs(t, t.collect.refs); };
  // Qualified because this method has the same name and would hide the function of the namespace.
  const bool ran = vorn::_ntfs_maketree(mktree, host, automatic);
  // Taken over whether or not the run succeeded; onfilenamecreated relies on it before it adds to
  // the tree.
  treecomplete = mktree.state.complete;
  return ran;
}

bool tntpnlvolumemanager::HandleCommand(TWindow* parent, tfilepanel* panel, int32_t command,
                                        intptr_t param) {
  if (command == kCmdNtfsQuery) {
    // For this query param is the address of a byte that receives the answer.
    if (param) *reinterpret_cast<uint8_t*>(param) = 1;
    return true;
  }
  if (command >= kCmdNtfsWriteFirst && command <= kCmdNtfsWriteLast) {
    // Lies inside the write range but only saves a list to a host file, so it is taken out before
    // NTWriteProc.
    if (command == kCmdNtfsAttrList) {
      create_attribute_list(parent, *this);
      return true;
    }
    // The result tells whether the volume changed and is dropped here: true below means that the
    // command was handled, even if the user cancelled.
    NTWriteProc(parent, *this, command);
    return true;
  }
  if (command == kCmdDumpFileRaid || command == kCmdHoleFileRaid) {
    NTDumpFileRAID(parent, *this, command == kCmdHoleFileRaid);
    return true;
  }
  if (command == kCmdNtfsJournalChanged) {
    NTJournalChanged(*this);
    return true;
  }
  if (command == kCmdNtfsFileCreated) {
    onfilenamecreated(int64_t(param));
    return true;
  }
  return tntvolumemanager::HandleCommand(parent, panel, command, param);
}

// Adds one newly written record to the reconstructed tree, so that the tree need not be built
// again. A number of -1 (several or unknown) leaves the tree as it is, and so does an incomplete
// tree or one that is loaded from the volume's indexes.
void tntpnlvolumemanager::onfilenamecreated(int64_t mftno) {
  tntfs_volume* v = volume.get();
  if (mftno < 0 || mftno > INT32_MAX || !v || !v->mftdata() || !treecomplete ||
      loadingenabled())
    return;
  std::vector<uint8_t> rec(v->mftrecsize);
  uint32_t held = 0;
  logerror err = kLeOk;
  // The record is read back through the volume, and when that yields nothing the tree is left
  // untouched.
  if (ntfs_read_mft_records(*v, uint32_t(mftno), 1, rec, 0, held, err, 0) < 1) return;
  _ntfs_process_filerec(mktree, rec, mftno, -1, 0, 0, 0, false);
}

// ---- Recovery preparation ----

bool tntpnlvolumemanager::PrepareToRecovery(tfilepanelmodel* panel, const uint8_t* wanted,
                                            rcvparams* params, int32_t defsource) {
  if (!tntvolumemanager::PrepareToRecovery(panel, wanted, params, defsource)) return false;
  rcvparams& p = *params;
  // The volume's own tree comes from its indexes, which no longer name removed files.
  if (loadingenabled()) {
    // Cleared in both masks: rmask is what is taken, rmaskavail what can be chosen.
    p.rmask &= ~(kRmRemoved | kRmFoundRemoved);
    p.rmaskavail &= ~(kRmRemoved | kRmFoundRemoved);
  }
  p.rmaskavail |= kRmStreams;
  // Streams are on by default, but a selection the caller brought along is kept.
  if (!p.paramsgiven) p.rmask |= kRmStreams;
  p.ntfssource = 1;
  return true;
}

// ---- File enumeration for recovery ----

findhandle* tntpnlvolumemanager::FindFirstFileStart(int32_t dir, rcvparams* params,
                                                    intptr_t reserved, const enumdirrec& e,
                                                    finddata* fd) {
  (void)reserved;
  auto h = std::make_unique<ntfs_findhandle>();
  h->active = 1;
  h->params = params;
  // The handle walks its own copy of the enumeration, so the caller's position does not move.
  h->e = e;
  h->dir = dir;
  h->dirflags = dirflagsex(dir, h->dirmark);
  if (!preparedir(dir, &h->dp, true)) {
    // Counted as a directory that failed to open: a handle-less start otherwise means that
    // none of its items was taken.
    fsearch_onskipfrec(params, FId{dir, kFIdDir}, true, false);
    return nullptr;
  }
  // Moves on to the first item that passes. When there is none the handle is closed with FindClose
  // and not just deleted, because the prepared directory in dp has to be given back too.
  if (!validate(h.get(), fd)) {
    FindClose(h.release());
    return nullptr;
  }
  return h.release();
}

// Examines the current item first and advances only when it is rejected, so FindNextFile must step
// on before it calls this. On success the handle describes the item in h->current, and a file
// stays loaded in h->file if there are parameters. False means that the directory has no further
// item.
bool tntpnlvolumemanager::validate(ntfs_findhandle* h, finddata* fd) {
  finddata local;
  if (!fd) fd = &local;
  rcvparams* p = h->params;
  const bool alldirs = !p || p->alldirs;
  const uint32_t rmask = p ? p->rmask : (kRmClasses | kRmSpecialDirs | kRmStreams | kRmRawAll);
  // Bounds the walk by the number of entries: 2 subdirectories and 3 files allow 6 rounds, so it
  // ends even if the enumeration would not.
  for (int64_t steps = int64_t(h->e.nsubdirs) + h->e.nfiles + 1; steps > 0; steps--) {
    enumdirgetfid(h->e, h->current);
    ntfs_clear_file(h->file);
    h->havefile = 0;
    bool skip = false, failed = false;
    uint32_t fx;
    const bool matched = rcvparams_frecmatchrmask(h->current, h->dirmark, h->dirflags, alldirs,
                                                  false, skip, fx, rmask);
    if (matched) {
      // Special entries have no record to load, so they go through the general lookup and h->file
      // stays empty.
      if (IsSysSpecialFId(h->current)) {
        if (!FileFId2Object(h->current, nullptr, p, nullptr, p ? p->matchobj : 0, fd))
          failed = true;
        else
          return true;
      } else {
        ntfs_finddata nfd;
        // The loaded file is kept only for a search with parameters; otherwise FindFile2Object
        // loads it from h->loc when needed.
        const bool keep = p != nullptr;
        if (!_frec2SysFindData_ex(h->current, &h->dp, p, kObjectFlags, 0, nfd,
                                  keep ? &h->file : nullptr)) {
          failed = true;
        } else {
          // Only the common part is copied, as fd may be a plain finddata; the NTFS fields needed
          // later go into the handle.
          static_cast<finddata&>(*fd) = static_cast<const finddata&>(nfd);
          h->loc = nfd.loc();
          h->attrplace = nfd.attrplace;
          h->parent = nfd.parent;
          // The record's own attribute counts as well, so an entry listed as a file is still
          // treated as a directory if its record says so.
          h->isdir = h->current.isdir() || (nfd.attributes & kAttrDirectory);
          if (h->isdir) {
            ntfs_clear_file(h->file);
            return true;
          }
          h->havefile = !h->file.rec.empty();
          // Only files get this far, so the filters never hide a directory and the files below it.
          if (!p || rcvparams_passesfilters(*p, *fd)) return true;
          ntfs_clear_file(h->file);
          h->havefile = 0;
        }
      }
    }
    // Reports a rejected item with the reason: failed if it could not be loaded, matched if the
    // mask had accepted it. The skip flag from the mask test suppresses the report.
    if (!skip) fsearch_onskipfrec(p, h->current, failed, matched);
    if (!enumdirfilesnext(h->e)) return false;
  }
  return false;
}

bool tntpnlvolumemanager::FindNextFile(findhandle* h, finddata* fd) {
  if (!h || h->kind != kFindNtfs) return tntvolumemanager::FindNextFile(h, fd);
  auto* nh = static_cast<ntfs_findhandle*>(h);
  if (!nh->active) return false;
  // Released before the step, so that a loaded file always belongs to the current item.
  ntfs_clear_file(nh->file);
  nh->havefile = 0;
  if (!enumdirfilesnext(nh->e)) return false;
  return validate(nh, fd);
}

findhandle* tntpnlvolumemanager::FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id,
                                                       bool& empty, bool& brk) {
  if (!h || h->kind != kFindNtfs)
    return tntvolumemanager::FindFileFindFirstFile(h, fd, id, empty, brk);
  brk = false;
  // Set before the tests, so the caller learns the id even when the item is no directory and the
  // result is empty.
  id = h->current;
  if (!h->active || !id.isdir()) {
    empty = true;
    return nullptr;
  }
  return FindFirstFileByFId(id, h->params, h->params ? h->params->rmask : 0, fd, empty, brk);
}

// Opens the handle's current item in dd. With a null dd only the id is returned, and for a
// directory dd is left as it was.
bool tntpnlvolumemanager::FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id) {
  if (!h || h->kind != kFindNtfs) return tntvolumemanager::FindFile2Object(h, dd, selector, id);
  auto* nh = static_cast<ntfs_findhandle*>(h);
  if (!nh->active) return false;
  id = nh->current;
  if (!dd) return true;
  if (IsSysSpecialFId(id))
    return FileFId2ObjectSysSpec(id, nullptr, nh->params, dd, selector, nullptr, nullptr);
  if (nh->isdir) return true;
  if (!volume) return false;
  tntfs_volume& v = *volume;
  // Loads the file now if validate did not keep it. If that fails, the object is still tried from
  // the location alone, with a null file.
  if (!nh->havefile) {
    logerror err = kLeOk;
    if (!ntfs_init_file_ex(nh->file, &v, v.dev, nh->loc, v.mftrecsize, true, kObjectFlags,
                           dd->editowner, err))
      ntfs_clear_file(nh->file);
    nh->havefile = !nh->file.rec.empty();
  }
  const bool ok = ntattridex2object(v, *dd, nh->params, nh->attrplace, nh->loc,
                                    nh->havefile ? &nh->file : nullptr, nh->parent, dd->editowner);
  // Freed whether or not opening succeeded; with havefile at 0 a second call loads the file again.
  ntfs_clear_file(nh->file);
  nh->havefile = 0;
  // Another file is open now, so the stream choice left by the previous one must not reach
  // FileNextStream2Object.
  nextstream = -1;
  nextstreamefs = 0;
  fileencrypted = 0;
  return ok;
}

bool tntpnlvolumemanager::FindClose(findhandle* h) {
  if (!h || h->kind != kFindNtfs) return tntvolumemanager::FindClose(h);
  auto* nh = static_cast<ntfs_findhandle*>(h);
  // Counterpart of the preparedir call in FindFirstFileStart; it has to come before the delete,
  // since dp lives in the handle.
  preparedir(-1, &nh->dp, false);
  ntfs_clear_file(nh->file);
  delete nh;  // allocated by FindFirstFileStart
  return true;
}

// ---- Streams of a file being recovered ----

ntfs_objdata* tntpnlvolumemanager::ownobject(const drvdata& dd) const {
  // Null unless dd shows an object of this very volume with a loaded record that is not a
  // directory. The stream methods rely on this before they use the file.
  if (!volume || dd.volume != volume.get()) return nullptr;
  auto* o = dynamic_cast<ntfs_objdata*>(dd.object);
  if (!o || o->file.rec.empty()) return nullptr;
  if (bytes::le16(o->file.rec, kFileFlags) & kFileDirectory) return nullptr;
  return o;
}

// Chooses the stream after the one open in dd: first the named $DATA attributes, then $EFS if the
// unnamed data is encrypted. With encrypted data at index 3, a named stream at 4 and $EFS at 6,
// successive calls choose 4 and 6 and then return false, provided each choice is opened before the
// next call, because the search starts from the object's attrindex.
bool tntpnlvolumemanager::FileObjectNextStream(rcvparams& params, drvdata& dd) {
  ntfs_objdata* o = ownobject(dd);
  if (!o) return false;
  ntfile& f = o->file;
  int32_t index = o->attrindex;
  if (index < 0 || index >= f.count()) return false;
  ntattr* cur = &f.attrs[size_t(index)];
  // Encryption is read from the unnamed data only; while a named stream is open the earlier value
  // stays, so $EFS still follows the last of them.
  if (cur->type == kAttrData && cur->name.empty()) {
    fileencrypted = (cur->flags & kAttrFlagEncryptedData) ? 1 : 0;
    nextstreamefs = 0;
  } else if (cur->type != kAttrData) {
    return false;  // the EFS stream was the last
  }
  nextstream = -1;
  // A position of -1 means that the file is addressed by its record number, and only then can the
  // number mark it as a system file.
  const bool special = f.loc.pos == -1 && f.loc.mftno < uint32_t(kFirstUserRecord);
  if ((params.rmask & kRmStreams) && !special) {
    ntattr* e = cur;
    int32_t i = index;
    while (ntfs_nextdataattr(f, e, i)) {
      if (!e->name.empty()) {
        nextstream = i;
        nextstreamefs = 0;
        return true;
      }
    }
  }
  if (fileencrypted) {
    // Cleared before the lookup, so $EFS is offered once at most.
    fileencrypted = 0;
    int32_t i;
    if (_ntfs_find_attr_uni(f, kAttrLoggedUtilityStream, kEfsStreamName, i)) {
      nextstream = i;
      nextstreamefs = 1;
      return true;
    }
  }
  return false;
}

// Opens attribute index of f in dd and, if fd is given, puts the stream's name and size there. It
// works on a copy, so f stays usable for further streams. The index must come from the same
// attribute list; one out of range is refused.
bool tntpnlvolumemanager::openstream(const ntfile& f, int32_t index, bool efs, bool encrypted,
                                     const ntattrobjreq& req, rcvparams& params, drvdata& dd,
                                     finddata* fd) {
  if (!volume || index < 0 || index >= f.count()) return false;
  ntfile copy;
  if (!_ntfs_copy_file(copy, f)) return false;
  logerror err = kLeOk;
  if (!ntfs_process_attribute(copy, index, kObjectFlags, dd.editowner, err)) return false;
  const ntattr& a = copy.attrs[size_t(index)];
  const uint32_t type = a.type;
  // Type and name are copied out because a refers into copy, which the call below may change.
  const std::u16string name = a.name;
  char16_t suffix[kFindNameMax + 1] = {};
  int32_t slen = 0;
  if (efs) {
    slen = len16(kEfsSuffix, kFindNameMax);
    std::copy_n(kEfsSuffix, slen, suffix);
  } else {
    slen = ntfs_attr_getname(&a, suffix, kFindNameMax);
  }
  uint32_t attributes = fd ? fd->attributes : 0;
  const int64_t size = ntfs_attr2filesize(copy, &a, attributes);
  if (!init_ntfile_attr_ex(copy, dd, *volume, req, -1, -1, name, type)) return false;
  // $EFS data gets both bits (0x2 and 0x4 make 0x6), a stream of an encrypted file only the first.
  if (encrypted || efs) params.streamflags |= kStreamEncrypted;
  if (efs) params.streamflags |= kStreamEfs;
  if (fd) {
    // The suffix goes behind the file's own name: report.txt becomes report.txt.efk for $EFS.
    // namelen is not changed, so the next stream opened with the same fd replaces this suffix and
    // does not add to it. What exceeds kFindNameMax is cut.
    const int32_t base = std::clamp(fd->namelen, 0, kFindNameMax);
    const int32_t n = std::min(slen, kFindNameMax - base);
    std::copy_n(suffix, n, fd->name + base);
    fd->name[base + n] = 0;
    fd->size = size;
  }
  return true;
}

// Opens the stream that FileObjectNextStream chose last; with nextstream at -1 there is none and
// the call fails.
bool tntpnlvolumemanager::FileNextStream2Object(rcvparams& params, drvdata& dd, finddata* fd) {
  ntfs_objdata* o = ownobject(dd);
  if (!o || nextstream < 0 || nextstream >= o->file.count() || !volume) return false;
  // Read before dd is replaced, since o belongs to the object that is open now.
  const bool encrypted = o->attr && o->attr->type == kAttrData &&
                         (o->attr->flags & kAttrFlagEncryptedData);
  ntattrobjreq req;
  req.entryid = o->entryid;
  req.parent = o->parent;
  req.plainname = o->title[0] == 0;
  // The stream's file is copied before the object in dd is replaced.
  ntfile file;
  if (!_ntfs_copy_file(file, o->file)) return false;
  return openstream(file, nextstream, nextstreamefs, encrypted, req, params, dd, fd);
}

// Opens one named stream of a directory per call; cursor starts at 0 and carries the position.
// With 9 attributes and named streams at 5 and 7, it becomes 6, then 8, and then 9 with a false
// result.
bool tntpnlvolumemanager::DirStream2Object(FId dir, rcvparams& params, drvdata& dd,
                                           finddata* fd, int32_t& cursor) {
  if (!volume || !dir.isdir() || IsSysSpecialFId(dir) || !(params.rmask & kRmStreams))
    return false;
  ntfs_finddata nfd;
  ntfile f;
  if (!_frec2SysFindData_ex(dir, nullptr, &params, kObjectFlags, dd.editowner, nfd, &f) ||
      f.rec.empty())
    return false;
  // Named $DATA only: a directory's other attributes are its index.
  ntattr* e = nullptr;
  int32_t i = 0;
  while (ntfs_nextdataattr(f, e, i)) {
    if (i < cursor || e->name.empty()) continue;
    // Moved on before opening, so a stream that cannot be opened is not tried again by the next
    // call.
    cursor = i + 1;
    ntattrobjreq req;
    req.parent = nfd.parent;
    return openstream(f, i, false, false, req, params, dd, fd);
  }
  cursor = f.count();
  return false;
}

// ---- Editor navigation ----

bool tntpnlvolumemanager::FileFId2EntryObject(FId id, int32_t command) {
  if (IsSysSpecialFId(id) || !volume || !ddata) return false;
  ntfs_finddata fd;
  if (!_frec2SysFindData(id, nullptr, false, false, false, kObjectFlags, 0, fd, nullptr))
    return false;
  // With neither a position nor a record number there is nothing to open.
  if (fd.recpos == -1 && fd.mftno < 0) return false;
  const int32_t owner = ddata->editowner;
  if (command == kCmdEntryAtCluster || command == kCmdRecordAtCluster) {
    // The directory entry is looked up by record number, so a record known only by its position
    // has none. The entry command fails in that case, while the others go on to show the record
    // itself.
    if (fd.recpos == -1 && ntfs_mftToEntry(*volume, *ddata, uint32_t(fd.mftno), owner) &&
        ddata->viewkind != 0)
      return true;
  }
  if (command == kCmdEntryAtCluster) return false;
  return _MFT_Data(*volume, *ddata, fd.loc(), owner);
}

// Finds the file that owns a device position. Returns its base record number, or -1 if none is
// found; mftno and instance are preset to -1, so they are defined on early returns too. attrrec
// receives the record that holds the attribute, which can differ from the base record.
int64_t tntpnlvolumemanager::clusterowner(int64_t devoffset, int64_t& mftno, int32_t& instance,
                                          bool scan, int64_t* attrrec) {
  mftno = -1;
  instance = -1;
  if (!volume) return -1;
  uint32_t offset = 0;
  // A position outside the volume's clusters gives a negative number; offset receives the rest
  // within the cluster.
  const int64_t cluster = ntfs_devsector_to_cluster(*volume, offset, devoffset);
  if (cluster < 0) return -1;
  int32_t pos = -1;
  int64_t start = 0, length = 0, next = 0;
  return _ntfs_cluster_to_mftattr(*volume, plainruns.get(), offset, cluster, mftno, instance, pos,
                                  start, length, next, scan, popstatus, attrrec);
}

void tntpnlvolumemanager::NewObject(int32_t command) {
  const bool navigation = command == kCmdEntryAtCluster || command == kCmdEntryAtCluster2 ||
                          command == kCmdFileAtCluster || command == kCmdRecordAtCluster;
  if (!navigation || !volume || !ddata) {
    tntvolumemanager::NewObject(command);
    return;
  }
  drvdata& dd = *ddata;
  // An NTFS object of this volume with a record of its own is answered by the NTFS level.
  if (const auto* o = dynamic_cast<const ntfs_objdata*>(dd.object);
      dd.volume == volume.get() && o && !o->file.rec.empty() && command != kCmdFileAtCluster) {
    tntvolumemanager::NewObject(command);
    return;
  }
  // A complete cluster map already knows the owners, so the link manager answers without a search.
  if (runsarray && mapbuilt && !mappartial) {
    tvollinkmanager::NewObject(command);
    return;
  }
  const int64_t position = _drvdata_record_position(dd, dd.recofs, dd.currec);
  const int64_t disk = drvdata_record_disk_position(dd, position);
  // The position shown in the editor has no place on the disk, so no cluster can own it.
  if (disk < 0) return;
  int64_t mftno, attrrec = -1;
  int32_t instance;
  const int64_t base = clusterowner(disk, mftno, instance, true, &attrrec);
  // Record numbers are cast to 32 bits below, so a larger one is refused and not cut.
  if (base < 0 || mftno < 0 || mftno > UINT32_MAX || base > UINT32_MAX) return;
  tntfs_volume& v = *volume;
  const int32_t owner = dd.editowner;
  bool ok = false;
  if (command == kCmdFileAtCluster) {
    // The id belongs to the record holding the attribute, an extension record for a moved one;
    // an attribute that does not hold the position opens nothing.
    if (attrrec < 0 || attrrec > UINT32_MAX) return;
    const mftrecloc holder{-1, uint32_t(attrrec)};
    // The holder is passed only if it differs from the base record: for base 40 and an attribute
    // kept in record 57 it names 57.
    ok = alt_NTFS_Attr_ex(v, dd, nullptr, mftrecloc{-1, uint32_t(base)}, ntattrobjreq{}, instance,
                          -1, {}, -1, owner, attrrec != base ? &holder : nullptr);
    if (ok) {
      int64_t second = 0;
      // Turns the disk position into one within the opened attribute, so that the editor lands on
      // the same byte; a negative result means that the attribute does not cover it.
      const int64_t objpos = v.objdata_disk_to_object_pos(dd.object, second, disk);
      ok = objpos >= 0;
      if (ok) v.objdata_position2record(dd.object, dd.currec, dd.recofs, objpos);
    }
  } else if (command == kCmdEntryAtCluster2) {
    ok = NTFS_Data(v, -1, uint32_t(base), dd, owner);
  } else {
    ok = ntfs_mftToEntry(v, dd, uint32_t(base), owner);
    // The record command falls back to the record itself if no directory entry was found; the
    // entry command does not.
    if (!ok && command == kCmdRecordAtCluster) ok = NTFS_Data(v, -1, uint32_t(base), dd, owner);
  }
  if (ok) vhost().sendcommand(kCmdOpenObject, reinterpret_cast<intptr_t>(ddata));
}

// ---- Streams for the cluster map ----

bool tntpnlvolumemanager::openlinkattr(int32_t from, char16_t* path, int32_t& width, drvdata& dd,
                                       FId id) {
  if (!volume) return false;
  ntfile& f = linkfile_;
  // Opens the next attribute from index from on that occupies clusters. Those that fail to load or
  // open are passed over, so one damaged attribute does not end the walk.
  for (int32_t i = std::max(from, 0); i < f.count(); i++) {
    // Resident data lies inside the record and has no clusters of its own, and a continuation is
    // not a stream by itself.
    if (f.attrs[size_t(i)].continuation || !f.attrs[size_t(i)].nonresident) continue;
    logerror err = kLeOk;
    if (!ntfs_process_attribute(f, i, kLinkFlags, 0, err)) continue;
    const ntattr& a = f.attrs[size_t(i)];
    if (_ntrun_runsnum(&a) == 0) continue;
    ntfile copy;
    // The object gets a copy, because linkfile_ is needed again for the following streams.
    if (!_ntfs_copy_file(copy, f)) return false;
    ntattrobjreq req;
    req.entryid = path ? -1 : -2;
    req.parent = linkfd_.parent;
    const std::u16string name = a.name;
    if (!init_ntfile_attr_ex(copy, dd, *volume, req, -1, -1, name, a.type)) continue;
    // Stored only after a successful open; FileLinkObjectNextStream resumes one behind it.
    linkindex_ = i;
    if (path && width > 0) {
      // The directory path comes first, then the file name with the stream's name fitted into the
      // width; width is reduced by what that takes.
      const int32_t n = FileFId2Path(id, path, width);
      char16_t full[kFindNameMax + 1] = {};
      int32_t len = std::clamp(linkfd_.namelen, 0, kFindNameMax);
      std::copy_n(linkfd_.name, len, full);
      len += ntfs_attr_getname(&a, full + len, kFindNameMax - len);
      full[len] = 0;
      if (width > 0) width -= fitnameW(full, len, path + n, true, width);
    }
    return true;
  }
  return false;
}

bool tntpnlvolumemanager::FileFId2LinkObject(FId id, char16_t* path, int32_t& width, drvdata& dd,
                                             int32_t stream) {
  if (IsSysSpecialFId(id))
    return tntvolumemanager::FileFId2LinkObject(id, path, width, dd, stream);
  // Starts a new walk: the file and index of the previous one are dropped first, so a failure here
  // leaves nothing that a following FileLinkObjectNextStream could continue.
  ntfs_clear_file(linkfile_);
  linkindex_ = -1;
  linkfd_ = ntfs_finddata{};
  if (!_frec2SysFindData_ex(id, nullptr, nullptr, kLinkFlags, 0, linkfd_, &linkfile_) ||
      linkfile_.rec.empty()) {
    ntfs_clear_file(linkfile_);
    return false;
  }
  return openlinkattr(0, path, width, dd, id);
}

// Continues the walk begun by FileFId2LinkObject for the same id. After the last stream the file
// is freed and the index reset, so further calls return false.
bool tntpnlvolumemanager::FileLinkObjectNextStream(FId id, char16_t* path, int32_t& width,
                                                   drvdata& dd, int32_t stream) {
  if (IsSysSpecialFId(id))
    return tntvolumemanager::FileLinkObjectNextStream(id, path, width, dd, stream);
  if (linkindex_ < 0 || linkfile_.rec.empty()) return false;
  if (openlinkattr(linkindex_ + 1, path, width, dd, id)) return true;
  ntfs_clear_file(linkfile_);
  linkindex_ = -1;
  return false;
}

}  // namespace vorn
