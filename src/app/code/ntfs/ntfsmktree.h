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

// One reconstruction's working set: the manager whose tree receives the entries, the
// parameters and the resumable state.
struct ntfs_mktree {
  tntvolumemanager* m = nullptr;
  ntfs_volscanparams params;
  maketree_state state;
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

}  // namespace vorn
