// The FAT views of the sector editor: `TDirViewer` (view type 13) shows any sector or cluster as
// FAT directory entries, one 32-byte entry a line, 8.3 and long-name entries decoded field by
// field and edited in place; `TFATViewer` (view types 14 to 16) shows a sector as FAT12, FAT16
// or FAT32 entries, a number an entry, chain values drawn as short marks. Edits go into the
// modification journal through the record viewer base.
#pragma once

#include <cstdint>

#include "editor/recview.h"

namespace vorn {

constexpr int32_t kCmdFatCycle = 5749;
constexpr int32_t kCmdFatEntryData = 13073;
constexpr int32_t kCmdFatCluster = 13314;

// ---- Directory entries ----

// The display copy of a directory entry: every field an item shows, at a fixed place. Items of
// the directory view address this copy, not the raw entry.
namespace dircopy {
constexpr int32_t kName = 0, kExt = 8, kSize = 12, kCluster = 16, kAttrs = 20, kMod = 28, kCre = 40,
                  kAcc = 54, kLfnState = 60, kLfnOrder = 62, kLfnText = 64, kLfnCluster = 92,
                  kLfnSum = 96, kBytes = 100;
}  // namespace dircopy

// Decodes the 32 bytes of entry into the display copy (kBytes bytes).
void fatdir_decode(const uint8_t* entry, uint8_t* copy);
// Whether a directory entry is a long-name entry.
bool fatdir_islfn(const uint8_t* entry);
// Items of a directory line: 39 for an 8.3 entry, 13 for a long-name entry.
int32_t fatdir_items(const uint8_t* entry);
// The item format of item of an entry's line; false past its items.
bool fatdir_itemformat(const uint8_t* entry, int32_t item, itemformat& out);
// The warning colour (8) of an item of an entry, 0 when its value is plausible.
uint16_t fatdir_itemcolour(const uint8_t* entry, int32_t item);
// Stores the value of item (in the display copy's layout at item.offset) back into the entry.
bool fatdir_store(uint8_t* entry, int32_t item, const uint8_t* value);

class TDirViewer : public TSpecViewer {
 public:
  explicit TDirViewer(drvdata& source);

  void HandleEvent(tviewevent& event) override;
  void record_item_pos(const recordbuf& b, int32_t line, int32_t item, int32_t& offset,
                       int32_t& size) override;
  int32_t currecofs_to_line(int32_t offset, int32_t& item) override;
  bool OnEnterFocused(TUIObjectCtrl* owner, bool ctrl) override;
  void OnMoveFocus() override;
  int32_t itemsperrec(const recordbuf& b) override;
  int32_t items_per_line(const recordbuf& b, int32_t line) override;
  bool prepare_edit_item_data(bool fromdisplay) override;
  void updatecursorvisibile() override;
  bool flush_item_data(uint8_t* data, uint32_t size, const uint8_t* value, itemformat& item,
                       const recordbuf& b) override;
  bool get_item_format(const recordbuf& b, int32_t line, int32_t item, itemformat& out) override;
  int32_t gettitle(char16_t* buffer, int32_t max) override;
  bool get_item_data(const uint8_t* data, const recordbuf& b, uint8_t* value, uint16_t& colour,
                     const itemformat& item, int32_t index, int32_t line) override;
  void DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                uint16_t capattr) override;
  uint32_t GetHelpCtx() override;

  // Assembles the long name of the entry under the cursor into name (room for 256 units); the
  // read status, 0 when every read succeeded.
  logerror getentrylname(char16_t* name, int32_t& namelen, int32_t& longcount);
  void UpdateCurEntry();
  // The entry of a line of a record buffer (nil outside it).
  static const uint8_t* entryof(const recordbuf& b, int32_t line);

  uint8_t openable = 0;
  uint8_t curentry[32] = {};

 private:
  // Whether the cursor is on an item that takes no typed text (attribute letters, the state).
  bool onkeyitem() const;
  // The display copy of an entry.
  const uint8_t* decoded(const uint8_t* entry);
  struct decodedentry {
    uint8_t raw[32] = {};
    uint8_t copy[dircopy::kBytes] = {};
    bool valid = false;
  };
  decodedentry decodes[2];
  int nextdecode = 0;
};

// ---- FAT tables ----

class TFATViewer : public TSpecViewer {
 public:
  explicit TFATViewer(drvdata& source);

  void HandleEvent(tviewevent& event) override;
  int32_t OnCommand(int32_t command, intptr_t param) override;
  void SetBounds() override;
  void OnDraw(tcelldc& dc) override;
  uint32_t calc_record_size(int64_t record, uint32_t readmode) override;
  void record_item_pos(const recordbuf& b, int32_t line, int32_t item, int32_t& offset,
                       int32_t& size) override;
  int32_t currecofs_to_line(int32_t offset, int32_t& item) override;
  bool OnEnterFocused(TUIObjectCtrl* owner, bool ctrl) override;
  void OnMoveFocus() override;
  int32_t itemsperrec(const recordbuf& b) override;
  bool flush_item_data(uint8_t* data, uint32_t size, const uint8_t* value, itemformat& item,
                       const recordbuf& b) override;
  bool get_item_format(const recordbuf& b, int32_t line, int32_t item, itemformat& out) override;
  int32_t gettitle(char16_t* buffer, int32_t max) override;
  bool get_item_data(const uint8_t* data, const recordbuf& b, uint8_t* value, uint16_t& colour,
                     const itemformat& item, int32_t index, int32_t line) override;
  void DrawItem(TVChar* row, const uint8_t* value, uint16_t attr, const itemformat& item,
                int32_t index) override;
  void DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                uint16_t capattr) override;

  viewt fattype() const { return dd.viewkind & 0xFF; }
  // Entries of a record of size bytes (the FAT12 extra byte included).
  int32_t _fatitemsperrec(uint32_t size, int64_t record) const;
  // The byte offset of entry k of a record, and whether it takes the word's high 12 bits.
  int32_t recitem_pos(int64_t record, int32_t entry, bool& high) const;
  // The FAT index of a record's first entry, 0xFFFFFFF0 past the type's range.
  uint32_t _get_rec_startcluster(uint32_t size, int64_t record) const;
  void AdjustSizes();
  // The size of record 0 without the FAT12 extra byte.
  uint32_t basesize() const;

  int64_t reserved = -1;
  int64_t curcluster = -1;  // the cluster under the cursor, -1 beyond the type's range

 private:
  // The FAT12 mode of a record: 0 plain, 1 offsets one byte on, 2 offsets rounded up.
  int fat12case(int64_t record) const;
  int32_t nominalwidth() const;
  bool storekey(uint32_t value);

  // What every cell of a record needs, worked out once per record during a repaint (nothing of
  // the object changes while it is drawn) and anew for each call otherwise.
  struct recshape {
    int64_t record = -1;
    uint32_t size = 0;
    int32_t items = 0;
    int fat12 = 0;          // fat12case of the record
    int64_t first = -1;     // the FAT index of its entry 0, -1 past the type's range
    int64_t objpos = -1;    // the object position of its offset 0, -1 to ask per entry
    int64_t objsize = -1;   // the object's size in bytes
  };
  recshape shape;
  bool shapevalid = false;  // shape may be used: a repaint is on and it was made in it
  const recshape& shapeof(const recordbuf& b);
  // The fields of item of a line that differ from cell to cell.
  void cellformat(const recordbuf& b, const recshape& s, int32_t line, int32_t item,
                  itemformat& out) const;
  // Draws entry c's value v as a mark or a number in its cell; false when the general item
  // drawing must do it.
  bool drawentry(TVChar* row, uint32_t v, int64_t c, int32_t column, int32_t width,
                 uint16_t attr) const;
  // Whether an entry of bytes bytes at offset of a record lies (partly) past the object.
  bool pastobject(const recshape& s, int64_t record, int32_t offset, int32_t bytes);
};

// The value of FAT12 entry k of a record buffer (false when its word leaves the buffer).
bool fat12_get(const uint8_t* data, uint32_t size, int32_t offset, bool high, uint16_t& value);
bool fat12_put(uint8_t* data, uint32_t size, int32_t offset, bool high, uint16_t value);

}  // namespace vorn
