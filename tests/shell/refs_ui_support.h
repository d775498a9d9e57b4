// The ReFS application tests: the images of tests/fixtures/refs.sh with the ReFS driver, and the
// SHA-256s the generator's manifest gives the files of folders, against those of a recovery.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sha256.h"
#include "unixfs/refsdrv.h"
#include "volumes_ui_support.h"

namespace vorn::test {

class RefsUiBase : public VolumesUiBase {
 protected:
  // The image of refs.sh the test opens.
  virtual std::string imagename() const = 0;
  std::string out() { return outputDir() + "/refsimages"; }
  std::string diskimage(std::string& why) override {
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/refs.sh' '" + out() +
                            "' >'" + out() + ".log' 2>&1";
    if (std::system(cmd.c_str()) != 0 || !std::ifstream(out() + "/" + imagename()).good()) {
      why = "refs.sh failed or sfdisk is missing (see " + out() + ".log)";
      return "";
    }
    return out() + "/" + imagename();
  }
  void installdrivers() override {
    drivers.push_back(trefsdrv::Init());
    fsdrivers[kFsRefs - 1] = drivers.back().get();
  }
  // The manifest's files of an image below the given folders: path without its leading "/" to
  // SHA-256.
  std::map<std::string, std::string> manifesthashes(const std::string& image,
                                                    const std::vector<std::string>& folders) {
    std::map<std::string, std::string> want;
    std::ifstream mf(out() + "/refs-manifest.tsv");
    for (std::string line; std::getline(mf, line);) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
      if (f.size() < 6 || f[0] != "file" || f[1] != image) continue;
      for (const std::string& folder : folders)
        if (f[2].rfind(folder, 0) == 0) want[f[2].substr(1)] = f[5];
    }
    return want;
  }
  // The recovered files below dest: relative path to SHA-256.
  static std::map<std::string, std::string> treehashes(const std::string& dest) {
    std::map<std::string, std::string> got;
    for (auto& [path, data] : filetree(dest)) {
      sha256 h;
      h.update(data.data(), data.size());
      got[path] = h.hex();
    }
    return got;
  }
};

}  // namespace vorn::test
