// The application on real widgets (offscreen) with an NTFS disk image built by a fixture script,
// and the helpers that open its NTFS volume through the "Partitions" dialog.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/diskobjwnd_ui.h"
#include "editor/viewhost_ui.h"
#include "ntfs/ntfsdrv.h"
#include "ntfs/ntfsopen_ui.h"
#include "../support/istat.h"
#include "../support/testcmd.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::Boxes;
using test::DialogScript;
using test::PartScript;
using test::filetree;
using test::fsrow;

constexpr int64_t kPartStart = 2048;  // the NTFS partition's first sector

// The disk image name.img that the fixture script name.sh builds, once per run; "" with the
// reason when a tool is missing.
std::string ntfsdisk(const std::string& name, std::string& why) {
  const std::string out = test::outputDir() + "/images";
  const std::string log = out + "-" + name + ".log";
  const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/" + name + ".sh' '" +
                          out + "' >'" + log + "' 2>&1";
  fs::create_directories(out);
  const int rc = std::system(cmd.c_str());
  if (rc != 0) {
    why = name + ".sh failed or a tool is missing (see " + log + ")";
    return "";
  }
  return out + "/" + name + ".img";
}

// The clusters of a file's unnamed data as istat lists them (partition at kPartStart), and the
// file's MFT number from ifind.
inline std::vector<int64_t> fileclusters(const std::string& img, const std::string& path,
                                         int64_t& inode) {
  const std::string o = " -o " + std::to_string(kPartStart) + " '" + img + "'";
  inode = std::atoll(test::capture("ifind" + o + " -n '" + path + "'").c_str());
  return test::istat_dataclusters(test::capture("istat" + o + " " + std::to_string(inode)));
}

// The NTFS disk with the NTFS driver.
class VolumesUi : public test::VolumesUiBase {
 protected:
  // The fixture script (and image) of the test.
  virtual std::string imagename() const { return "ntfs-mbr"; }
  std::string diskimage(std::string& why) override { return ntfsdisk(imagename(), why); }
  void installdrivers() override {
    drivers.push_back(tntfsdrv::Init());
    fsdrivers[kFsNtfs - 1] = drivers.back().get();
    ntfs_ui_install();
  }
  // The dialog's act that opens the NTFS partition (pictured first).
  static void opensntfs(TPartitionsDlg& d) {
    const int32_t row = test::fsrow(d, kPartStart);
    ASSERT_GE(row, 0);
    d.viewer->FocusItem(row, true);
    test::pumpFor(20);
    test::SaveShot(&d, "volumes_partitions_dialog");
    d.OnCommand(cmPartOpen, 0);
  }
  bool openvolume() { return VolumesUiBase::openvolume(opensntfs); }
  // The disk editor's window in any tab, nil when none is open.
  TDiskObjectWindow* editorwindow() {
    for (auto& l : app->layerlist)
      if (auto* w = dynamic_cast<TDiskObjectWindow*>(l.layer->getPanelbyId(uint32_t(kWndDiskEditor))))
        return w;
    return nullptr;
  }
  // The destination folder, made the recovery's default.
  std::string destination(const std::string& name) {
    const std::string dest = dir.file(name) + "/";
    fs::create_directories(dest);
    recoglobals& g = recoglobal();
    const std::u16string d16 = test::u16(dest);
    std::copy(d16.begin(), d16.end(), g.destdir);
    g.destdir[d16.size()] = 0;
    g.destchosen = 1;
    return dest;
  }
};

// The NTFS disk with the editor's viewer commands installed, as at start-up.
class VolumesEditorUi : public VolumesUi {
 protected:
  void installdrivers() override {
    VolumesUi::installdrivers();
    editor_ui_install();
  }
  ~VolumesEditorUi() override { editor_ui_install(false); }
};

}  // namespace
}  // namespace vorn
