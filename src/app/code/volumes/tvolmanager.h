// The volume manager's base: the in-memory directory tree of one opened volume (directories by
// number, keys in sorted indexes, names in a pool, file lists, marks and inherited content
// flags), the file-record cache, the tree lock and the active-operation lock, and default
// behaviour for the slots this level declares. The levels above add the cluster map
// (tvollinkmanager), the panel service (TVolServManager) and recovery (TVolDRManager); each file
// system's manager completes the chain.
//
// Threads: one worker writes the tree at a time (the one that turned processing on, or the
// holder of the active-operation lock) while the user-interface thread reads it. Every tree
// routine takes the tree lock; the routines named Sys... expect the caller to hold it. The
// cache takes its own lock and never holds it while the tree lock is taken for a load.
// Walks over parents and subtrees are bounded by the directory count, so a damaged tree (a
// cycle of parents) cannot hang them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/uthreads.h"
#include "volumes/dirindex.h"
#include "volumes/drvdata.h"
#include "volumes/frec.h"
#include "volumes/tfilecache.h"
#include "volumes/tmembufobj.h"
#include "volumes/voltree.h"

namespace vorn {

struct device;
struct volpartinfo;
class TMenuControl;
class tvolume;

// The virtual slots of the whole manager chain, by number (3 and 4 are reserved). tvolmanager
// declares 0-28, tvollinkmanager 29-37, TVolServManager 38-58 and TVolDRManager 59-66.
enum volmanslot : int32_t {
  kVmDone = 0,
  kVmAutoReconstruct,
  kVmSetClustIo,
  kVmReserved3,
  kVmReserved4,
  kVmGetPartitionInfo,
  kVmDevSectorTitle,
  kVmSectorDrawRecCap,
  kVmGetTemplateVars,
  kVmOnReadRecord,
  kVmHelpCtx,
  kVmGetDiskExtent,
  kVmVolDataStart,
  kVmVolMinSize,
  kVmGetMaxCluster,
  kVmDevOfsToCluster,
  kVmAllVolumeSectors,
  kVmGetReservedClusters,
  kVmClustersMapAvail,
  kVmClustersMapped,
  kVmStartObject,
  kVmBootObject,
  kVmClusterToObject,
  kVmNewObject,
  kVmOnInitMenu,
  kVmOnItemCacheFailureUnlock,
  kVmPrepareFRecEx,
  kVmEnumDirUpdateFVersNum,
  kVmClearDirsTree,
  // tvollinkmanager
  kVmFileFId2EntryObject,
  kVmFileFId2LinkObject,
  kVmFileLinkObjectNextStream,
  kVmGetSortedRuns,
  kVmClusterToFile,
  kVmVolumeLinked,
  kVmLoadDir,
  kVmLinkVolume,
  kVmGetRunsArray,
  // TVolServManager
  kVmUpdateDirParams,
  kVmPrepareDir,
  kVmSetListViewerColumns,
  kVmNewDirParams,
  kVmOnInitFilePanelMenu,
  kVmOnContextPopupMenuItem,
  kVmCompareSortRecs,
  kVmGetListItemSzText,
  kVmLoadDirSync,
  kVmOnDirLoaded,
  kVmOnDirOpen,
  kVmFileFId2Object,
  kVmPrepareFileDrawRec,
  kVmInitReconstructParams,
  kVmInsRoots,
  kVmSetFSBlkObjectTemplate,
  kVmReconstructFS,
  kVmOpenObjectOnFile,
  kVmIdle,
  kVmHandleCommand,
  kVmOnSearchFilesParams,
  // TVolDRManager
  kVmPrepareToRecovery,
  kVmFindFile2Object,
  kVmFindFirstFileStart,
  kVmFindClose,
  kVmFindFileFindFirstFile,
  kVmFindNextFile,
  kVmFileObjectNextStream,
  kVmFileNextStream2Object,
  kVmSlots
};
static_assert(kVmSlots == 67);

// Commands of `NewObject`.
constexpr int32_t kCmdAllVolumeSectors = 13313, kCmdClusterObject = 13314;

// The record a template viewer shows, the parameter of the commands that open the file record
// or the attribute under its cursor.
struct viewercursor {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t offset = 0;     // the cursor in the record
  int64_t position = -1;   // the record's device position
};

// Mark states.
constexpr int32_t kMarkNone = 0, kMarkFull = 1, kMarkPartly = 2, kMarkNotMarkable = -1,
                  kMarkReserved = -2;
// Modes of the marking routines.
constexpr int32_t kMarkSet = 0, kMarkClear = 1, kMarkToggle = 2;

// InsDirExEx options.
constexpr uint32_t kInsNew = 0x1;  // always create a new directory
constexpr uint32_t kInsReplaceRemoved = 0x2;
constexpr uint32_t kInsAltName = 0x8;  // an existing match gets the new one as an alternative name
constexpr uint32_t kInsMatchName = 0x20;
constexpr uint32_t kInsPreferLong = 0x40;
constexpr uint32_t kInsReturnAny = 0x80;
constexpr uint32_t kInsUpdateNoRef = 0x100;
constexpr uint32_t kInsReturnMatch = 0x200;

// The enumeration of a directory's items by file id.
struct enumdirrec {
  int32_t dir = -1;
  int32_t pos = 0;
  uint8_t phase = 0;  // 1 subdirectories, 0 file entries
  int32_t nsubdirs = 0;
  int32_t nfiles = 0;
};

// What changed in the tree since the panels last looked.
struct treechange {
  uint8_t modified = 0;
  uint8_t marks = 0;
  uint8_t tree = 0;
  uint8_t any = 0;
  int32_t dir = -1;
  int32_t level = -1;
  int32_t depth = 0;
};

class tvolmanager {
 public:
  // Init: dd is the drive-data record the volume is shown through (nil: one of its own).
  tvolmanager(device* dev, drvdata* dd = nullptr, uint32_t frecsize = sizeof(frec));
  tvolmanager(const tvolmanager&) = delete;
  tvolmanager& operator=(const tvolmanager&) = delete;
  virtual ~tvolmanager();  // Done

  // ---- Slots 1-28 ----
  virtual bool autoreconstruct();
  virtual void set_clust_io(bool attach);
  virtual bool GetPartitionInfo(volpartinfo* info);
  virtual int devSectorTitle(char16_t* buf, int max, int64_t record, int64_t devoffset);
  virtual int _SectorDrawRecCap(char16_t* buf, int max, int64_t sector, int64_t record);
  virtual void devobject_gettemplatevars(drvdata& dd);
  virtual void onreadrecord(uint32_t mode, drvdata& dd, int64_t devposition, uint8_t* mgrdata);
  virtual uint32_t devobjdata_helpctx(tvolume* volume, const objdata* o, int32_t command);
  virtual void getdiskextent(int64_t& start, int64_t& length, bool whole);
  virtual int64_t voldatastart();
  virtual int64_t volminsize();
  virtual int64_t getmaxcluster();
  virtual int64_t devofs_to_cluster(int64_t devoffset);
  virtual void allvolumesectors();
  virtual void getreservedclusters(int64_t& first, int64_t& count);
  virtual bool clustersmapavail();
  virtual bool clustersmapped(int64_t& count, int64_t cluster, int64_t maximum);
  virtual void StartObject();
  virtual void BootObject();
  virtual void ClusterToObject(int64_t cluster);
  virtual void NewObject(int32_t command);
  virtual void OnInitMenu(TMenuControl* menu, bool popup);
  virtual void OnItemCacheFailureUnlock();
  // Fills the panel record of an item; false when it could not.
  virtual bool PrepareFRecEx(FId id, frec* rec, const void* dirparams, uint32_t callerkind,
                             bool& incomplete, int32_t& error);
  virtual void enumdirupdatefversnum(enumdirrec& e);
  virtual void ClearDirsTree(bool partial, bool flag);

  // ---- Names and locks ----
  void SetVolName(const char16_t* name, const char16_t* name2);
  // The tree lock: held by every reader and writer; held reports the processing state.
  void EnterTreeCS(uint8_t& held);
  void LeaveTreeCS(uint8_t held);
  bool OnProcessingTree(bool on);
  bool processing() const { return treeprocessing.load() != 0; }
  bool ActiveOpLock();
  void ActiveOpUnlock();

  // ---- Directory tree store ----
  int32_t dircount();
  bool validdir(int32_t d) const { return d >= 0 && d < int32_t(dirs.size()); }
  int32_t dirlevel(int32_t dir);
  uint32_t allocname(tname name);
  // The name into out (at most max characters and a terminator); its length.
  int getname(uint32_t handle, char16_t* out, int max, uint8_t* kind = nullptr) const;
  void freename(uint32_t& handle);
  void SetDirName(int32_t dir, tname name);
  void ExchDirNames(int32_t a, int32_t b, bool withtimes);
  int GetDirNameEx(int32_t dir, char16_t* buf, dirtimepair* time, int max);
  int GetDirName(int32_t dir, char16_t* buf, int max) {
    return GetDirNameEx(dir, buf, nullptr, max);
  }
  int GetAltName(FId id, char16_t* buf, int32_t& dir, int max);
  int _GetDirPathW(int32_t dir, bool includeself, char16_t* buf, int max);
  int GetDirPathEx(FId id, char16_t* buf, bool includeself, int max);

  int32_t GetDirInsIndexEx(const dirindex& index, int32_t from, int32_t parent, uint32_t flags,
                           int32_t fsparam, int32_t fsid);
  int32_t GetFSDirInsIndex(int32_t fsid, int32_t fsparam);
  int32_t GetDirIndexEx(const dirindex& index, int32_t fsid, int32_t fsparam);
  int32_t GetFSDirIndex(int32_t fsid, int32_t fsparam) {
    return GetDirIndexEx(mainindex, fsid, fsparam);
  }
  std::vector<int32_t> GetDirIndexes(const dirindex& index, int32_t fsid, int32_t fsparam,
                                     int32_t preferred, uint32_t ref);
  int32_t GetFSDirIndexById(int32_t fsid, int32_t fsparam);
  // The directories of the main index whose id lies in first..last, in index order.
  std::vector<int32_t> GetFSDirsInRange(int32_t first, int32_t last);
  // Sets a directory's status; its index entry moves when its order changes (the removed flag).
  void SetDirStatus(int32_t dir, uint32_t status);
  bool __SetDirId(int32_t dir, int32_t fsid, int32_t fsparam);

  int32_t sysnewdir(int32_t fsid, int32_t fsparam, const dirtimepair* time, uint32_t name,
                    uint32_t status, uint32_t ref2, uint32_t ref);
  int32_t InsDirExEx(dirindex* index, int32_t parent, bool& created, uint32_t options,
                     const dirtimepair* time, tname name, uint32_t status, uint32_t ref2,
                     uint32_t ref, int32_t fsparam, int32_t fsid);
  int32_t _InsDirEx(int32_t parent, bool& created, uint32_t options, const dirtimepair* time,
                    tname name, uint32_t status, uint32_t ref2, uint32_t ref, int32_t fsparam,
                    int32_t fsid) {
    return InsDirExEx(curindex, parent, created, options, time, name, status, ref2, ref, fsparam,
                      fsid);
  }
  int32_t InsDirIdEx(int32_t fsid, int32_t fsparam, uint32_t status, uint32_t ref2, uint32_t ref);
  int32_t InsDirId(int32_t fsid, int32_t fsparam, uint32_t status, tname name);
  bool _InsSubDirAt(int32_t parent, int32_t dir, int32_t position);
  bool _InsSubDir(int32_t parent, int32_t dir) { return _InsSubDirAt(parent, dir, INT32_MAX); }
  bool InsSubDirLink(int32_t dir, int32_t parent, bool namematch, const dirtimepair* time,
                     tname name, uint32_t status, uint32_t ref2, uint32_t ref);
  bool InsDirLink(int32_t dir, int32_t parent, bool namematch) {
    return InsSubDirLink(dir, parent, namematch, nullptr, tname(), 0, 0, kRefNone);
  }
  int32_t InsDirLinkEx(int32_t fsid, int32_t fsparam, int32_t parent, int32_t parent2,
                       uint32_t status, uint32_t ref2, uint32_t ref);
  // Appends a file entry: the name given as text (allocated here) or as a handle; nomulti
  // keeps it out of the joined multi-name. The entry's index, -1 when it cannot be added.
  int32_t InsDirFile(int32_t dir, uint32_t flags, const dirtimepair* time, tname name,
                     uint32_t namehandle, int32_t value, bool nomulti = false);

  void _MergeDirs(dirindex& index, bool checktimes);
  bool dirmaymerge(int32_t target, int32_t source, bool checktimes);
  bool mergeelements(int32_t target, int32_t source, bool namesdiffer);
  // True when a is b or one of b's ancestors.
  bool isindxparent(int32_t a, int32_t b);

  bool DelSubDir(int32_t parent, int32_t dir);
  void DelSubItems(int32_t dir);
  bool ResetDirIndx(int32_t dir);

  bool dirreadall(int32_t dir);
  bool SetDirLoaded(int32_t dir);
  bool IsDirLoaded(int32_t dir);
  // A directory its file system could not read whole (its record, or part of its index): it
  // is shown as damaged, a recovery counts it as failed to open, and the first one met on the
  // tree is remembered (firstdamaged) for the reconstruction offer. A reload (ResetDirIndx)
  // clears the mark.
  void SetDirDamaged(int32_t dir);
  bool IsDirDamaged(int32_t dir);
  int32_t DirHasChildren(int32_t dir);
  bool IsDirRemovedFromRoot(int32_t dir);
  bool IsFIdRemovedFromRoot(FId id);

  // ---- Marks, inherited flags, changes, enumeration ----
  bool IsDirMarkable(int32_t dir);
  int32_t GetDirMarked(int32_t dir);
  bool SysIsFileMarkable(int32_t dir, int32_t entry);
  bool SysIsFileRecoverable(int32_t dir, int32_t entry);
  bool FIdIsMarkable(FId id);
  bool FIdIsRecoverable(FId id);
  int32_t SysGetFileMarked(int32_t dir, int32_t entry);
  int32_t GetFileMarkedByFId(FId id);
  void SysCheckDir(int32_t dir, int32_t entry, int32_t mode);
  void MarkFileByFId(FId id, int32_t mode);
  void MarkAllRoots(int32_t mode);
  uint32_t getMarkedInhFlags(int32_t dir);
  bool GetTopMarked(int32_t dir, FId& top, bool& hassubdirs);
  void expandbranch(int32_t dir, bool on);

  void setinheritflags(int32_t dir, uint32_t flags);
  uint32_t getdirinheritflags(int32_t dir, uint32_t mask);
  void updateinheritflags(int32_t dir, uint32_t mask);
  uint32_t getinheritflags(int32_t dir, uint32_t mask);

  void SysSetDirsChanged(int32_t dir, int32_t depth, bool marks, bool tree);
  void SetDirsChanged(int32_t dir, int32_t depth, bool marks, bool tree, bool force);
  void GetDirsChanged(int32_t& dir, int32_t& level, bool& marks, bool& tree, bool& any);
  void _updatedircache(int32_t dir, bool withitems);

  bool enumdirfilesfirst(int32_t dir, bool withsubdirs, enumdirrec& e);
  bool enumdirfilesnext(enumdirrec& e);
  void enumdirgetfid(const enumdirrec& e, FId& id);

  // ---- Fields ----
  uint32_t sectorsize = 0;
  char16_t volname[256] = {};
  char16_t volname2[64] = {};
  int32_t fsworkid = -1;
  uint32_t fsworkval = 0;
  uint16_t fsworkval16 = 0;
  uint32_t fsystem = 0;
  uint8_t switches[3] = {};
  device* dev;
  drvdata* ddata;
  // The parameter of the NewObject request being answered (a pointer to an int64 value or to
  // a viewercursor, by command), 0 when the caller gave none.
  intptr_t newobjectparam = 0;
  std::vector<uint8_t> workbuf;
  treechange changes;
  uint8_t panelswitches[3] = {1, 0, 0};
  int32_t partindex = -1;  // the volume's item in the device's partition list (-1: none)
  uint8_t loadfirst = 0;   // the first directory is read before its panels show it

  // The tree.
  std::vector<tdirrec> dirs;
  std::vector<tdirparams> dparams;
  std::vector<tdirlists> lists;
  uint8_t removedcontent = 0;  // content below a removed directory counts as removed
  uint8_t unknownremoved = 1;  // directories of unknown content may hold removed items
  dirindex mainindex{1};
  dirindex linkindex{2};
  dirindex* curindex = &mainindex;

  std::atomic<uint8_t> treeprocessing{0};
  std::atomic<int32_t> firstdamaged{-1};  // the first damaged directory of the tree, -1 none
  std::unique_ptr<TFileCache> cache;
  int32_t treedepth = 0;
  uint32_t frecsize;
  tmembufobj names;

 protected:
  // The subdirectory list and the file list of a directory (nil when it has none).
  std::vector<int32_t>* subdirsof(int32_t dir);
  tfilelist* filesof(int32_t dir);
  int32_t nsubdirs(int32_t dir);
  int32_t nfiles(int32_t dir);
  int32_t parentof(int32_t dir) const;
  // Walk bound: at most this many steps up any parent chain.
  int32_t walkbound() const { return int32_t(dirs.size()) + 1; }

 private:
  friend class treelock;
  // The directory's sort key as its index entry holds it.
  dirindexentry keyof(int32_t dir) const;
  static bool keyless(const dirindexentry& a, const dirindexentry& b);
  dirindex* indexof(int32_t dir);
  int32_t indexposition(const dirindex& index, int32_t dir);
  void indexinsert(dirindex& index, int32_t dir);
  void indexremove(int32_t dir);
  // Changes a directory's status, moving its index entry when its order changes.
  void setstatus(int32_t dir, uint32_t status);
  int32_t equalrunstart(const dirindex& index, int32_t fsid, int32_t fsparam);
  bool namesequal(int32_t dir, tname name);
  bool haslongname(int32_t dir);
  void mergetime(int32_t dir, const dirtimepair& t, bool latest);
  void freefilelist(int32_t dir);
  void detachsubdir(int32_t parent, int32_t dir);
  void replacedir(int32_t dir, tname name, uint32_t status, uint32_t ref2, uint32_t ref,
                  const dirtimepair* time);
  int32_t CheckToRoot(int32_t dir, int32_t entry, bool mark, int32_t& top);
  bool CheckSubDirs(int32_t dir, int32_t skipdir, int32_t skipentry, bool mark);
  bool childrenagree(int32_t dir, bool mark);
  void takemark(int32_t dir, bool mark);
  uint32_t sysGetMarkedInhXFlags(int32_t dir);
  bool parentsmaymerge(int32_t target, int32_t source, bool checktimes, int32_t depth);
  // Walks from dir up the parents while change(d, status) alters them: stops at the first one
  // it leaves alone, and after a reserved or a virtual directory; records the tree change.
  template <class Change>
  void walkupchanging(int32_t dir, Change change);
  // Visits the subtree below dir once each (a damaged tree may repeat directories); visit(d,
  // next) pushes the subdirectories to go on with.
  template <class Visit>
  void walksubtree(int32_t dir, Visit visit);

  PCriticalSection treecs_ = nullptr;
  drvdata owndd_;
  std::unordered_map<int32_t, int32_t> linkparent_;  // the parent a link directory is keyed by
  std::vector<uint8_t> indexid_;                     // the index holding each directory
};

// Holds the tree lock of a manager for a scope.
class treelock {
 public:
  explicit treelock(tvolmanager* m) : m_(m) { m_->EnterTreeCS(held_); }
  ~treelock() { m_->LeaveTreeCS(held_); }
  treelock(const treelock&) = delete;
  treelock& operator=(const treelock&) = delete;

 private:
  tvolmanager* m_;
  uint8_t held_ = 0;
};

}  // namespace vorn
