// The About box: the program's name and version, the translator's information and links to the
// maker's pages.
#pragma once

#include <memory>

#include "uwforms/tdialogs.h"

namespace vorn {

// Builds the box (not run).
std::unique_ptr<TDialog> DlgAboutBuild();
// The box, modal; owner a window or nil.
void DlgAbout(TUIEventTarget* owner);

}  // namespace vorn
