// The comparison of a volume's live files with its image's manifest, and the files of a found
// volume opened as the scan window opens it, in a file of its own: the
// volume manager's headers and the scan base's cannot share a translation unit.
#include <algorithm>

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

namespace vorn::test {

std::map<std::string, std::string> rebuiltfiles(device* dev, const fat_initparams& p) {
  drvdata dd;
  auto m = std::make_unique<tfatpnlvolumemanager>(_tfat_volume::Open(dev, p), &dd);
  m->InsRoots(false);
  std::map<std::string, item> all;
  auto files = [&](int32_t dir) {
    all.clear();
    if (!m->OnProcessingTree(true)) return size_t(0);
    walk(*m, dir, "", all);
    m->OnProcessingTree(false);
    return size_t(std::count_if(all.begin(), all.end(), [](const auto& e) { return !e.second.dir; }));
  };
  // As the scan window opens a found volume: rebuilt from the scan's folders (its own tree
  // when that cannot run).
  if (m->ReconstructFS(true))
    files(kDirRoot);
  else
    files(kDirFsRoot);
  std::map<std::string, std::string> out;
  for (const auto& [path, it] : all)
    if (!it.dir) out[path.substr(path.rfind('/') + 1)] = it.sha;
  m.reset();
  _clear_drive_object(dd);
  return out;
}

}  // namespace vorn::test
