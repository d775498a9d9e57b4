// The template viewer (view type 20): records of any data object shown through an editor
// template. The template computes each record's size (CALCSIZE), values after reading (LOAD),
// fix-ups before writing (FLUSH) and the record's display lines (display section); expanders open
// and close groups of lines; Enter executes the $-command of the focused line.
//
// A run of a section is bounded: at most 4 x the record size backward jumps, at most
// kTemplateRunItems items, at most kTemplateLinesMax display lines a record. Record-field
// assignments act only in the FLUSH section and only on the copy of the record that holds the
// changes, so that loading or painting a record never changes it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "editor/edtemplate.h"
#include "editor/recview.h"

namespace vorn {

constexpr int32_t kTemplateRunItems = 1000000;
constexpr int32_t kTemplateLinesMax = 65536;
// The budgets in force (the fuzz target makes them smaller).
inline int32_t templ_runitems = kTemplateRunItems;
inline int32_t templ_linesmax = kTemplateLinesMax;
constexpr int32_t kExpandersMax = 2047;

// Commands the template viewer posts or asks for.
constexpr int32_t kCmdOpenVolume = 13058;
constexpr int32_t kReqVolSector = 13313, kReqCluster = 13314, kReqFileNum = 13315,
                  kReqFileNumAlt = 13316, kReqFileRecOfs = 13329, kReqAttrOfs = 13345;

// The state at which a display line starts.
struct templline {
  int32_t nextitem = 0;
  int32_t nextpiece = 0;
  int32_t backjumps = 0;
  uint32_t xofs = 0;
  uint32_t offset = 0;
  int64_t steps = 0;  // the run's steps before the line: a line's run keeps to the budget
  int64_t vars[kTemplateVars] = {};
};

// The display lines of one record, kept with its record buffer; serial: a number no other table
// of the viewer had.
struct templlines : recprivate {
  std::vector<templline> lines;
  uint64_t serial = 0;
};

// One run of a section over a record.
struct templrun {
  const recordbuf* buf = nullptr;
  uint8_t* data = nullptr;  // the record bytes fields are read from
  uint8_t* changes = nullptr;  // the copy that takes record-field assignments (FLUSH only)
  uint32_t recsize = 0;
  bool stopeach = false;
  int section = kSecDisplay;
  int32_t first = 0, end = 0;
  int32_t item = 0, piece = 0;
  int32_t backjumps = 0;
  int64_t steps = 0;
  uint32_t xofs = 0, offset = 0;
  bool lineoutput = false;
  bool endline = false;  // a piece of a multi-line field ends its line
  int32_t line = 0;
  int64_t vars[kTemplateVars] = {};  // "$1" to "$64"
  // Collecting the $-commands and the first expander of a line (the focused line's action).
  bool collect = false;
  int32_t cmd = 0;
  int64_t cmdvalue = 0;
  int32_t templ = -1;
  bool sametempl = true;
  int32_t templofs = -1;
  int64_t expander = -1;
};

class TTemplateViewer : public TSpecViewer {
 public:
  explicit TTemplateViewer(drvdata& source);
  ~TTemplateViewer() override;

  const void* gethistdata(int32_t& size) override;
  void sethistdata(const void* data, int32_t size) override;
  int64_t record_disk_position(int64_t position) override;
  uint32_t calc_record_size(int64_t record, uint32_t readmode) override;
  void read_record(recordbuf& b, uint32_t readmode, int32_t owner) override;
  void OnFlushRecord() override;
  bool OnEnterFocused(TUIObjectCtrl* owner, bool ctrl) override;
  bool OnExpandLines(int32_t line, int32_t column, int32_t& newline) override;
  void OnTranslateTableChanged() override;
  void OnChangeRecord(bool edited) override;
  void OnMoveFocus() override;
  int32_t itemsperrec(const recordbuf& b) override;
  bool linesperrec_variable() override { return true; }
  int32_t items_per_line(const recordbuf& b, int32_t line) override;
  bool get_item_format(const recordbuf& b, int32_t line, int32_t item, itemformat& out) override;
  TextArg GetDrawHeader(bool& unicode) override;
  int32_t top_line_pos() override;
  int32_t gettitle(char16_t* buffer, int32_t max) override;
  bool get_item_data(const uint8_t* data, const recordbuf& b, uint8_t* value, uint16_t& colour,
                     const itemformat& item, int32_t index, int32_t line) override;
  uint32_t GetHelpCtx() override;

  // Replaces the template (a copy of template number n; outside the list, or one without
  // items: none) and the base offset; single-record mode follows the template.
  void setTemplate(int32_t n, uint32_t baseoffset);
  // The same with a template given directly (tests, fuzzing).
  void setTemplateCopy(const editortemplate& t, uint32_t baseoffset);
  const editortemplate* templ() const { return templ_.get(); }
  int32_t templatenum() const { return templnum_; }

  // ---- Runs ----
  void fmtitemfirst(templrun& r, const recordbuf& b, int section, uint8_t* data, uint8_t* changes);
  // Runs to the next output item (true, the item resolved into out) or the end of the line
  // (true, out.kind -1); false at the end of the section.
  bool fmtitemnext(templrun& r, itemformat& out);
  void fmtprocesssection(templrun& r);
  // The display lines of a record (built when missing).
  templlines* settemplatelines(recordbuf& b, int64_t expander);
  // A run positioned at the start of display line L.
  bool fmtitemline(templrun& r, const recordbuf& b, int32_t line);
  int64_t getitemvalue(templrun& r, int32_t i, int depth = 0);
  int64_t gettemplatevar(const templrun& r, int32_t id) const;
  void settemplatevar(templrun& r, int32_t id, int64_t v);
  bool idexpanded(int64_t id, bool remove);

  uint32_t baseofs = 0;
  int64_t exprecord = -1;
  std::vector<int64_t> expanded;
  int32_t foccmd = 0;
  int64_t focvalue = 0;
  int32_t foctempl = -1;
  uint8_t sametempl = 1;
  int32_t foctemplofs = -1;
  int64_t focexpander = -1;

 private:
  // The end of the expression subtree that starts at item i.
  int32_t subtreeend(int32_t i, int depth = 0) const;
  // The bytes of item i's own value (len at most kItemValueMax); false when it has none.
  bool itembytes(templrun& r, int32_t i, uint8_t* value, int32_t& len);
  int64_t expanderid(const templrun& r, const itemformat& it) const;
  // Item i with its value codes resolved against the run; false when its field lies outside
  // the record (it is then shown as "?").
  bool resolveitem(const templrun& r, const itemformat& in, itemformat& out) const;
  void assignfield(templrun& r, int32_t field, int64_t v);
  bool jump(templrun& r, int32_t target);
  templlines* lines(const recordbuf& b) const;

  std::unique_ptr<editortemplate> templ_;
  int32_t templnum_ = -1;
  std::vector<uint8_t> hist_;
  // The run after the item get_item_format gave last, so that the next item of the same line
  // goes on from there instead of from the line's start.
  templrun fmtnext_;
  uint64_t fmtnextserial_ = 0, linesserial_ = 0;
  int32_t fmtnextline_ = -1, fmtnextitem_ = -1;
};

}  // namespace vorn
