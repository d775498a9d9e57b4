// The questions of the recovery engine: option dialogs on errors and breaks, the events table,
// names, destinations, the lists' dialogs and the summary box. The engine decides what each
// question offers and what its answers mean; a host only shows the record and writes the
// user's choice back. The volume services' window library installs the real host (which runs
// every question on the user-interface thread while the worker waits); without one every
// question gets its default answer (closed, cancelled). Tests install scripted hosts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/argblock.h"
#include "foundation/sysfunc.h"

namespace vorn {

class TWindow;
struct device;
struct recoctx;
struct recorange;

// Answers of optionrequest besides an option's index.
constexpr int32_t kRecoOptClosed = -1;  // closed without a choice
constexpr int32_t kRecoOptAction = -2;  // the "Action..." button

// An option dialog: a title, the text it shows, a list of options of which some are enabled,
// one preselected (-1 none), up to two further buttons and the "Action..." button.
struct recooptionrec {
  std::u16string title;
  std::u16string text;
  std::vector<std::u16string> options;
  std::vector<uint8_t> enabled;  // one per option
  int32_t preselected = -1;
  uint8_t actionbutton = 0;      // an "Action..." button is offered (answer kRecoOptAction)
  // Buttons offered besides OK, Cancel and "Action...", each an answer of its own:
  // kRecoOptButton + index.
  std::vector<std::u16string> buttons;
};
constexpr int32_t kRecoOptButton = 1000;

// One row of the events table: a label, the choices it offers and the chosen index.
struct recoeventrow {
  std::u16string label;
  std::vector<std::u16string> choices;
  int32_t chosen = 0;
};
// The events table: two groups of rows, each ending with a rename limit.
struct recoeventsdlgrec {
  std::u16string title;
  std::u16string groupheader[2];
  std::vector<recoeventrow> rows[2];
  std::u16string limitlabel[2];
  int64_t limit[2] = {};
};

// A line of a summary box: a label (may be empty), its width in columns, and the value text.
struct recosummaryline {
  std::u16string label;
  int32_t width = 0;
  std::u16string value;
};

// The summary lines of what a recovery or a size calculation passed over, from the skip
// counters of its parameters (nil: none) and the files that failed to open: items excluded by
// the file categories (or marks), items excluded by the filters, and failures, each as
// directories/files.
void recosummary_exclusions(std::vector<recosummaryline>& lines, const uint32_t* skipcounts,
                            int32_t openfailed);
// The files of a summary's exclusion lines.
int64_t recosummary_filespassed(const uint32_t* skipcounts, int32_t openfailed);

// The sector-list dialog's fields; the answer is the dialog result (1 OK, 7 the ranges button,
// anything else cancelled).
struct recosectorlistrec {
  std::u16string title;
  std::u16string text;
  std::u16string rangestext;     // "Specified ranges only:" and the count
  char16_t path[256] = {};       // in: the offered name; out: the chosen one
  uint8_t paths = 0;
  uint8_t virtualruns = 0;
  uint8_t virtualenabled = 1;
  uint8_t inlineruns = 0;
  uint8_t bytes = 0;
  int32_t filehandle = -1;       // out: the created list file (OK)
};

class recoui {
 public:
  virtual ~recoui() = default;
  // An option dialog; the chosen option's index, kRecoOptClosed, kRecoOptAction or
  // kRecoOptButton + n.
  virtual int32_t optionrequest(recooptionrec& rec);
  // A message box; the command of the button pressed (uihooks.h answers).
  virtual int32_t messagebox(TextArg text, const FmtArgs* args, uint32_t flags);
  // The events table; true on OK (the rows' choices and the limits are the user's).
  virtual bool eventsdlg(recoeventsdlgrec& rec);
  // A number input; true on OK.
  virtual bool numberinput(const std::u16string& title, const std::u16string& prompt,
                           int64_t& value, int32_t digits);
  // A directory input of at most max characters; true on OK.
  virtual bool folderrequest(const std::u16string& title, const std::u16string& label,
                             char16_t* path, int32_t max);
  // A name input of at most max characters; true on OK.
  virtual bool newname(const std::u16string& title, char16_t* name, int32_t max);
  // The summary box; style 1 (warning) or 4 (information).
  virtual void summarybox(TWindow* owner, int32_t style,
                          const std::vector<recosummaryline>& lines);
  // The device's I/O parameters dialog.
  virtual void ioparamsdlg(device* dev);
  // The sector-list dialog.
  virtual int32_t sectorlistdlg(TWindow* owner, recosectorlistrec& rec);
  // The sector ranges dialog on byte ranges; true when accepted.
  virtual bool rangesdlg(TWindow* owner, device* dev, std::vector<recorange>& ranges);
  // A save dialog for a new file of the mask; true with the chosen path.
  virtual bool savefiledlg(TWindow* owner, const std::u16string& title, const char16_t* mask,
                           char16_t* path, int32_t max);
  // The recovery dialog: 1 recover, 1032 sector list, anything else cancelled.
  virtual int32_t recoverydlg(TWindow* owner, recoctx& ctx, char16_t* destdir);
};

recoui& rui();
// Installs a host (nil: the default); returns the previous one.
recoui* recoui_install(recoui* host);

}  // namespace vorn
