// The modification journal as its users see it: the queries that the application's menus ask
// (whether the journal holds actions, the current action, where an undo or redo would lead)
// and the change services that editors and the partition manager call. The journal itself is
// not built yet: it holds nothing, nothing can be rolled, and a change is refused. Reads on
// behalf of a progress record (`readdev_ex`) already work.
#pragma once

#include <cstdint>

#include "devices/devioerr.h"

namespace vorn {

struct device;
struct TPopStatusRec;
class TUIObjectCtrl;

// True when the journal holds at least one action.
bool devmod_hasmodactions(device* dev);
// The number of the current journal action (0: none).
int32_t devmod_getcurraction(device* dev);
// The action an undo (undo true) or redo of the most recent owner's run would reach; ownerkind
// receives that owner's kind, 0 when there is nothing to roll.
int32_t devmod_getrollaction(device* dev, bool undo, int32_t& ownerkind);

// Journals a change of length bytes at byte offset within sector start (owner 0 becomes 256).
[[nodiscard]] devio_status dev_modblock(device* dev, uint32_t offset, const void* buffer,
                                        int64_t start, uint64_t length, int32_t owner,
                                        uint16_t changecode);
// Brackets an owner's changes as one journal action; true when started.
bool dev_startmodaction(TUIObjectCtrl* parent, device* dev, int32_t owner, bool newaction,
                        bool merged);
void dev_endmodaction(device* dev, int32_t owner, bool close);
// True when the current action belongs to the owner (never for owner 0).
bool dev_undoenabledbyowner(device* dev, int32_t owner);
// A new owner id for an editor or tool of the device.
int32_t dev_newmodowner(device* dev);
// True when a change of the owner may start (merged is read and updated).
bool dev_startingmodaction(TUIObjectCtrl* parent, device* dev, int32_t owner, uint8_t& merged);
// Drops what the owner's open action wrote and closes it.
void dev_cancelmodaction(device* dev, int32_t owner);
// Unpins the cache blocks of the owners lowest .. highest; their data stays as temporary data.
void dev_ownerunlock(device* dev, uint32_t lowest, uint32_t highest);

// Change and rollback files and dumps of the blocks the journal holds. Not built yet: nothing is
// written or loaded, and each answers false.
// Writes the blocks of the owners lowest .. highest (current data, or with rollback the device's
// data) to a file the user chooses; true when it was written completely.
bool diskserv_modbackup(TUIObjectCtrl* parent, device* dev, const char16_t* caption, bool rollback,
                        bool modifiedonly, uint32_t lowest, uint32_t highest);
// Loads a change or rollback file the user chooses into the journal as the owner's action.
bool diskserv_loadmodified(device* dev, TUIObjectCtrl* parent, int32_t owner);
// Dumps the blocks of the owners to files described as a RAID set.
bool createdumpraid_modowner(device* dev, TUIObjectCtrl* parent, const char16_t* caption,
                             bool modifiedonly, uint32_t lowest, uint32_t highest);

// True when the user asked the progress record to stop and confirmed it (false without one).
bool devpopstatus_getbreak(device* dev, TPopStatusRec* progress);
// `_readdevi` on behalf of a progress record: with one, the error dialog offers "&Abort", a read
// ended by the user's break is repeated when the user declines to stop, and a confirmed stop
// gives kDevAborted. Without one, plain `_readdevi`.
devio_status readdev_ex(device* dev, void* buffer, uint64_t length, int64_t offset, uint64_t* done,
                        uint32_t flags, TPopStatusRec* progress, int32_t owner);

}  // namespace vorn
