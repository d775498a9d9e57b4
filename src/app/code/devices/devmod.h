// The modification journal's queries that the application's menus ask: whether the journal
// holds actions, the current action and where an undo or redo would lead. The journal itself
// is not built yet: it never holds an action, so nothing can be rolled.
#pragma once

#include <cstdint>

namespace vorn {

struct device;

// True when the journal holds at least one action.
bool devmod_hasmodactions(device* dev);
// The number of the current journal action (0: none).
int32_t devmod_getcurraction(device* dev);
// The action an undo (undo true) or redo of the most recent owner's run would reach; ownerkind
// receives that owner's kind, 0 when there is nothing to roll.
int32_t devmod_getrollaction(device* dev, bool undo, int32_t& ownerkind);

}  // namespace vorn
