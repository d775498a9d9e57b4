// The volume manager of an opened FAT12, FAT16, FAT32 or exFAT volume: binds the volume to the
// directory tree, the panels, the editor and the cluster map. `tfatvolumemanager` answers the
// slots that need FAT knowledge (sector titles, geometry, cluster states, the objects the editor
// opens by command) and loads directories; `tfatpnlvolumemanager` adds the panel's texts and
// sorting, the find API of recovery and search, and the link objects of the cluster map.
//
// Tree keys: a directory's fsid is its first cluster (0 the root, directory 8), its fsparam the
// cluster of its parent (0 on exFAT and where unknown), its ref the parameter word (bits 0-23
// the size in 32-byte units, bit 24 no FAT chain, 0x1FFFFFD no entry; 0x10000000 removed,
// 0x20000000 found) and its ref2 the index of its entry in the parent. A file entry's value is
// its entry index in the directory.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fat/fatobj.h"
#include "fat/fatrestore.h"
#include "fat/fatvol.h"
#include "volumes/tvoldrman.h"

namespace vorn {

// Commands of the FAT managers.
constexpr int32_t kFatCmdVolumeSectors = 5138, kFatCmdBootCopy = 5139, kFatCmdRootDir = 5140,
                  kFatCmdFat1 = 5141, kFatCmdFat2 = 5142, kFatCmdDirEntry = 5184,
                  kFatCmdFsEntry = 5185, kFatCmdFileData = 5189, kFatCmdEntryOfObject = 13072,
                  kFatCmdEntryData = 13073, kFatCmdCursorEntry = 13329, kFatCmdBuildMap = 4755,
                  kFatCmdOpenHex = 13826;

// The FAT panel record: the common record and the FAT fields.
struct fat_frec : frec {
  uint32_t cluster = 0xFFFFFFFF;  // -1 none
  uint8_t lowword = 0;            // only the cluster's low word is known
  uint32_t latest = 0;            // the latest DOS date-time
  uint32_t write = 0;             // the write DOS date-time
};

// The directory parameters of a panel's current directory.
struct fat_dirparams : dirparamsblock {
  ~fat_dirparams() override { runs_clear(dirruns); }
  int64_t cluster = -1;  // -1 reserved and fixed directories
  runs dirruns{};
  uint8_t runsvalid = 0;
  int32_t dir = -1;
  int32_t markstate = 0;
  uint32_t flags = 0;
  int64_t size = 0;
  uint8_t nofat = 0;
};

class tfatvolumemanager : public TVolDRManager {
 public:
  // Takes the volume; dd is the drive-data record the manager opens objects in.
  tfatvolumemanager(std::unique_ptr<_tfat_volume> vol, drvdata* dd);
  ~tfatvolumemanager() override;  // done

  // ---- Slots ----
  bool autoreconstruct() override;
  void set_clust_io(bool attach) override;
  bool GetPartitionInfo(volpartinfo* info) override;
  int devSectorTitle(char16_t* buf, int max, int64_t record, int64_t devoffset) override;
  uint32_t devobjdata_helpctx(tvolume* vol, const objdata* o, int32_t command) override;
  void getdiskextent(int64_t& start, int64_t& length, bool whole) override;
  int64_t voldatastart() override;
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
  void ClusterToFile(uint32_t byteoffset, int32_t& mappos, int64_t cluster, int64_t& runstart,
                     int64_t& runend, int64_t& nextstart, int64_t& objcluster, FId& id,
                     char16_t* path, int32_t pathwidth, drvdata& dd, int32_t stream) override;
  bool volumelinked() override;
  bool LoadDir(int32_t dir, bool inlinecall, bool& brk) override;
  bool LinkVolume(TWindow* parent, int32_t command) override;
  TRunsArray* getrunsarray() override;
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

  // The object commands; false when nothing opened.
  bool NewObjectFat(int32_t command);
  // The data of the directory entry at byte position cursor of the directory object shown
  // (commands 13073 and 13329).
  bool entrytodata(drvdata& dd, int64_t cursor);

  // ---- Item records ----
  // The record of an item: its object (entry, names, parent) and, with cluster, its restored
  // first cluster (-1 none). dp: the panel's current directory (may be nil).
  bool _f_GetRecParams_ex(const fat_dirparams* dp, FId id, bool wantname, fat_fileobj& o,
                          int64_t* cluster, uint32_t readflags, int32_t owner);
  bool PrepareFileRecEx(FId id, const fat_dirparams* dp, int32_t owner, uint32_t readflags,
                        fat_frec& rec, int32_t& status);

  // ---- Directory loading ----
  struct linkctx;
  struct packlist;
  // Loads one directory (dir -1: a new one of cluster under parent); its index or -1.
  int32_t fat_link_dirs(linkctx& c, int32_t dir, int64_t cluster, int32_t parent);

  _tfat_volume* vol() const { return volume.get(); }

  std::unique_ptr<_tfat_volume> volume;
  fat_reconstrstate rs;  // the virtual reconstruction's fragments, scan position and switches
  std::array<uint8_t, sizeof(fat_initparams)> partblock{};  // the block GetPartitionInfo hands out

 protected:
  // The parent directory fields of dir's items (cluster, size, no-FAT-chain, flags); false when
  // it has none (reserved or fixed).
  bool parentfields(int32_t dir, int64_t& cluster, int64_t& size, bool& nofat, uint32_t& flags);
  // The run list of a directory's data: through dp when it holds them.
  bool dirruns(int32_t dir, const fat_dirparams* dp, runs& r, int64_t& cluster, int64_t& size,
               bool& nofat, uint32_t& flags);
  // The contiguous guess of a deleted directory without a size that starts at first: at least
  // extent bytes (one cluster for 0), and the free clusters that follow it.
  bool deleteddirruns(int64_t first, int64_t extent, runs& r);

 private:
  // Whether a deleted FAT32 file with several possible first clusters reads from a guessed one:
  // worked out once per entry (it reads the volume at each candidate) and kept, for the panel.
  bool placeguessed(const fat_fileobj& o, uint32_t readflags);
  struct guessedplace {
    uint16_t lowword = 0;
    uint32_t size = 0;
    bool guessed = false;
  };
  std::mutex guessedlock;
  // By the entry's parent cluster and index, for the device's modification and write counters
  // below.
  std::map<std::pair<int32_t, int32_t>, guessedplace> guessedplaces;
  uint32_t guessedmods = 0, guessedwrites = 0;

  int32_t _fat_loadlink_subdir(linkctx& c, bool loadentries, packlist* parentlist, int32_t item,
                               int32_t parent, bool followfat, bool nofatchain, int64_t size,
                               int64_t cluster, int32_t dir);
  // Whether a subdirectory item of dir matches a found fragment (a deleted FAT32 item's cluster
  // restored from the fragments); a deleted one must not be placed yet.
  bool isdirfrag_foundnew(int32_t dir, bool deleted, uint32_t& cluster);
  // Marks the fragments lying in the clusters of a loaded directory (its first one excepted)
  // as placed: bytes, the part of its runs that holds entries.
  void fat_link_insfoldfrags(linkctx& c, int32_t dir, const runs& r, uint64_t bytes);
  // exFAT linking: a live item (name) of parent names directory d, found below a removed one.
  void takelivedir(int32_t d, int32_t parent, const std::u16string& name);
  int32_t fat_load_subdir(linkctx& c, bool loadentries, packlist* parentlist, int32_t item,
                          int32_t parent, bool followfat, bool nofatchain, int64_t size,
                          int64_t cluster, int32_t dir, bool& created, packlist& own);
};

// The find handle of the FAT level.
struct fat_findhandle : findhandle {
  fat_findhandle() { kind = 0; }  // 0: the file system's own handle
  fat_dirparams dp;
  fat_fileobj rec;
  int64_t restored = -1;
  uint8_t restoredknown = 0;
  uint32_t findflags = 0;
  uint8_t isdir = 0;
};

class tfatpnlvolumemanager : public tfatvolumemanager {
 public:
  tfatpnlvolumemanager(std::unique_ptr<_tfat_volume> vol, drvdata* dd);
  ~tfatpnlvolumemanager() override;

  bool FileFId2EntryObject(FId id, int32_t command) override;
  bool FileFId2LinkObject(FId id, char16_t* path, int32_t& width, drvdata& dd,
                          int32_t stream) override;
  void OnInitMenu(TMenuControl* menu, bool popup) override;
  void OnInitFilePanelMenu(TMenuControl* menu, tfilepanel* panel) override;
  bool OnContextPopupMenuItem(tfilepanelmodel* panel, std::vector<panelmenuitem>& menu,
                              bool forced) override;
  int32_t CompareSortViews(const sortview& a, const sortview& b, int32_t key,
                           bool descending) override;
  int32_t GetListItemSzText(const frec& rec, intptr_t arg, int32_t column, char16_t* out,
                            int32_t capacity) override;
  bool FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id) override;
  findhandle* FindFirstFileStart(int32_t dir, rcvparams* params, intptr_t reserved,
                                 const enumdirrec& e, finddata* fd) override;
  bool FindClose(findhandle* h) override;
  findhandle* FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id, bool& empty,
                                    bool& brk) override;
  bool FindNextFile(findhandle* h, finddata* fd) override;
  bool ReconstructFS(bool quiet) override;

  // ---- Virtual reconstruction ----
  // The dialog and the fragment collection; true when a fragment list is ready for the tree.
  bool fat_getfolderslist(TUIObjectCtrl* parent, bool quiet);
  // Collects the fragments on a worker that holds the device; true when it succeeded.
  bool collectfolders();
  // Builds the tree from the fragments on a worker and tidies it.
  void maketree();
  void maketree_tidy();
  // Loads every directory of the tree and links every fragment.
  void fat_link_found(linkctx& c);
  // Links one fragment, its parent fragments first.
  void searchfrag(linkctx& c, int32_t index);

 private:
  void loadpending(linkctx& c, int32_t& cursor);
  void linkone(linkctx& c, int32_t index);
  bool validate(fat_findhandle* h, finddata* fd);
  void findfinddata(fat_findhandle* h, finddata& fd);
};

// The order of two FAT items the common order finds equal: the later latest date first, then
// the lower first cluster (one without a cluster last).
int32_t fat_tiebreak(uint32_t latesta, uint32_t clustera, uint32_t latestb, uint32_t clusterb);

}  // namespace vorn
