// The service unit's command with the example configuration it is installed
// with: the sensor on a pseudo-terminal, the printer a file. It records until
// stopped as systemctl stops it, and until the sensor hangs up; a missing
// configuration ends it with the one exit code the unit does not restart on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "chart_reading.h"

using namespace rectest;

namespace {

std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The unit's ExecStart= for instance `name`, split into words, the program
// itself left out, the configuration directory moved to `configDir`.
std::vector<std::string> serviceArguments(const std::string &name, const std::string &configDir) {
    const std::string unit = readText(SERVICE_UNIT);
    std::smatch m;
    const std::regex execStart("\nExecStart=([^\n]*)");
    EXPECT_TRUE(std::regex_search(unit, m, execStart)) << unit;
    std::istringstream words(replaced(replaced(m[1].str(), "%i", name), CONFIG_DIR, configDir));
    std::vector<std::string> args;
    std::string program;
    words >> program;
    EXPECT_EQ(program, std::string(BINDIR) + "/stripchart");
    for (std::string w; words >> w;) args.push_back(w);
    return args;
}

struct Sensor {
    // The recorder opens the device by name; it inherits neither end, so closing
    // the master here hangs the line up.
    Sensor() {
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~Sensor() {
        hangUp();
        if (slave >= 0) close(slave);
    }
    void send(const std::string &text) const {
        ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void hangUp() {
        if (master >= 0) close(master);
        master = -1;
    }
    int master = -1, slave = -1;
    char name[256] = {};
};

// The example configuration as NAME.toml in `dir`, its devices the sensor and out.prn.
void installExample(const TempDir &dir, const std::string &name, const Sensor &sensor) {
    std::string config = readText(EXAMPLE_CONFIG);
    ASSERT_NE(config.find("\"/dev/ttyUSB0\""), std::string::npos);
    ASSERT_NE(config.find("\"/dev/usb/lp0\""), std::string::npos);
    config = replaced(replaced(config, "/dev/ttyUSB0", sensor.name), "/dev/usb/lp0", dir.path("out.prn"));
    dir.write(name + ".toml", config);
}

long long samplesOf(const std::string &err) {
    std::smatch m;
    const std::regex figure("([0-9]+) samples");
    return std::regex_search(err, m, figure) ? std::stoll(m[1]) : -1;
}

void waitForChart(const TempDir &dir) {
    struct stat st {};
    for (int i = 0; i < 2000 && (stat(dir.path("out.prn").c_str(), &st) != 0 || st.st_size == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

TEST(Service, TheExampleRecordsTheSensorUntilStopped) {
    TempDir dir;
    Sensor sensor;
    installExample(dir, "chamber", sensor);
    Recorder recorder(dir, serviceArguments("chamber", dir.path("")));
    sensor.send("temp humidity\r\n21.5 40\r\n21.6 41\r\n21.8 43\r\n");
    waitForChart(dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder.signal(SIGTERM);  // systemctl stop
    const Ending e = recorder.wait(30000);
    EXPECT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(samplesOf(e.err), 3) << e.err;
    const sctest::DecodedChart chart = sctest::decodeChart(readFile(dir.path("out.prn")), sctest::k24Low);
    EXPECT_EQ(chart.error, "") << "the stream is not a closed, well-framed chart";
}

TEST(Service, ASensorThatHangsUpEndsTheChartForTheNextStart) {
    TempDir dir;
    Sensor sensor;
    installExample(dir, "chamber", sensor);
    Recorder recorder(dir, serviceArguments("chamber", dir.path("")));
    sensor.send("1.5\r\n1.7\r\n");
    waitForChart(dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sensor.hangUp();
    const Ending e = recorder.wait(30000);
    // Restart=always starts it again; only exit 1 (a bad configuration) would stop that.
    EXPECT_NE(e.exitCode, 1) << e.err;
    EXPECT_NE(e.exitCode, -1) << e.err;
    const sctest::DecodedChart chart = sctest::decodeChart(readFile(dir.path("out.prn")), sctest::k24Low);
    EXPECT_EQ(chart.error, "") << "the stream is not a closed, well-framed chart";
}

TEST(Service, AnInstanceWithoutItsConfigurationIsAConfigurationError) {
    TempDir dir;
    Recorder recorder(dir, serviceArguments("nonesuch", dir.path("")));
    const Ending e = recorder.wait(30000);
    EXPECT_EQ(e.exitCode, 1) << e.err;  // RestartPreventExitStatus=1
    EXPECT_NE(e.err.find("nonesuch.toml"), std::string::npos) << e.err;
}
