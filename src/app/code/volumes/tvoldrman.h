// The recovery level of the volume manager: preparing the parameters record of a recovery
// started from a panel (commands 4752 and 4753), and the find API, an enumeration of one
// directory of the tree that returns only the items a parameters record accepts, each with its
// find data and, when asked, its object opened into a drive-data record.
//
// Rules for file systems: override slots 60 to 64 for the file system's own directories and
// keep this level's behaviour for the reserved folders (directory 3 and the raw-type folders);
// slots 65 and 66 give further streams of a recovered object (none here).
//
// Find handles are owned by the manager that made them: FindFirstFileStart allocates one and
// slot FindClose frees it; a caller closes every handle it obtained, also after a break.
#pragma once

#include <cstdint>
#include <memory>

#include "volumes/rcvmatch.h"
#include "volumes/tvolservman.h"

namespace vorn {

// Commands of the recovery level.
constexpr int32_t kCmdRecover = 4752, kCmdRecoverFocused = 4753, kCmdRecoverData = 14345;

// Kinds of find handles: a file system's own enumeration (kFindNtfs for NTFS) or this level's.
constexpr uint8_t kFindNtfs = 0, kFindBase = 1;
// What a find without search parameters matches.
constexpr uint32_t kMatchAll = kRmClasses | kRmSpecialDirs | kRmStreams | kRmRawAll;

struct findhandle {
  virtual ~findhandle() = default;  // file systems derive their handles
  uint8_t kind = kFindBase;
  uint8_t active = 0;
  rcvparams* params = nullptr;  // may be nil: everything matches
  enumdirrec e;
  int32_t dir = -1;
  int32_t dirmark = 0;
  uint32_t dirflags = 0;
  FId current{0, kFIdDir};
};

class TVolDRManager : public TVolServManager {
 public:
  using TVolServManager::TVolServManager;

  bool HandleCommand(TWindow* parent, tfilepanel* panel, int32_t command,
                     intptr_t param) override;

  // ---- Slots 59-66 ----
  // Fills a record for a recovery from the panel (wanted nil), or completes one a caller
  // prepared (wanted: the source it asks for).
  virtual bool PrepareToRecovery(tfilepanelmodel* panel, const uint8_t* wanted,
                                 rcvparams* params, int32_t defsource);
  virtual bool FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id);
  virtual findhandle* FindFirstFileStart(int32_t dir, rcvparams* params, intptr_t reserved,
                                         const enumdirrec& e, finddata* fd);
  virtual bool FindClose(findhandle* h);
  virtual findhandle* FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id, bool& empty,
                                            bool& brk);
  virtual bool FindNextFile(findhandle* h, finddata* fd);
  virtual bool FileObjectNextStream(rcvparams& params, drvdata& dd);
  virtual bool FileNextStream2Object(rcvparams& params, drvdata& dd, finddata* fd);
  // Beyond the slot table: opens a directory's named stream into dd, the first one at or after
  // cursor (its file system's attribute position), which moves past it; fd (holding the
  // directory's find data) gets the stream's size and its name suffix after namelen. False
  // when the directory has no further stream (the base: directories have none).
  virtual bool DirStream2Object(FId dir, rcvparams& params, drvdata& dd, finddata* fd,
                                int32_t& cursor);

  // ---- Starting a recovery ----
  // A new record for the recovery command, or nil; prepared parameters are copied.
  std::unique_ptr<rcvparams> StartRecovery(tfilepanelmodel* panel, const rcvparams* prepared,
                                           int32_t defsource);

  // ---- The find API ----
  bool FindFileValidate(findhandle* h, finddata* fd);
  bool IsSysSpecialDir(int32_t dir);
  // Empty: the directory has no entries (nil then means nothing to do, not a failure).
  findhandle* FindFirstFileEx(int32_t dir, rcvparams* params, uint32_t rmask, finddata* fd,
                              bool& empty, bool& brk);
  findhandle* FindFirstFileByFId(FId id, rcvparams* params, uint32_t rmask, finddata* fd,
                                 bool& empty, bool& brk);
  findhandle* PreparedItemFindFirst(rcvparams& params, finddata* fd, bool& empty, bool& brk);
  bool FindFile2ObjectEx(rcvparams& params, findhandle* h, finddata* fd, drvdata* dd, FId& id,
                         bool& failed);
  bool FileFIdMatchEx(FId id, rcvparams& params, finddata* fd, bool checkbeginnings);
  bool FileFId2ObjectEx(FId id, rcvparams& params, finddata* fd, bool& failed);

 private:
  // True when dir holds every mark of the volume (their top item lies at or below it).
  bool holdsallmarks(int32_t dir);
  // The start-signature check of an opened ordinary file: false when its result is not wanted.
  bool checkbeginning(rcvparams& params, FId id, finddata* fd, drvdata* dd);
};

// The size, date, ID and name filters of a find's item (directories pass before these).
bool rcvparams_passesfilters(const rcvparams& p, const finddata& fd);

// The record posted with kCmdRecoverData: the command's parameter owns it.
std::unique_ptr<rcvparams> rcvparams_take(intptr_t param);

}  // namespace vorn
