// What the partition manager's operations share: the change codes they journal with, the hooks
// through which they speak to the user (installed by the partitions dialogs; tests script them),
// and the table-sector reads and writes with their messages. Messages appear only when an owner
// window is given; without the hooks every question gets its safe answer (No, Cancel).
#pragma once

#include <cstdint>
#include <string>

#include "devices/devioerr.h"
#include "partitions/diskinfo.h"

namespace vorn {

class TUIObjectCtrl;
class FmtArgs;

// Change codes of the partition manager's journal blocks.
constexpr uint16_t kChgInsert = 0x201;     // insert a found partition (and the removal it offers)
constexpr uint16_t kChgRemove = 0x202;     // remove a partition or table
constexpr uint16_t kChgCreate = 0x203;     // create a partition in free space
constexpr uint16_t kChgRestore = 0x204;    // restore a boot sector from its copy
constexpr uint16_t kChgResetMbr = 0x206;   // switch a boot signature
constexpr uint16_t kChgActive = 0x207;     // toggle the active flag
constexpr uint16_t kChgReplace = 0x208;    // replace the entry of a partition with the same start
constexpr uint16_t kChgGpt = 0x209;        // switch the GPT off or on
constexpr uint16_t kChgBootCode = 0x20A;   // write boot code

// Placements of a new partition: bits of the possible ones and the values of the chosen one.
constexpr int32_t kPlacePrimary = 0, kPlaceLogical = 1, kPlaceExtended = 2, kPlaceGpt = 3;
constexpr int32_t kPlaceBit(int32_t place) { return 1 << place; }

// Message flags (uihooks.h buttons with an icon kind in the low bits).
constexpr uint32_t kPmIconWarning = 1, kPmIconError = 2, kPmIconQuestion = 3;

// How the operations speak to the user.
struct partman_ui {
  // A message box: the string id and its text as formatted, a title (the item's, may be empty),
  // the flags of uihooks.h, and buttons by string id replacing the standard ones (nbuttons 0:
  // none). The answer: 1 OK, 2 Cancel, 6 Yes or the first button, 7 No or the second.
  int32_t (*message)(TUIObjectCtrl* owner, uint16_t textid, const char16_t* text,
                     const char16_t* title, uint32_t flags, const uint16_t* buttons,
                     int32_t nbuttons) = nullptr;
  // A choice among options by string id (bit i of enablemask enables option i; value in: the
  // preselected option, out: the chosen one) with a title and a text. 1 when chosen.
  int32_t (*option)(TUIObjectCtrl* owner, int32_t helpcontext, uint16_t title, uint16_t text,
                    const uint16_t* items, int32_t count, uint32_t enablemask,
                    uint32_t& value) = nullptr;
  // A sector range: start and count in sectors, in and out; false when cancelled.
  bool (*selectrange)(TUIObjectCtrl* owner, device* dev, uint64_t& start,
                      uint64_t& count) = nullptr;
  // An open-file dialog with the caption; the path in (default name) and out.
  bool (*openfile)(TUIObjectCtrl* owner, uint16_t caption, std::u16string& path) = nullptr;
};
void partman_setui(const partman_ui& ui);
const partman_ui& partman_getui();

// ---- Messages (shown only with an owner) ----
// The text id formatted with args, under the title; the answer, or the safe one.
int32_t partman_msg(TUIObjectCtrl* owner, uint16_t textid, const FmtArgs* args, uint32_t flags,
                    const char16_t* title = nullptr);
void partman_error(TUIObjectCtrl* owner, uint16_t textid);
// An error followed by a second text (0: none).
void partman_errorextra(TUIObjectCtrl* owner, uint16_t textid, uint16_t extraid);
// An error with a file path on a line of its own.
void partman_errorpath(TUIObjectCtrl* owner, uint16_t textid, const char16_t* path);
void partman_errorsec(TUIObjectCtrl* owner, uint16_t textid, int64_t sector);
// A Yes/No question; true on Yes.
bool partman_ask(TUIObjectCtrl* owner, uint16_t textid, const char16_t* title = nullptr);
// "&Remove" / "&Cancel" over the text: true on "&Remove".
// A question with a second text (0: none) and buttons by string id replacing Yes and No (nbuttons
// 0: Yes and No); the answer as partman_ui::message gives it.
int32_t partman_askex(TUIObjectCtrl* owner, uint16_t textid, uint16_t extraid, const uint16_t* buttons,
                      int32_t nbuttons);
bool partman_askremove(TUIObjectCtrl* owner, uint16_t textid, const char16_t* title);
// The item's title as one line ("" for none).
std::u16string partman_title(const disk_info* holder, int32_t item);

// ---- Table sectors ----
// The list's sector size (512 when unknown) and an item's first sector.
uint64_t partman_bps(const disk_info* holder);
uint64_t partman_sectorof(const disk_info* holder, const part_item& item);
// partmanreadmbrsec into a buffer cleared first (a failed read leaves zeros where it read none).
bool partman_readtable(TUIObjectCtrl* owner, disk_info* holder, uint64_t sector, uint8_t* buffer);
// Reads the first 512 bytes of the sector as the partition list sees it. A failure: "Buffer is
// full." on the cache-full status (false), else the question whether to go on (true on Yes).
bool partmanreadmbrsec(TUIObjectCtrl* owner, disk_info* holder, uint8_t* buffer, uint64_t sector);
// Journals the 512 bytes at the sector as the partition manager's change; false after a message.
bool partmanwritembrsec(TUIObjectCtrl* owner, disk_info* holder, const uint8_t* buffer,
                        uint16_t changecode, uint64_t sector);
// Journals length bytes at a byte position (for runs longer or shorter than a table sector);
// status says why not.
bool partman_journal(disk_info* holder, int64_t position, const void* data, uint64_t length,
                     uint16_t changecode, devio_status& status);

// ---- Alignment ----
uint32_t partman_alignsec(const disk_info* holder);
uint64_t part_defhidsec(const disk_info* holder);
uint64_t part_defextpstartsec(const disk_info* holder);
// The sector of the extended boot record for a logical partition at start, never below lower.
uint64_t gettablesec(const disk_info* holder, uint64_t lower, uint64_t start);
// The MBR type byte for the item's file system (0 for none known).
uint8_t getfsysid(const part_item& item);

}  // namespace vorn
