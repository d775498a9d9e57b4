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
#include <vector>

namespace vorn {

class tntvolumemanager;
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
};

// What the scan asks of its host: whether to break, and the gap question (first and last
// unreadable MFT number; true when the user silenced further questions).
struct mktree_host {
  std::function<bool()> breakrequested;
  std::function<bool(int64_t first, int64_t last)> reportgap;
};

// One reconstruction's working set: the manager whose tree receives the entries, the
// parameters and the resumable state.
struct ntfs_mktree {
  tntvolumemanager* m = nullptr;
  ntfs_volscanparams params;
  maketree_state state;

  // ---- Reconstruction request (ntfsmkreq.h): the fragments the scan reads ----
  // Selected fragments: indexes into the manager's fragment list (m->activefrags), sorted by
  // disk position; empty: the volume's own MFT only.
  std::vector<int32_t> sortruns;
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

}  // namespace vorn
