// The comparison of a volume's live files with its image's manifest, in a file of its own: the
// volume manager's headers and the scan base's cannot share a translation unit.
#include "fattest_support.h"
#include "fatwalk_support.h"

namespace vorn::test {

void comparefiles(device* dev, const fat_initparams& p, const std::string& image) {
  drvdata dd;
  auto m = std::make_unique<tfatpnlvolumemanager>(_tfat_volume::Open(dev, p), &dd);
  m->InsRoots(false);
  std::map<std::string, item> ours;
  ASSERT_TRUE(m->OnProcessingTree(true));
  walk(*m, kDirFsRoot, "", ours);
  m->OnProcessingTree(false);
  size_t compared = 0;
  for (const auto& line : fatmanifest(image)) {
    if (line.isdir() || !line.present()) continue;
    const auto it = ours.find(line.path);
    if (it == ours.end()) {
      std::string have;
      for (const auto& [path, x] : ours)
        if (path.compare(0, 10, line.path, 0, 10) == 0) have += "\n  have: " + path;
      ADD_FAILURE() << line.path << have;
      continue;
    }
    EXPECT_EQ(it->second.sha, line.sha256) << line.path;
    compared++;
  }
  EXPECT_GT(compared, 5u);
  m.reset();
  _clear_drive_object(dd);
}

}  // namespace vorn::test
