// The parameter record's block form.
#include "fat/fatparams.h"

#include <cstring>
#include <type_traits>

namespace vorn {

static_assert(std::is_trivially_copyable_v<fat_initparams>);

fat_initparams fat_initparams_fromblock(const void* block) {
  fat_initparams p;
  if (block) std::memcpy(&p, block, sizeof p);
  return p;
}

void fat_initparams_toblock(const fat_initparams& p, void* block) {
  if (block) std::memcpy(block, &p, sizeof p);
}

}  // namespace vorn
