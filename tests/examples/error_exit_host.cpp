// A host of the shared error handler: no answer to the example programs'
// dialogues makes the library fail, so this host opens a chart and then makes
// a call the library refuses.
#include <cstdio>

#include "console.h"
#include "example_common.h"
#include "stripchart.h"

int main() {
    int16_t status = SC_OK;
    std::printf("Press a key: ");
    console::readKey();  // leaves a terminal in single-key mode, as a chart does
    SC_SetErrorHandler(errorExit);
    SC_Init(0, 24, 0, 1.0, 8.0, 1.0, &status);
    std::printf("Chart open\n");
    SC_AddTraceWindow(0.0, 1.0, -1.0, 1.0, SC_TRACE_BORDER, &status);
    std::printf("The error handler returned\n");
    return 3;
}
