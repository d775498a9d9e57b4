// The working table of the "File Types & Signatures" dialog: a complete copy of the raw
// file-type settings whose display order is the dialog's list (groups with their types), with
// the list's check marks and texts, enabling and disabling, deleting into the group "Removed",
// and editing a type or group (title, group, extensions, options, start and end signatures).
// The dialog (rawsigndlg_ui) shows it; nothing here touches a scan context until the caller
// copies the table back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rawsearch/rawscan.h"
#include "rawsearch/rawsigngen.h"
#include "scan/devscan.h"

namespace vorn {

constexpr int32_t kSignEditTypesMax = 511;   // type numbers a new type may take (with its marker)
constexpr int32_t kSignEditTitleMax = 63;    // characters of a title or an extension text
constexpr char16_t kBuiltinSignText[] = u"#built-in#";
// typeedit::insertafter of a group placed after "Other" while "Other" is not in the order yet.
constexpr int32_t kInsertAfterOther = -2;

// A type or group as the editor shows and takes it.
struct typeedit {
  bool group = false;
  bool builtin = false;            // title and signatures read-only
  std::u16string title;
  std::u16string groupname;         // types: the group to put it in
  int32_t insertafter = -1;         // groups: the row of the group to follow (-1 first,
                                    // kInsertAfterOther: "Other", added to the order)
  std::u16string ext;
  bool reliable = false, dense = false, container = false, fscalc = false;
  std::vector<editsignrow> start, end;
};

class rawsignedit {
 public:
  rawsignedit();
  // The table starts as a copy of source (with the found counts).
  void init(ftypsetts& source);
  ftypsetts& settings() { return s; }
  const ftypsetts& settings() const { return s; }

  // ---- The list ----
  int32_t rows() const { return int32_t(s.sorted.size()); }
  int32_t typeat(int32_t row) const;
  bool isgroupitem(int32_t row) const;
  // The nearest group row above a row (-1 none; groups have none).
  int32_t parentof(int32_t row) const;
  // 1 marked, 0 not, 2 a group whose members are partly enabled.
  int32_t marked(int32_t row) const;
  std::u16string typetext(int32_t row, int32_t room) const;
  std::u16string flagstext(int32_t row) const;

  // Check box: mode 0 mark, 1 unmark, 2 toggle. A type in "Removed" or "Spec." that would be
  // marked is not: the answer is then its row, to be opened for editing; else -1.
  int32_t toggle(int32_t row, int32_t mode);

  // Deleting a row. found (type title) asks whether to remove found results of a user type;
  // false keeps it. True when something changed.
  bool remove(int32_t row, const std::function<bool(const std::u16string&)>& found);

  // ---- Editing ----
  // The editor's values of a row (-1: a new type); false when the row cannot be edited.
  bool begin(int32_t row, typeedit& e) const;
  // Takes an edit of a row (-1: a new type); the row it is shown in now, -1 when refused.
  int32_t accept(int32_t row, typeedit& e);
  // Moves a type under a group, or a group with its members after a group (-1: to the front).
  int32_t move(int32_t type, int32_t targetgroup);

 private:
  std::unique_ptr<std::array<ofstyp, kRawTypes>> types;
  int32_t typesnum = kRawTypeFirst;
  ftypsetts s;

  bool valid(int32_t t) const { return t >= kRawTypeFirst && t < typesnum; }
  int32_t rowof(int32_t type) const;
  int64_t foundcount(int32_t t) const;
  std::vector<editsignrow> rowsof(int32_t type, bool builtin) const;
  void storesigns(int32_t type, const std::vector<editsignrow>& rows);
  std::u16string uniquetitle(std::u16string title, int32_t self) const;
  int32_t groupfor(const std::u16string& name);
};

// The raw module's record in the scan parameters: the working copy the signature dialog edits,
// applied to the scan context (or dropped) by the module's onSetScanParams.
struct rawscan_params : devscan_modparams {
  rawsignedit table;
  bool filled = false;  // the dialog copied settings in (and accepted its edits)
};

// Whether the new settings search something the old ones did not (the restart question).
bool rawsignedit_asksrestart(const ftypsetts& before, const ftypsetts& after);

// ---- Testing a file against settings ----
struct rawsigntest {
  int32_t type = -1;           // the file's type (-1: no match)
  std::u16string title;
  int64_t size = 0;            // the size found for it (0 unknown)
  int64_t filesize = 0;
  int32_t endflag = 0;         // the size rule's end-marker state
  std::u16string others;       // the other found signatures, as the message lists them
};
// Scans a file with the settings (as the raw scan does, on a context of its own); false when
// the file cannot be opened.
bool rawsign_testfile(const std::string& path, ftypsetts& settings, rawsigntest& out,
                      const std::function<bool(int64_t found, int32_t percent)>& progress);

}  // namespace vorn
