// The file search state of a volume manager, as far as the panel service needs it before the
// file search is built: whether a search runs, whether its results go to a panel, and the
// calls that end it. No search ever starts yet.
#pragma once

#include <cstdint>

namespace vorn {

class TWindow;

struct tsearchtreestate {
  uint8_t active = 0;
  uint8_t listonpanel = 0;  // results go to a search panel (check boxes stay usable)

  void Reset() { *this = tsearchtreestate{}; }
  // One slice of the search; true while it is active.
  bool SearchLoop() { return active != 0; }
  // Ends the search (asking first with ask); false when the user keeps it running.
  bool SearchComplete(TWindow*, bool) {
    active = 0;
    return true;
  }
};

}  // namespace vorn
