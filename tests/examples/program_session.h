// Runs a program as a child process, on pipes or on a pseudo-terminal, feeds
// it input and collects its console transcript and how it ended.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace sctest {

struct Ending {
    int exitCode = -1;  // -1 when ended by a signal or not ended
    int signal = 0;     // the signal that ended it, or 0
};

class ProgramSession {
public:
    enum class Console { Pipes, Terminal };

    // Starts `program` with `arguments` and with `environment` ("NAME=value")
    // added to this process's; standard output and error share one channel.
    ProgramSession(Console console, const std::string &program, const std::vector<std::string> &environment,
                   const std::vector<std::string> &arguments = {});
    ~ProgramSession();
    ProgramSession(const ProgramSession &) = delete;
    ProgramSession &operator=(const ProgramSession &) = delete;

    void send(const std::string &text);
    void closeInput();  // end of input; pipes only
    void signal(int sig);

    // Waits until the transcript holds `text`; false on time-out.
    bool waitFor(const std::string &text, int timeoutMs = 20000);
    // Waits until the program ends (killing it after the time-out).
    Ending finish(int timeoutMs = 60000);

    // Everything the program wrote (and a terminal echoed), CR removed.
    std::string transcript() const;
    // The terminal's settings as they are now, and as they were at the start.
    termios terminalNow() const;
    const termios &terminalAtStart() const { return startTerminal_; }
    // Bytes sent to the terminal that nobody has read: what a shell would read next.
    int terminalInputLeft() const;

private:
    bool readAvailable(int timeoutMs);

    Console console_;
    pid_t pid_ = -1;
    int input_ = -1;     // pipe to standard input, or the terminal's master side
    int output_ = -1;    // pipe from standard output, or the master side
    int terminal_ = -1;  // the terminal's slave side, kept to read its settings
    termios startTerminal_ = {};
    std::string raw_;
    bool ended_ = false;
    Ending ending_;
};

// The program's transcript with every "Free memory: <n>" figure replaced by
// "Free memory: N", and the figures found, in order.
std::string withoutFigures(const std::string &transcript, std::vector<long> *figures = nullptr);

}  // namespace sctest
