// The file search of a volume manager: a depth-first walk over the directory tree that loads
// directories as it goes and lists the items matching the search parameters on a search panel,
// or marks (or unmarks) them in the tree. It runs in slices of about 20 ms from the manager's
// idle handler, normally on a worker of its own that holds the device only while a slice runs,
// so that the panels stay responsive and show results while the walk goes on.
//
// The user-interface thread starts, pauses and resumes the worker through two events and the
// pause byte and takes results from the panel between slices; the walk and the tree access run
// on the worker while it holds the device and the manager is in its processing state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/devparams.h"
#include "foundation/driverex_progress.h"
#include "foundation/uthreads.h"
#include "volumes/tvolmanager.h"

namespace vorn {

class TVolServManager;
class tfilepanelmodel;
class TWindow;
struct rcvparams;
struct dirparamsblock;

// Directory levels the walk enters at most; deeper directories are not entered.
constexpr int32_t kSearchLevels = 1024;
constexpr int32_t kSearchPathMax = 1024;
constexpr int32_t kSearchMaskMax = 254;

// One entered directory.
struct searchlevel {
  enumdirrec e;
  dirparamsblock* dirparams = nullptr;  // the level's own record (owned below) or the panel's
  std::unique_ptr<dirparamsblock> owned;
  int32_t pathlen = 0;    // the path's length before this level's name
  uint32_t rmask = 0;     // the class mask in force below this directory
  uint8_t subdir = 0;     // the level enumerates a subdirectory (not the start)
};

struct tsearchtreestate {
  tsearchtreestate();
  ~tsearchtreestate();
  tsearchtreestate(const tsearchtreestate&) = delete;
  tsearchtreestate& operator=(const tsearchtreestate&) = delete;

  TVolServManager* manager = nullptr;
  tfilepanelmodel* panel = nullptr;  // the search panel receiving results, nil in mark mode
  std::atomic<uint8_t> active{0};    // a search is running (until its results are taken)
  int32_t pendingstart = -1;         // the directory to start from, -1 once entered
  std::unique_ptr<searchlevel[]> levels;
  int32_t depth = 0;
  char16_t path[kSearchPathMax + 1] = {};
  int32_t pathlen = 0;
  // Items found, files found, items examined, spare.
  std::atomic<int32_t> found{0}, filesfound{0}, examined{0};
  int32_t spare = 0;
  // Mark states of all found items and of found files: 0 none marked, 1 all, 2 mixed.
  std::atomic<int32_t> markstate{0}, filesmarkstate{0};
  std::atomic<uint8_t> markschanged{0};
  uint8_t foundhere = 0;
  std::atomic<uint8_t> brk{0};
  std::atomic<uint8_t> resultsadded{0};
  std::atomic<uint8_t> updateneeded{0};
  uint8_t iosetsswapped = 0;
  iosets ios;  // the search's own I/O settings, swapped with the device's at each slice
  uint8_t threaded = 0;
  TThreadParams worker;
  TMsgEvent startevent;
  TMsgEvent msgevent;
  std::atomic<uint8_t> pauserequest{0};
  std::atomic<uint8_t> finished{0};
  std::atomic<uint8_t> waiting{0};  // the worker waits for the start event
  uint8_t inslice = 0;  // a slice of the worker is out (the processing state is held for it)
  char16_t namemask[kSearchMaskMax + 1] = {};
  rcvparams* params = nullptr;
  uint8_t listonpanel = 0;  // list matches on a panel (else mark them)
  int32_t markvalue = 0;    // kMarkSet or kMarkClear in mark mode
  PPopStatusRec progress = nullptr;
  uint64_t statustimer = 0, updatetimer = 0;
  std::vector<uint8_t> entered;  // directories entered by this search

  void Reset();
  bool SearchContinues() const;
  void StartSearchFiles(int32_t startdir, rcvparams* p);
  // One slice; true while the search is active.
  bool SearchLoop();
  // Ends the search, asking first with ask; false when the user keeps it running.
  bool SearchComplete(TWindow* parent, bool ask);

  bool OnDirFound(int32_t dir);
  bool SearchSubDir(int32_t dir);
  // Counts and reports a match; false: stop the walk.
  bool OnFileFound(FId id);
  void SearchDirClose(bool aborted);
  void SearchFileLoop();
  void SearchThreadSync();
  void SearchThreadLoop(bool reset);
  void SearchNothreadLoop();

 private:
  void closeall(bool aborted);
  void showstatus();
  void updatemarkstates(bool marked, bool isfile);
  void swapiosets(bool in);
  void endslice();
  void stopworker();
};

int32_t FileSearch_ThreadFunc(intptr_t state);

}  // namespace vorn
