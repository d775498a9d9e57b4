// The model behind a file panel: one volume manager's directory as a list of keys (the
// panel's special items, then the current directory's subdirectories and files), built on a
// device-locked worker and sorted by the manager's order; the focus, navigation between
// directories, the column texts and titles. The panel window (tfilepanel, in the window
// library) adds the frame and the viewer; the model tells it what to show through the viewer
// hooks below, so that everything here runs without a window.
//
// Keys: in a panel showing one directory 8 bytes (a word that is a subdirectory id with bit 31
// set or an entry number of the current directory, then the item's slot in the manager's
// file-record cache, 0 unknown); in a search panel, or over all items, 12 bytes (FId, slot).
// List index 0 (and 1 at the top level) are the special items, not in the key list.
//
// Sorting: the list is built unsorted, every record fetched once into a compact view, and then
// sorted once (a stable sort by the manager's `CompareSortViews`); a large directory is thus
// listed and sorted in O(n log n) comparisons with n record fetches. A break while sorting
// leaves the complete list unsorted; a second break stops the listing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/driverex_progress.h"
#include "foundation/uthreads.h"
#include "volumes/fpanelkeylist.h"
#include "volumes/tvolservman.h"

namespace vorn {

// Private commands of the panel viewers.
constexpr int32_t kViewerSetCount = 20480, kViewerSetCountQuiet = 20481, kViewerEmpty = 20486,
                  kViewerMenuPos = 20489, kViewerRepaint = 20490, kViewerToggleCheck = 20493,
                  kViewerCollapse = 20494, kViewerExpand = 20495, kViewerFindDir = 20496,
                  kViewerFocusMiddle = 20497, kViewerSelectDir = 20506, kViewerFocusedFId = 20507;
// Commands a panel sends or posts.
constexpr int32_t kCmdPanelFocusChanged = 13824, kCmdPanelOpen = 13825, kCmdPanelOpenHex = 13826,
                  kCmdPanelSort = 13840;
// Key sizes.
constexpr int32_t kKeyDir = 8, kKeyFId = 12;
// The tree node parameters: bit 31 and a directory id; bits 29-30 what the node shows (the
// directory, its files, or the subdirectories not shown); without bit 31 a file entry.
constexpr uint32_t kNodeDir = 0x80000000u, kNodeFiles = 0x40000000u, kNodeMore = 0x60000000u,
                   kNodeKind = 0x60000000u, kNodeId = 0x1FFFFFFF;

// Panel commands.
constexpr int32_t kCmdPanelOpenFocused = 13823, kCmdPanelUp = 13827, kCmdPanelMarkItem = 13828,
                  kCmdPanelExpand = 13829, kCmdPanelCollapse = 13830, kCmdPanelExpandLevels = 13831,
                  kCmdPanelMarkAll = 13832, kCmdPanelUnmarkAll = 13833,
                  kCmdPanelMarkFilesOnly = 13834, kCmdPanelRemovedToEnd = 13844,
                  kCmdPanelBuildVFS = 13873, kCmdPanelHelp = 30;

// One item of a panel's context menu (command 0: a separator).
struct panelmenuitem {
  int32_t command = 0;
  std::u16string text;
  std::u16string shortcut;
  bool isdefault = false;
  bool checked = false;
  bool enabled = true;
};

class tfilepanelmodel {
 public:
  tfilepanelmodel(TVolServManager* manager, int32_t panelid);
  tfilepanelmodel(const tfilepanelmodel&) = delete;
  tfilepanelmodel& operator=(const tfilepanelmodel&) = delete;
  virtual ~tfilepanelmodel();

  // ---- The window side (nothing without a window) ----
  virtual void viewercommand(int32_t command, intptr_t param);
  virtual void RedrawTitle();
  virtual void viewerfocus(int32_t index);
  virtual void viewersortmarker(int32_t column, bool descending);
  virtual void viewerlockredraw(bool lock);
  virtual bool shiftheld();
  // Whether a list panel of the manager exists, and showing a directory item in it (the
  // window library goes through the manager's panels; alone, a list panel enters it).
  virtual bool listpanelexists();
  virtual void fileoncommand(FId id);
  // A fresh list viewer for the panel's id; the title check box shown anew.
  virtual void viewernew();
  virtual void updateTitleCheckbox(bool redraw);
  // The number of levels to expand, asked with 2122; false on cancel (nothing without a window).
  virtual bool askexpandlevels(int32_t& levels);

  // ---- The list ----
  bool hasuplevelitem() const;
  bool istopitemallitems() const { return !hasuplevelitem(); }
  int32_t keysize() const { return items.itemsize; }
  dirparamsblock* getcurdirparams();
  void preparecurdir(bool load);
  bool GetTreeDirParams(int32_t dir, tdirrec& rec, uint32_t& flags);
  bool GetTreeFileParams(int32_t dir, int32_t entry, uint32_t& first, int32_t& second);
  void List_FreeAll();
  int32_t List_Count();
  bool List_GetItemId(int32_t index, uint8_t*& key, FId& id);
  int32_t List_FIdIndex(FId id);
  // The FId of a list index (special items included); false while updating, for a tree panel
  // or outside the list.
  bool GetListItemFId(int32_t index, FId& id, bool& special);
  FId keyfid(const uint8_t* key) const;
  // The item's record through the manager's cache (the key's slot updated); false when none.
  bool GetItem(uint8_t* key, FId* id, uint32_t size, void* buffer);

  // ---- Cache keys ----
  void GetCacheKeys();
  int32_t IndexCacheKey(uint32_t word);
  int32_t FIdCacheKey(FId id);
  // The slot stored after a cached key of the given size; 0 on a miss.
  int32_t cachedslot(const void* key, int32_t size);

  // ---- Building and sorting ----
  bool InsertKey(TFPanelKeyList& list, uint8_t* key, void* record, bool sort);
  void updatelist(FId focus);
  void resortlist(bool keepfocus);
  void setsortcol(int32_t column, bool descending);
  void ListviewUpdateRange();
  // The worker's side; false when the listing was stopped.
  bool updatelistsync(PPopStatusRec progress);
  bool resortlistsync(PPopStatusRec progress, const std::vector<uint8_t>& keys, int32_t n);

  // ---- Navigation and focus ----
  void setpathroot(bool preferfsroot);
  void OneLevelUp();
  bool OpenListOnFile(FId id);
  void OpenTreeOnFile(FId id);
  void FileSelect(bool hexeditor, bool open);
  void OnListFocusItem(int32_t index);
  bool ForPanelItems(const std::function<bool(FId)>& visit);

  // ---- Texts, marks and hints ----
  int32_t GetListItemSzText(int32_t column, int32_t index, char16_t* buf, int32_t capacity);
  void GetSZTitle(char16_t* buf, int32_t max);
  int32_t GetMDISZTitle(char16_t* buf, bool shortform, int32_t max);
  int32_t GetHelpCtx();
  int32_t GetListItemMarked(int32_t index);
  void OnListItemCheck(int32_t index, int32_t action);
  // A Shift click: the item takes the range's mark action and a range is pending until Shift
  // is let go.
  void OnListItemRangeCheck(int32_t index);
  // The action a Shift range applies: the anchor's mark state read as an action, so an unmarked
  // anchor marks the range, a marked one unmarks it, and anything else toggles.
  int32_t rangeaction() const;

  // Volume marks: exactly the panel's files (all files of a search panel's results) get the
  // action, every other mark of the volume is cleared.
  void MarkPanelFiles(int32_t action);
  // A search panel's results (with files only: the files among them) get the action.
  void SearchListCheck(int32_t action, bool filesonly);
  // The state the title check box shows.
  int32_t titlecheckstate();

  // ---- Commands and the context menu ----
  // The panel's own commands; 0 when the command is not one of them.
  int32_t panelcommand(int32_t command, intptr_t param);
  // The context menu for the focused item (forfocused) or for the panel.
  std::vector<panelmenuitem> contextmenu(bool forfocused);
  // Expands (levels: -1 asks, 0 all) or collapses the focused directory's branch; false when
  // nothing was done.
  bool Expand(bool expand, int32_t levels);

  // ---- The search panel ----
  // Makes the panel a search panel listing the results of a search from the start directory
  // and starts the manager's search.
  void StartSearchFiles(int32_t startdir, rcvparams* params);
  // Appends a result (the search's worker); false when the list cannot take it.
  bool AddSearchItem(FId id);
  // Takes over the search's counters and new results (user-interface thread).
  bool FileSearchProcess(bool final);
  bool SearchingFiles() const { return search && searching; }
  bool PanelSearchMayUnlock() const { return !SearchingFiles(); }
  void PanelSearchUnlock(bool ask);
  // "Do you wish to close the search?"; true for Yes.
  bool QueryCloseSearch();
  // Whether the panel may close: at once for code 2 or when not searching, otherwise after
  // the question (the search then ends).
  bool ValidClose(int32_t code);

  // ---- The directory tree panel ----
  // A directory's subdirectories: in their order, or by name (fixed ones first, unnamed last,
  // repeated empty removed or found names left out).
  std::vector<int32_t> getnamesortsubdirs(int32_t dir, bool byname);
  // The children of a tree node: the node parameters to insert (at most limit subdirectories and
  // then a "more" node; limit 0: all), the files node when the directory has files.
  std::vector<uint32_t> treechildren(int32_t dir, int32_t limit);

  // ---- Fields ----
  TVolServManager* manager;
  int32_t panelid;
  uint32_t recsize;
  int32_t specialcount = 2;
  std::vector<uint8_t> uprec;  // the record of the first special item
  uint8_t uprecvalid = 0;
  uint8_t specialkeys[2][kKeyFId] = {};
  TFPanelKeyList cachekeys;
  int32_t cachehits = 0, cachemisses = 0;
  PCriticalSection listlock = nullptr;
  TFPanelKeyList items;
  uint8_t updating = 0, painting = 0;
  uint8_t tree = 0;
  uint8_t search = 0, searching = 0;
  int32_t marksstate = 0, filesmarksstate = 0;
  uint8_t filesonly = 0;
  char16_t title[255] = {};
  std::unique_ptr<dirparamsblock> dirparams;
  uint8_t prepared = 0;
  int32_t treenode = 1;
  int32_t updir = 1;
  int32_t curdir = 0;
  std::vector<uint8_t> focusbuf;
  int32_t focuskind = 0;  // 0 nothing, 1 an item, 2 "[..]"
  int32_t rangeanchor = -1;
  int32_t rangemark = 2;
  uint8_t ranging = 0;
  uint8_t unsorted = 0;
  FId focusedfid{0, -1};
  uint8_t focusspecial = 0, focusdir = 0;
  int32_t focusindex = -1;
  int32_t sortcol = 0;
  uint8_t sortdesc = 0;
  uint8_t sortchanged = 0;
  int32_t buildbreaks = 0;  // breaks seen by the last listing (for tests and the title)

 private:
  struct buildstate;
  std::unique_ptr<buildstate> sortcache;  // the views of the last sorted listing
  bool appendkeys(buildstate& b, const uint8_t* keys, int32_t n);
  bool sortkeys(buildstate& b);
  void emitkeys(const buildstate& b, bool sorted);
  bool workerbreak(buildstate& b);
  // Opens dir's branch down to levels (0: all); false on a break.
  bool expandex(int32_t dir, int32_t levels, PPopStatusRec progress, std::vector<uint8_t>& seen);
  void setspecialkeys();
  bool runworker(const std::vector<uint8_t>* keys, int32_t n);
  friend int32_t filepanel_updatelist_threadfunc(intptr_t arg);
};

int32_t filepanel_updatelist_threadfunc(intptr_t arg);

}  // namespace vorn
