// Status codes and the error policy.
#include "devices/devioerr.h"

#include <cerrno>

#include "devices/device.h"
#include "devices/devio.h"

namespace vorn {
namespace {

// No dialog: nothing is ever pending, a question is answered with Ignore.
class TNoDialogPolicy final : public TDevIoErrorPolicy {
 public:
  int32_t pending(device* dev, bool consume) override {
    int32_t a = dev->dlgresult;
    if (consume) dev->dlgresult = 0;
    return a;
  }
  int32_t ask(device*, dev_iorequest&, int) override { return kAnsIgnore; }
  void report(device*, const dev_statusreport&) override {}
  void hide(device*) override {}
};

TNoDialogPolicy gNoDialog;
TDevIoErrorPolicy* gPolicy = &gNoDialog;

// The question switch of a kind: the operation's copy while an operation runs, else the setting.
uint8_t& queryswitch(device* dev, int kind) {
  iosets& s = dev->params.init.iosets;
  bool op = dev->oplockcount > 0;
  if (kind == kIoErrorKind) return op ? s.queryioerrors_op : s.queryioerrors;
  return op ? s.querydrivenotready_op : s.querydrivenotready;
}

}  // namespace

devio_status getdeverrno() { return errno != 0 ? errno : -9; }

void devio_statuserrstr(const devinitparams*, devio_status) {
  // FIXME: the status texts ("Invalid sector number", ...) come with the I/O error dialog.
}

bool dev_iserrorignored(const device* dev, int kind) {
  return !queryswitch(const_cast<device*>(dev), kind);
}

bool devio_iserrorignored(const dev_iorequest& req, int kind) {
  return dev_iserrorignored(req.dev, kind);
}

bool devio_muststopnotready(const dev_iorequest& req, int kind) {
  return kind == kNotReadyKind && !dev_iserrorignored(req.dev, kind);
}

TDevIoErrorPolicy* dev_seterrorpolicy(TDevIoErrorPolicy* policy) {
  TDevIoErrorPolicy* old = gPolicy == &gNoDialog ? nullptr : gPolicy;
  gPolicy = policy ? policy : &gNoDialog;
  return old;
}

TDevIoErrorPolicy& dev_errorpolicy() { return *gPolicy; }

int32_t dev_getbreak(device* dev, dev_iorequest& req, int kind, bool ask, bool consume) {
  if (dev->iojob.flags & kDioErrorsBack) return 0;
  if (!dev->iojob.pending) return kAnsIgnore;
  int32_t a = gPolicy->pending(dev, consume);
  if (a == 0) {
    if (!ask) return 0;
    if (dev_iserrorignored(dev, kind)) return kAnsIgnore;
    req.dlgshown = 1;
    a = gPolicy->ask(dev, req, kind);
    if (a == 0) a = kAnsIgnore;  // a question nobody answers ends as Ignore
  }
  if (a == kAnsIgnoreAll) {
    queryswitch(dev, kind) = 0;
    a = kAnsIgnore;
  }
  return a;
}

int32_t DevDlgResultConfirmed(device* dev, bool confirm, bool consume) {
  // FIXME: the break query of an attached progress record (confirming an Abort) comes with
  // the progress machinery of the device lock.
  int32_t a = gPolicy->pending(dev, consume && !confirm);
  if (a == kAnsParameters) {
    gPolicy->pending(dev, true);
    if (dev->ioparamscallback) dev->ioparamscallback(nullptr, dev, confirm);
    a = 0;
  }
  return a;
}

bool drv_statusformatstr_err(device* dev, dev_iorequest& req, uint32_t n, uint64_t first,
                             int32_t attempt, devio_status status, int kind, bool popup) {
  // FIXME: the text itself ("LBA: %~I (try %l):~" and the error, strings 1080 to 1083) is
  // formatted into the device's status text by the I/O error dialog's issue; the policy gets
  // the facts.
  dev_statusreport r;
  r.member = req.member;
  r.first = first;
  r.n = n;
  r.attempt = attempt;
  r.status = status;
  r.kind = kind;
  r.write = req.mode == devio_op::write;
  r.popup = popup && !(dev->iojob.flags & kDioErrorsBack);
  req.textchanged = 1;
  if (r.popup) req.dlgshown = 1;
  gPolicy->report(dev, r);
  return true;
}

void drviodlg_hide(device* dev) { gPolicy->hide(dev); }

}  // namespace vorn
