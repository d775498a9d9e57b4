// A scan context with modules whose three result groups are enabled and whose found volumes are
// exported into their window copies: the found-volume list's tests and pictures.
#pragma once

#include <utility>
#include <vector>

#include "scan/devscan.h"
#include "scantest_support.h"

namespace vorn::test {

// A module with the three groups enabled and rows exported into its window copy.
struct sortenv {
  ctxptr ctx;
  std::vector<stubmodule*> mods;
  stubmodule* add(int32_t kind, bool raw = false) {
    stubmodule* m = devscan_newmodule<stubmodule>(ctx.ctx, kind);
    if (raw) {
      m->addvolgroup(1, TextArg::id(2496));
      m->addvolgroup(2, TextArg::id(2497));
    } else {
      m->addvolgroup(0, TextArg::id(2498));
      m->addvolgroup(1, TextArg::id(2499));
      m->addvolgroup(2, TextArg::id(2500));
    }
    mods.push_back(m);
    return m;
  }
  // Adds or updates volume index of module m.
  void vol(stubmodule* m, int32_t index, int32_t group, int64_t start, int64_t size,
           int64_t checks, int64_t files, int16_t fileperm, int16_t checkperm) {
    foundvolparams p;
    p.values[kValStart] = start;
    p.values[kValMinSize] = size;
    p.values[kValCheckCount] = checks;
    p.values[kValFilesCount] = files;
    p.permille[kPermFiles] = fileperm;
    p.permille[kPermCheck] = checkperm;
    devscan_exportvolumeparams(ctx, m, index, p, group);
    devscan_importvolumeparams(ctx);
  }
  // The display list as (module, row) pairs.
  std::vector<std::pair<int, int>> shown() const {
    std::vector<std::pair<int, int>> out;
    for (int32_t i = 0; i < ctx->displaycount; i++)
      out.emplace_back(ctx->display[size_t(i)].module, ctx->display[size_t(i)].row);
    return out;
  }
  std::vector<int> rows(int module) const {
    std::vector<int> out;
    for (const auto& e : shown())
      if (e.first == module && e.second >= 0) out.push_back(e.second);
    return out;
  }
};

}  // namespace vorn::test
