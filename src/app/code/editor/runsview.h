// The cluster map view (view type 21): a volume's clusters as a grid of one-character cells, in
// cluster mode one cell a cluster, in compact mode one cell a run of the volume's run table. A
// cell's character tells where the owning object's data goes on after it; the colours add the
// allocation data, the runs of the file under the cursor and the cursor. Moving the cursor asks
// the volume manager which file owns the cluster; Enter opens that file at the cursor's VCN, or
// the cluster itself. Everything about the volume comes from its cluster-map manager; the view
// reads no bytes of its own.
#pragma once

#include <cstdint>
#include <string>

#include "editor/recview.h"
#include "volumes/runs.h"

namespace vorn {

class tvollinkmanager;
class TRunsArray;

constexpr int64_t kMapCellsPerRecord = int64_t(1) << 30;
constexpr int32_t kMapOwnerNameMax = 46;

// Link values the map tells apart.
constexpr int64_t kMapEndMark = 0x7FFFFFFFFF;
constexpr int64_t kMapInconsistent = 0x7FFFFFFFFE;
constexpr int64_t kMapBadMark = 0x7FFFFFFFF7;
constexpr int64_t kMapReservedMark = 0x7FFFFFFFF0;
// The owner reference of "no owner" (the no-owner item, packed as command 4895 takes it).
constexpr int64_t kMapNoOwner = int64_t(0xFFFFFFFF00000000ull);

// Commands of the map window.
constexpr int32_t kCmdMapCompact = 5148;
constexpr int32_t kCmdMapGotoCluster = 5149;
constexpr int32_t kCmdMapOpenOwner = 4895;
constexpr int32_t kCmdMapBuilt = 16449;

// Indexes into the cell characters (setting "charclustermap=").
enum : int32_t {
  kMapChEnd = 0, kMapChBad = 1, kMapChReserved = 2, kMapChFree = 3, kMapChFreeReserved = 4,
  kMapChNext = 5, kMapChForward = 6, kMapChBackward = 7, kMapChPrevious = 8,
  kMapChInconsistent = 9, kMapChFreeBad = 10, kMapChRunEnds = 11, kMapChRunGoesOn = 12,
};

// The character index of a cell from its start c, end e, value v; shared starts: more than one
// run starts at c; reserved: c lies in the file system's reserved clusters. red is set for the
// cells drawn with a red foreground, bad for a bad mark (colour 0x0C).
int32_t cmap_cellchar(int64_t v, int64_t c, int64_t e, bool runstart, bool sharedstart,
                      bool reserved, bool& red, bool& bad);

// Record and offset of a cluster in the map: by run, the cell of the run holding it (0 without
// a table or when none holds it); otherwise the cluster itself.
void volcmap_clustrecofs(tvolmanager* manager, bool byrun, int64_t cluster, int64_t& record,
                         uint32_t& offset);

// The choice of compact mode (1) for the next map.
extern uint8_t cmapcompact;

class TRunsViewer : public TSpecViewer {
 public:
  TRunsViewer(drvdata& source, tvolmanager* manager);
  ~TRunsViewer() override;  // Done: releases the owner

  void SetBounds() override;
  void OnDraw(tcelldc& dc) override;
  int64_t records_number() override;
  uint32_t calc_record_size(int64_t record, uint32_t readmode) override;
  // The map reads nothing from the device.
  void read_record(recordbuf& b, uint32_t readmode, int32_t owner) override;
  void record_item_pos(const recordbuf& b, int32_t line, int32_t item, int32_t& offset,
                       int32_t& size) override;
  int32_t currecofs_to_line(int32_t offset, int32_t& item) override;
  bool OnEnterFocused(TUIObjectCtrl* owner, bool ctrl) override;
  void ScroolPos2Rec(int32_t position, int32_t max, int32_t& line, int64_t& record) override;
  int32_t Currec2ScrollPos(int32_t line, int32_t max) override;
  void OnMoveFocus() override;
  int32_t itemsperrec(const recordbuf& b) override;
  uint32_t GetHelpCtx() override;

  // Rereads the volume's figures; with repaint the cursor's owner is looked up again.
  void UpdateMap(bool repaint);
  void AdjustSizes();
  int64_t maxitemsperrec() const { return kMapCellsPerRecord; }
  int64_t clusitemsperrec(int64_t record) const;
  // The manager with a built cluster map, nil otherwise.
  tvollinkmanager* linkman() const;
  TRunsArray* table() const;
  // The cluster of a cell (compact mode: its run's start; last cluster + 1 past the table).
  int64_t cellcluster(int64_t index) const;
  // The cell index of the cursor.
  int64_t cursorindex() const;
  // Switches between cluster and compact mode; the record and offset of the cell to keep (the
  // cursor's run entering compact mode, its cluster entering cluster mode).
  void ToggleCompact(int64_t& record, uint32_t& offset);
  // The bottom line of the window.
  std::u16string postext();

  int64_t lastcluster = 0;
  int64_t ncells = 1;
  int32_t currun = -1;
  int64_t curcluster = -1;
  int64_t runstart = 0, runend = 0, nextrunstart = 0;
  uint8_t lookupvalid = 0;
  uint8_t ownerfound = 0;
  int64_t vcn = -1;
  int64_t ownerref = kMapNoOwner;
  drvdata owner;
  std::u16string ownername;
  uint8_t clustermode = 1;
  int32_t lookups = 0;  // owner lookups asked of the manager

 private:
  void releaseowner();
  // The allocation state of the clusters [allocfrom_, allocto_) while drawing, and the end of
  // the clusters on screen.
  int64_t allocfrom_ = -1, allocto_ = -1, screenend_ = 0;
  bool allocstate_ = false;
  // Where the run walk of the row drawn last stopped: the cell after the row and the table
  // position it had reached (-1: none in this repaint).
  int64_t walknext_ = -1;
  int32_t walkpos_ = -1;
  // The link of run n in table order.
  int64_t runlink(const TRunsArray& t, int32_t run) const;
  // One row of cells from cell first; drawn only while the manager's map is linked.
  void drawrow(TVChar* row, int64_t first, int32_t count, const TRunsArray* t,
               const runs& ownerruns, bool allocdata, int64_t resfirst, int64_t rescount);
};

}  // namespace vorn
