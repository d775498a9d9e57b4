// The panel-service level of the volume manager: what the file panels show of the directory
// tree. One fixed-layout record per item (`frec`), the 32-bit item flags (`flagsex`) that
// panels, sorting, search and recovery filter on, the reserved folders (the root, the command
// folders, found file-system blocks, metadata, nameless files and the files found by their
// signatures), loading directories on device-locked workers, the manager's commands, idle
// redraws and closing.
//
// Rules for file systems: supply `preparedir`, `NewDirParams`, `LoadDirSync`,
// `PrepareFileDrawRec` and `FileFId2Object` for the items of their own tree (the base handles
// the reserved folders); call `InsRoots` after every clearing of the tree (`ClearDirsTree` does).
// Windows are reached through the host (volhost.h): this level never includes the framework.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "volumes/dirindex.h"
#include "volumes/rcvparams.h"
#include "volumes/tsearchtreestate.h"
#include "volumes/tvollinkmanager.h"
#include "volumes/volscan.h"

namespace vorn {

class tfilepanel;
class tfilepanelmodel;
struct panelmenuitem;
class TWindow;
class TVolServManager;

// The tree a manager shows: the file system's own, or the virtual file system of found files.
enum : uint8_t { kVolOwnView = 0, kVolVirtualFS = 1 };

// ---- Item flags (`flagsex`) ----
constexpr uint32_t kFxNormal = 0x1, kFxClassRemoved = 0x2, kFxClassFound = 0x4,
                   kFxClassFoundRemoved = 0x8, kFxClasses = 0xF;
constexpr uint32_t kFxRemoved = 0x10, kFxFound = 0x20, kFxStream = 0x40;
constexpr uint32_t kFxRemovedAncestor = 0x100;
constexpr uint32_t kFxRawClass = 0x7000;
constexpr int kFxRawClassShift = 12;
constexpr uint32_t kFxSigFound = 0x10000, kFxSigNotFound = 0x20000, kFxSigUndecided = 0x30000,
                   kFxSigMask = 0x30000;
constexpr uint32_t kFxRaw = 0x200000;
// Damaged: a directory its file system could not read whole; a file whose size was cut from
// what its damaged record claims.
constexpr uint32_t kFxDamaged = 0x400000;
constexpr uint32_t kFxComplete = 0x1000000;  // directory: subtree read; file: another name
constexpr uint32_t kFxRoot = 0x2000000;
constexpr uint32_t kFxFixed = 0x4000000;
constexpr uint32_t kFxNotMarkable = 0x8000000;
constexpr uint32_t kFxMarked = 0x80000000u, kFxWhollyMarked = 0xC0000000u;

// Start-signature check results cached per file entry.
constexpr uint8_t kSigFound = 1, kSigNotFound = 2, kSigInline = 3, kSigNoObject = 4,
                  kSigUndecided = 5;

// Reserved directories of the panel level.
constexpr int32_t kDirFSFragments = 3, kDirNoName = 5, kDirRaw = 6, kDirRawFilter = 7;
constexpr int32_t kReservedDirCount = 8;

// Entry bits of the panel level: the found block index of "$FSFragments" entries; the raw class
// in the third word of raw-folder entries.
constexpr uint32_t kEntBlockIndex = 0x1FFFFFF;
constexpr int kEntRawClassShift = 28;
// Raw classes: no size rule, size found, end not found, cut short by another find, a part.
constexpr uint32_t kRawClassNoSize = 1, kRawClassSized = 2, kRawClassNoEnd = 3,
                   kRawClassTruncated = 4, kRawClassContinuation = 5;
// A found file whose size neither its format nor a walk of it gave: of doubtful size.
inline bool rawclass_sizedoubtful(uint32_t flagsex) {
  const uint32_t c = (flagsex & kFxRawClass) >> kFxRawClassShift;
  return c == kRawClassNoSize || c == kRawClassNoEnd || c == kRawClassTruncated;
}

// Panel ids.
constexpr int32_t kPanelTree = 4896, kPanelList = 4897, kPanelSearch = 14354;

// Commands of the panel level.
constexpr int32_t kCmdPanelSearchEnd = 4106;
constexpr int32_t kCmdFullScan = 4742;
constexpr int32_t kCmdReconstruct = 4759, kCmdReconstructPure = 4760;
constexpr int32_t kCmdFilterRaw = 4762;
constexpr int32_t kCmdReloadFS = 4763;
constexpr int32_t kCmdOpenOnFile = 4895;
constexpr int32_t kCmdSearchStop = 14355;
constexpr int32_t kSearchFilesTitle = 1670;  // "Find Files"
constexpr int32_t kCmdOpenObject = 8209;
constexpr int32_t kCmdMarksToolbar = 8197;
constexpr int32_t kCmdPanelsChanged = 13872;
// Codes of kCmdPanelsChanged.
constexpr intptr_t kChangeMarks = 20490, kChangeDirs = 20491, kChangeBoth = 20492,
                   kChangeCacheUnlock = 20501, kChangeNtfsWrite = 20502, kChangeClosed = 20504;

// What slot `FileFId2Object` fills for one item (the common part; a file system may append).
struct finddata {
  int64_t id = 0;
  uint32_t flags = 0;
  int32_t namelen = 0;
  uint32_t attributes = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  int64_t ctime = 0;
  int64_t atime = 0;
  int64_t mtime = 0;
  int64_t chtime = 0;
  int64_t size = 0;
  char16_t name[256] = {};
};
// Every name of every file system fits (NTFS allows 255 UTF-16 units), with its terminator.
constexpr int kFindNameMax = 255;

// A file system's directory-parameter record, kept by the panel for its current directory.
struct dirparamsblock {
  virtual ~dirparamsblock() = default;
};

// The reconstruction state of a manager, kept between dialogs.
struct reconstrstate {
  uint8_t blocksinuse = 0;
  uint8_t spare[2] = {};
  uint8_t wholedevice = 0;
  uint32_t curmask = 0;
  uint32_t selmask = 0;
  uint32_t defmask = 0;
  int32_t lastchoice = 0;
  uint8_t preventmerging = 0;
  uint8_t valid = 0;
};

// What a file system says about its found blocks and reconstruction (zero: no found blocks).
struct reconstrparams {
  tdevscan_module* module = nullptr;
  const void* context = nullptr;  // the scan context the module belongs to
  int64_t volstart = 0;
  int64_t param1 = 0, param2 = 0;
  int32_t viewtype = 0;
  fsblocksrec* blocks = nullptr;
  reconstrstate* state = nullptr;
  const char16_t* title = nullptr;
  uint8_t option = 0;
};

// One column of the base file list.
struct panelcolumn {
  int32_t id = 0;
  std::u16string title;
  const char16_t* measure = nullptr;  // the width is measured on this text
  bool right = false;
};

// The fields of a panel record that the sort order reads, with the item's group and name parts
// worked out once: panels sort large lists through views instead of whole records.
struct sortview {
  FId id;
  int32_t group = 0;
  int32_t sortclass = 0;
  int32_t secondary = 0;
  uint32_t attributes = 0;
  uint32_t flags = 0;
  uint16_t mtime = 0;
  uint8_t rawrank = 0;  // 1: inside a raw-type folder of a device with a scan context
  int64_t size = 0;
  int64_t modified = 0;
  int64_t dataposition = 0;
  const char16_t* name = nullptr;
  int32_t namelen = 0;
  int32_t baselen = 0;  // characters before the extension's dot (namelen without one)
  const uint8_t* tail = nullptr;  // the file system's fields behind the common record
};

// Sort keys of the panels: name, size, modification date, position; identity compares groups.
constexpr int32_t kSortName = 0, kSortSize = 1, kSortDate = 2, kSortPosition = 3,
                  kSortIdentity = 12;

// What a file-system manager hands to the reconstruction dialog; the dialog updates the option
// values, the found blocks and the state.
struct reconstrrequest {
  TVolServManager* manager = nullptr;
  uint8_t offerpure = 1;
  TListStr mainopts;
  int32_t mainoptcount = 0;
  TListStr addopts;
  int32_t addoptcount = 0;
  const char16_t* title = nullptr;
  int64_t volstart = 0;
  int64_t param1 = 0, param2 = 0;
  tdevscan_module* module = nullptr;
  const void* context = nullptr;
  int32_t modulekind = 0;  // the module's bit number in scan masks
  fsblocksrec* blocks = nullptr;
  reconstrstate* state = nullptr;
  uint32_t maskoverride = 0;
  int32_t scanrange[2] = {};
  uint32_t optvalues[2] = {};  // the main and the additional options
};

// The raw-results filter.
struct rawfilter {
  uint8_t mode = 0;  // 0 all, 1 minimum results, 2 custom
  uint8_t set = 0;
  uint8_t aligned = 0;
  int64_t mincluster = 0;
  int64_t maxcluster = 0;  // 0: no upper limit
  uint8_t exclude = 0;
  uint8_t truncate = 0;
  const TRunsArray* runs = nullptr;
};

class TVolServManager : public tvollinkmanager {
 public:
  TVolServManager(device* dev, drvdata* dd = nullptr, uint32_t frecsize = sizeof(frec));
  ~TVolServManager() override;

  // ---- Overrides of the lower levels ----
  void OnItemCacheFailureUnlock() override;
  bool PrepareFRecEx(FId id, frec* rec, const void* dirparams, uint32_t callerkind,
                     bool& incomplete, int32_t& error) override;
  void ClearDirsTree(bool partial, bool flag) override;
  bool FileFId2LinkObject(FId id, char16_t* path, int32_t& width, drvdata& dd,
                          int32_t stream) override;
  bool LoadDir(int32_t dir, bool inlinecall, bool& brk) override;

  // ---- Slots 38-57 ----
  virtual void updatedirparams(dirparamsblock* params);
  // Prepares (or with prepare false releases) a directory for listing; file system.
  virtual bool preparedir(int32_t dir, dirparamsblock* params, bool prepare);
  // A new directory-parameter record; file system (nil: none).
  virtual std::unique_ptr<dirparamsblock> NewDirParams();
  // Reads a directory's content (on a worker holding the device); the base cannot and reports a
  // break.
  virtual void LoadDirSync(int32_t dir, int32_t arg, PPopStatusRec progress, uint8_t& brk);
  virtual void OnDirLoaded(int32_t dir);
  // Whether a directory may be expanded and loaded (reserved folders act instead).
  virtual bool OnDirOpen(int32_t dir);
  virtual bool FileFId2Object(FId id, const void* dirparams, rcvparams* params, drvdata* dd,
                              int32_t stream, finddata* fd);
  virtual bool PrepareFileDrawRec(FId id, frec* rec, const void* dirparams, uint32_t callerkind,
                                  int32_t& error);
  virtual void InitReconstructParams(reconstrparams& params);
  virtual bool InsRoots(bool flag);
  virtual void SetFSBlkObjectTemplate(drvdata& dd);
  virtual bool ReconstructFS(bool pure);
  virtual bool OpenObjectOnFile(const void* dirparams, FId id, bool flag);
  virtual bool Idle();
  virtual bool HandleCommand(TWindow* parent, tfilepanel* panel, int32_t command, intptr_t param);
  // Slot 58: the file-search parameters dialog on the given record; true when confirmed.
  virtual bool OnSearchFilesParams(TWindow* owner, rcvparams& params);

  // ---- Ordering, column texts and icons ----
  virtual int32_t SetListViewerColumns(bool searchpanel, std::vector<panelcolumn>& columns);
  virtual void OnInitFilePanelMenu(TMenuControl* menu, tfilepanel* panel);
  // Adds the file system's entries for the focused item to a panel's context menu (forced: add
  // them whatever the item); true when an entry was added.
  virtual bool OnContextPopupMenuItem(tfilepanelmodel* panel, std::vector<panelmenuitem>& menu,
                                      bool forced);
  virtual int32_t CompareSortRecs(const frec& a, const frec& b, int32_t key, bool descending);
  // The order of two views; a file system with tie-breaks of its own overrides this (its
  // fields behind the common record are in the views' tails) and CompareSortRecs follows.
  virtual int32_t CompareSortViews(const sortview& a, const sortview& b, int32_t key,
                                   bool descending);
  virtual int32_t GetListItemSzText(const frec& rec, intptr_t arg, int32_t column, char16_t* out,
                                    int32_t capacity);
  int32_t DirSortGroup(int32_t dir);
  int32_t FIdGroup(FId id);
  int32_t FIdCompare(FId a, FId b);
  // Groups of two keys of a directory's list (bit 31: a subdirectory id, else an entry index);
  // key number 12 compares FIds instead (KeyCompareFIds).
  int32_t KeyCompare(uint32_t a, uint32_t b, int32_t keynum, int32_t dir);
  // The view of a record (its group from the tree).
  sortview makesortview(const frec& rec);
  // The attribute text ("%10c %3c": ten attribute and three state characters); its length.
  int32_t GetAttrsText(uint32_t attributes, uint32_t flags, char16_t* out, int32_t capacity);
  int32_t GetFileIconSys(FId id, int32_t& rawclass);
  int32_t GetFileIcon(FId id, int32_t& rawclass);

  // ---- New directory sort ----
  bool isnewdirsort() const { return curindex == &newsortindex; }
  int32_t curdirsortnum() const;
  void startnewdirsort(int32_t block);
  void clearnewdirsort();
  void newdirsortforblkno(int32_t block);
  void mergenewdirsort();
  // Drops the pending block: its directories leave the tree (unlinked, emptied), so that nothing
  // of an interrupted pass is shown or placed.
  void dropnewdirsort();

  // ---- Flags, records and objects ----
  uint32_t dirflagsex(int32_t dir, int32_t& markstate);
  bool TreeDataGetFRec(FId id, frec* rec, bool& incomplete);
  bool FileFId2ObjectSysSpec(FId id, const void* dirparams, rcvparams* params, drvdata* dd,
                             int32_t stream, finddata* fd, frec* rec);
  int32_t FIdPostProcess(FId id, uint32_t request, const void* dirparams, finddata* fd, frec* rec,
                         drvdata* dd, int32_t stream);
  void setfidres(int32_t dir, int32_t entry, uint8_t code);
  uint8_t getfidres(int32_t dir, int32_t entry) const;

  // ---- Loading, texts and queries ----
  bool LoadDirSafe(int32_t dir);
  bool OnDirIndexExpanding(int32_t dir);
  // The directory a load of dir loads (a link's target), or -1 when it cannot be loaded; loaded
  // tells that it is loaded already.
  int32_t loadtarget(int32_t dir, bool& loaded);
  // Loads the directories of the branch below dir, levels deep (0: all), on one worker holding
  // the device instead of one per directory, with progress's window and break; the reserved
  // folders below dir are left to their own opening. False on a break or when the tree is busy.
  bool LoadBranch(int32_t dir, int32_t levels, PPopStatusRec progress);
  bool IsSysSpecialFId(FId id);
  bool HasDirChildNames(int32_t dir);
  int32_t GetDirChildNames(int32_t dir, char16_t* buf, int32_t capacity);
  void getscanrange(int32_t kind, int64_t& start, int64_t& end, bool& completed, bool& scanning,
                    bool& wholedevice);

  // ---- Recovery and search parameters: matching and the start of an operation ----
  // The class and mark test of one item (before its record is built). dirmark and dirflags are
  // the mark state and flags of the directory the item is enumerated in (-1: worked out here);
  // skip asks the caller to pass the item silently; flagsex receives the item's flags.
  bool rcvparams_frecmatchrmask(FId id, int32_t dirmark, uint32_t dirflags, bool alldirs,
                                bool dirsasitems, bool& skip, uint32_t& flagsex, uint32_t rmask);
  // The full test: classes, the item's record (into fd), size, date, ID and name filters and the
  // start-signature check; a rejection is reported through params->onskip unless silent.
  bool FileFIdMatch(FId id, const void* dirparams, bool alldirs, bool dirsasitems,
                    rcvparams* params, finddata* fd, bool checkbeginnings);
  // Whether file beginnings can be checked against the device scan's signatures.
  bool IsBoFCheckAvail();
  // The sources offered for a panel (bit n: source n) and the list panel for source 2.
  uint32_t GetStartFromMask(tfilepanelmodel* panel, tfilepanelmodel*& listpanel, bool markedonly,
                            bool dirsonly, bool& subdirs);
  // The start item of a source.
  bool GetFileFIdByStart(tfilepanelmodel* srcpanel, tfilepanelmodel* listpanel, int32_t source,
                         bool markedonly, FId& id, int32_t& dir, bool& single, bool& subdirs,
                         dirparamsblock*& dirparams);
  bool israwfolder(int32_t dir);
  // The flags of a file entry (false for an invalid id).
  bool entryflags(FId id, uint32_t& flags);

  // ---- File search ----
  // Prepares the panel parameters for a search from the panel.
  bool PrepareToSearchFiles(tfilepanelmodel* panel);
  // Command 14354: asks for the parameters and starts a search; false when none started.
  bool StartSearchFiles(TWindow* parent, tfilepanelmodel* panel);

  // ---- Idle, marks and closing ----
  void drawupdate();
  // Asks once per volume, when the tree is idle, whether to reconstruct it after a directory
  // of the volume's own tree could not be read whole (yes posts the reconstruction command).
  void offerreconstruction();
  bool ItemCboxesEnabled() const { return !search.active || search.listonpanel; }
  void OnCheckFId(FId id, int32_t mode);
  bool QueryCloseObjects(TWindow* parent, bool onlyifwork);
  void ClearObjects(bool clearmap, bool closeall);

  // ---- Reserved folders ----
  void LoadFSBlocks();
  void LoadFSBlocksSync();
  bool ReconstructFSProcessRaw(TWindow* parent, bool withdialog);
  // Runs a tree rebuild's worker on the device locked to it, behind a progress window titled
  // "Building Virtual FS..." whose Cancel asks before it breaks (the manager's own progress
  // record when it has one).
  void runtreeworker(TThreadRoutine routine, intptr_t arg);
  bool ReconstructFSProcessRawSync();
  // The raw filter's preset for minimum results.
  void RawFilterDefault(rawfilter& f);
  // Whether a found file passes the raw filter; limit: where a used cluster truncates it.
  bool ftyp_included(const rawtypeinfo& type, int32_t index, int64_t& limit);
  int32_t ftyp_eoftoadd(int32_t type);
  void groupsetfilesnum(int32_t folder, int32_t count);
  // How many finds a raw-type folder left out as parts of other found files (0 for any other).
  int32_t RawLeftOut(int32_t folder);

  bool panelsexist() const { return panelswitches[1] != 0; }
  void setpanelsexist(bool on) { panelswitches[1] = on ? 1 : 0; }
  bool expandall() const { return panelswitches[2] != 0; }
  void setexpandall(bool on) { panelswitches[2] = on ? 1 : 0; }

  // ---- Fields ----
  rcvparams panelparams;
  tsearchtreestate search;
  uint8_t markschanged = 0;
  uint8_t damageoffered = 0;  // the reconstruction was offered for a damaged directory
  std::vector<int32_t> rawfolders;  // the raw-type folders under "$Raw"
  std::map<int32_t, int32_t> rawleftout;  // raw-type folder: finds left out of its list
  rawfilter rawflt;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> sigresults;  // per directory, per entry
  uint8_t scancomplete = 0;
  dirindex newsortindex{3};
  int32_t newsortblock = -1;
  fsblocksrec fsblocks;
  int32_t blockviewtype = 0;
  uint32_t sigcheck = 0;  // 0 or 0x30000: the start-signature checks of record preparation
  uint8_t preferfsroot = 1;
  uint8_t vfsstate = 0;   // the tree shown: the file system's own (0) or the found files (1)
  uint8_t excludepacked = 0;  // compressed and encrypted files are not checked for a signature
  uint8_t unixperms = 0;      // attributes hold a POSIX mode in their high half
  uint8_t extattrs = 0;       // attributes carry the extended bits
  uint8_t removedtoend = 0;   // "Removed Items to End of List"
  int32_t streamsel = 0;      // the stream selector of the manager's drive data
  uint64_t redrawtimer = 0;
  reconstrstate rstate;

 protected:
  // "Open (Hex Editor)" with its shortcut, added when forced or when the panel's focused item
  // is not a fixed system item and either no item state is set or the item is a directory
  // (the file systems' slot 43); true when added.
  bool addopenhexitem(tfilepanelmodel* panel, std::vector<panelmenuitem>& menu, bool forced);
  // The entry of a directory's file list (a copy; false for an invalid id).
  bool fileentry(int32_t dir, int32_t entry, tfileentry& out);
  // The found file of a raw-folder entry: its type record, the index within the list that
  // holds it and the position after the bias.
  bool rawentryfile(int32_t dir, int32_t entry, int32_t& type, rawtypeinfo& info, int32_t& index,
                    int64_t& position);
  int64_t rawtruncatelimit(int64_t position);
  bool devbufready() const;

 private:
  bool linkreserved(int32_t parent, int32_t dir);
};

// The reconstruction dialog ("Build Virtual File System"): true when the tree is to be rebuilt
// with the chosen mode (found blocks loaded or emptied, the state updated).
bool volman_reconstrdlg(TWindow* parent, reconstrrequest& request, bool noquestion);
bool volman_isfoundfsblocksavail(reconstrrequest& request, int32_t startindex, bool& known,
                                 bool& completed, bool& scanning, bool& wholedevice,
                                 int64_t& start, int64_t& end);

// Flag conversions, for the managers of every file system.
uint32_t dirflags2flagsex(int32_t markstate, uint32_t status);
uint32_t filepar1_to_flagsex(int32_t markstate, uint32_t flags, uint32_t third);
void fsearch_onskipfrec(rcvparams* params, FId id, bool failed, bool resolved);

}  // namespace vorn
