// Any bytes as the recorder's input: the first byte picks the time source,
// the separator and a few channel settings, the rest are the lines. The chart
// goes into a capture of the port, emptied after each run; every run must end
// with the chart closed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "printer_port.h"
#include "recording.h"
#include "settings.h"
#include "stripchart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The port layer and its writer thread are the operations fuzzer's: here a
    // capture spares each run a thread, a queue mapping and a drain.
    static sc::PortCapture capture;
    static const bool captured = (sc::portCapture(0, &capture), true);
    (void)captured;
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    recorder::Settings s;
    // The recorder's paths are the same on every printer and paper: 9 pins at
    // low resolution on 4 inches (room for five traces) have a twentieth of
    // the dots of 24 pins on 8 inches to draw and to send.
    s.pins = 9;
    s.width = 4;
    s.speed = (pick & 0x80) ? 1.0 : 1.0 / 60;
    switch (pick & 3) {
    case 0: s.timeSource = recorder::TimeSource::kRate, s.rate = 50; break;
    case 1: s.timeSource = recorder::TimeSource::kColumn, s.timeColumn = "1"; break;
    case 2: s.timeSource = recorder::TimeSource::kColumn, s.timeColumn = "2", s.textColumn = "3"; break;
    default: s.timeSource = recorder::TimeSource::kClock; break;
    }
    if (pick & 4) s.separator = ',';
    if (pick & 8) s.duration = 30;
    if (pick & 16) {
        recorder::ChannelSettings &c = s.channelFor("2");
        c.event = (pick & 32) != 0;
        c.alarmAbove = 1.5;
        c.alarmBelow = -1.5;
    }
    if (pick & 64) s.timeLabels = recorder::TimeLabels::kWall;
    FILE *err = std::fopen("/dev/null", "w");
    {
        recorder::Recorder rec(s, err);
        std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
        long number = 0;
        while (!rest.empty()) {
            const size_t end = std::min(rest.find('\n'), rest.size());
            if (!rec.line(rest.substr(0, end), ++number)) break;
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        rec.finish();
    }
    std::fclose(err);
    capture.bytes.clear();
    return 0;
}
