// The NTFS record views of the sector editor: `TMFTViewer` (view type 17) shows a FILE record as
// a summary line and a line per attribute, Space unfolding the header or an attribute into
// labelled lines below it; `TIndexViewer` (18) shows an INDX record or an $INDEX_ROOT value as a
// listing of its entries; `TAttrListViewer` (19) the entries of an $ATTRIBUTE_LIST value. Enter
// asks the volume manager for the object under the cursor (request 13074). The line texts are
// those of ntfslines.h; fixups are applied to the record buffers only.
#pragma once

#include <cstdint>

#include "editor/recview.h"
#include "ntfs/ntfslinkreq.h"

namespace vorn {

constexpr int32_t kCmdNtfsLinkData = 13074;
constexpr int32_t kCmdFsEntry = 5185;
constexpr int32_t kIndexEntryCopyMax = 594;

// Kinds of a focus line and of an unfolded attribute.
enum : int32_t {
  kMftKindNone = -1,
  kMftKindHeader = 1,
  kMftKindStdInfo = 2,
  kMftKindAttrList = 3,
  kMftKindFileName = 4,
  kMftKindVolInfo = 5,
  kMftKindIndex = 6,
  kMftKindRuns = 7,
  kMftKindHex = 8,
};

class TMFTViewer : public TSpecViewer {
 public:
  explicit TMFTViewer(drvdata& source);

  void HandleEvent(tviewevent& event) override;
  uint32_t calc_record_size(int64_t record, uint32_t readmode) override;
  void read_record(recordbuf& b, uint32_t readmode, int32_t owner) override;
  void record_item_pos(const recordbuf& b, int32_t line, int32_t item, int32_t& offset,
                       int32_t& size) override;
  bool OnEnterFocused(TUIObjectCtrl* owner, bool ctrl) override;
  void OnTranslateTableChanged() override;
  void OnChangeRecord(bool edited) override;
  void OnMoveFocus() override;
  int32_t itemsperrec(const recordbuf& b) override;
  bool linesperrec_variable() override { return true; }
  int32_t gettitle(char16_t* buffer, int32_t max) override;
  void DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                uint16_t capattr) override;
  uint32_t GetHelpCtx() override;

  // The attribute a line shows (nil none), the walk position of that line and the line's index
  // within the expansion (-1 an attribute's own line).
  const uint8_t* mftrecattr(const recordbuf& b, int32_t line, int32_t& position, int32_t& inserted);
  // The kind of an attribute (kMftKind*; -1 a resident attribute shown as bytes).
  static int32_t attrkind(const uint8_t* attr, size_t available);
  // Lines the expansion of an attribute of a kind takes.
  int32_t expandcount(const recordbuf& b, int32_t kind, int32_t attroffset);

  uint8_t attrfound = 0, attropenable = 0;
  int64_t exprecord = -1;
  int32_t expline = -1, expkind = 0, expcount = 0, expoffset = 0;
  int32_t curattr = -1, curkind = -1;
  uint16_t curattrid = 0xFFFF;

 private:
  bool holdsexpansion(const recordbuf& b) const { return exprecord >= 0 && b.record == exprecord; }
};

class TIndexViewer : public TSpecViewer {
 public:
  explicit TIndexViewer(drvdata& source);

  uint32_t calc_record_size(int64_t record, uint32_t readmode) override;
  void read_record(recordbuf& b, uint32_t readmode, int32_t owner) override;
  void record_item_pos(const recordbuf& b, int32_t line, int32_t item, int32_t& offset,
                       int32_t& size) override;
  bool OnEnterFocused(TUIObjectCtrl* owner, bool ctrl) override;
  void OnMoveFocus() override;
  int32_t itemsperrec(const recordbuf& b) override;
  bool linesperrec_variable() override { return true; }
  TextArg GetDrawHeader(bool& unicode) override;
  int32_t gettitle(char16_t* buffer, int32_t max) override;
  void DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                uint16_t capattr) override;
  uint32_t GetHelpCtx() override;

  // The structure's bytes in a record: a body inside a larger record, or the record itself.
  const uint8_t* getdatarec(const recordbuf& b, uint32_t& size, bool& body);

  uint8_t entry[kIndexEntryCopyMax] = {};
  uint8_t openable = 0;
};

class TAttrListViewer : public TSpecViewer {
 public:
  explicit TAttrListViewer(drvdata& source);

  int64_t records_number() override;
  uint32_t calc_record_size(int64_t record, uint32_t readmode) override;
  void record_item_pos(const recordbuf& b, int32_t line, int32_t item, int32_t& offset,
                       int32_t& size) override;
  bool OnEnterFocused(TUIObjectCtrl* owner, bool ctrl) override;
  int32_t itemsperrec(const recordbuf& b) override;
  bool linesperrec_variable() override { return true; }
  void DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                uint16_t capattr) override;

  const uint8_t* getdatarec(const recordbuf& b, uint32_t& size);
};

}  // namespace vorn
