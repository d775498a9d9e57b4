// What the NTFS volume layer asks of the device scan's NTFS module: its candidates and the MFT
// fragments that hold their record 0, the scan state of a range, and the module's fragments as
// the fragment list of a reconstruction.
#pragma once

namespace vorn {

// Installs the services (false: back to the defaults).
void ntfsscan_services_install(bool on);

}  // namespace vorn
