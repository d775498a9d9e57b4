// The HFS+ volume manager: binds one opened HFS+ or HFSX volume to the directory tree, the
// panels, the editor and recovery. It shows the volume's structures (volume header, catalog and
// extents-overflow nodes, special files) as editor objects, loads a folder's entries from the
// catalog B-tree when the folder is opened, and rebuilds an item's panel record, find data and
// file object from the catalog record the tree entry points at (each request reads its node
// again; nothing of the catalog is kept here).
//
// Tree keys: a folder is keyed by its CNID (fsparam 0). Directory 8 is the root folder (CNID 2);
// "$MetaData" (4) shows the journal files and the private-data folder of the root folder and is
// loaded with it. A folder's references are its pass (ref) and the node of its record (ref2); a
// file entry's reference bits hold its pass and its record's offset in the node
// (`hfs_entryref`), its value the node.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/uthreads.h"
#include "unixfs/hfsvol.h"
#include "volumes/tvoldrman.h"

namespace vorn {

struct volpartinfo;

// Commands of the HFS+ manager.
constexpr int32_t kCmdHfsBootCopy = 5139, kCmdHfsRootDir = 5140, kCmdHfsCatalog = 5141,
                  kCmdHfsExtents = 5142, kCmdHfsGotoFile = 5144, kCmdHfsFileObject = 13315,
                  kCmdHfsFileObject2 = 13316, kCmdHfsCursorRecord = 13329;

// Kinds of the node that holds an item's catalog record: the catalog, the extents-overflow
// file, the journal (in 512-byte steps), or found node run n as kHfsKindFound + n.
constexpr uint32_t kHfsKindCatalog = 0, kHfsKindExtents = 1, kHfsKindJournal = 2,
                   kHfsKindFound = 3;
// The record offset that marks a special file (its CNID in the node word).
constexpr uint32_t kHfsSpecialRecOff = 0x0FFFFFFF;

// A file entry's reference bits: the pass in the low 10 bits, the record offset above (a node
// is at most 32,768 bytes); the all-ones offset marks a special file.
constexpr uint32_t kHfsEntPassBits = 10, kHfsEntPassMask = (1u << kHfsEntPassBits) - 1,
                   kHfsEntOffsetMask = 0x7FFF;
constexpr uint32_t hfs_entryref(uint32_t pass, uint32_t recoff) {
  return (pass & kHfsEntPassMask) |
         ((recoff >= kHfsEntOffsetMask ? kHfsEntOffsetMask : recoff) << kHfsEntPassBits);
}
constexpr uint32_t hfs_entrypass(uint32_t flags) { return flags & kHfsEntPassMask; }
constexpr uint32_t hfs_entryrecoff(uint32_t flags) {
  const uint32_t off = (flags & kRefMask) >> kHfsEntPassBits;
  return off == kHfsEntOffsetMask ? kHfsSpecialRecOff : off;
}

// The panel record of an HFS+ item: the common record, then where its catalog record lies.
struct hfs_frec : frec {
  int64_t nodepos = -1;  // device position of the node when it lies in a found node run
  uint32_t cnid = 0;
  uint32_t parentcnid = 0;
  uint32_t kind = 0;  // kHfsKind...
  uint32_t node = 0;  // for a special file its CNID
  uint32_t nodesize = 0;
  uint32_t recoff = 0;
};

// The find data of an HFS+ item is the common one (owner and group, the four dates).

// The per-directory parameters of a panel.
struct hfs_dirparams : dirparamsblock {
  uint32_t folderid = 0;  // 0 for reserved and fixed directories
  int32_t dir = -1;
  uint32_t flags = 0;
  int32_t markstate = 0;
};

// A node run found by the scan: device position, node count and node size.
struct hfs_foundrun {
  int64_t start = 0;
  uint32_t nodes = 0;
  uint32_t nodesize = 0;
};

// The name of a catalog key in host order ("/" shown as ":"), at most 255 characters; key is
// the bytes available from the key on. The count of characters.
int hfs_catalogkey_getname(std::span<const uint8_t> key, char16_t* dst);
// The time pair of a folder or file record (its dates at offsets 12 to 24).
void hfs_tminode_to_dir(std::span<const uint8_t> rec, dirtimepair& t);
// An HFS+ date as stored (big-endian seconds since 1904) in 100-ns units since 1601.
int64_t HFSTSt2TimeSt(uint32_t stored);
// The 32-bit field at off of a record as it is stored (the form the date conversions take).
inline uint32_t stored32(std::span<const uint8_t> rec, size_t off) {
  return __builtin_bswap32(uint32_t(bytes::be32(rec, off)));
}

// The state of one reconstruction run (hfsmktree.cpp).
struct hfs_mkstate;

// The fork indexes' directories: keyed by the file's CNID with this parameter.
constexpr int32_t kHfsForkDirParam = 1;

class thfsvolumemanager : public TVolDRManager {
 public:
  // Takes the volume; dd is the drive-data record the manager opens objects in.
  thfsvolumemanager(std::unique_ptr<thfs_volume> vol, drvdata* dd);
  ~thfsvolumemanager() override;  // done

  // ---- Slots ----
  bool autoreconstruct() override;
  void set_clust_io(bool attach) override;
  bool GetPartitionInfo(volpartinfo* info) override;
  int devSectorTitle(char16_t* buf, int max, int64_t record, int64_t devoffset) override;
  void getdiskextent(int64_t& start, int64_t& length, bool whole) override;
  int64_t getmaxcluster() override;
  int64_t devofs_to_cluster(int64_t devoffset) override;
  void allvolumesectors() override;
  void StartObject() override;
  void BootObject() override;
  void ClusterToObject(int64_t cluster) override;
  void NewObject(int32_t command) override;
  void OnInitMenu(TMenuControl* menu, bool popup) override;
  void ClearDirsTree(bool partial, bool flag) override;
  bool FileFId2EntryObject(FId id, int32_t command) override;
  bool FileLinkObjectNextStream(FId id, char16_t* path, int32_t& width, drvdata& dd,
                                int32_t stream) override;
  bool LoadDir(int32_t dir, bool inlinecall, bool& brk) override;
  void updatedirparams(dirparamsblock* params) override;
  bool preparedir(int32_t dir, dirparamsblock* params, bool prepare) override;
  std::unique_ptr<dirparamsblock> NewDirParams() override;
  bool OnContextPopupMenuItem(tfilepanelmodel* panel, std::vector<panelmenuitem>& menu,
                              bool forced) override;
  int32_t GetListItemSzText(const frec& rec, intptr_t arg, int32_t column, char16_t* out,
                            int32_t capacity) override;
  void LoadDirSync(int32_t dir, int32_t arg, PPopStatusRec progress, uint8_t& brk) override;
  void OnDirLoaded(int32_t dir) override;
  bool OnDirOpen(int32_t dir) override;
  bool FileFId2Object(FId id, const void* dirparams, rcvparams* params, drvdata* dd,
                      int32_t stream, finddata* fd) override;
  bool PrepareFileDrawRec(FId id, frec* rec, const void* dirparams, uint32_t callerkind,
                          int32_t& error) override;
  bool InsRoots(bool flag) override;
  bool OpenObjectOnFile(const void* dirparams, FId id, bool flag) override;
  bool FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id) override;
  findhandle* FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id, bool& empty,
                                    bool& brk) override;
  void InitReconstructParams(reconstrparams& params) override;  // slot 51
  bool ReconstructFS(bool pure) override;                        // slot 54

  // ---- Reconstruction ----
  // Asks the dialog (noquestion: without it), runs the passes on a device-locked worker and
  // places what has no parent; false when cancelled or the tree is busy.
  bool MakeTree(bool noquestion);
  // The rebuild with the found runs and selection set (foundruns, foundsel); false when the tree
  // is busy.
  bool runmaketree();
  // The worker: the extents, catalog, journal and found-run passes.
  void MakeTreeSync();
  // One extents-overflow leaf / record of a pass.
  void mktree_process_extentnode(hfs_mkstate& st, std::span<const uint8_t> node, logerror status);
  void hfsvolume_processextentkey(int32_t& curdir, uint32_t& curfile, uint32_t pass,
                                  uint32_t node, std::span<const uint8_t> key, uint32_t recoff,
                                  logerror status, bool& runsgrew);
  // One catalog leaf of a pass.
  void mktree_process_node(hfs_mkstate& st, std::span<const uint8_t> node);
  // The next range [first, end) of a found run's nodes from node i on that lies inside the
  // catalog or journal file (end 0: none).
  void getfsblk(uint32_t i, uint32_t count, uint32_t step, int64_t pos, uint32_t& first,
                uint32_t& end) const;
  void onPassCompleted(hfs_mkstate& st, bool aborted);

  // ---- Objects ----
  // dd shows the volume's sectors in records of unit bytes, or (unit 0) an empty file object.
  void hfs_init_object(drvdata& dd, uint32_t unit);
  // A node of the catalog (kind 0), the journal (2) or found run kind - 3 with the cursor on a
  // record; false when that node cannot exist.
  bool CatalogNodeObjectEx(uint32_t kind, uint32_t node, uint32_t recoff, drvdata& dd);
  bool CatalogObject(drvdata& dd) { return CatalogNodeObjectEx(kHfsKindCatalog, 0, 0, dd); }
  bool HFSFileID2Object(uint32_t cnid, drvdata& dd, uint32_t ioflags, int32_t owner);
  bool RootObject(drvdata& dd) { return HFSFileID2Object(kHfsRootFolderId, dd, 0, 0); }
  // dd becomes a file object of the catalog file record at key (the bytes to the node's end).
  void CatalogRecToFile(const hfs_locator& loc, std::span<const uint8_t> key, logerror status,
                        uint32_t ioflags, int32_t owner, drvdata& dd);
  // Asks for a CNID ("Go to File record") and opens it.
  bool GotoFile(drvdata& dd);

  // ---- Records ----
  // Places one catalog record in the tree (key: the bytes from the key to the record's
  // offset-table slot).
  void hfsvolume_processkey(int32_t& curdir, uint32_t& curparent, uint32_t pass, uint32_t node,
                            std::span<const uint8_t> key, uint32_t recoff, uint64_t& files,
                            uint32_t& folders);
  // The record of an item; node (when asked) receives the node that holds it.
  bool PrepareFileRecEx(FId id, const hfs_dirparams* dp, hfs_frec& rec, bool quick,
                        std::vector<uint8_t>* node, finddata* fd, uint32_t ioflags,
                        int32_t owner, logerror& error);
  // Reads one node of a kind into a new buffer (empty on failure: size 0, unknown kind); the
  // read error does not withhold the buffer.
  std::vector<uint8_t> getnode(uint32_t kind, uint32_t node, int64_t& nodepos,
                               uint32_t& nodesize, uint32_t ioflags, int32_t owner,
                               logerror& error);

  thfs_volume* vol() const { return volume.get(); }

  // ---- Fields ----
  std::unique_ptr<thfs_volume> volume;
  uint32_t unit = 512;           // the record size of the volume-sector objects
  hfs_file journalfile;          // built by a reconstruction from the ".journal" record
  std::vector<uint8_t> savedjournal;  // the first ".journal" record met, as stored
  std::unique_ptr<dirindex> dataforks, rsrcforks;  // a reconstruction's fork indexes
  std::vector<hfs_foundrun> foundruns;  // the scan's found node runs (empty: no scan info)
  // The FS-fragment selection of the last reconstruction: run numbers in the dialog's order,
  // chosen or not.
  std::vector<std::pair<int32_t, bool>> foundsel;
  bool mkfound = false;   // the found runs are read
  bool mkbroken = false;  // the last reconstruction was broken off
  uint8_t reconopts[24] = {};
  uint8_t mergeoption = 1;
  std::atomic<uint64_t> nodereads{0};  // nodes read from the device for records (a statistic)

 private:
  // The node read last, kept while the device's bytes stay as they were: the items of a folder
  // are asked for one after the other and share their nodes.
  struct lastnode {
    uint32_t kind = UINT32_MAX, node = 0, nodesize = 0;
    uint32_t modcounter = 0, cachechange = 0;
    int64_t nodepos = -1;
    std::vector<uint8_t> buf;
  };
  PCriticalSection lastnodecs_ = nullptr;  // records are built on workers too
  lastnode lastnode_;

  bool specialfile(uint32_t cnid, drvdata& dd);
  void volumesectorsat(drvdata& dd, int64_t position);
};

// The CNID offered first by "Go to File record" (the value entered last, for the program's run).
extern uint32_t hfs_lastgotofile;

}  // namespace vorn
