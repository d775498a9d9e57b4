// One operation of the NTFS write engine as one action of the device's modification journal:
// begun before the first change, kept whole when the operation succeeds, dropped whole when it
// fails (the volume's system files are then loaded again from what the device shows), so that a
// failed operation leaves no half-written structure behind.
#pragma once

#include <cstdint>

#include "volumes/logerror.h"

namespace vorn {

class tntfs_volume;
class TUIObjectCtrl;

class ntfs_writeop {
 public:
  // owner: the journal owner the operation writes as.
  ntfs_writeop(tntfs_volume& vol, int32_t owner) : vol_(vol), owner_(owner) {}
  ~ntfs_writeop();
  ntfs_writeop(const ntfs_writeop&) = delete;
  ntfs_writeop& operator=(const ntfs_writeop&) = delete;

  // Opens the action and prepares the volume; false (nothing begun) when the journal refuses
  // or the volume cannot be written. merged: the change joins unapplied ones without a question.
  bool begin(TUIObjectCtrl* parent, bool merged = false);
  // Closes the action with the operation's result: kept when r is 0, else dropped. Returns r.
  logerror end(logerror r);

 private:
  tntfs_volume& vol_;
  int32_t owner_;
  bool open_ = false;
};

}  // namespace vorn
