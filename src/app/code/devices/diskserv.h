// The disk services' start-up and shutdown hooks, called once each by the main procedure.
// So far they have nothing to set up or release: the services they will prepare (the random
// seed, the device-handle reset hook, the cached device dialogs and image-path registry) come
// with the disk-services dialogs.
#pragma once

namespace vorn {

// Before the configuration is read; cannot fail.
void UNIT_DiskServ_Initialize();
// Last step of the shutdown.
void UNIT_DiskServ_Finalize();

}  // namespace vorn
