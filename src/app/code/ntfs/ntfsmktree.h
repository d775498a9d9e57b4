// Rebuilding the directory tree of an NTFS volume from its FILE records: the parameters of a
// reconstruction, its resumable state, the interpretation of one FILE record into tree entries
// and the scan of the volume's own MFT.
//
// Records are handed to the interpreter as read; it inserts directories by (MFT number,
// sequence), creating parentless placeholders for parents not seen yet, file entries under
// their names' parents, containers "[name]" for records whose attributes continue elsewhere,
// and nameless record objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/argblock.h"
#include "foundation/sysfunc.h"
#include "ntfs/ntfsattr.h"
#include "ntfssearch/mftsecruns.h"
#include "volumes/trunsarray.h"
#include "volumes/voltree.h"

namespace vorn {

class tntvolumemanager;
struct ntfs_mktree;
struct ntfs_mkfrags;

// Directory flags handed to the tree by the interpreter.
constexpr uint32_t kMkDirDeleted = 0x10;
constexpr uint32_t kMkDirFound = 0x20;
constexpr uint32_t kMkDirContainer = 0x40;
// File flags.
constexpr uint32_t kMkSourceMask = 0x1FFFFFF;
constexpr uint32_t kMkFileAltStream = 0x4000000;
constexpr uint32_t kMkFileDeleted = 0x10000000;
constexpr uint32_t kMkFileFound = 0x20000000;
constexpr uint32_t kMkFileSecondary = 0x80000000u;
// Attribute locator of an entry without a name of its own.
constexpr uint32_t kMkLocFileName = 0x80000;
constexpr uint32_t kMkLocStream = 0x40000;
// Object flags of a record object.
constexpr uint32_t kMkObjDataAtZero = 1, kMkObjHasClusters = 2, kMkObjNamed = 4,
                   kMkObjPromoted = 0x100000, kMkObjDirectory = 0x200000;
// Source tags: 0 the volume's MFT, fragment i + 1, short run j | kMkShortRun.
constexpr uint32_t kMkShortRun = 0x1000000;

// Selection modes.
constexpr int32_t kSelInUse = 0, kSelNotInUse = 1, kSelAll = 2;

struct ntfs_volscanparams {
  int32_t lowrecno = 0;
  int32_t highrecno = 0;
  int32_t selmode = kSelAll;
  uint8_t nomerge = 1;
  uint8_t doindx = 1;
  uint8_t allindx = 0;
  uint8_t shifted = 0;
  uint8_t extrafound = 0;
  uint8_t techrecs = 0;
  uint8_t misaligned = 1;
  uint8_t fsblocksavail = 0;
  uint8_t devscanned = 0;
  int32_t wantedclasses = 0;
  int32_t offeredclasses = 0;
  int32_t mode = 0;
  uint8_t fragschosen = 0;
};
void ntfs_volscanparams_reset(ntfs_volscanparams& p);

struct maketree_state {
  int64_t processed = 0;  // records accounted for over all phases: the resume point
  int32_t gapstart = -1;  // first unreadable record of the open gap, -1 none
  int32_t gapcount = 0;
  int64_t files = 0;
  int32_t badrecs = 0;
  uint8_t complete = 0;  // every phase ran
  uint8_t mfterrors = 0;
  uint8_t noask = 0;  // the user silenced the gap messages
  // Fragments and short runs.
  int64_t fragfirst = 0;  // first MFT number of the fragment being read (-1 unknown)
  int64_t gappos = -1;    // disk position of the open gap's first record (-1 unknown)
  int32_t skipped = 0;    // fragment records skipped as the volume's own MFT
  int32_t indxdone = 0;  // index allocations walked in earlier passes
  uint8_t forceindx = 0;  // walk index blocks even without "max. process INDX'es"
};

// What the scan asks of its host: whether to break, and the gap question (first and last
// unreadable MFT number; true when the user silenced further questions).
struct mktree_host {
  std::function<bool()> breakrequested;
  std::function<bool(int64_t first, int64_t last)> reportgap;
  // The end-of-MFT message (no check box); unset: reportgap is asked.
  std::function<void(int64_t first, int64_t last)> reportendgap;
  // ---- running a reconstruction ----
  // The progress text (a string id with its arguments) and percentage.
  std::function<void(TextArg text, const FmtArgs& args, int32_t percent)> status;
  // The driver's: the reconstruction request (false: cancelled, or it became a posted full
  // scan), the clearing of the tree (the manager's ClearDirsTree, not partial, flag set) and
  // the linking of records to tree items once extents were collected. Unset: the mode in the
  // parameters stands; the manager's slot clears; nothing is linked.
  std::function<bool(bool automatic)> request;
  std::function<void()> cleartree;
  std::function<void(ntfs_mktree& t)> linkfrecs;
};

// ---- MFT fragments, short runs and virtual record numbers ----
// The fragments and short runs of FILE records that the NTFS search found elsewhere on the
// device, as one reconstruction reads them. Records of the volume's MFT keep their MFT number as
// virtual record number; fragment i (source tag i + 1) continues from fragbase[i + 1], short
// run j from restbase[j]. Every count and number is checked to fit 32 bits: a list that would
// overflow is refused (error holds the message's string id) and nothing of it is read.
struct mktree_frags {
  const mftsecruns* list = nullptr;  // the manager's fragment list while a scan runs; nil: none
  std::vector<int32_t> selected;     // fragments to read, in order (indexes; -1 dropped); the
                                     // request sorts them by disk position
  std::vector<int32_t> fragbase;     // per source tag; built by preparemftfragrefvs
  std::vector<int32_t> restbase;     // per short run
  std::vector<int32_t> shortorder;   // short runs in disk order (this scan's copy)
  int64_t total1 = 0;  // the volume's MFT records
  int64_t total2 = 0;  // plus the selected fragments' records
  int64_t total3 = 0;  // plus one per short run
  int64_t lastgapend = -1;  // end (MFT number) of the source's last gap checked against short runs
  std::vector<uint8_t> shortdone;  // short runs the gap filling read in this scan
  int32_t restrunlen = 4;   // "ntfsrestrunlen=": records a short run is extended to
  int32_t curfrag = 0;      // fragment being read + 1 (0 outside the fragment phase)
  uint32_t error = 0;       // string id of the reason a list was refused; 0 none
};

// The string id of a refused fragment list.
constexpr uint32_t kStrMkFragsOverflow = 2137;

// ---- Index entries, index allocations and the extension-record list ----

// A directory's non-resident $INDEX_ALLOCATION "$I30", kept until the index phase walks it.
struct dirallocentry {
  std::vector<uint8_t> attr;  // private copy of the attribute header
  int64_t lcn = 0;            // of its first run
  int32_t dir = -1;           // the owning directory in the tree
};
// An $INDEX_ROOT entry naming a subdirectory, inserted when the index phase runs.
struct pendingentry {
  int32_t dir = -1;  // the directory whose index holds the entry
  int32_t mft = 0;   // the entry's target
  uint16_t seq = 0;
  uint16_t offset = 0;  // of the entry in its index
  dirtimepair time;
  uint8_t space = 0;  // the name's namespace
  std::u16string name;
};
constexpr size_t kMkListStep = 4096;  // both lists grow by this many entries
// Key bit of the folder that holds a record's objects (its container, or a placeholder): set
// in the sequence part of the key.
constexpr uint32_t kMkKeyRecords = 0x10000;

// The index allocations and pending entries collected while records are read, and the sorted
// list of base records known to have extension records (with a cursor for ascending lookups).
struct mktree_indexes {
  std::vector<dirallocentry> allocs;  // put in LCN order before the walk
  std::vector<pendingentry> pending;
  std::vector<mftextref> extrecs;
  size_t extcursor = 0;
  int32_t indxentry = 0;  // allocation being walked + 1; 0 outside the index phase
};

// What the attribute walk of one FILE record keeps of its directory index.
struct mktree_recindex {
  std::span<const uint8_t> root;  // the kept $INDEX_ROOT value
  uint32_t first = 0, end = 0;     // its entries: first entry and end offset in root
  bool large = false;              // the kept root has the large-index flag
  std::span<const uint8_t> alloc;  // the kept $INDEX_ALLOCATION "$I30" header
};

struct ntfs_mktree;

// Frees the index allocation list and the pending entries.
void ntfsvol_cleardirallocarr(mktree_indexes& ix);
// Adds a private copy of a directory's non-resident $INDEX_ALLOCATION to the list, which is
// walked in the order of their first runs' LCNs; attributes whose first run cannot be decoded
// are ignored.
void ntfsallocarr_addmftattr(mktree_indexes& ix, std::span<const uint8_t> attr, int32_t dir);
// Interprets one $I30 entry of directory dir (MFT number dirmft, sequence dirseq): a
// subdirectory entry is inserted now or kept pending.
void _ntfs_process_direntry(ntfs_mktree& t, int32_t dir, int32_t dirmft, uint16_t dirseq,
                            uint32_t offset, std::span<const uint8_t> entry, uint32_t dirflags,
                            bool insertnow);
// During the attribute walk of a record: keeps its $INDEX_ROOT and $INDEX_ALLOCATION when
// index processing applies to it.
void mktree_noteindex(const ntfs_mktree& t, mktree_recindex& ri, std::span<const uint8_t> attr,
                      bool deleted);
// After the walk: the kept root's entries go pending, the allocation to the list.
void mktree_takeindex(ntfs_mktree& t, const mktree_recindex& ri, int32_t dir, int32_t mft,
                      uint16_t seq, uint32_t dirflags);
// True when a parentless, not deleted placeholder directory above 8 with an unknown sequence
// holds files.
bool searchorphans(tntvolumemanager& m);
// Inserts the pending entries and walks every collected index allocation; false on a break.
bool processIndexes(ntfs_mktree& t, const mktree_host& host, int32_t owner);
// Walks one index allocation; false on a break.
bool processDirIndx(ntfs_mktree& t, const mktree_host& host, dirallocentry& e, int32_t owner);

// The extension-record list of the scan: the references every fragment carries.
void mktree_loadextrecs(ntfs_mktree& t, const mftsecruns* frags);
// Whether (mft, seq) has extension records; ascending: records come in ascending MFT order,
// so the list's cursor moves forward instead of a search.
bool mktree_hasextrecs(ntfs_mktree& t, int32_t mft, uint16_t seq, bool ascending);

// The MFT phase: reads the volume's MFT in chunks from the resume point, interprets every good
// record, reports gaps, measures the end gap to the $MFT data size, rechecks the placeholders
// and walks the index blocks. False on a break (state.processed is the record to resume at).
bool mktree_mftphase(ntfs_mktree& t, const mktree_host& host, int32_t owner);

// ---- Running a reconstruction: extents, progress, the driver and the finishing ----

// Reconstruction modes (the request's choice, kept in ntfs_volscanparams::mode).
constexpr int32_t kMkModeContinue = 0, kMkModePure = 1, kMkModeDefault = 2, kMkModeCustom = 3,
                  kMkModeFullScan = 4;

// Which records contribute extents: in use, not in use, found outside the volume's MFT, found
// and not in use.
constexpr uint32_t kMkKindInUse = 1, kMkKindNotInUse = 2, kMkKindFound = 4,
                   kMkKindFoundNotInUse = 8;
// The key of record 0 of the volume's MFT when no reference marks are kept.
constexpr int64_t kMkNoRefsRecord0 = 0x3FFFFFFFFF;
// Reference marks grow in steps of this many records.
constexpr int64_t kMkRefsStep = 4096;

// Per virtual record number: a 32-bit and a 16-bit mark (1 and 0 once the record's runs were
// collected; the cluster linking writes tree identifiers over them).
struct fsblocks_refs {
  int64_t capacity = 0;  // a multiple of kMkRefsStep
  int64_t entries = 0;   // virtual records numbered: the owner translation's entry count
  std::vector<uint32_t> low;
  std::vector<uint16_t> high;
  // Sizes the marks for records 0..highest (capacity rounded up); false when too large.
  bool reserve(int64_t highest);
  void clear() { *this = fsblocks_refs(); }
};

// The cluster runs of accepted records, collected while a reconstruction reads them. Zeroed
// before every run; the cluster map's build sets it up for its own scan.
struct fsblocks_collect {
  uint8_t collect = 0;       // collect runs into `runs`
  uint8_t fsblocksonly = 0;  // build no tree, only collect
  uint32_t kindmask = 0;     // kMkKind* bits
  uint8_t norefs = 0;        // keep no reference marks
  std::unique_ptr<TRunsArray> runs;
  fsblocks_refs refs;
  int32_t dirs = 0;  // counters of the progress text when only extents are collected
  int64_t files = 0;
  int64_t runcount = 0;  // runs inserted
};

// The progress of one run of the scan. The phases keep it current; updatestatus shows it.
// The totals and the current fragment are the fragment state's (frags.total*, frags.curfrag).
struct mktree_progress {
  uint32_t throttle = 0;  // calls of updatestatus
};

// One reconstruction's working set: the manager whose tree receives the entries, the
// parameters and the resumable state.
struct ntfs_mktree {
  tntvolumemanager* m = nullptr;
  ntfs_volscanparams params;
  maketree_state state;
  mktree_frags frags;
  mktree_indexes ix;
  // ---- running a reconstruction ----
  fsblocks_collect collect;
  mktree_progress prog;
  // Object flags (kMkObj*) of record objects by (directory << 32 | entry): the tree's entries
  // have no word of their own for them. Cleared with the tree.
  std::unordered_map<uint64_t, uint32_t> objflags;

  // ---- Reconstruction request (ntfsmkreq.h): the fragments the scan reads ----
  // The selected fragments the request chooses are frags.selected (sorted by disk position).
  std::shared_ptr<ntfs_mkfrags> req;  // the request's state, kept between requests
};

// Interprets one fixed-up FILE record. mftno -1: unknown (the header's own number is used when
// it has one); diskpos -1: read through the volume's MFT; clussize 0: the volume's.
void _ntfs_process_filerec(ntfs_mktree& t, std::span<uint8_t> rec, int64_t mftno, int64_t diskpos,
                           uint32_t source, int32_t order, uint32_t clussize, bool recheck);

// Reads the volume's MFT from the resume point and interprets every good record; unreadable
// records form gaps, reported once each unless they lie wholly inside records 12 to 23. False
// on a break (state.processed is the record to resume at).
bool _ntfs_maketree_scan(ntfs_mktree& t, const mktree_host& host, int32_t owner);

// Attaches the directories left without a parent: placeholders of unknown records go under the
// reserved root (MFT numbers 12 on) or "$MetaData" (0 to 11); the folders of nameless record
// objects under "$NonameFiles" or "$MetaData", once the scan is complete.
void _ntfs_maketree_finish(ntfs_mktree& t);

// ---- Running a reconstruction ----

// Runs one reconstruction on the manager's device: the request (unless automatic), the mode's
// clearing or keeping of the tree, the scan on a device-locked worker behind the progress
// window (1668, break question 2091), and the finishing. False when nothing ran: cancelled, the
// request posted a full scan instead, or the tree was already being processed. Host functions
// left unset take the manager's progress record and the installed questions.
bool _ntfs_maketree(ntfs_mktree& t, const mktree_host& host, bool automatic);
// The worker body: arg is the driver's run record; runs _ntfs_maketree_scan, returns 1.
int32_t ntfs_maketree_scan_threadfunc(intptr_t arg);

// The progress text 2090: outside the INDX phase only the first call and every 64th after it
// update.
void updatestatus(ntfs_mktree& t, const mktree_host& host);
// The text and percentage updatestatus shows for the current state (no throttle).
void mktree_statustext(const ntfs_mktree& t, std::u16string& phase, int32_t& percent,
                       int32_t& dirs, int64_t& files);

// Puts the runs of one non-resident attribute into the collection's run table under the
// record number; true when at least one run was added.
bool ntfs_process_fileattrextents(fsblocks_collect& c, mftattr attr, int64_t recno);
// The extents of one attribute of an accepted record (the collection's conditions: the
// record's kind, the attribute's kind and the cluster map's options); true when it contributed.
bool mktree_collectattr(ntfs_mktree& t, mftattr a, size_t recsize, bool isdir, bool deleted,
                        uint32_t source, int64_t mftno, int32_t order);
// The record number a record's extents are keyed by: the MFT number for the volume's own MFT
// (record 0 with norefs: kMkNoRefsRecord0), else the fragment's or short run's base plus the
// order number; -1 when none.
int64_t mktree_extentrecno(const ntfs_mktree& t, uint32_t source, int64_t mftno, int32_t order);

// The collected run table and reference marks become the cluster map's run table and owner
// translation (the map counts as built).
void mktree_takeextents(ntfs_mktree& t);
// The object flags of a record object, kept beside the tree.
void mktree_setobjflags(ntfs_mktree& t, int32_t dir, int32_t entry, uint32_t flags);
uint32_t mktree_objflags(const ntfs_mktree& t, int32_t dir, int32_t entry);
// Promotes the record objects of a container into its parent (else "$NonameFiles"): extension
// records holding data the file's own entry does not stand for become nameless entries there.
void ntfs_insextrecsasfile(ntfs_mktree& t, int32_t container);
// Copies the first-alternate-stream entries of a record container into target.
void ntfs_copyaltstreamstoparent(ntfs_mktree& t, int32_t target, int32_t container);

// The questions of a reconstruction shown to the user. The NTFS window library installs the
// real ones (2134 with the 2130 tick, the end-of-MFT message); without them nothing is asked.
class mktreeui {
 public:
  virtual ~mktreeui() = default;
  // 2134 with the first and last unreadable MFT number; true when the user ticked 2130.
  virtual bool gapquestion(int64_t first, int64_t last);
  virtual void endgapmessage(int64_t first, int64_t last);
  // A message without arguments: why a reconstruction could not run (2137, a refused list).
  virtual void message(uint32_t strid);
};
mktreeui& mkui();
mktreeui* mktreeui_install(mktreeui* ui);  // nil: the default; returns the previous one


// ---- MFT fragments, short runs and virtual record numbers ----
// Starts one scan over the fragment list: forgets the gaps checked in an earlier call, takes the
// short runs' disk order and computes the totals; false when the list is refused.
bool mktree_fragsbegin(ntfs_mktree& t);
// Checks the fragment list against 32-bit counts and computes the totals of the three phases;
// false (frags.error set) when the list is refused.
bool update_totalrecordsnumber(ntfs_mktree& t);
// The virtual numbering: fragbase and restbase when fragment records take part (kindmask bit 2
// or 3, or a volume without MFT records), the entry count and the marks sized to it. The number
// of virtual records; -1 when the list is refused.
int64_t preparemftfragrefvs(ntfs_mktree& t, uint32_t kindmask, fsblocks_refs& refs);
// The first short run, as an index into frags.shortorder, that can reach a disk position: the
// first one at or after it, or an earlier one that reaches it when extended to "ntfsrestrunlen"
// records of recsize bytes.
size_t ntfs_getMftShortRun(const ntfs_mktree& t, uint32_t recsize, int64_t pos);
// Reads the short runs lying where a gap of MFT records is (gapstart -1: numbers unknown;
// diskpos -1: located through the $MFT runs); only with "Shifted" and when the list does not ask
// for every short run. False on a break.
bool ntfstree_addMftgapShortruns(ntfs_mktree& t, const mktree_host& host, int64_t gapstart,
                                 int64_t gapcount, int64_t diskpos, int32_t owner);
// Reads and interprets short run j (MFT numbers from the records' headers). False on a break.
bool ntfstree_processshortrun(ntfs_mktree& t, const mktree_host& host, int32_t j, int32_t owner);
// The fragment phase: every selected fragment of the volume's record size, resumed at
// state.processed; records on the volume's own MFT clusters are skipped a run at a time.
bool _ntfs_maketree_fragphase(ntfs_mktree& t, const mktree_host& host, int32_t owner);
// The short-run phase: with "Extra Found" (list flag 0x10) every short run in disk order.
bool _ntfs_maketree_shortrunphase(ntfs_mktree& t, const mktree_host& host, int32_t owner);

}  // namespace vorn
