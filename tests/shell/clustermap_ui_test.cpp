// The cluster map in the application on real widgets (offscreen), on the MBR disk with an NTFS
// partition of ntfs-mbr.sh: "Cluster Map" builds the map (its options accepted) and opens the
// map window; "Goto Cluster" on a cluster of Docs/data.bin names the file and its VCN on the
// bottom line; Enter opens the file's data in the editor at that VCN (in the map's place); the
// command from the editor opens the map at the editor's cluster; the compact mode keeps the
// file's run; the command again closes the active map. The owner agrees with ifind -d.
// Pictures of each stage go to the test output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "editor/diskobjwnd_ui.h"
#include "editor/runsmap_ui.h"
#include "editor/runsview.h"
#include "editor/viewhost_ui.h"
#include "../support/testcmd.h"
#include "ui_fixture.h"
#include "uwforms/cmenus.h"
#include "volumes_ui_fixture.h"

namespace vorn {
namespace {

constexpr int32_t kCmdClusterMap = 5147, kCmdCompact = 5148;

class ClusterMapUi : public VolumesEditorUi {
 protected:
  TRunsMap* map() {
    if (app->layerlist.empty()) return nullptr;
    for (auto& l : app->layerlist)
      if (auto* w = dynamic_cast<TRunsMap*>(l.layer->getPanelbyId(uint32_t(kWndClusterMap))))
        return w;
    return nullptr;
  }
  TDiskObjectWindow* editor() { return editorwindow(); }
};

TEST_F(ClusterMapUi, MapOwnerEnterAndCompactMode) {
  if (!test::havetool("istat") || !test::havetool("ifind"))
    GTEST_SKIP() << "istat and ifind (sleuthkit) are not installed";
  ASSERT_TRUE(openvolume());
  int64_t inode = 0;
  const std::vector<int64_t> clusters = fileclusters(img, "/Docs/data.bin", inode);
  ASSERT_GE(clusters.size(), 10u);
  ASSERT_GT(inode, 0);

  // The map is not built: the command builds it (options accepted) and opens the window.
  Boxes::answer = cmOK;
  command(kCmdClusterMap);
  ASSERT_TRUE(test::pumpUntil([&] { return map() != nullptr; }, 20000));
  TRunsMap* w = map();
  EXPECT_TRUE(app->curvolman->volumelinked());
  TRunsViewer* v = w->map();
  ASSERT_NE(v, nullptr);
  test::pumpFor(50);
  EXPECT_TRUE(test::SaveShot(app.get(), "clustermap_window"));

  // "Goto Cluster" with the map active: the cluster of data.bin's VCN 5.
  int64_t c = clusters[5];
  w->OnCommand(kCmdMapGotoCluster, reinterpret_cast<intptr_t>(&c));
  test::pumpFor(20);
  EXPECT_EQ(v->curcluster, c);
  ASSERT_TRUE(v->ownerfound);
  EXPECT_EQ(v->vcn, 5);
  EXPECT_NE(w->bottom.find(u"data.bin"), std::u16string::npos);
  EXPECT_NE(w->bottom.find(u" vcn: 5"), std::u16string::npos)
      << std::string(w->bottom.begin(), w->bottom.end());
  const std::string owner = test::capture("ifind -o " + std::to_string(kPartStart) + " -d " +
                                          std::to_string(c) + " '" + img + "'");
  EXPECT_EQ(std::atoll(owner.c_str()), inode) << owner;
  EXPECT_TRUE(test::SaveShot(app.get(), "clustermap_owner"));

  // Enter: the file's data in the editor at VCN 5, in the map's place.
  ASSERT_TRUE(v->OnEnterFocused(w, false));
  ASSERT_TRUE(test::pumpUntil([&] {
    TDiskObjectWindow* e = editor();
    return e && e->viewer() && drvdata_getsize64(e->viewer()->dd, false) == 200000;
  }, 10000));
  TSpecViewer* ev = editor()->viewer();
  EXPECT_EQ(viewer_objposition(ev) / 4096, 5);
  EXPECT_EQ(map(), nullptr);
  EXPECT_TRUE(test::SaveShot(app.get(), "clustermap_enter_editor"));

  // "Cluster Map" from the editor: the map at the editor's cluster.
  command(kCmdClusterMap);
  ASSERT_TRUE(test::pumpUntil([&] { return map() != nullptr; }, 10000));
  w = map();
  v = w->map();
  ASSERT_NE(v, nullptr);
  test::pumpFor(20);
  EXPECT_EQ(v->curcluster, c);
  // Compact mode keeps the file's run and the menu ticks it.
  w->OnCommand(kCmdCompact, 0);
  test::pumpFor(20);
  EXPECT_EQ(v->clustermode, 0);
  ASSERT_GE(v->currun, 0);
  EXPECT_LE(v->curcluster, c);
  EXPECT_NE(w->bottom.find(u" len: "), std::u16string::npos);
  EXPECT_TRUE(test::SaveShot(app.get(), "clustermap_compact"));
  w->OnCommand(kCmdCompact, 0);
  EXPECT_EQ(v->clustermode, 1);
  EXPECT_NE(std::find(clusters.begin(), clusters.end(), v->curcluster), clusters.end())
      << "back on the start of the file's run";

  // The command again while the map is the active panel closes it.
  w->Activate();
  test::pumpFor(20);
  command(kCmdClusterMap);
  ASSERT_TRUE(test::pumpUntil([&] { return map() == nullptr; }, 5000));
  cmapcompact = 0;
}

}  // namespace
}  // namespace vorn
