// The NTFS level of the volume-manager chain: binds one opened NTFS volume to the directory
// tree, the panels, the editor and the cluster views. It answers the slots that need NTFS
// knowledge (sector titles, cluster numbering, the volume's extent and MFT zone, the
// allocation bitmap, the objects the editor opens by command), loads a directory's content from
// its $I30 index, and turns tree items into find data, panel records and editor objects.
//
// Tree keys: a directory is keyed by its MFT number and sequence number. Directory 8 is the
// NTFS root (key 5, 5); directory 4 ("$MetaData") shows the same content. Items loaded from an
// index refer to their index entry (source kSrcIndexEntry, the entry's position in the parent's
// index); their records are read back through the entry when their find data is asked for.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "foundation/uthreads.h"
#include "ntfs/ntfslinkreq.h"
#include "ntfs/ntfsfind.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsvol.h"
#include "ntfssearch/mftsecruns.h"
#include "volumes/tvoldrman.h"

namespace vorn {

struct volpartinfo;

// Commands of the NTFS level.
constexpr int32_t kCmdVolumeSectors = 5138, kCmdBootCopy = 5139, kCmdRootDir = 5140,
                  kCmdMftRecord0 = 5141, kCmdMftMirr = 5142, kCmdGotoMftRec = 5144,
                  kCmdObjectEntry = 5184, kCmdObjectRecord = 5185, kCmdObjectLink = 5189,
                  kCmdEntryOfObject = 13072, kCmdTemplateLink = 13074, kCmdMftObject = 13315,
                  kCmdMftRecordObject = 13316, kCmdCursorRecord = 13329,
                  kCmdCursorAttribute = 13345;
constexpr uint32_t kNtfsHelpEntry = 1844;

// The per-directory parameters of a panel.
struct ntfs_dirparams : dirparamsblock {
  int32_t dir = -1;
  int32_t markstate = 0;
  uint32_t flags = 0;
  uint8_t open = 0;
  ntfs_dirhandle ntdir;
  int32_t dirmft = -1;
};

class tntvolumemanager : public TVolDRManager {
 public:
  // Takes the volume; dd is the drive-data record the manager opens objects in.
  tntvolumemanager(std::unique_ptr<tntfs_volume> vol, drvdata* dd);
  ~tntvolumemanager() override;  // done

  // ---- Slots ----
  bool autoreconstruct() override;
  void set_clust_io(bool attach) override;
  bool GetPartitionInfo(volpartinfo* info) override;
  int devSectorTitle(char16_t* buf, int max, int64_t record, int64_t devoffset) override;
  uint32_t devobjdata_helpctx(tvolume* vol, const objdata* o, int32_t command) override;
  void getdiskextent(int64_t& start, int64_t& length, bool whole) override;
  int64_t volminsize() override;
  int64_t getmaxcluster() override;
  int64_t devofs_to_cluster(int64_t devoffset) override;
  void allvolumesectors() override;
  void getreservedclusters(int64_t& first, int64_t& count) override;
  bool clustersmapavail() override;
  bool clustersmapped(int64_t& count, int64_t cluster, int64_t maximum) override;
  void StartObject() override;
  void ClusterToObject(int64_t cluster) override;
  void NewObject(int32_t command) override;
  void OnInitMenu(TMenuControl* menu, bool popup) override;
  void ClearDirsTree(bool partial, bool flag) override;
  bool LoadDir(int32_t dir, bool inlinecall, bool& brk) override;
  void updatedirparams(dirparamsblock* params) override;
  bool preparedir(int32_t dir, dirparamsblock* params, bool prepare) override;
  std::unique_ptr<dirparamsblock> NewDirParams() override;
  void LoadDirSync(int32_t dir, int32_t owner, PPopStatusRec progress, uint8_t& brk) override;
  void OnDirLoaded(int32_t dir) override;
  bool OnDirOpen(int32_t dir) override;
  bool FileFId2Object(FId id, const void* dirparams, rcvparams* params, drvdata* dd, int32_t stream,
                      finddata* fd) override;
  bool PrepareFileDrawRec(FId id, frec* rec, const void* dirparams, uint32_t callerkind,
                          int32_t& error) override;
  bool InsRoots(bool flag) override;
  bool OpenObjectOnFile(const void* dirparams, FId id, bool flag) override;

  // The object commands with their argument: a drive-data record, or a pointer to an MFT
  // number for kCmdMftObject and kCmdMftRecordObject; false when nothing opened.
  bool NewObjectArg(intptr_t arg, int32_t command);
  // Commands 13329 and 13345: the file record under a template viewer's cursor.
  bool CursorObject(const viewercursor& c, int32_t command);
  // Command 13074: the object a link of the editor's NTFS views names.
  bool ntfsLinkDataEx(const ntfslinkrequest& r);
  // Asks for an MFT number and opens its record (the editor's "Go to File record").
  bool GotoMFTRec(TWindow* parent);

  // ---- Tree lookups ----
  void get_fileid_params(FId id, uint32_t& source, int64_t& number, int32_t& parent,
                         uint32_t& selector);
  void _dirind2sysdata(int32_t dir, ntfs_finddata& fd);
  bool _frec2SysFindData(FId id, ntfs_dirparams* dp, bool efs, bool altstreams, bool indexonly,
                         uint32_t reqflags, int32_t owner, ntfs_finddata& fd, ntfile* f);
  bool _frec2SysFindData_ex(FId id, ntfs_dirparams* dp, rcvparams* params, uint32_t reqflags,
                            int32_t owner, ntfs_finddata& fd, ntfile* f);
  bool _mftrecsec2SysFindData(FId id, mftrecloc loc, uint32_t selector, bool efs, uint32_t reqflags,
                              int32_t owner, int32_t parent, int32_t treevalue, ntfs_finddata& fd,
                              ntfile* f);

  // ---- Tree insertion ----
  // A directory under dir (-1: a placeholder); its id or -1. kind and keykind 5 place the
  // system directories of a rebuilt tree.
  int32_t _mktree_insdir(int32_t& dir, tname name, uint32_t flags, int32_t fsid, int32_t fsparam,
                         uint32_t ref, uint32_t ref2, uint32_t status, int32_t kind,
                         int32_t keykind, const dirtimepair* time);
  int32_t _mktree_insfile(int32_t& dir, tname name, uint32_t entryflags, int32_t value,
                          uint32_t source, int32_t kind, int32_t keykind, const dirtimepair* time);

  // The locators of a file's records filed in the record folders of a rebuilt tree under its
  // key (its base record's MFT number and sequence), all but `self`; count: the entries under
  // the key.
  std::vector<mftrecloc> getextmfnums(int32_t mft, uint16_t seq, const mftrecloc& self,
                                      uint32_t& count);

  // The cluster of a device offset, the offset in it and the MFT record it holds (or -1).
  int64_t ntfs_devofs_to_clustex(int64_t devoffset, uint32_t& offset, int64_t& mftno);

  tntfs_volume* vol() const { return volume.get(); }

  std::unique_ptr<tntfs_volume> volume;
  mftsecruns frags;  // fragments chosen for the volume without a scan
  const mftsecruns* activefrags = nullptr;
  uint32_t lastgotorec = 0;
  std::array<uint8_t, kNtfsInitParamsSize> partblock{};  // the block GetPartitionInfo hands out

  // Forgets the directory whose entries were read last (after the volume changed).
  void forgetlastdir();

 private:
  int32_t fsidof(int32_t dir);
  // The entry at a position of a directory's index: through the panel's open directory, else
  // through the directory read last (recovery and search walk a directory's items in turn).
  bool direntry(ntfs_dirparams* dp, int32_t dirmft, uint32_t position, std::vector<uint8_t>& out,
                uint32_t reqflags, int32_t owner);

  // A record of the MFT by number, through the read-ahead.
  std::vector<uint8_t> readrecord(const mftrecloc& loc, logerror& err, uint32_t reqflags,
                                  int32_t owner);

  PCriticalSection lastdircs_ = nullptr;  // callers may be workers
  ntfs_dirhandle lastdir_;
  ntfs_mftreadahead readahead_;
};

}  // namespace vorn
