// The console the example programs talk to: one key without Enter or echo, a
// line, and a test for a waiting key, on a terminal or on piped input.
#pragma once

#include <cstddef>

namespace console {

// Reads one key. On a terminal the key needs no Enter and is not echoed;
// otherwise the key is the first character of the next line and the rest of
// that line is discarded. Returns -1 at the end of input.
int readKey();

// Reads one line into `line` (`size` bytes with the terminator), without its
// line end; a longer line is cut and its rest discarded. Returns false at the
// end of input.
bool readLine(char *line, size_t size);

// True when a key is waiting: on a terminal a key pressed without Enter,
// otherwise more input ready to read. The key stays unread.
bool keyWaiting();

}  // namespace console
