// The ext volume manager: binds one opened ext2/3/4 volume to the directory tree, the panels, the
// editor and recovery. It titles the volume's blocks for the editor (block, group, inode),
// opens the superblock, the descriptor tables, inodes and file data as editor objects, loads a
// directory from its blocks (deleted entries from slack space included), and rebuilds an item's
// panel record, find data and file object from its directory entry and inode on every request.
//
// Tree keys: a directory is keyed by its inode number (fsparam 0); its ref holds where its inode
// is read (0: the volume's own inode tables, kRefNone: known by number only), its ref2 the slot
// in a found inode table. Directory 8 is the root (inode 2). A file entry keeps only the byte
// offset of its directory entry in the directory's data (kRefSpecial, value = offset); names
// and inodes are read again when its record is made.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "unixfs/extfsdir.h"
#include "unixfs/extfsdrv_disk.h"
#include "unixfs/extfsvol.h"
#include "volumes/runs.h"
#include "volumes/tvoldrman.h"

namespace vorn {

struct volpartinfo;
struct extfs_dirsearch;
struct extfs_mkpass;

// The entries a directory walk found in slack, kept until the walk has seen every live entry,
// and the inode numbers the live entries name.
struct extfs_slackqueue {
  struct slackentry {
    std::vector<uint8_t> bytes;
    int64_t pos = 0;
    bool bad = false;  // read from a block that failed its checksum
  };
  std::vector<slackentry> entries;
  std::unordered_set<uint32_t> live;
};

// Commands of the ext manager.
constexpr int32_t kCmdExtBootCopy = 5139, kCmdExtRootDir = 5140, kCmdExtGdt = 5141,
                  kCmdExtGdtCopy = 5142, kCmdExtGotoInode = 5144, kCmdExtInodeOfObject = 5185,
                  kCmdExtEntryOfObject = 13072, kCmdExtInodeObject = 13315,
                  kCmdExtInodeData = 13316, kCmdExtCursorInode = 13329,
                  kCmdExtOpenHex = 13826;

// Editor views of ext structures (template types).
constexpr uint32_t kViewExtGdt = 130, kViewExtGdt64 = 131, kViewExtInode = 132,
                   kViewExtDirBlock = 133;

// The panel record of an ext item: the common record, then its inode.
struct extfs_frec : frec {
  int64_t fileid = 0;       // the inode number
  uint32_t inum = 0;        // 0 when none
  uint32_t foundindex = 0;  // 1-based found inode table, 0 for the volume's own tables
  int64_t inodepos = -1;    // device position of the inode in a found table, else -1
  uint32_t owner = 0;
  uint32_t group = 0;
};

// The per-directory parameters of a panel: the directory's inode and data runs.
struct extfs_dirparams : dirparamsblock {
  uint32_t inum = 0;  // 0 for reserved and fixed directories
  uint8_t inode[kExtInodeCopy] = {};
  logerror error = kLeOk;
  runs r{};
  uint8_t damaged = 0;
  uint8_t runsvalid = 0;
  // The directory block whose checksum was checked last (byte offset in its data, -1 none).
  mutable int64_t checkedblock = -1;
  mutable bool checkedok = true;
  // The directory block that the entries read bypassing the device cache come from.
  mutable extfs_keptblock kept;
  int32_t dir = -1;
  uint32_t dirflags = 0;
  uint32_t flagsex = 0;
  int32_t markstate = 0;

  extfs_dirparams() = default;
  extfs_dirparams(const extfs_dirparams&) = delete;
  extfs_dirparams& operator=(const extfs_dirparams&) = delete;
  ~extfs_dirparams() override { runs_clear(r); }
  void release();
};

// The find handle of this manager (kind kFindExt); other kinds belong to the base.
constexpr uint8_t kFindExt = 3;
struct extfs_findhandle : findhandle {
  extfs_findhandle() { kind = kFindExt; }
  extfs_dirparams dp;
  extfs_frec rec;
  uint8_t inode[kExtInodeCopy] = {};
  uint8_t hasinode = 0;
  logerror error = kLeOk;
};

// What a record request returns besides the record: the inode read (when asked) and the
// read status.
struct extfs_recreq {
  uint8_t* inode = nullptr;  // nil: not wanted (a local copy is used)
  bool inodeoptional = true;  // out: the inode was not read
  finddata* fd = nullptr;
  uint32_t ioflags = 0;
  int32_t owner = 0;
  logerror error = kLeOk;
};

class textfsvolumemanager : public TVolDRManager {
 public:
  // Takes the volume; dd is the drive-data record the manager opens objects in.
  textfsvolumemanager(std::unique_ptr<textfs_volume> vol, drvdata* dd);
  ~textfsvolumemanager() override;  // done

  // ---- Slots ----
  bool autoreconstruct() override;
  void set_clust_io(bool attach) override;
  bool GetPartitionInfo(volpartinfo* info) override;
  int devSectorTitle(char16_t* buf, int max, int64_t record, int64_t devoffset) override;
  void devobject_gettemplatevars(drvdata& dd) override;
  void onreadrecord(uint32_t mode, drvdata& dd, int64_t devposition, uint8_t* mgrdata) override;
  void getdiskextent(int64_t& start, int64_t& length, bool whole) override;
  int64_t getmaxcluster() override;
  int64_t devofs_to_cluster(int64_t devoffset) override;
  void allvolumesectors() override;
  void StartObject() override;
  void BootObject() override;
  void ClusterToObject(int64_t cluster) override;
  void NewObject(int32_t command) override;
  void OnInitMenu(TMenuControl* menu, bool popup) override;
  bool OnContextPopupMenuItem(tfilepanelmodel* panel, std::vector<panelmenuitem>& menu,
                              bool forced) override;
  bool FileFId2EntryObject(FId id, int32_t command) override;
  bool FileFId2LinkObject(FId id, char16_t* path, int32_t& width, drvdata& dd,
                          int32_t stream) override;
  void updatedirparams(dirparamsblock* params) override;
  bool preparedir(int32_t dir, dirparamsblock* params, bool prepare) override;
  std::unique_ptr<dirparamsblock> NewDirParams() override;
  int32_t GetListItemSzText(const frec& rec, intptr_t arg, int32_t column, char16_t* out,
                            int32_t capacity) override;
  void LoadDirSync(int32_t dir, int32_t arg, PPopStatusRec progress, uint8_t& brk) override;
  bool FileFId2Object(FId id, const void* dirparams, rcvparams* params, drvdata* dd,
                      int32_t stream, finddata* fd) override;
  bool PrepareFileDrawRec(FId id, frec* rec, const void* dirparams, uint32_t callerkind,
                          int32_t& error) override;
  bool InsRoots(bool flag) override;
  bool OpenObjectOnFile(const void* dirparams, FId id, bool flag) override;
  bool FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id) override;
  findhandle* FindFirstFileStart(int32_t dir, rcvparams* params, intptr_t reserved,
                                 const enumdirrec& e, finddata* fd) override;
  bool FindClose(findhandle* h) override;
  findhandle* FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id, bool& empty,
                                    bool& brk) override;
  bool FindNextFile(findhandle* h, finddata* fd) override;
  void InitReconstructParams(reconstrparams& params) override;
  void SetFSBlkObjectTemplate(drvdata& dd) override;
  bool ReconstructFS(bool pure) override;

  // ---- Tree reconstruction ----
  // Rebuilds the tree from every inode read: the volume's own inode tables, then the found
  // tables the dialog chose. False when the dialog was cancelled or the tree is busy.
  // noquestion: the dialog's proposed choice is taken without asking.
  bool MakeTree(TWindow* owner, bool noquestion);
  // The reconstruction's passes (on the device-locked worker).
  void MakeTreeSync();

  // ---- Objects ----
  // dd shows the volume's blocks in records of recsize bytes, or (recsize 0) an empty file
  // object.
  void extfs_init_object(drvdata& dd, uint32_t recsize);
  bool RootObject();
  // Shows inode n in the inode view: at its place in the volume's tables (position -1) or at a
  // device position.
  bool InodeObjectEx(int64_t n, int64_t position);
  bool InodeObject(int64_t n) { return InodeObjectEx(n, -1); }
  // dd becomes the file object of an inode record.
  bool InodeRecToFileEx(uint32_t n, const char16_t* name, std::span<const uint8_t> inode,
                        int64_t position, logerror error, uint32_t ioflags, int32_t owner,
                        drvdata& dd);
  // Opens the data of inode n as a file object (the editor's "inode data" command).
  bool GotoInumData(int64_t n, const char16_t* name);
  // The inode record under the cursor of an inode view, opened as a file object; n -1: worked
  // out from the position. Fewer than 128 bytes do nothing.
  bool GotoInodeData(int64_t n, std::span<const uint8_t> rec, logerror error, int64_t position);
  // "Goto Inode Entry": asks for the inode (offering the one entered last, kept for the
  // program's run) and opens it; nothing on a volume without inodes or when dismissed.
  bool GotoInodeEntry();
  // The inode n in the inode view; 1 when n is 0 or below.
  bool GotoInodeEntryNum(int64_t n);

  // ---- Records ----
  // The record of an item; false when it cannot be made (or the inode was required and could
  // not be read).
  bool PrepareFileRecEx(FId id, const extfs_dirparams* dp, extfs_frec& rec, extfs_recreq& req);
  // Places one directory entry of a walk into the tree; dir is the directory being loaded.
  // Takes one entry of a directory walk: a live one at once, one found in slack into q.
  void extfs_loaddir_walkentry(extfs_dirsearch& s, int32_t& dir, extfs_slackqueue& q);
  // At the walk's end: the slack entries of q that no live entry of the directory names.
  void extfs_loaddir_flushslack(extfs_dirsearch& s, int32_t& dir, extfs_slackqueue& q);
  // bad: the entry was read from a block that failed its checksum.
  void extfs_loaddir_processentry(extfs_dirsearch& s, int32_t& dir, std::span<const uint8_t> e,
                                  int64_t pos, bool inslack, bool bad);

  // The inode number at a device position inside the volume's inode tables, or -1.
  int64_t inodeatposition(int64_t devpos);

  textfs_volume* vol() const { return volume.get(); }

  std::unique_ptr<textfs_volume> volume;
  uint32_t unit = 512;  // record size of the volume-sector objects
  fsblocksrec mkblocks;  // the found inode tables the reconstruction dialog chose
  reconstrstate mkstate;
  bool mkfoundpass = false;  // the running reconstruction reads the found tables
  bool mkbroken = false;     // the last reconstruction was broken off
  bool mkpureonly = false;   // the pure command: the volume's own tables only

 private:
  bool validate(extfs_findhandle* h, finddata* fd);
  void volumesectorsat(int64_t position);
  void setinodeview(drvdata& dd);
  // The reconstruction's pieces.
  void mkpass_unit(extfs_mkpass& pass, int64_t position, int64_t first, int64_t count);
  int32_t mktree_process_inode(extfs_mkpass& pass, std::span<const uint8_t> inode,
                               std::span<const uint8_t> prev, int64_t slot);
  void dirinode_onfileentry(extfs_mkpass& pass, extfs_dirsearch& s);
  bool getFStable(int64_t first, int64_t slots, int64_t position, int64_t& skipfrom,
                  int64_t& skipcount);
  void onPassCompleted(extfs_mkpass& pass, bool broken);
  void mktree_status(extfs_mkpass& pass);
  void mktree_attach();
  void mktree_takefound();
};

// The inode entered last in "Go to inode" (for the program's run).
extern uint32_t extfs_lastgotoinode;

}  // namespace vorn
