// The recovery engine's working state: the context of one recovery command (`recoctx`), the
// process-wide recovery state kept between recoveries, the event settings, and the routines of
// the engine, its destination and name handling, its output and its lists.
//
// One recovery runs on one device-locked worker; the context is the worker's alone. Questions
// go through the installable recovery UI (recoui.h), which runs them on the user-interface
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/argblock.h"
#include "foundation/driverex_progress.h"
#include "foundation/sysfunc.h"
#include "volumes/drvdata.h"
#include "volumes/rcvparams.h"
#include "volumes/recofs.h"
#include "volumes/tvolservman.h"

namespace vorn {

class TWindow;
class TVolDRManager;
class tfilepanelmodel;
struct device;
struct findhandle;

// ---- Limits ----
constexpr int kRecoDestMax = 4096;           // destination root, characters
constexpr int kRecoDestRoom = 64;            // room a root keeps below the limit
constexpr int kRecoRelPathBuf = 8192;        // the full-path buffer (root + relative path)
constexpr int kRecoverMaxPathLen = 4096;     // the longest relative path
constexpr int kRecoBaseNameMax = 256;
constexpr int kRecoDestNameMax = 256;  // kRcvOutNameMax and a counter
constexpr int kRecoListNameMax = 254;
constexpr int kRecoLineBuf = 1039;           // the column writer's UTF-16 line
constexpr int kRecoLineUtf8 = 3117;          // its UTF-8 form
constexpr int64_t kRecoValidSizeLimit = int64_t(1) << 46;

// ---- Answers of the event handlers ----
// Read events (RecoHandleReadError).
constexpr int32_t kReadRetry = 0, kReadSkip = 1, kReadIgnore = 2, kReadIgnoreHide = 3,
                  kReadMoveBad = 4;
// Write events (RecoHandleWriteError); 0 continue.
constexpr int32_t kWriteSplit = 1, kWriteChangeDest = 2, kWriteAsk = 3, kWriteRename = 4,
                  kWriteMerge = 5, kWriteSkip = 6, kWriteRetry = 7;
// Stored actions: -1 ask.
constexpr int32_t kActAsk = -1;
// Write events 1 to 10.
constexpr int32_t kEvDirCreate = 1, kEvDirNewName = 2, kEvDirExists = 3, kEvDirThreshold = 4,
                  kEvFileCreate = 5, kEvFileNewName = 6, kEvFileExists = 7,
                  kEvFileThreshold = 8, kEvWriteFailed = 9, kEvWriteShort = 10;
constexpr int kWriteEventCount = 10;
// Read-event kinds (also event codes of Reco_Log).
constexpr int32_t kReadKindError = 12, kReadKindOpen = 13, kReadKindOther = 24;

// The process's event settings (one record; the context points to it).
struct recoevents {
  int32_t dirrenames = 16;   // automatic renames allowed when a directory exists
  int32_t filerenames = 16;  // automatic renames allowed when a file exists
  int32_t openaction = kActAsk;
  int32_t readaction = kActAsk;
  int32_t writeactions[kWriteEventCount] = {kActAsk, kActAsk, kActAsk, kActAsk, kActAsk,
                                            kActAsk, kActAsk, kActAsk, kActAsk, kActAsk};
  int32_t spare = kActAsk;
};

// The process-wide recovery state, kept between recoveries.
struct recoglobals {
  // Persistent options; the dialog edits the context's copy.
  int64_t splitsize = 0;
  uint8_t restoreperms = 1;
  uint8_t restoreowner = 0;
  // The destination directory and whether a recovery dialog was confirmed in this process.
  char16_t destdir[kRecoDestMax + 1] = {};
  uint8_t destchosen = 0;
  // The real ids recovered files are given to when setowner is on.
  int32_t uid = -1;
  int32_t gid = -1;
  uint8_t setowner = 1;
  recoevents events;
  uint8_t destoption = 1;   // the destination's byte option, copied into and out of the dialog
  uint32_t filecounter = 0; // files of the running recovery
};
recoglobals& recoglobal();

// An output file: open flag and the file layer's handle.
struct recooutput {
  uint8_t open = 0;
  int32_t handle = -1;
};

// A field handed to the column writer (Reco_logbuf).
struct recologfield {
  int32_t column = 0;
  uintptr_t text = 0;    // 0 none; kRecoTextRelPath; below 65536 a string number; else a pointer
                         // to UTF-16 text
  uintptr_t format = 0;  // 0 none; a string number or a pointer to a UTF-16 format
  const FmtArgs* args = nullptr;
  const char16_t* name = nullptr;
  int32_t namelimit = 0;  // 0: no limit
};
constexpr uintptr_t kRecoTextRelPath = ~uintptr_t(0);

// A byte range of the sector list's filter: start, end (exclusive).
struct recorange {
  int64_t start = 0;
  int64_t end = 0;
};

// The totals of a size calculation, carried between the parameters and the context.
struct recototals {
  int32_t estentries = 0;
  int32_t estdirs = 0;
  int64_t volume = 0;
  int32_t files = 0;
  int32_t dirs = 0;
  uint8_t known = 0;
};

// The result counts of one recovery.
struct recocounters {
  int64_t volprocessed = 0;   // valid sizes of processed files
  int64_t volrecovered = 0;   // bytes written
  int32_t openfailed = 0;     // files that failed to open
  int32_t streamfailed = 0;   // further streams that failed to open
  int32_t badrecovered = 0;   // files with read errors recovered
  int32_t badoutputs = 0;     // outputs with read errors written
  int32_t skipped = 0;        // files skipped
  int32_t badskipped = 0;     // files with read errors skipped
  int32_t skipdecisions = 0;
  int32_t badskipdecisions = 0;
  int32_t incompletedirs = 0;
  int32_t skippeddirs = 0;
  int32_t filesprocessed = 0;
  int32_t outputs = 0;
  int32_t dirsprocessed = 0;
  int32_t leftout = 0;        // raw finds not listed: parts of other found files
};

struct recoctx;
using recofindfirst = void (*)(recoctx& ctx);
using recodirroutine = void (*)(recoctx& ctx);

// The context of one recovery command (also of one size calculation inside the dialog).
struct recoctx {
  rcvparams* params = nullptr;
  TVolDRManager* manager = nullptr;
  tfilepanelmodel* listpanel = nullptr;
  uint8_t unmarkrecovered = 0;  // files recovered without failure lose their mark
  int32_t sectorsize = 512;
  int32_t copyblock = 0;        // bytes read per step
  finddata item;                // the item being processed
  int64_t objsize = 0;          // size of the opened object
  uint8_t sizecut = 0;          // the object claimed more than its volume can hold: cut
  int32_t partnumber = 0;       // current output part of a split file
  // Per-file flags.
  uint8_t ignoreerrors = 0;     // ignore further read errors of this file
  uint8_t haderrors = 0;        // the file had read errors
  uint8_t furtherstream = 0;    // processing a further stream
  uint8_t hide = 0;             // set no permissions on close
  uint8_t movebad = 0;          // move the output to "$Bad" on close
  uint8_t moved = 0;            // the output lives in "$Bad"
  uint8_t streamoutputs = 0;    // the file has outputs of further streams
  char16_t basename[kRecoBaseNameMax + 1] = {};
  int32_t basenamelen = 0;
  char16_t destname[kRecoDestNameMax + 1] = {};
  uint8_t counteradded = 0;
  // Destination root (empty: nothing is written) and the full-path buffer: root, then the
  // relative path of the current item ('/'-separated).
  char16_t destroot[kRecoDestMax + 1] = {};
  int32_t destrootlen = 0;
  uint8_t changerequested = 0;
  char16_t* curpath = nullptr;             // the full-path buffer
  char16_t pathbuf[kRecoRelPathBuf + 1] = {};
  char16_t* relpath = nullptr;             // start of the relative part inside pathbuf
  int32_t relpathlen = 0;
  int32_t createdmark = 0;   // relative-path length known to exist at the destination
  recofsfolder outfolder;    // the folder of the last output file, kept open
  int32_t dirbreak = 0;      // 0, or the relative-path length of an aborted directory
  std::atomic<uint8_t> aborted{0};  // also read by the break dialog on the user-interface thread
  uint8_t completed = 0;
  findhandle* parentfind = nullptr;
  uint8_t namefits = 0;
  PPopStatusRec* progress = nullptr;       // the manager's progress-record variable
  // List and report options.
  uint8_t sizecalc = 0;       // the context serves a size calculation
  uint8_t clusterlist = 0;    // the recovery writes the sector list instead of data
  uint8_t utf8 = 0;           // column-writer lines are UTF-8, else UTF-16LE
  uint8_t listnames = 0;      // file list being written; sector list: a name line per file
  uint8_t listdirs = 0;
  const char16_t* separator = nullptr;
  const char16_t* commentmark = nullptr;
  const char* lineend = nullptr;
  char16_t lineend16[3] = {};
  int32_t curcolumn = 0;
  uint8_t fieldwritten = 0;
  uint8_t byteunits = 0;
  uint8_t virtualruns = 0;
  uint8_t inlineruns = 0;
  // The sector list's range filter (byte ranges).
  int32_t rangesectorsize = 0;
  std::vector<recorange> ranges;  // count 0: no restriction; freed at the end of RecoverData
  char16_t linebuf[kRecoLineBuf] = {};
  char linebuf8[kRecoLineUtf8] = {};
  recototals totals;
  int32_t eststep = 0;        // estimate step counter of the size calculation
  // The last find start.
  findhandle* curfind = nullptr;
  uint8_t stop = 0;
  uint8_t empty = 0;
  uint8_t brk = 0;
  std::vector<uint8_t> copybuf;  // copy-block bytes, set by SetRecoveryParams
  recocounters counters;
  int32_t shownpercent = 0;    // -1 unknown
  int32_t shownvalue = 0;
  char16_t shownchar = u'%';
  int32_t depth = 0;
  // Directories of the tree this walk has entered: a damaged tree may list one twice, and it is
  // recovered once.
  std::vector<uint8_t> entereddirs;
  // Copy of the persistent options.
  int64_t splitsize = 0;
  uint8_t restoreperms = 0;
  uint8_t restoreowner = 0;
  uint8_t destoptions[2] = {};
  FId curfid;
  // The list file.
  int32_t listfile = -1;
  char16_t listname[kRecoListNameMax + 1] = {};
  recoevents* events = nullptr;
  recofindfirst findfirst = nullptr;   // _FindFileFindFirstFile
  recodirroutine dirroutine = nullptr; // SysRecoverDir
  uint8_t infile = 0;
  uint8_t skipfile = 0;
  uint8_t skipwasbad = 0;
  uint8_t badexists = 0;   // "$Bad" was created in this recovery
  drvdata objdd;           // the parameters' drive data while the worker runs
  // Worker-side snapshot for the break dialog (user-interface thread), and the choice made
  // there, applied by the worker at its next break check.
  std::atomic<uint8_t> uiinfile{0};
  std::atomic<uint8_t> uidirchoice{0};
  std::atomic<int32_t> pendingchoice{0};
  // The relative paths of the first directories that failed to open (could not be read, or
  // only in part), for the summary; skipcounts[2] of the parameters counts them all.
  std::vector<std::u16string> faileddirs;
  // Beside each: 1 when the directory was read in part (damaged), 0 when it could not be read.
  std::vector<uint8_t> faileddamaged;
};
constexpr size_t kRecoFailedDirsShown = 8;

// The file system keeps POSIX owners and modes (ext2/3/4, HFS+).
bool recov_posixfs(const recoctx& ctx);
// Sets the relative path empty at the start of the full-path buffer (after a root when set).
void recoctx_resetpaths(recoctx& ctx);

// ---- The engine ----
// The recovery command (command 14345); false in every path (the caller frees the parameters).
bool RecoverData(TWindow* owner, rcvparams* params);
int32_t RecoverData_ThreadFunc(intptr_t ctx);
void SetRecoveryParams(recoctx& ctx, device* dev);
bool RecovGetDestDir(char16_t* path, bool& flag);
bool recovery_globalprepare();
// After the find of a directory of the walk (ctx.curfind, empty and stop as the find left
// them; the relative path ends with the directory): a directory that could not be opened, or
// that its file system read only in part, is counted under "Failure opening" with its path.
// True when it failed.
bool recov_dirfindfailed(recoctx& ctx, FId dir);
// Traversal.
bool RecoverPanelItem(FId id, recoctx& ctx);
void PreparedItem_FindFirst(recoctx& ctx);
void RecoverPreparedItem(recoctx& ctx);
void SysRecoverDir(recoctx& ctx);
bool SysRecoverFile(recoctx& ctx);
void _FindFileFindFirstFile(recoctx& ctx);
bool _findnextfile(recoctx& ctx, findhandle* h);
bool findclose(recoctx& ctx, findhandle* h);
bool addnewID(recoctx& ctx);
bool FindFile2Object(recoctx& ctx, findhandle* h);
bool recov_Item2Object(FId id, recoctx& ctx);
bool FileNextStream2Object(recoctx& ctx);
bool recov_objectchecksize(recoctx& ctx, bool first);
int64_t recov_fvalidsize(int64_t size);
// The most bytes one object of the volume can give: the volume's extent, no more than the
// device holds from its start; INT64_MAX when neither is known.
int64_t recov_volumebound(const recoctx& ctx);
void recov_ItemReset(recoctx& ctx);
// Progress.
int32_t processed_percent(const recoctx& ctx, int64_t filesize, int64_t done);
void recovery_UpdateFileRecoveryStatus(recoctx& ctx, bool showdest, int64_t filesize,
                                       int64_t done);
bool recov_addsizeshow(recoctx& ctx, bool appendname);
// Break handling.
void recover_setbreak(recoctx& ctx);
bool recover_getbreak(recoctx& ctx, bool clear);
bool recover_abortrq(recoctx& ctx, bool dirchoice, bool filechoice, bool report,
                     int32_t event, int64_t position, bool changedest, bool iodialog,
                     bool skipreason);
bool BreakRequestC(recoctx& ctx);
bool recovery_breakqueryfunc(intptr_t ctx, TextArg question);

// ---- Events and "$Bad" ----
void SetRecoveryErrHandlers(recoctx& ctx);
void SetRecoveryEventHandler(TWindow* owner, recoevents& events);
int32_t readerror_to_recolog(int32_t error);
int32_t RecoHandleReadError(recoctx& ctx, int64_t got, int64_t good, int64_t position,
                            int32_t error);
int32_t RecoHandleWriteError(recoctx& ctx, uint16_t message, const char16_t* name,
                             int32_t event, bool askthreshold, bool namereplaced);
bool RecoveryMkBadSubDirEx(recoctx& ctx, char16_t* buffer, int32_t size, int32_t& length);
bool RecoverCreateBadPathEx(recoctx& ctx, bool withrelpath, bool createdirs, char16_t* buffer,
                            int32_t size);
bool RecoverCreateBadPath(recoctx& ctx);
bool RecoverGetBadPath(recoctx& ctx, bool createdirs, char16_t* buffer, int32_t size);
// Moves the closed output at path below "$Bad"; false leaves it where it is.
bool MoveFileToBad(recoctx& ctx, const char16_t* path);
// Gives a newly created directory to the process's real user when set-owner is on.
void ondircreate(const char16_t* path);

// ---- File list and sector list ----
void Reco_logbuf(recoctx& ctx, bool endopenline, bool endline, int32_t count,
                 const recologfield* fields);
bool listfile(recoctx& ctx, bool withname);
void logname(recoctx& ctx);
bool RecoveryListClusters(recoctx& ctx);
bool RecoveryPrepareList(TWindow* owner, recoctx& ctx);
bool RecoveryPrepareClusterList(TWindow* owner, recoctx& ctx);
void CalcSize_LogResults(recoctx& ctx);
int32_t recovrep_flagfilters(const recoctx& ctx, char16_t* buffer, int32_t max);
int32_t recovrep_mdatefilters(const recoctx& ctx, char16_t* buffer, int32_t max);
// The event hook: records nothing.
void Reco_Log(recoctx& ctx, uint32_t flags, int32_t event, int32_t action, int64_t position,
              intptr_t value1, intptr_t value2, const char16_t* name);
// Closes the list file (when open) and frees the sector ranges.
void recolist_close(recoctx& ctx);

// ---- Destination, relative paths and names (recodest.cpp) ----
bool setdestpath(TWindow* owner, recoctx& ctx, const char16_t* path, recooutput* out,
                 bool atstart);
bool checksafedest(TWindow* owner, recoctx& ctx, const char16_t* path);
bool _changedestpath(recoctx& ctx, bool& changed, recooutput* out);
void addsubname(recoctx& ctx, const char16_t* name, bool append);
void addslash(recoctx& ctx);
void delslash(recoctx& ctx);
void delsubname(recoctx& ctx);
// The relative path (or root and relative path) for display, at most max characters.
const char16_t* recovery_relpath(char16_t* buffer, const recoctx& ctx, int32_t max);
const char16_t* recovery_destpath(char16_t* buffer, const recoctx& ctx, int32_t max);
// Creates the directory of the current item when "all directories" is on.
bool _MakeFolder(recoctx& ctx, bool& made);
bool _RecoveryCreateRelPathEx(recoctx& ctx, bool& made);
// The fields of a directory item that its recreated directory gets back.
struct recodirkept {
  uint32_t attributes = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  int64_t atime = 0;
  int64_t mtime = 0;
  int64_t size = 0;
  uint32_t mode = 0;
};
void RecoverySetDirTimeAttr(recoctx& ctx, const recodirkept& kept);

// ---- Size calculation and the recovery dialog (recocalc.cpp) ----
// The recovery dialog: 1 recover, 1032 sector list, anything else cancelled.
int32_t _GetRecoveryParamsEx(TWindow* owner, recoctx& ctx, char16_t* destdir);
bool _recov_isforprepareditem(const rcvparams& params);

// ---- Output (recoout.cpp) ----
// Copies the opened object (the current stream) to the destination; true when an output was
// created and closed.
bool _RecoverFileData(recoctx& ctx);

}  // namespace vorn
