// The console layer: a terminal is switched to single keys without echo while
// the program waits for a key, and put back on every way out; piped input is
// read line by line.
#include "console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace console {

namespace {

bool inputIsTerminal() {
    static const bool terminal = isatty(STDIN_FILENO) == 1;
    return terminal;
}

// The console's state for the whole run; the signal handler reads only
// `keysMode` and the saved settings.
struct ConsoleState {
    termios savedTerminal;  // the terminal as the program found it
    bool restoreInstalled;  // the exit and signal handlers are in place
    int pendingByte = -1;   // piped input: a byte keyWaiting took, for the next read
    bool inputEnded;        // the end of input was read
};
ConsoleState state = {};
volatile sig_atomic_t keysMode = 0;  // 1 while the terminal delivers single keys

void restoreTerminal() {
    if (!keysMode) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &state.savedTerminal);
    keysMode = 0;
}

// SA_RESETHAND leaves the default action in place, so the signal raised again
// here ends the process as it would have without the handler.
void onEndingSignal(int signal) {
    if (keysMode) tcsetattr(STDIN_FILENO, TCSANOW, &state.savedTerminal);
    keysMode = 0;
    raise(signal);
}

void installRestore() {
    state.restoreInstalled = true;
    std::atexit(restoreTerminal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous;
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;  // ignored by the parent: stays ignored
        struct sigaction action = {};
        action.sa_handler = onEndingSignal;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

// No line editing and no echo; Ctrl-C still interrupts, but Ctrl-Z is an
// ordinary key, so the program never stops with the terminal in this mode.
void keysModeOn() {
    if (keysMode) return;
    if (!state.restoreInstalled) {
        if (tcgetattr(STDIN_FILENO, &state.savedTerminal) != 0) return;
        installRestore();
    }
    termios keys = state.savedTerminal;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    keys.c_cc[VSUSP] = _POSIX_VDISABLE;
    keysMode = 1;  // before the change, so a signal in between restores too
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) keysMode = 0;
}

int readByte() {
    if (state.pendingByte >= 0) {
        const int b = state.pendingByte;
        state.pendingByte = -1;
        return b;
    }
    if (state.inputEnded) return -1;
    for (;;) {
        unsigned char b;
        const ssize_t n = read(STDIN_FILENO, &b, 1);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR) continue;
        state.inputEnded = true;
        return -1;
    }
}

bool inputReady() {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    while (poll(&input, 1, 0) < 0)
        if (errno != EINTR) return false;
    return (input.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

int readKey() {
    if (inputIsTerminal()) keysModeOn();
    std::fflush(stdout);
    const int key = readByte();
    // Esc, or a key that sends a sequence beginning with it (an arrow, a
    // function key): the rest of the sequence is dropped, not read as keys.
    if (key == 0x1B && inputIsTerminal()) tcflush(STDIN_FILENO, TCIFLUSH);
    if (!inputIsTerminal() && key >= 0 && key != '\n') {
        int b;
        do b = readByte();
        while (b >= 0 && b != '\n');
    }
    return key;
}

bool readLine(char *line, size_t size) {
    if (inputIsTerminal()) restoreTerminal();
    std::fflush(stdout);
    size_t length = 0;
    int b = readByte();
    if (b < 0) return false;
    for (; b >= 0 && b != '\n'; b = readByte())
        if (length + 1 < size) line[length++] = static_cast<char>(b);
    if (size > 0) line[length] = '\0';
    return true;
}

bool keyWaiting() {
    if (inputIsTerminal()) {
        keysModeOn();
        return inputReady();
    }
    if (state.pendingByte >= 0) return true;
    // A regular file or a closed pipe always polls ready: only a byte read
    // tells more input from its end.
    if (state.inputEnded || !inputReady()) return false;
    state.pendingByte = readByte();
    return state.pendingByte >= 0;
}

}  // namespace console
