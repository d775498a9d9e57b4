// "Auto detect..." of the file-type editor: gathers sample files from directories the user
// names, detects their common signature and writes it into the editor's start rows.
#pragma once

#include <string>
#include <vector>

#include "rawsearch/rawsigngen.h"

namespace vorn {

class TUIEventTarget;

// ext: the editor's extension text (tidied in place, at most 63 characters); rows: the editor's
// start rows (replaced when a signature is produced). True when rows were produced.
bool raw_signgenerate(TUIEventTarget* owner, std::u16string& ext, std::vector<editsignrow>& rows);

}  // namespace vorn
