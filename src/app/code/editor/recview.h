// The record viewer base: every view of the sector editor (hex and text dumps, boot sectors,
// partition tables, FAT directories and tables, MFT records, indexes, cluster maps, templates)
// is a TSpecViewer. It shows one drive-data object as records: each record a caption line and
// lines of items, each item some bytes of the record through a format (itemfmt.h).
//
// Rules for derived viewers:
// - They override only the operations they need; every operation's base behaviour is the
//   default of the record viewer. Item layout (items per line 1) takes each line's items from
//   the lines format (lines, linedesc); cell layout (items per line > 1) puts equal cells on
//   every line (`itemsperrec` of them in a record).
// - The viewer owns its drive-data record and the current record's buffers. Its edits reach the
//   device only as blocks of the device's modification journal (`flush_record_modbuf`).
// - Everything runs on the user-interface thread, except that the text export draws records
//   on a worker that holds the device. Reads for drawing and scrolling never wait for the
//   device: a record a worker holds reads as 0x8014, stays blank and is read again later.
// - The viewer knows the window only through its port (viewhost.h); the port forwards the
//   framework's events, paints and focus changes to the operations below.
#pragma once

#include <cstdint>
#include <atomic>
#include <memory>

#include "editor/itemedit.h"
#include "editor/itemfmt.h"
#include "editor/viewhost.h"
#include "editor/viewt.h"
#include "volumes/drvdata.h"
#include "volumes/logerror.h"

namespace vorn {

class tvolmanager;

// Read modes the viewers pass (with the two state bits that `read_record` adds).
constexpr uint32_t kReadPlain = 0;          // a re-read after an edit
constexpr uint32_t kReadNoWait = 0x37;      // drawing, scrolling and retries
constexpr uint32_t kReadModified = 0x1000;  // after a device modification
constexpr uint32_t kReadReload = 0xA000;    // the Reread command
constexpr uint32_t kReadDiskState = 0x10000 | 0x1000000;  // added for the other data
constexpr uint32_t kReadWithChanges = 4;                   // added for the display data
constexpr uint32_t kReadDropForDisplay = 0x2000 | 0x8000 | 0x10000;
// Added to every read of a viewer: the device's lock is only tried, so that the user-interface
// thread never waits for a device a worker holds (the record then reads as 0x8014).
constexpr uint32_t kReadNeverWait = 0x20;

constexpr uint32_t kRecordMax = 65536;

// Line codes of focus moves.
constexpr int32_t kLinePrevItem = 0x1FFFFFFD, kLineNextItem = 0x1FFFFFFE, kLineLast = 0x1FFFFFFF,
                  kLineFromEnd = 0x20000000, kLineOffset = 0x40000000,
                  kLineOffsetKeepSel = 0x40000001;
constexpr int32_t kLineEndCode = int32_t(0xE0000000u);  // the thumb at the end (variable lines)
// Item arguments: the last editable item, a screen column.
constexpr int32_t kItemLastCode = 0x7FFF, kItemColumnBit = 0x8000;
// Track modes; kTrackSavePos added keeps the previous position for a return.
constexpr int32_t kTrackStay = 0, kTrackMargin = 1, kTrackBottom = 2, kTrackCentre = 3,
                  kTrackKeepRow = 4, kTrackSavePos = 0x100;
constexpr int32_t kRowUnknown = 0x7FFFFFFF;
constexpr int32_t kRowFromEnd = 0x20000000;  // a caption row counted from the record's end
// Whether a row argument counts from the record's end (plain rows may be negative).
constexpr bool fromend(int32_t row) { return row >= 0 && row != kRowUnknown && (row & kRowFromEnd) != 0; }
constexpr int32_t kScrollRange = 8192;
constexpr int32_t kMaxColumns = 512;

// Commands the viewers send, post or handle.
constexpr int32_t kCmdCopy = 21, kCmdPaste = 22;
constexpr int32_t kCmdObjectChanged = 8193;
constexpr int32_t kCmdNavigateObject = 8210;
constexpr int32_t kCmdViewerEnter = 13056;
constexpr int32_t kCmdOtherRecord = 16417;  // validity: a focus move to another record
constexpr int32_t kCmdPositionChanged = 16420;
constexpr int32_t kCmdRawSwitch = 5752;
constexpr int32_t kCmdFillZero = 6146, kCmdPasteFile = 6147, kCmdSelectBlock = 6148,
                  kCmdSelectAll = 6149, kCmdReread = 6151, kCmdEditMode = 6152,
                  kCmdHideChanges = 6153, kCmdUndo = 6154, kCmdRedo = 6155, kCmdExportText = 6156;
constexpr int32_t kCmdDevModified = 16433, kCmdDevBufferFree = 16437, kCmdDevReleased = 16438;

// The view-type bit of a navigation request already posted.
constexpr uint32_t kViewPosted = 0x8000;

// Colour indexes of the editor colour table.
enum : int {
  kClrNormal = 0, kClrCaption = 1, kClrFocus = 2, kClrSelected = 3, kClrChanged = 5,
  kClrUnreadable = 6, kClrLabel = 7, kClrBadStatus = 8, kClrFocusInactive = 11,
  kClrMember1 = 12, kClrMember2 = 13, kClrInvalid = 14,
};

// Data a derived viewer attaches to a record (the template viewer's expanded lines).
struct recprivate {
  virtual ~recprivate() = default;
};

// One record in memory. Copies share the buffers (the current record handed out again).
struct recordbuf {
  int64_t record = 0;
  uint32_t size = 0;
  std::shared_ptr<uint8_t[]> display;  // as it will be written: with the journal's changes
  std::shared_ptr<uint8_t[]> other;    // the other state (the disk); nil for a sized read
  logerror status = 0;
  uint8_t mapped = 0;
  uint32_t out1 = 0, out2 = 0;  // the outputs of drvdata_read_record
  int64_t baserecord = 0;
  std::shared_ptr<recprivate> priv;
  uint32_t privcount = 0;
  uint8_t mandata[32] = {};

  uint8_t* data() const { return display.get(); }
  uint8_t* odata() const { return other.get(); }
  void release() {
    display.reset();
    other.reset();
    priv.reset();
    privcount = 0;
  }
};

// A record that must be read again: the device was held by a worker, or it could not be read.
inline bool recstatus_retry(logerror s) { return s == kLeDoubleAccess || s == kLeNoMemory; }

// One line of an item layout: its items.
struct linedesc {
  int32_t count = 0;
  const itemformat* items = nullptr;
};

// The global switch: every view shows the disk state without the journal's changes, and
// nothing can be edited.
extern uint8_t hidechanges;

class TSpecViewer {
 public:
  // Init: moves the object of source into the viewer (source is left empty and becomes the
  // navigation target); header: lines above the records and their text (nil none).
  TSpecViewer(drvdata& source, int32_t headerlines, TextArg headertext);
  TSpecViewer(const TSpecViewer&) = delete;
  TSpecViewer& operator=(const TSpecViewer&) = delete;
  // Done: frees the current record. The object stays with the window's history.
  virtual ~TSpecViewer();

  // ---- The port's side (the framework's operations the viewer implements) ----
  // Attaches the control that shows the viewer (nil: none); sets the scroll range.
  void attach(tviewport* p);
  virtual void HandleEvent(tviewevent& event);
  // 1 when handled, else 0.
  virtual int32_t OnCommand(int32_t command, intptr_t param);
  virtual void OnCreate();
  virtual void SetBounds();
  virtual void OnVScroll(int32_t action, int32_t position);
  virtual void OnDraw(tcelldc& dc);
  virtual void OnSetFocus();
  virtual void OnKillFocus();

  // ---- Added virtual operations, in slot order ----
  virtual const void* gethistdata(int32_t& size);
  virtual void sethistdata(const void* data, int32_t size);
  virtual int64_t records_number();
  virtual int64_t record_disk_position(int64_t position);
  virtual uint32_t calc_record_size(int64_t record, uint32_t readmode);
  virtual void read_record(recordbuf& b, uint32_t readmode, int32_t owner);
  virtual void record_item_pos(const recordbuf& b, int32_t line, int32_t item, int32_t& offset,
                               int32_t& size);
  virtual int32_t currecofs_to_line(int32_t offset, int32_t& item);
  virtual void OnFlushRecord();
  virtual bool OnEnterFocused(TUIObjectCtrl* owner, bool ctrl);
  virtual bool OnExpandLines(int32_t line, int32_t column, int32_t& newline);
  virtual void OnDeviceCtxChanged(int32_t command);
  virtual void OnTranslateTableChanged();
  virtual void ScroolPos2Rec(int32_t position, int32_t max, int32_t& line, int64_t& record);
  virtual int32_t Currec2ScrollPos(int32_t line, int32_t max);
  virtual void UpdateScrollBars();
  virtual void OnChangeRecord(bool edited);
  virtual void OnMoveFocus();
  virtual bool islineselectable(int32_t line);
  virtual int32_t screencol_to_reccol(int32_t line, int32_t column);
  virtual int32_t itemsperrec(const recordbuf& b);
  virtual bool linesperrec_variable();
  virtual int32_t _linesperrec(const recordbuf& b);
  virtual int32_t items_per_line(const recordbuf& b, int32_t line);
  virtual bool get_edit_item_format();
  virtual bool prepare_edit_item_data(bool fromdisplay);
  virtual bool update_edit_item_str();
  virtual void updatecursorvisibile();
  virtual bool prepare_edit_item();
  virtual bool update_edit_item_data();
  virtual bool flush_item_data(uint8_t* data, uint32_t size, const uint8_t* value,
                               itemformat& item, const recordbuf& b);
  virtual bool _flush_edit_item_data(TUIObjectCtrl* owner, bool write);
  virtual bool flush_edit_item(TUIObjectCtrl* owner);
  virtual void get_lines_format(const recordbuf& b, const linedesc*& table, int32_t& lines,
                                int32_t& bytes);
  // A hook of five arguments that no viewer overrides and none calls.
  virtual int32_t get_fmtitem_format(int32_t, int32_t, int32_t, int32_t, intptr_t) { return 0; }
  virtual bool get_item_format(const recordbuf& b, int32_t line, int32_t item, itemformat& out);
  // The header text (string id or UTF-16 text) and whether it is UTF-16.
  virtual TextArg GetDrawHeader(bool& unicode);
  virtual int32_t top_line_pos();
  virtual int32_t gettitle(char16_t* buffer, int32_t max);
  // The value of item index of a line from data (a record buffer's display or other bytes);
  // colour may be set by a viewer.
  virtual bool get_item_data(const uint8_t* data, const recordbuf& b, uint8_t* value,
                             uint16_t& colour, const itemformat& item, int32_t index,
                             int32_t line);
  virtual bool Paintable();
  virtual const uint8_t* _GetColors();
  virtual void DrawItem(TVChar* row, const uint8_t* value, uint16_t attr, const itemformat& item,
                        int32_t index);
  virtual void DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                        uint16_t capattr);
  virtual void OnFocused(bool gained);
  virtual uint32_t GetHelpCtx();

  // The colour of an item's cell on a line drawn in attr: the selection's, the changed value's,
  // the viewer's colour for the value, the item's own or the label colour, then the focus.
  uint16_t itemattr(const recordbuf& b, int32_t line, int32_t index, const itemformat& it,
                    uint16_t attr, bool changed, uint16_t colour);

  // ---- Records ----
  int32_t recowner(int64_t) { return 0; }
  int64_t record_to_disk_position(int32_t offset, int64_t record);
  bool get_record_buf(recordbuf& b, uint32_t readmode, bool force);
  bool get_record_buf_ex(recordbuf& b, uint32_t readmode, bool force);
  void set_record_buf(const recordbuf& b, uint32_t readmode, bool keepoffset);
  bool _update_record_buf(uint32_t readmode);
  bool update_record_modbuf() { return _update_record_buf(kReadPlain); }
  bool flush_record_modbuf(TUIObjectCtrl* owner);
  void FlushTempBuffers(TUIObjectCtrl* owner);
  int32_t curlinesperrec();
  int32_t curitemsperrec();
  int32_t curitems_per_line(int32_t line);
  int32_t nextedititem_per_line(int32_t line, int32_t from);
  int32_t prevedititem_per_line(int32_t line, int32_t from);
  void record_line_szofs(const recordbuf& b, int32_t line, int32_t& offset, int32_t& size);
  // The object position of (record, offset), -1 past the object.
  int64_t recpos(int64_t record, int64_t offset);
  bool itemeditable(const itemformat& item) const;

  // ---- Editing (itemedit.h holds the conversions) ----
  void _SetEditMode(TUIObjectCtrl* owner, bool on);
  void ToggleHidingChanges(TUIObjectCtrl* owner);
  bool self_edit_item(tviewevent& event);
  void edititem_setcurrdiskdata();
  void edititem_cancelchanges();
  bool _vvalid(TUIObjectCtrl* owner, int32_t command);
  bool writekeepdiscard(TUIObjectCtrl* owner);
  bool commandvalid(int32_t command);

  // ---- Focus and scrolling ----
  int32_t lines_visible();
  int32_t lines_per_page();
  int32_t currecline_to_screenline(int32_t line) const { return line + caprow + 1; }
  int32_t currecline_draw_pos(int32_t line);
  bool _vSetFocus(TUIObjectCtrl* owner, int32_t line, int32_t flags, int32_t track, int32_t item,
                  int64_t record);
  bool _MoveFocus(TUIObjectCtrl* owner, int32_t line, int32_t flags, int32_t track,
                  int32_t item, int64_t record);
  void _GetKeyFocus(uint16_t key, int64_t& record, int32_t& item, int32_t& line);
  void relline_to_focusline(int64_t& record, int32_t& line, bool upward);
  void relline_to_recline(int64_t& record, int32_t& line);
  void screenline_to_focusline(int32_t row, int64_t& record, bool upward, int32_t& line);
  bool changecurrec(int32_t row, uint32_t readmode, int64_t record);
  void ScrollToY(int32_t row, int64_t record);
  void ScrollDelta(int32_t delta);
  void TrackToFocus(int32_t mode);
  void OnScrolling();
  void storecurline();
  void OnSize();
  void UpdateView(bool keepselection);

  // ---- Drawing ----
  void OnDrawHeader(tcelldc& dc, int32_t row, int32_t width);
  bool OnDrawRecord(tcelldc& dc, const TRect& clip, uint32_t readmode, int64_t record,
                    bool downward, int32_t& row, TRect& pending);
  int32_t GetDrawRecCap(uint16_t& attr, TVChar* row, bool draw, int64_t record);
  uint16_t GetTextAttr(uint16_t attr, bool focus, bool changed);
  void OnClipRectDrawn(const TRect& clip);
  void RedrawCurRecLines(int32_t first, int32_t last);
  void RedrawCurRec();
  bool Idle();

  // ---- Selection, clipboard and export ----
  void SelectAll(TUIObjectCtrl* owner);
  void ToggleSelectionMode(TUIObjectCtrl* owner);
  void copyselection(TUIObjectCtrl* owner);
  void paste(TUIObjectCtrl* owner);
  void fillzeroselection(TUIObjectCtrl* owner);
  void pastefile(TUIObjectCtrl* owner);
  void SelectionToTextFile(TUIObjectCtrl* owner);
  bool selectionempty() const { return selstartrec == selendrec && selstartofs == selendofs; }
  void collapseselection();

  // ---- Commands and navigation ----
  void ToggleRecordsSectors(TUIObjectCtrl* owner);
  bool expandcurline(TUIObjectCtrl* owner, int32_t column);
  bool GotoTransObject();
  bool GotoVolumeObjectEx(int32_t a, int32_t b, intptr_t param, int32_t templtype,
                          int32_t templnum);
  bool GotoVolumeObject(int32_t a, int32_t b, intptr_t param) {
    return GotoVolumeObjectEx(a, b, param, -1, 0);
  }
  TUIObjectCtrl* GetTopParent() { return port ? port->topwindow() : nullptr; }
  tviewport* viewport() const { return port; }
  // Places the caret (client cell; row -1 hides it from the rows).
  void setcaret(int32_t column, int32_t row);

  // ---- Fields (in the order of the record viewer) ----
  uint8_t writequestion = 0;  // the write / hold / discard question is on screen
  uint8_t editmode = 0;
  uint8_t editmoderestore = 0;
  uint8_t joinopenaction = 0;
  int32_t headerlines;
  TextArg headertext;
  uint8_t replacedviewer = 0;
  edititem edit;
  tvolmanager* volman = nullptr;
  drvdata dd;
  uint8_t curvalid = 0;
  uint8_t curfresh = 0;
  recordbuf cur;
  uint8_t drawing = 0;
  // Set while a worker exports the view: the viewer then takes no events or commands.
  std::atomic<uint8_t> exporting{0};
  int64_t anchorrec = 0;
  int32_t anchorofs = 0, anchorsize = 0;
  int64_t selstartrec = 0;
  int32_t selstartofs = 0;
  int64_t selendrec = 0;
  int32_t selendofs = 0;
  int32_t rec0caprow = kRowUnknown;  // screen row of record 0's caption
  int32_t storedrow = -1;            // stored focus row
  int32_t caprow = 0;                // R: the current record's caption row in the record area
  uint8_t scrollpending = 0;
  int32_t focusline = -1;
  int32_t focusitem = 0;
  drvdata* navtarget = nullptr;
  int32_t itemsperline = 1;
  int32_t bytesperline = 0;
  int32_t cellwidth = 50, firstcellcol = 0;
  uint8_t singlerecord = 0;
  uint8_t freelines = 1;
  uint8_t selectmode = 0, extendsel = 0;
  uint8_t captured = 0;
  int32_t lastmousecol = -1, lastmouserow = -1;
  uint8_t capturelost = 0;
  TRect pendingup, pendingdown;
  int32_t readnest = 0;
  uint32_t modstamp = 0;
  const linedesc* linestable = nullptr;
  int32_t linesgroup = 0, bytesgroup = 0;
  int64_t prevrec = -1;
  int32_t prevofs = -1;
  int32_t caretx = -1, carety = -1;  // the caret's client cell

 protected:
  tviewport* port = nullptr;

 private:
  bool movefocusitem(TUIObjectCtrl* owner, int64_t& record, int32_t& line, int32_t& item,
                     bool forward);
  bool editkey(tviewevent& event, bool& textchanged, int32_t& index);
  void drawhere(tcelldc& dc, const TRect& clip);
};

}  // namespace vorn
