// The volume manager the application creates for an opened NTFS volume: the NTFS level
// completed with the file panel's menus and texts, tree reconstruction, the cluster map
// (ntfslink.h), recovery enumeration with alternate and EFS streams, editor navigation from
// disk positions to MFT records, and the NTFS write commands.
//
// Find handles of this level are `ntfs_findhandle` (kind 0); handles of any other kind (the
// reserved folders) go to the recovery level's routines.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ntfs/ntfslink.h"
#include "ntfs/ntfsmktree.h"
#include "ntfs/ntfsobj.h"
#include "ntfs/tntvolman.h"

namespace vorn {

// Commands of the NTFS panel level.
constexpr int32_t kCmdNtfsQuery = 4800;  // the parameter points to a byte set to 1
constexpr int32_t kCmdNtfsWriteFirst = 4801, kCmdNtfsAttrList = 4804, kCmdNtfsWriteLast = 4805;
constexpr int32_t kCmdNtfsFileCreated = 4815;
// The device's journal was rolled, reset or loaded under the volume: it is shown anew.
constexpr int32_t kCmdNtfsJournalChanged = 4816;
constexpr int32_t kCmdDumpFileRaid = 13856, kCmdHoleFileRaid = 13857;

// The enumeration handle of this level.
struct ntfs_findhandle : findhandle {
  ntfs_findhandle() { kind = kFindNtfs; }
  ntfs_dirparams dp;
  ntfile file;         // kept when the parameters carry a match object
  uint8_t havefile = 0;
  mftrecloc loc;       // the current entry's record
  uint32_t attrplace = 0;
  int32_t parent = kParentAny;
  uint8_t isdir = 0;
};

class tntpnlvolumemanager : public tntvolumemanager {
 public:
  // Init: takes the volume; dd is the drive-data record the manager opens objects in.
  tntpnlvolumemanager(std::unique_ptr<tntfs_volume> vol, drvdata* dd);
  ~tntpnlvolumemanager() override;

  // ---- Slots ----
  void NewObject(int32_t command) override;
  void ClearDirsTree(bool partial, bool flag) override;
  bool FileFId2EntryObject(FId id, int32_t command) override;
  bool FileFId2LinkObject(FId id, char16_t* path, int32_t& width, drvdata& dd,
                          int32_t stream) override;
  bool FileLinkObjectNextStream(FId id, char16_t* path, int32_t& width, drvdata& dd,
                                int32_t stream) override;
  void ClusterToFile(uint32_t byteoffset, int32_t& mappos, int64_t cluster, int64_t& runstart,
                     int64_t& runend, int64_t& nextstart, int64_t& objcluster, FId& id,
                     char16_t* path, int32_t pathwidth, drvdata& dd, int32_t stream) override;
  bool volumelinked() override;
  bool LinkVolume(TWindow* parent, int32_t command) override;
  TRunsArray* getrunsarray() override;
  std::unique_ptr<dirparamsblock> NewDirParams() override;
  void OnInitFilePanelMenu(TMenuControl* menu, tfilepanel* panel) override;
  bool OnContextPopupMenuItem(tfilepanelmodel* panel, std::vector<panelmenuitem>& menu,
                              bool forced) override;
  int32_t GetListItemSzText(const frec& rec, intptr_t arg, int32_t column, char16_t* out,
                            int32_t capacity) override;
  bool ReconstructFS(bool pure) override;
  bool HandleCommand(TWindow* parent, tfilepanel* panel, int32_t command,
                     intptr_t param) override;
  bool PrepareToRecovery(tfilepanelmodel* panel, const uint8_t* wanted, rcvparams* params,
                         int32_t defsource) override;
  bool FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id) override;
  findhandle* FindFirstFileStart(int32_t dir, rcvparams* params, intptr_t reserved,
                                 const enumdirrec& e, finddata* fd) override;
  bool FindClose(findhandle* h) override;
  findhandle* FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id, bool& empty,
                                    bool& brk) override;
  bool FindNextFile(findhandle* h, finddata* fd) override;
  bool FileObjectNextStream(rcvparams& params, drvdata& dd) override;
  bool FileNextStream2Object(rcvparams& params, drvdata& dd, finddata* fd) override;
  bool DirStream2Object(FId dir, rcvparams& params, drvdata& dd, finddata* fd,
                        int32_t& cursor) override;

  // ---- Cluster map ----
  // Fills the run table on the worker (the tree in its processing state); false on a break.
  bool LinkVolumeSync();
  // Links record numbers to tree identifiers with the reconstruction's virtual numbering and
  // kind mask.
  void ntfs_linkfrecs(fsblocks_refs& marks);
  // Runs the reconstruction (commands 4759, 4760 and the automatic one); true when it ran.
  bool _ntfs_maketree(bool automatic);
  // The owner of a disk position's cluster without a linked map (editor navigation).
  int64_t clusterowner(int64_t devoffset, int64_t& mftno, int32_t& instance, bool scan,
                       int64_t* attrrec = nullptr);

  // The file list of a directory of the tree (nil when it has none).
  const tfilelist* dirfiles(int32_t dir) { return filesof(dir); }

  // ---- Fields ----
  uint8_t treecomplete = 0;
  ntfs_mktree mktree;  // the reconstruction's parameters, state, extents, fragments and request
  std::unique_ptr<TRunsArray> plainruns;  // the own MFT's run table when no linked map exists
  // The stream of a recovered file that slot 66 opens next (an entry of the object's file; -1
  // none), whether it is the EFS stream, and whether the file's data is encrypted.
  int32_t nextstream = -1;
  uint8_t nextstreamefs = 0;
  uint8_t fileencrypted = 0;

 private:
  bool validate(ntfs_findhandle* h, finddata* fd);
  // Command 4815: a record a write operation created is put into a completely rebuilt tree.
  void onfilenamecreated(int64_t mftno);
  // The NTFS object of this volume in dd, or nil.
  ntfs_objdata* ownobject(const drvdata& dd) const;
  // Opens the stream at entry index of file f (a copy of f is taken) into dd as an object of
  // the item (entry id and parent of req), efs: as its "$EFS" backup stream; fd gets its size
  // and its suffix after namelen. False when it cannot be opened.
  bool openstream(const ntfile& f, int32_t index, bool efs, bool encrypted,
                  const ntattrobjreq& req, rcvparams& params, drvdata& dd, finddata* fd);
  // Opens the first attribute with runs of the link file from entry `from`; false when none.
  bool openlinkattr(int32_t from, char16_t* path, int32_t& width, drvdata& dd, FId id);
  bool linkvolumentfs();
  bool linkrebuilt();

  ntfile linkfile_;  // the file whose streams the cluster map walks
  int32_t linkindex_ = -1;
  ntfs_finddata linkfd_;
};

}  // namespace vorn
