// The ReFS volume manager: binds one opened ReFS volume to the directory tree, the panels, the
// editor and recovery. Directories are read from their tables when opened; an item's panel
// record and file object are rebuilt from the row its tree entry points at.
//
// Tree keys: a directory is keyed by its ReFS object id (fsid the low 32 bits, fsparam the
// high). Its location pair (ref, ref2) names the table page that holds its row: ref's low 25
// bits the page's high part (or a special kind), ref2 the page's low 32 bits. A file entry's
// value holds the page's low 32 bits and its reference bits hold the page's high part above the
// row index (`refs_entryref`): a row index fits 12 bits (a node of 64 KiB holds fewer rows).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "unixfs/refsdrv_values.h"
#include "unixfs/refsvol.h"
#include "volumes/tvoldrman.h"

namespace vorn {

struct volpartinfo;

// Commands of the ReFS manager.
constexpr int32_t kCmdRefsBootCopy = 5139, kCmdRefsRootDir = 5140, kCmdRefsObjects = 5141,
                  kCmdRefsObjects2 = 5142, kCmdRefsGotoFile = 5144, kCmdRefsRecordPage = 13314,
                  kCmdRefsDirEntry = 5184, kCmdRefsFsEntry = 5185, kCmdRefsEntry = 13072,
                  kCmdRefsObjectTable = 13315, kCmdRefsObjectTable2 = 13316,
                  kCmdRefsCursorRow = 13329;

// The object id offered first by "Go to File record" (the value entered last, for the run).
extern int64_t refs_lastgotofile;

// Special kinds of a location's low 25 bits.
constexpr uint32_t kRefsKindNone = 0x1FFFFFD, kRefsKindFoundNode = 0x1FFFFFB,
                   kRefsKindAddedNode = 0x1FFFFFA;
// Flags of a location's kind word.
constexpr uint32_t kRefsLocReconstructed = 0x10000000, kRefsLocFoundWithRoot = 0x20000000,
                   kRefsLocSelfInfo = 0x40000000, kRefsLocNodeEntry = 0x80000000,
                   kRefsLocFlags = 0xF0000000;

// A table page as a kind word and reference; false for a page of 2^56 or more.
bool refsvolume_page2fparams(uint32_t& kind, uint32_t& ref, int64_t page);

// A file entry's reference bits: the page's high part above a 12-bit row index.
constexpr uint32_t kRefsRowBits = 12, kRefsRowMask = (1u << kRefsRowBits) - 1;
constexpr int64_t kRefsEntryPageLimit = int64_t(kRefsKindAddedNode >> kRefsRowBits) << 32;

// A row of a reconstruction's fragment selection: its found node and whether a volume start
// supports it.
struct refs_fragrow {
  int32_t node = -1;
  bool hasstart = false;
};

// The node lists: index arrays of node numbers over the found-node list (0 reliable table
// roots, 1 other roots, both by table id then newest first; 2 reliable table nodes, 3 other
// marked nodes, 4 added records, by table id then page).
enum : int32_t { kRefsListRoots = 0, kRefsListOtherRoots, kRefsListNodes, kRefsListOtherNodes,
                 kRefsListAdded, kRefsListCount };

// Sees a row of a directory table before it enters the tree (an inner row: no row; a page read
// for the directory's name: no row, index -1): false stops the walk, skip leaves the row out.
using refs_rowcallback =
    std::function<bool(bool& skip, std::span<const uint8_t> stdinfo, const refs_row* row,
                       const refs_node* node, int32_t index, int64_t objid)>;

// The panel record of a ReFS item: the common record, then where its row lies.
struct refs_frec : frec {
  uint32_t nodeentry = 0;
  int64_t objid = 0;  // the directory's (a file: of the directory holding it)
  uint32_t kind = kRefsKindNone;
  uint32_t ref = 0;
  int64_t page = 0;
  int64_t devofs = -1;
  int32_t row = -1;
  int64_t second = -1;
};

// The per-directory parameters of a panel.
struct refs_dirparams : dirparamsblock {
  int64_t objid = 0;
  int64_t page = 0;
  int64_t devofs = -1;
  refs_file dir;
  uint8_t open = 0;
  int32_t index = -1;
  uint32_t flags = 0;
  int32_t markstate = 0;
  ~refs_dirparams() override { refs_file_done(dir); }
};

// The find handle of this manager: the enumeration's directory, the current item's record and
// the node that holds its row; handles of other kinds belong to the base.
constexpr uint8_t kFindRefs = 7;
struct refs_findhandle : findhandle {
  refs_findhandle() { kind = kFindRefs; }
  refs_dirparams dp;
  refs_frec rec;
  refs_nodeptr node;
  logerror error = kLeOk;
};

class trefs_volumemanager : public TVolDRManager {
 public:
  trefs_volumemanager(std::unique_ptr<trefs_volume> vol, drvdata* dd);
  ~trefs_volumemanager() override;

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
  void ClearDirsTree(bool partial, bool flag) override;
  bool LoadDir(int32_t dir, bool inlinecall, bool& brk) override;
  void LoadDirSync(int32_t dir, int32_t arg, PPopStatusRec progress, uint8_t& brk) override;
  void updatedirparams(dirparamsblock* params) override;
  bool preparedir(int32_t dir, dirparamsblock* params, bool prepare) override;
  std::unique_ptr<dirparamsblock> NewDirParams() override;
  int32_t GetListItemSzText(const frec& rec, intptr_t arg, int32_t column, char16_t* out,
                            int32_t capacity) override;
  bool FileFId2Object(FId id, const void* dirparams, rcvparams* params, drvdata* dd,
                      int32_t stream, finddata* fd) override;
  bool PrepareFileDrawRec(FId id, frec* rec, const void* dirparams, uint32_t callerkind,
                          int32_t& error) override;
  bool InsRoots(bool flag) override;
  void NewObject(int32_t command) override;
  void OnInitMenu(TMenuControl* menu, bool popup) override;
  bool OnContextPopupMenuItem(tfilepanelmodel* panel, std::vector<panelmenuitem>& menu,
                              bool forced) override;
  bool OpenObjectOnFile(const void* dirparams, FId id, bool flag) override;
  bool FileFId2EntryObject(FId id, int32_t command) override;
  bool FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id) override;
  findhandle* FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id, bool& empty,
                                    bool& brk) override;
  findhandle* FindFirstFileStart(int32_t dir, rcvparams* params, intptr_t reserved,
                                 const enumdirrec& e, finddata* fd) override;
  bool FindClose(findhandle* h) override;
  bool FindNextFile(findhandle* h, finddata* fd) override;
  // The first acceptable item from the enumeration's position on (mask and filters).
  bool FindFileValidate(refs_findhandle* h, finddata* fd);
  logerror lasterror = kLeOk;

  // ---- Objects ----
  // dd shows the volume's range in records of recsize bytes, or (0) an empty ReFS object.
  void refs_init_object(drvdata& dd, uint32_t recsize);
  bool PageObjectEx(drvdata& dd, uint32_t offset, int64_t devofs, int64_t page, int64_t tableid);
  bool NodeID2Object(drvdata& dd, int64_t objid);
  bool RootObject(drvdata& dd) { return NodeID2Object(dd, kRefsObjectRootDir); }
  bool SuperBlockObject(drvdata& dd, bool backup);
  bool MainFSNodeObject(drvdata& dd, bool second);
  bool Node2Object(const refs_node& node, int32_t row, drvdata& dd, refs_readargs args,
                   bool lenient, int64_t tableid);
  // The object of a file's row as Node2Object makes it; a row marked damaged opens nothing when
  // it gives no data (never an empty file counted good), else every read of it reports damage.
  bool FileRowObject(const refs_node& node, const refs_frec& rec, drvdata& dd, refs_readargs args,
                     bool lenient);
  // Opens the row at offset within node bytes an editor shows (found at devofs): a file row's
  // file, a subdirectory row's table.
  bool NodeRecOfs2Object(std::span<const uint8_t> data, drvdata& dd, int64_t tableid,
                         uint32_t offset, int64_t devofs);
  // Asks for an object id ("Go to File record") and shows its table.
  bool GotoFile(drvdata& dd);

  // ---- Records and loading ----
  // The table page and device offset of a location (kind word, reference).
  void refsvolume_fparams2pageofs(uint32_t kind, uint32_t ref, int64_t& page, int64_t& devofs);
  int64_t dirparam2refsdirid(int32_t dir);
  // The root page of a directory's table from the cache (0 when not known yet).
  int64_t getdirtoppage(int32_t dir);
  // The same; found: a found node's page and device position are given (else page 0).
  int64_t getdirtoppageex(int32_t dir, bool found, int64_t& devofs);
  void setdirtoppage(int32_t dir, int64_t page);
  // The root is found node n.
  void setdirtopnodeindx(int32_t dir, int32_t node);
  // Adds a directory table's rows to the tree; false when its root cannot be used. The callback
  // sees every row first; reconstructed marks the entries as the reconstruction's.
  bool refsvolume_processdir(refs_btrvcbands& t, int32_t dir, logerror& error, int64_t page,
                             int64_t objid, refs_readargs args,
                             const refs_rowcallback* cb = nullptr, bool reconstructed = false);
  bool PrepareFileRecEx(FId id, const refs_dirparams* dp, refs_frec& rec, finddata* fd,
                        refs_readargs args, refs_nodeptr* nodeout, logerror& error);

  // ---- Node lists (a reconstruction over a scan's found nodes) ----
  // Builds the index arrays and bitmaps over the found-node list and the fragment selection.
  void preparenodes();
  int32_t topnode_insindx(int32_t list, int64_t seq, int64_t tableid) const;
  int32_t page_insindx(int32_t list, int64_t page, int64_t tableid) const;
  // The found node of a page (arrays 2, then 3), -1 when not there.
  int32_t fpagenodeindx(bool& reliable, int64_t page, int64_t tableid) const;
  // The added record of a page, -1 when not there; pos the place for a new one in array 4.
  int32_t fpageaddednodeindx(int32_t& pos, int64_t page, int64_t tableid) const;
  int32_t fpageaddnodeindx(int32_t pos, int64_t devpos, int64_t page, int64_t tableid);
  // A node entry in a directory's file list for a node that contributed to it.
  void instechrec(int32_t dir, bool first, int32_t node, bool added);
  // Reads a table page for the tree: through the node lists (unless direct), once only when
  // unique (32774 the second time), not at all where a complete scan found no ReFS node (32773).
  refs_nodeptr mktree_getnode(int32_t dir, bool first, logerror& error, refs_readargs args,
                              refs_btrvcbands* t, bool skipcheck, bool direct, bool unique,
                              int64_t page, int64_t tableid);
  void clearnodes();
  // A directory's name and parent from its self information (a parent that would close a cycle
  // is not taken).
  void ondirselfinfo(int32_t dir, std::span<const uint8_t> info);
  const refs_noderec* foundnode(int32_t n) const;
  const refs_noderec* addednode(int32_t n) const;

  // ---- Reconstruction (a rebuilt tree from the object table and a scan's found nodes) ----
  void InitReconstructParams(reconstrparams& params) override;
  void SetFSBlkObjectTemplate(drvdata& dd) override;
  bool ReconstructFS(bool pure) override;
  // Asks the reconstruction dialog (noquestion: its proposed choice without asking), rebuilds
  // the tree on a device-locked worker and places what has no parent; false when the dialog
  // was cancelled or the tree is busy.
  bool MakeTree(bool noquestion);
  // Clears the tree and rebuilds it (found: over the found-node copy and its selection), then
  // places what has no parent; false when the tree is busy.
  bool runmaketree(bool found);
  // The worker: what MakeTree runs behind the progress window.
  void MakeTreeSync();
  // Enters the rows of one found node into a directory (found-node kind, node number as the
  // reference); old: the node is an older version of its table (entries marked removed).
  bool processfoundrows(refs_btrvcbands& t, int32_t dir, const refs_node& node, int32_t number,
                        bool old, refs_readargs args, const refs_rowcallback* cb);

  trefs_volume* vol() const { return volume.get(); }

  std::unique_ptr<trefs_volume> volume;
  uint32_t reconopts = 1;
  // Per directory: its table's root page, -1 - n for found node n, 0 while not known.
  std::vector<int64_t> toppages;

  // The found-node list in use (a reconstruction's, not owned) and its fragment selection.
  const std::vector<refs_noderec>* foundnodes = nullptr;
  std::vector<refs_fragrow> fragsel;
  bool nodesprepared = false;
  std::vector<int32_t> nodelists[kRefsListCount];
  std::vector<uint8_t> usednodes, topnodes;  // one bit per found node
  int32_t nodecounters[3] = {};  // roots used, nodes used, top nodes marked
  std::vector<refs_noderec> addednodes;
  // The scan's found-node list copied for a reconstruction, and whether the run uses it.
  std::vector<refs_noderec> ownfound;
  std::vector<int32_t> ownfoundbypos;  // its node numbers by device position
  bool foundmode = false;
  // The found node at a device position, -1 when none.
  int32_t foundnodeatpos(int64_t devpos) const;

 private:
  struct procdir;
  bool process_entry(procdir& pd, const refs_node& node, const refs_row& row, int32_t index,
                     uint32_t kind, uint32_t ref);
  bool processkey(procdir& pd, const refs_node& node, const refs_row& row, int32_t index,
                  bool isfile, int64_t subid, uint32_t kind, uint32_t ref);
  bool ondirselfentry(procdir& pd, const refs_node& node, const refs_row& row, int32_t index,
                      uint32_t kind, uint32_t ref);
  const refs_node* procdir_nodepage(const refs_dirparams* dp, int32_t dir, int64_t page,
                                    int64_t devofs, int64_t tableid, refs_readargs args,
                                    logerror& error, refs_nodeptr& own);
  void entry_getattrs(std::span<const uint8_t> info, bool longform, refs_frec& rec,
                      finddata* fd);
  void getdir_info(const refs_dirparams* dp, refs_frec& rec, finddata* fd, refs_readargs args);
  void volumesectors(drvdata& dd, uint32_t recsize);
  void settoppage(int32_t dir, int64_t value);
};

// The standard information's four times as a dirtime pair.
void refs_filetimes2dir(std::span<const uint8_t> info, dirtimepair& t);
// The name of a directory row's key (at most 255 characters); its length.
int32_t refs_entry_getname(const refs_row& row, char16_t* out);

}  // namespace vorn
