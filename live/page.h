// The live view's page: its HTML, script and style, built into the program.
#pragma once

namespace live {

extern const char kPageHtml[];
extern const char kPageScript[];
extern const char kPageStyle[];

}  // namespace live
