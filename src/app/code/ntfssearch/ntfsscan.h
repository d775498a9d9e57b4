// The NTFS module of the device scan: so far the test of its scan-log sections, which the
// device layer uses to recognise logs of the older NTFS search.
#pragma once

namespace vorn {

// The section name the line begins with (case-sensitive): "[ntfsscan3.1]", or the older
// "[ntfsscan]", "[ntfsscan2]", "[ntfsscan3]"; else nil.
const char* ntfsscan_isloadsection(const char* line);

}  // namespace vorn
