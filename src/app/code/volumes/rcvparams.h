// The recovery and search parameters: which items of a volume a recovery or a file search
// processes (where it starts, which item classes, marked only) and the filters on name, size,
// modification date and ID; the match mask `rmask` and its bits.
//
// Owned by whoever runs the operation; every volume manager embeds one as its file-search
// parameters (which also keep the last filter values the user confirmed). `namemask` points
// into the record itself (`maskbuf`): a copy must re-point it (rcvparams_copy).
#pragma once

#include <cstdint>

#include "volumes/voltree.h"

namespace vorn {

class TVolServManager;
class tfilepanelmodel;
struct drvdata;
struct dirparamsblock;

// Match-mask bits.
constexpr uint32_t kRmNormal = 0x1, kRmRemoved = 0x2, kRmFound = 0x4, kRmFoundRemoved = 0x8,
                   kRmClasses = 0xF;
constexpr uint32_t kRmSpecialDirs = 0x10;   // the special directories 1 to 5
constexpr uint32_t kRmStreams = 0x20;       // alternate data streams
constexpr uint32_t kRmMarkedOnly = 0x40;
constexpr uint32_t kRmRaw1 = 0x80, kRmRawAll = 0xF80;  // raw class k: kRmRaw1 << (k - 1)
constexpr int kRmUndecidedShift = 12, kRmConfirmedShift = 16, kRmNotFoundShift = 20;
constexpr uint32_t kRmCheckResults = 0xFFF000;  // the three check-result class groups
constexpr uint32_t kRmCheckBeginnings = 0x1000000;

// Sources.
constexpr uint8_t kSrcOverall = 0, kSrcFocused = 1, kSrcPanelFiles = 2, kSrcCurDir = 3;

// The item's common find data (filled by slot FileFId2Object); defined with the panel level.
struct finddata;

struct rcvparams;
// Called for each candidate a filter rejects: the record, the item, whether its object failed
// and whether it was resolved.
using rcvonskip = void (*)(rcvparams* params, FId id, bool failed, bool resolved);

constexpr int kMaskBufMax = 254;
constexpr int kRcvNameMax = 255;

// The start item's record: the fields of the find data this level reads.
struct rcvstartrec {
  int64_t id = 0;
  uint32_t flags = 0;  // flagsex
  uint32_t attributes = 0;
  int64_t mtime = 0;  // FILETIME
  int64_t size = 0;
  char16_t name[kRcvNameMax + 1] = {};
};

// Totals of the last size calculation, carried between the recovery dialog and the engine.
struct rcvtotals {
  int64_t files = 0;
  int64_t dirs = 0;
  int64_t bytes = 0;
  uint8_t valid = 0;
};

struct rcvparams {
  TVolServManager* manager = nullptr;
  tfilepanelmodel* srcpanel = nullptr;   // the panel the command came from
  tfilepanelmodel* listpanel = nullptr;  // its items make the source "current panel files"
  uint8_t recoverymode = 0;
  char16_t* namemask = nullptr;  // nil, or maskbuf: the name filter is active when set
  uint8_t source = kSrcOverall;
  uint32_t sourceavail = 1;  // bit n: source n offered
  uint8_t withsubdirs = 0;
  uint32_t rmask = 0;       // the match mask
  uint32_t rmaskavail = 0;  // the bits that can match anything
  uint8_t startready = 0;
  dirparamsblock* startdirparams = nullptr;
  FId startfid;
  rcvstartrec startrec;
  drvdata* drivedata = nullptr;  // recovery: each item's object is opened through it
  uint32_t streamflags = 0;      // bit 0: the object is an encrypted file's backup stream
  int32_t startobj = 0;          // stream selectors handed to FileFId2Object
  int32_t matchobj = 0;
  uint8_t skipdestcheck = 0;
  char16_t maskbuf[kMaskBufMax + 1] = {};  // upper-cased
  uint8_t sizeon = 0;
  int64_t sizemin = 0, sizemax = 0;
  uint8_t dateon = 0;
  int64_t datefrom = 0, dateto = 0;  // FILETIME
  uint8_t idon = 0;
  int64_t idmin = 0, idmax = 0;
  // File search options.
  uint8_t listdirnames = 0;
  uint8_t septhread = 0;
  uint8_t listonpanel = 0;
  uint8_t unmarkmatches = 0;
  rcvonskip onskip = nullptr;
  uint8_t efsmode = 0;  // 0 separate streams, 1 backup format, 2 NTFS encrypted file
  uint8_t efsavail = 0;  // set by the file system: 1 encrypted files occur, 2 mode 2 possible
  uint8_t paramsgiven = 0;
  uint8_t ntfssource = 0;  // prepared by an NTFS manager
  uint8_t alldirs = 0;
  uint8_t unmarkexcluded = 0;
  int64_t splitsize = 0;
  uint8_t restoreperms = 0, restoreowner = 0;
  rcvtotals totals;
  // Rejected candidates: directories and alternative entries, then other files; in each group
  // rejected after the object was resolved, rejected without an object failure, rejected
  // because the object failed.
  uint32_t skipcounts[6] = {};
};

// A copy with its name mask pointing into the copy.
inline void rcvparams_copy(rcvparams& dst, const rcvparams& src) {
  dst = src;
  if (src.namemask) dst.namemask = dst.maskbuf;
}

}  // namespace vorn
