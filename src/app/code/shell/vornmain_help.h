// Help: the page of a help context in the HTML help of the resources, opened with the desktop's
// opener as the invoking user (never as root), and the help message that points at the
// software sites. UI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

// The page of a help context: false for a context that shows no help (the About box's);
// otherwise page is the listed page ("name.html" or "name.html#anchor"), nil for the
// contents page.
bool HelpPageOf(uint32_t context, const char*& page);

// The help folder of the current language (string 133, else English's), relative to the
// resources; it must be the resources' "help" folder or lie inside it, links resolved. The
// real path, "" when there is none.
std::string HelpFolder();
// Resolves rel below the resources folder res and accepts it only inside res + "help": no
// absolute path, no "..", no control characters, no link leading out. "" when refused or
// missing.
std::string HelpResolveFolder(const std::string& res, const std::u16string& rel);

// Shows the page of the context.
void _Help(uint32_t context);

// For tests: forgets that help was shown in this run.
void _HelpResetForTest();

}  // namespace vorn
