// The cluster-map window: its bottom line, the compact-mode switch and the map's commands.
#include "editor/runsmap_ui.h"

#include "editor/recviewctrl_ui.h"
#include "editor/runsview.h"
#include "uwforms/cmenus.h"
#include "uwforms/tviews_ctrls.h"
#include "volumes/tvolservman.h"

namespace vorn {
namespace {

// Hosts the cluster map in a disk-object window and keeps the bottom line in step with the cursor.
// Commands go to the map first, then to the cases here, and what is left goes to the base window.
// Moves to a cluster and the mode switch both work out a record and offset in the numbering of the
// current mode and pass them to SetRecOfs.
constexpr uint16_t kStrClusterMap = 2014;  // "Cluster Map"

}  // namespace

TRunsMap::TRunsMap(TMDIFrame* layer, std::unique_ptr<TSpecViewer> viewer, edithist* history,
                   bool pushcurrent)
    : TDiskObjectWindow(layer, TextArg::id(kStrClusterMap), std::move(viewer), history,
                        pushcurrent, uint32_t(kWndClusterMap)) {}

// Null when the window holds no viewer or one of another kind, so callers test the result.
TRunsViewer* TRunsMap::map() const { return dynamic_cast<TRunsViewer*>(viewer()); }

int32_t TRunsMap::OnCreate(int32_t param) {
  if (TRunsViewer* m = map()) m->UpdateMap(false);
  const int32_t r = TDiskObjectWindow::OnCreate(param);
  if (r == -1) return r;
  // One part: the cursor's cluster, its owner and VCN.
  if (status_) {
    const int32_t widths[1] = {-1};
    status_->SetParts(1, widths);
  }
  // The line length follows from the client width, so it is worked out again once the base has
  // created the window.
  if (TRunsViewer* m = map()) m->AdjustSizes();
  OnPosChanged();
  return 0;
}

viewt TRunsMap::getviewt() { return kViewRunsMap; }

drvdata* TRunsMap::getobject(const void** histdata, int32_t* histsize) {
  return TDiskObjectWindow::getobject(histdata, histsize);
}

void TRunsMap::OnPosChanged() {
  TRunsViewer* m = map();
  bottom = m ? m->postext() : std::u16string();
  if (status_) status_->SetUIPartText(0, bottom.c_str());
}

void TRunsMap::OnInitMenu(TMenuControl* menu) {
  TDiskObjectWindow::OnInitMenu(menu);
  if (!menu) return;
  TRunsViewer* m = map();
  EnableMenuItems(menu, kCmdMapCompact, kCmdMapCompact, true);
  // The check mark stands for compact mode, which is clustermode switched off.
  CheckMenuItems(menu, kCmdMapCompact, m && !m->clustermode);
}

void TRunsMap::gotocluster(int64_t cluster) {
  TRunsViewer* m = map();
  if (!m) return;
  int64_t record;
  uint32_t offset;
  // The same cluster has a different cell in each mode. Cluster 100 is cell 100 in cluster mode,
  // but cell 7 in compact mode if the run holding it is at position 7 in cluster order.
  volcmap_clustrecofs(volman, !m->clustermode, cluster, record, offset);
  SetRecOfs(this, offset, record, nullptr, 0);
}

int32_t TRunsMap::OnCommand(int32_t id, intptr_t info) {
  TRunsViewer* m = map();
  if (m && m->OnCommand(id, info)) return 1;
  switch (id) {
    case kCmdMapCompact: {
      if (!m) return 1;
      int64_t record;
      uint32_t offset;
      // The toggle returns the position in the new mode's numbering, so the cursor has to be moved
      // after it.
      m->ToggleCompact(record, offset);
      SetRecOfs(this, offset, record, nullptr, 0);
      OnPosChanged();
      return 1;
    }
    case kCmdMapGotoCluster:
      // info is the address of a 64-bit cluster number that must stay valid during the call; zero
      // is ignored.
      if (info) gotocluster(*reinterpret_cast<const int64_t*>(info));
      return 1;
    case kCmdMapOpenOwner:
      if (auto* vm = dynamic_cast<TVolServManager*>(volman); vm && m && m->ownerref == int64_t(info))
        vm->HandleCommand(this, nullptr, kCmdMapOpenOwner, info);
      return 1;
    case kCmdPositionChanged:
      OnPosChanged();
      return 1;
    case kCmdMapBuilt:
      // A rebuilt table can move run boundaries, so the cell count is renewed and the cached owner
      // lookup dropped before the bottom line is written.
      if (m) m->UpdateMap(false);
      OnPosChanged();
      return 1;
    default:
      return TDiskObjectWindow::OnCommand(id, info);
  }
}

}  // namespace vorn
