// The modification journal as its users see it: owner ids, the bracket around every change,
// journalled writes, undo and redo, the questions about unapplied changes, and the services
// around a change (cache clearing, unpinning, the break question, extent locks). Every routine
// takes the device's cache lock around the journal and releases it before any question.
//
// Questions and messages go through the hooks of `devmod_ui`, which the device dialogs install;
// without them every question gets the answer of its safe button (Cancel, No) and messages are
// dropped, so nothing is ever written on a guess.
#pragma once

#include <cstdint>
#include <string>

#include "devices/devioerr.h"
#include "foundation/sysfunc.h"

namespace vorn {

struct device;
struct TPopStatusRec;
class TUIObjectCtrl;

// The apply command id that the write questions carry.
constexpr int32_t kCmdApplyChanges = 4198;
// Check boxes of the write questions.
constexpr uint32_t kCheckConfirmDirect = 0x1, kCheckSaveRollback = 0x2;
// Answers of the write questions: the first, second and third button.
constexpr int32_t kAnswerFirst = 6, kAnswerSecond = 7, kAnswerThird = 1;

// How the change services speak to the user.
struct devmod_ui {
  // An option box carrying the apply command: text and note (0: none) by id, up to three
  // buttons by id followed by "&Cancel" (none: Yes and No), check boxes by id (bit i for box i;
  // checks in and out). 6, 7 or 1 for the buttons, anything else for Cancel.
  int32_t (*writequestion)(TUIObjectCtrl* parent, uint16_t text, uint16_t note,
                           const uint16_t* buttons, int32_t nbuttons, const uint16_t* checkids,
                           int32_t nchecks, uint32_t& checks) = nullptr;
  // A message box with the formatted text of string textid (kMbYes | kMbNo, kMbOk ... flags of
  // uihooks.h) and, when checkid is not 0, one check box (ticked in and out). The answer's
  // command id.
  int32_t (*message)(TUIObjectCtrl* parent, uint16_t textid, const char16_t* text,
                     uint32_t flags, uint16_t checkid, bool& ticked) = nullptr;
  // A file dialog (save or open) with the caption and filter "*.dat"; path in and out.
  bool (*filedialog)(TUIObjectCtrl* parent, std::u16string& path, TextArg caption,
                     bool save) = nullptr;
  // A folder chooser with the caption; folder in and out.
  bool (*folderdialog)(TUIObjectCtrl* parent, std::u16string& folder, TextArg caption) = nullptr;
};
void devmod_setui(const devmod_ui& ui);
const devmod_ui& devmod_getui();

// The texts shown (formatted) and the answers of the hooks, through one place.
int32_t devmod_message(TUIObjectCtrl* parent, uint16_t textid, const char16_t* path,
                       const int64_t* sector, uint32_t flags, uint16_t checkid = 0,
                       bool* ticked = nullptr);

// ---- Owners and state ----
int32_t dev_newmodowner(device* dev);
bool devmod_hasmodactions(device* dev);
bool dev_newmodifiedbyowner(device* dev, int32_t owner);
// True when the current action belongs to the owner (never for owner 0); likewise the next
// redoable action.
bool dev_undoenabledbyowner(device* dev, int32_t owner);
bool dev_redoenabledbyowner(device* dev, int32_t owner);
int32_t devmod_getcurraction(device* dev);
// The action an undo (undo true) or redo of the most recent owner's run would reach; ownerkind
// receives that owner, 0 when there is nothing to roll.
int32_t devmod_getrollaction(device* dev, bool undo, int32_t& ownerkind);
// The owner of the most recent change (the undone one after an undo); 0 when nothing is
// modified.
int32_t devmod_recentowner(device* dev);
// Names an owner's changes in the Undo and Redo texts by a string id (a tool's command text);
// 0 when the owner has no name.
void dev_setmodownertitle(device* dev, int32_t owner, uint16_t textid);
uint16_t devmod_ownertitle(device* dev, int32_t owner);
int64_t dev_prevmodactionpos(device* dev, bool undo);
bool dev_canallocmodbuf(device* dev, uint64_t bytes);

// ---- Writing and rolling ----
// Journals a change of length bytes at byte offset within sector start (owner 0 becomes 256).
[[nodiscard]] devio_status dev_modblock(device* dev, uint32_t offset, const void* buffer,
                                        int64_t start, uint64_t length, int32_t owner,
                                        uint16_t changecode);
bool dev_rollmodaction(device* dev, int32_t owner, bool undo);
bool devmod_rollrecntactions(device* dev, bool undo);

// ---- The bracket around a change ----
// True when a change of the owner may start (merged is read and updated).
bool dev_startingmodaction(TUIObjectCtrl* parent, device* dev, int32_t owner, uint8_t& merged);
bool dev_startmodaction(TUIObjectCtrl* parent, device* dev, int32_t owner, bool newaction,
                        bool merged);
void dev_endmodaction(device* dev, int32_t owner, bool close);
// Drops what the owner's open action wrote and closes it.
void dev_cancelmodaction(device* dev, int32_t owner);

// ---- Questions about unapplied changes ----
// The note text id (1410 or 0); warn: the rollback check box is to be ticked beforehand.
uint16_t devmod_msgnote(device* dev, bool& warn);
bool dev_writeholddiscardrequest(TUIObjectCtrl* parent, device* dev, bool allowhold,
                                 bool discard);
bool dev_writeholddiscard(TUIObjectCtrl* parent, device* dev, int32_t owner, bool allowhold);
bool dev_nocacheoperation_request(TUIObjectCtrl* parent, device* dev, bool anychanges);
bool devmod_resetchangesconfirmed(TUIObjectCtrl* parent, device* dev, bool clearcache);

// ---- Other services ----
bool dev_writesupported_msg(TUIObjectCtrl* parent, device* dev);
bool dev_clearcache(device* dev);
// Unpins the cache blocks of the owners lowest .. highest; their data stays as temporary data.
void dev_ownerunlock(device* dev, uint32_t lowest, uint32_t highest);

// ---- Change and rollback files (devmodfile.h) ----
// Writes the blocks of the owners lowest .. highest (current data, or with rollback the device's
// content) to a file the user chooses, with the caption text; true when written completely.
bool diskserv_modbackup(TUIObjectCtrl* parent, device* dev, const char16_t* caption, bool rollback,
                        bool modifiedonly, uint32_t lowest, uint32_t highest);
// Loads a change or rollback file the user chooses into the journal as the owner's action; true
// when records were loaded.
bool diskserv_loadmodified(device* dev, TUIObjectCtrl* parent, int32_t owner);
// Dumps the blocks of the owners (current data) into files in a folder the user chooses, with
// descriptions that lay them over the device; the outcome is reported by its own message. True
// when the dump ran.
bool createdumpraid_modowner(device* dev, TUIObjectCtrl* parent, const char16_t* caption,
                             bool modifiedonly, uint32_t lowest, uint32_t highest);

// True when the user asked the progress record to stop and confirmed it (false without one).
// The confirmation is the device's stop question (`dev_popstatusbreakqueryfunc`) unless the
// record is attached to the device's I/O or there is no device.
bool devpopstatus_getbreak(device* dev, TPopStatusRec* progress);
// The device's stop question for a progress record's poll (data: the device).
bool dev_popstatusbreakqueryfunc(intptr_t data, TextArg question);
// `_readdevi` on behalf of a progress record: with one, the error dialog offers "&Abort", a read
// ended by the user's break is repeated when the user declines to stop, and a confirmed stop
// gives kDevAborted. Without one, plain `_readdevi`.
devio_status readdev_ex(device* dev, void* buffer, uint64_t length, int64_t offset, uint64_t* done,
                        uint32_t flags, TPopStatusRec* progress, int32_t owner);

}  // namespace vorn
