// Destinations that cannot be used, with the message that names each: for
// the library's, the examples', the recorder's and Python's tests alike. It
// owns what the rows need: a folder with a stand-in spooler (`lp`, and an
// `lpstat` that knows only the queue "office") and a port that refuses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sctest {

struct BadDestination {
    std::string name;
    std::string destination;  // for SC_LPT1 or --output
    std::string path;         // PATH for the row
    std::string message;      // SC_PrinterError's text
};

class BadDestinations {
public:
    explicit BadDestinations(const std::filesystem::path &dir) : dir_(dir) {
        std::filesystem::create_directories(dir / "spooler");
        std::ofstream(dir / "spooler" / "lp") << "#!/bin/sh\ncat > /dev/null\n";
        std::ofstream(dir / "spooler" / "lpstat")
            << "#!/bin/sh\n[ \"$1\" = -p ] && [ \"$2\" = office ] && exit 0\n"
               "echo 'lpstat: Invalid destination name in list \"'\"$2\"'\".' >&2\nexit 1\n";
        std::filesystem::permissions(dir / "spooler" / "lp", std::filesystem::perms::owner_all);
        std::filesystem::permissions(dir / "spooler" / "lpstat", std::filesystem::perms::owner_all);
        // Bound and never listening: connections to it are refused.
        refusing_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(refusing_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(refusing_, reinterpret_cast<sockaddr *>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~BadDestinations() { close(refusing_); }
    BadDestinations(const BadDestinations &) = delete;
    BadDestinations &operator=(const BadDestinations &) = delete;

    std::vector<BadDestination> rows() const {
        const char *p = std::getenv("PATH");
        const std::string path = p ? p : "/usr/bin:/bin";
        const std::string missing = (dir_ / "missing" / "chart.prn").string();
        const std::string refused = "127.0.0.1:" + std::to_string(port_);
        return {
            {"missing folder", missing, path, missing + ": No such file or directory"},
            {"missing device", "/dev/sc-test-no-printer", path, "/dev/sc-test-no-printer: No such file or directory"},
            {"no lp", "lp:", (dir_ / "nothing").string(), "lp: command not found"},
            {"unknown queue", "lp:NOQUEUE", (dir_ / "spooler").string() + ":" + path,
             "lp:NOQUEUE: the spooler has no queue NOQUEUE"},
            {"refused", "tcp:" + refused, path, refused + ": Connection refused"},
            {"unresolvable", "tcp:no-such-host.invalid", path, "no-such-host.invalid:9100: Name or service not known"},
        };
    }

private:
    std::filesystem::path dir_;
    int refusing_ = -1;
    int port_ = 0;
};

}  // namespace sctest
