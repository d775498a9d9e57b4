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
#include <span>
#include <string>
#include <vector>

#include "ntfssearch/mftsecruns.h"
#include "volumes/voltree.h"

namespace vorn {

class tntvolumemanager;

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
};

// ---- MFT fragments, short runs and virtual record numbers ----
// The fragments and short runs of FILE records that the NTFS search found elsewhere on the
// device, as one reconstruction reads them. Records of the volume's MFT keep their MFT number as
// virtual record number; fragment i (source tag i + 1) continues from fragbase[i + 1], short
// run j from restbase[j]. Every count and number is checked to fit 32 bits: a list that would
// overflow is refused (error holds the message's string id) and nothing of it is read.
struct mktree_frags {
  const mftsecruns* list = nullptr;  // the manager's fragment list while a scan runs; nil: none
  std::vector<int32_t> selected;     // fragments to read, in order (indexes; -1 dropped)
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

// Reference marks per virtual record number, sized in steps of 4,096; entries is the number of
// virtual records (the entry count of the cluster map's owner translation).
struct mktree_refs {
  int64_t capacity = 0;
  int64_t entries = 0;
  std::vector<uint32_t> marks;
  std::vector<uint16_t> marks16;
};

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

// The index allocations and pending entries collected while records are read, and the sorted
// list of base records known to have extension records (with a cursor for ascending lookups).
struct mktree_indexes {
  std::vector<dirallocentry> allocs;  // sorted by lcn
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
// Adds a private copy of a directory's non-resident $INDEX_ALLOCATION to the list, sorted by
// the LCN of its first run; attributes whose first run cannot be decoded are ignored.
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

// One reconstruction's working set: the manager whose tree receives the entries, the
// parameters and the resumable state.
struct ntfs_mktree {
  tntvolumemanager* m = nullptr;
  ntfs_volscanparams params;
  maketree_state state;
  mktree_frags frags;
  mktree_indexes ix;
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
int64_t preparemftfragrefvs(ntfs_mktree& t, uint32_t kindmask, mktree_refs& refs);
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
