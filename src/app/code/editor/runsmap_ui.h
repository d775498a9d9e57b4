// The cluster-map window (window id 5147): a panel of the volume's tab that shows the map view
// with a bottom line naming the cursor's cluster, its owner and VCN. The compact-mode switch,
// "Goto Cluster" while the map is active, the owner's file in the file panel and the rebuilt
// map reach it as commands.
#pragma once

#include <cstdint>
#include <string>

#include "editor/diskobjwnd_ui.h"

namespace vorn {

class TRunsViewer;

class TRunsMap : public TDiskObjectWindow {
 public:
  TRunsMap(TMDIFrame* layer, std::unique_ptr<TSpecViewer> viewer, edithist* history,
           bool pushcurrent);

  int32_t OnCreate(int32_t param) override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  void OnInitMenu(TMenuControl* menu) override;
  viewt getviewt() override;
  drvdata* getobject(const void** histdata, int32_t* histsize) override;

  TRunsViewer* map() const;
  // Moves the cursor to a cluster (its run in compact mode).
  void gotocluster(int64_t cluster);
  void OnPosChanged();

  std::u16string bottom;  // the bottom line as last set
};

}  // namespace vorn
