// The live view in-process: its address parsing, and a page that stops
// reading while another keeps up, with bands as fast as the view takes them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "live_view.h"

namespace {

// Checks the serve-address parser against a table, then runs a real view with two loopback clients
// on the same event stream, only one of which reads. The test thread feeds bands, each waiting for
// the view to publish the last, while a second thread parses the row events from the reading
// socket and reports back through two atomics. Both streams must be counted before feeding starts,
// and the view must be destroyed before the reading thread is joined.
TEST(ServeAddress, HostDefaultsToLoopbackAndPortsAreChecked) {
    struct Case {
        const char *text;
        const char *host;  // null: refused
        int port;
    };
    // 65535 is the highest port accepted and 65536 the first refused, while 0 passes. An IPv6 host
    // needs brackets, which are stripped from the result: "[::1]:9000" gives "::1", but "::1:80"
    // is refused.
    const Case cases[] = {
        {"8080", "127.0.0.1", 8080},      {"0", "127.0.0.1", 0},           {"0.0.0.0:80", "0.0.0.0", 80},
        {"localhost:65535", "localhost", 65535}, {"[::1]:9000", "::1", 9000}, {"65536", nullptr, 0},
        {"-1", nullptr, 0},               {"", nullptr, 0},                {":8080", nullptr, 0},
        {"host:", nullptr, 0},            {"::1:80", nullptr, 0},          {"[::1]", nullptr, 0},
        {"8080x", nullptr, 0},
    };
    for (const Case &c : cases) {
        std::string host, error;
        int port = -1;
        const bool ok = live::parseServeAddress(c.text, &host, &port, &error);
        EXPECT_EQ(ok, c.host != nullptr) << c.text << ": " << error;
        // The second test keeps a wrongly accepted text from comparing a string with a null
        // pointer; the mismatch is already reported above.
        if (ok && c.host) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
        if (!ok) {
            EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
        }
    }
}

int connectTo(int port, int receiveBuffer) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, because TCP settles its window scaling in the handshake. A small
    // buffer fills soon when nobody reads, so the sender backs up early; 0 keeps the system's
    // default.
    if (receiveBuffer) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    const std::string req = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    EXPECT_EQ(write(s, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    return s;
}

// One band of a 24-pin low-resolution chart of `columns` columns, its dots at random.
std::vector<uint8_t> band(int columns, std::mt19937 &random) {
    // The column count goes low byte first: 1440 is 0x05A0, sent as 0xA0, 0x05. Each column then
    // takes three bytes, one bit for each of the 24 pins.
    std::vector<uint8_t> b = {0x1B, '*', 39, static_cast<uint8_t>(columns & 0xFF), static_cast<uint8_t>(columns >> 8)};
    for (int i = 0; i < 3 * columns; ++i) b.push_back(static_cast<uint8_t>(random()));
    // The paper moves by 24 rows, the height of the band, so bands neither overlap nor leave a gap
    // and n bands make 24 * n rows.
    b.insert(b.end(), {0x1B, 'J', 24, 0x0D});
    return b;
}

TEST(LiveView, APageThatStopsReadingIsDroppedAndTheOthersMissNothing) {
    std::string error;
    std::unique_ptr<live::LiveView> view = live::LiveView::start(live::ServeOptions{}, &error);
    ASSERT_TRUE(view) << error;
    view->beginChart(live::PaperFormat{24, false, 8.0, 0}, "");
    const int stalled = connectTo(view->port(), 1024);
    const int reader = connectTo(view->port(), 0);
    std::atomic<int64_t> lastRows{0};
    std::atomic<int> gaps{0};
    std::thread reading([&] {
        std::string buffer;
        char chunk[65536];
        // -1 means no event seen yet: the first one only sets the starting point and cannot count
        // as a gap.
        int64_t rows = -1;
        for (;;) {
            const ssize_t n = read(reader, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<size_t>(n));
            size_t at;
            // A read may end in the middle of an event, so one is parsed only when the blank line
            // that closes it has arrived.
            while ((at = buffer.find("event: rows\ndata: ")) != std::string::npos && buffer.find("\n\n", at) != std::string::npos) {
                const size_t first = buffer.find("\"first\":", at), total = buffer.find("\"rows\":", at);
                const int64_t f = std::atoll(buffer.c_str() + first + 8), r = std::atoll(buffer.c_str() + total + 7);
                // Each event must start where the one before it ended: after one with "rows" 48,
                // the next must have "first" 48.
                if (rows >= 0 && f != rows) ++gaps;
                rows = r;
                lastRows = r;
                // Erases from the start of the buffer, so whatever came ahead of this event goes
                // too.
                buffer.erase(0, buffer.find("\n\n", at) + 2);
            }
            if (buffer.size() > (1 << 22)) buffer.erase(0, buffer.size() - (1 << 16));
        }
    });
    while (view->streams() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // Bands of noise, each handed over once the view has published the last:
    // every one goes out with its pixels, megabytes a page, however fast the
    // machine. The deadline only keeps a broken view from hanging the test.
    std::mt19937 random(27);
    // The full width of the paper above, 8.0 inches at 180 dots per inch, so a band carries 4320
    // random bytes.
    const int columns = 1440;
    int64_t bands = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    const auto feedOne = [&] {
        const std::vector<uint8_t> b = band(columns, random);
        view->feed(b.data(), b.size());
        ++bands;
        // Rows published is a running total, so it is compared with all the bands fed so far, not
        // with this one alone.
        while (view->rowsPublished() < bands * 24 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    while (view->streams() > 1 && std::chrono::steady_clock::now() < deadline) feedOne();
    EXPECT_EQ(view->streams(), 1) << "the page that stopped reading is still followed after " << bands << " bands";
    // More bands after the drop show that losing one page does not disturb the other.
    for (int i = 0; i < 50; ++i) feedOne();
    // Published rows may still be on their way through the socket, so wait for the reading thread
    // to parse them.
    while (lastRows < bands * 24 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(lastRows.load(), bands * 24) << "the page that kept reading did not hear of every band";
    EXPECT_EQ(gaps.load(), 0);
    // Destroying the view ends the stream, which makes the blocked read return and lets the thread
    // finish. Joining first would wait forever; the sockets are closed only once no thread uses
    // them.
    view.reset();
    reading.join();
    close(reader);
    close(stalled);
}

}  // namespace
