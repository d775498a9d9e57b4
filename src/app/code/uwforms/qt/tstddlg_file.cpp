// The toolkit's file and folder panels: QFileDialog, never the platform's native panel, so that
// it behaves the same on every desktop.
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QWindow>

#include "uwforms/qt/qthost.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/twindows.h"

namespace vorn {

namespace {

// "desc|mask|desc|mask" as the dialog's name filters "desc (mask1 mask2)".
QStringList nameFilters(const std::u16string& filter) {
  QStringList parts = host::ToQString(filter.c_str()).split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString masks = parts[i + 1];
    masks.replace(QLatin1Char(';'), QLatin1Char(' '));
    QString desc = parts[i];
    // A description that already names its masks in parentheses is kept as it stands.
    out << (desc.contains(QLatin1Char('(')) && desc.endsWith(QLatin1Char(')'))
                ? desc.left(desc.lastIndexOf(QLatin1Char('('))).trimmed() + QStringLiteral(" (") +
                      masks + QLatin1Char(')')
                : desc + QStringLiteral(" (") + masks + QLatin1Char(')'));
  }
  return out;
}

class QtFileDialogRunner : public TFileDialogRunner {
 public:
  bool Run(const TFileDialogRequest& r, std::vector<std::u16string>& chosen) override {
    if (!host::Ready()) return false;
    // Kept above the window it was opened from, and that window is active again afterwards,
    // so that its keys work at once. Not its toolkit child: the owner is disabled meanwhile,
    // which would disable the panel with it.
    QWidget* owner = r.parentform ? static_cast<QWidget*>(r.parentform)->window() : W();
    QFileDialog dlg(owner == W() ? owner : nullptr, host::ToQString(r.title.c_str()));
    if (owner && owner != W()) {
      dlg.winId();
      if (QWindow* t = owner->windowHandle(); t && dlg.windowHandle())
        dlg.windowHandle()->setTransientParent(t);
    }
    struct Reactivate {
      QWidget* w;
      ~Reactivate() {
        if (w) {
          w->raise();
          w->activateWindow();
        }
      }
    } reactivate{owner};
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    if (r.folder) {
      dlg.setFileMode(QFileDialog::Directory);
      dlg.setOption(QFileDialog::ShowDirsOnly, true);
      if (!r.initialdir.empty()) dlg.setDirectory(host::ToQString(r.initialdir.c_str()));
    } else {
      dlg.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
      dlg.setFileMode(r.multi ? QFileDialog::ExistingFiles
                      : r.filemustexist ? QFileDialog::ExistingFile
                                        : QFileDialog::AnyFile);
      dlg.setOption(QFileDialog::DontConfirmOverwrite, !r.overwriteprompt);
      dlg.setOption(QFileDialog::ReadOnly, r.readonly);
      if (r.showhidden) dlg.setFilter(dlg.filter() | QDir::Hidden);
      if (!r.filter.empty()) dlg.setNameFilters(nameFilters(r.filter));
      if (!r.defaultext.empty()) dlg.setDefaultSuffix(host::ToQString(r.defaultext.c_str()));
      if (!r.initialdir.empty()) dlg.setDirectory(host::ToQString(r.initialdir.c_str()));
      dlg.selectFile(host::ToQString(r.filename.c_str()));
    }
    if (dlg.exec() != QDialog::Accepted) return false;
    for (const QString& f : dlg.selectedFiles()) chosen.push_back(host::FromQString(f));
    return !chosen.empty();
  }
  void Refuse(const std::u16string& message) override {
    if (!host::Ready()) return;
    QMessageBox::warning(W(), QString(), host::ToQString(message.c_str()));
  }

 private:
  static QWidget* W() { return host::W(uimainform); }
};

}  // namespace

TFileDialogRunner* HostFileDialogRunner() {
  static QtFileDialogRunner runner;
  return &runner;
}

}  // namespace vorn
