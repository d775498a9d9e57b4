// The boot-sector viewer (view types 8 to 12): one sector as a FAT12/16, FAT32 or NTFS boot
// sector, a labelled line a field, values that cannot be right highlighted; command 5747 cycles
// through the five interpretations and Enter asks the application to open the volume.
#pragma once

#include <cstdint>

#include "editor/recview.h"

namespace vorn {

constexpr int32_t kCmdBootCycle = 5747;
constexpr int32_t kCmdOpenBootVolume = 13057;

class TBootViewer : public TSpecViewer {
 public:
  explicit TBootViewer(drvdata& source);

  int32_t OnCommand(int32_t command, intptr_t param) override;
  bool OnEnterFocused(TUIObjectCtrl* owner, bool ctrl) override;
  int32_t itemsperrec(const recordbuf& b) override;
  int32_t items_per_line(const recordbuf& b, int32_t line) override;
  bool get_item_format(const recordbuf& b, int32_t line, int32_t item, itemformat& out) override;
  int32_t gettitle(char16_t* buffer, int32_t max) override;
  bool get_item_data(const uint8_t* data, const recordbuf& b, uint8_t* value, uint16_t& colour,
                     const itemformat& item, int32_t index, int32_t line) override;
  uint32_t GetHelpCtx() override;

  // The table entry of a line (the line itself for 0 to 12), -1 beyond the view type's lines.
  int32_t format_number(int32_t line) const;
  uint32_t viewtype() const { return dd.viewkind & 0xFF; }
};

// The record size an NTFS "clusters per FILE/INDX" value gives (0 when it cannot be right).
uint32_t ntfs_bootrecsize(uint32_t value, uint32_t bytespersector, uint32_t secperclus);

}  // namespace vorn
