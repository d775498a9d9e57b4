// Status codes and the error policy.
#include "devices/devioerr.h"

#include <cerrno>

#include "devices/device.h"

namespace vorn {

devio_status getdeverrno() { return errno != 0 ? errno : -9; }

void devio_statuserrstr(const devinitparams*, devio_status) {
  // FIXME: the status texts ("Invalid sector number", ...) come with the I/O error dialog.
}

bool dev_iserrorignored(const device* dev, int kind) {
  const iosets& s = dev->params.init.iosets;
  bool op = dev->oplockcount > 0;
  if (kind == kIoErrorKind) return !(op ? s.queryioerrors_op : s.queryioerrors);
  return !(op ? s.querydrivenotready_op : s.querydrivenotready);
}

}  // namespace vorn
