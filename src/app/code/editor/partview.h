// The partition-table viewer (view types 5 to 7): an MBR or extended boot record with its four
// entries (7), and the GUID partition table's header and entry array (5 the primary area, 6 the
// backup). Each record takes one of three fixed layouts; values a table implies (CHS cylinders
// and sectors, sizes, both CRC-32 values) are computed, suspicious values marked, CRCs written on
// "=", and Enter opens what an entry points to.
#pragma once

#include <cstdint>

#include "editor/recview.h"
#include "partitions/partviewpos.h"

namespace vorn {

// Opens the sector-range record it carries (a part_editorpos) in the editor.
constexpr int32_t kCmdOpenSectors = 13059;
constexpr uint32_t kGptEntriesMax = 262144;  // bytes of an entry array the viewer hashes

class TPartViewer : public TSpecViewer {
 public:
  explicit TPartViewer(drvdata& source);

  void HandleEvent(tviewevent& event) override;
  bool OnEnterFocused(TUIObjectCtrl* owner, bool ctrl) override;
  void OnChangeRecord(bool edited) override;
  bool islineselectable(int32_t line) override;
  bool linesperrec_variable() override;
  int32_t items_per_line(const recordbuf& b, int32_t line) override;
  bool flush_item_data(uint8_t* data, uint32_t size, const uint8_t* value, itemformat& item,
                       const recordbuf& b) override;
  void get_lines_format(const recordbuf& b, const linedesc*& table, int32_t& lines,
                        int32_t& bytes) override;
  bool get_item_format(const recordbuf& b, int32_t line, int32_t item, itemformat& out) override;
  int32_t gettitle(char16_t* buffer, int32_t max) override;
  bool get_item_data(const uint8_t* data, const recordbuf& b, uint8_t* value, uint16_t& colour,
                     const itemformat& item, int32_t index, int32_t line) override;
  void DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                uint16_t capattr) override;
  uint32_t GetHelpCtx() override;

  bool isgptheaderrec(int64_t record, const uint8_t* data, uint32_t size);
  bool isgptentriesrec(int64_t record, const uint8_t* data, uint32_t size);
  // The layout of a record: 0 partition table, 1 GPT header, 2 GPT entries.
  int32_t layoutof(const recordbuf& b);
  // The target of Enter on a line of the current record; false when it has none.
  bool entertarget(int32_t line, part_editorpos& out);
  viewt viewtype() const { return dd.viewkind & ~kViewPosted; }

  uint32_t entriescrc = 0;
};

// The start LBA of the first MBR entry of type 0x05 or 0x0F whose range holds the device
// position, -1 when none (or the first sector cannot be read without waiting).
int64_t get_extendedpartition(device* dev, int64_t position);
// CRC-32 of a GPT header's first hsize bytes with its CRC field taken as zero; false when the
// size is below 20 or beyond the buffer.
// The sector-range record of the last Enter, posted with command 13059.
part_editorpos& editor_pendingrange();

bool gpt_headercrc(const uint8_t* data, uint32_t size, uint32_t hsize, uint32_t& crc);

}  // namespace vorn
