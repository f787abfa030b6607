// The whole printer streams of the example programs' charts, in every printer
// mode and a few layouts, against streams recorded earlier: any change to the
// drawing or the emitters that moves one dot or byte shows here. Large streams
// are kept as a byte count and SHA-256; small ones in full, so that a mismatch
// names the band, column and bytes that differ.
//
// SC_RECORD_STREAMS=1 writes the records afresh (into the source tree) instead.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chart_fixture.h"
#include "multitrace_chart.h"
#include "showcase_chart.h"

namespace {

using Bytes = std::vector<uint8_t>;

// FIPS 180-4 SHA-256, enough to fingerprint a stream.
std::string sha256(const Bytes &data) {
    static constexpr uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    Bytes m = data;
    // The length is taken from the unpadded input, because the padding must not count towards it.
    const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    // A marker byte and zeros fill up to 8 bytes short of a block boundary, leaving room for the
    // length. For "abc" that is 3 + 1 + 52 + 8 = 64 bytes, one block; empty input also gets one
    // whole block.
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    // The bit length goes in most significant byte first, so "abc" ends in 0x18 for its 24 bits.
    for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    // The count n must stay between 1 and 31, since shifting a 32-bit value by 32 is undefined;
    // the callers use 2 to 25.
    auto rotr = [](uint32_t x, int n) { return x >> n | x << (32 - n); };
    for (size_t block = 0; block < m.size(); block += 64) {
        uint32_t w[64];
        // Words are assembled big-endian by shifts, so the result does not depend on the host's
        // byte order. Widening to uint32_t first keeps a high byte shifted by 24 out of the sign
        // bit of int.
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t{m[block + 4 * i]} << 24 | uint32_t{m[block + 4 * i + 1]} << 16 |
                   uint32_t{m[block + 4 * i + 2]} << 8 | m[block + 4 * i + 3];
        // The shift binds tighter than the exclusive or, so the last term of s0 and of s1 is a
        // plain shift, not a rotation.
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ w[i - 15] >> 3;
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ w[i - 2] >> 10;
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The assignments run from left to right and each variable is read before it is
            // overwritten: e needs the old d, and a comes last because b needs its old value.
            // Reordering them corrupts the state.
            hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        // The sums carry over into the next block, so every block affects the final digest.
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    char hex[65];
    // Each call writes eight digits and a terminator that the next call overwrites; the last
    // terminator lands in hex[64]. The zero padding keeps the digest at 64 characters.
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h[i]);
    return hex;
}

// The name is drawn into the chart title, so editing it changes the recorded streams.
struct PrinterChoice {
    sctest::Mode mode;
    const char *name;  // as the example programs show it
};
constexpr PrinterChoice kPrinters[] = {{sctest::k9Low, "9 PIN LOW RES"},
                                       {sctest::k9High, "9 PIN HIGH RES"},
                                       {sctest::k24Low, "24 PIN LOW RES"},
                                       {sctest::k24High, "24 PIN HIGH RES"}};

// The first example program's chart, as its main loop prints it.
void multiTraceChart(const PrinterChoice &printer, double width, double seconds, int16_t traces) {
    // The status is not checked here; record() looks at the reported errors once the chart is
    // done.
    int16_t status;
    SC_Init(0, printer.mode.pins, printer.mode.highRes, 1.0, width, 1.0, &status);
    SC_SetHorizontalGrids(2, &status);
    SC_SetTimeGrids(1.0, &status);
    std::vector<SC_Window *> windows(static_cast<size_t>(traces));
    SC_Window *title = addMultiTraceWindows(width, traces, windows.data(), &status);
    char text[128];
    std::snprintf(text, sizeof text, "STRIP CHART LIBRARY EXAMPLES: %d TRACES (%s)", traces, printer.name);
    SC_Text(title, text, &status);
    // The time is a running sum, so its rounding is part of the recorded signal. Computing it as a
    // step number divided by 300 could shift samples and with them bytes.
    for (double t = 0.0; t < seconds; t = 1.0 / 300.0 + t) {
        // All traces get their sample for the same instant before the chart is updated and time
        // moves on.
        for (int16_t i = 0; i < traces; ++i) SC_Trace(windows[static_cast<size_t>(i)], testSignal(i, t), &status);
        SC_Update();
        SC_AdvanceTime(1.0 / 300.0);
    }
    SC_Close();
}

// The second example program's chart, as its main loop prints it.
void showcaseChart(const PrinterChoice &printer) {
    int16_t status;
    SC_Init(0, printer.mode.pins, printer.mode.highRes, 1.0, 8.5, 1.0, &status);
    SC_SetHorizontalGrids(4, &status);
    SC_SetTimeGrids(1.0, &status);
    SC_SetYLabels(5.0 / 36.0, "%+0.1f", 3.0, &status);
    ShowcaseWindows windows;
    addShowcaseWindows(&windows, &status);
    queueShowcaseTexts(windows, printer.name, &status);
    // The gain doubles as the state of the switch: it goes from 1 to 4 on the first pass at or
    // after 3 seconds and back on the first at or after 6, so each range change and caption is
    // issued once. Exact comparison works because only 1.0 and 4.0 are ever assigned.
    double gain = 1.0;
    for (double t = 0.0; t < 9.5; t = 1.0 / 300.0 + t) {
        if (t >= 3.0 && t < 6.0 && gain == 1.0) {
            gain = 4.0;
            // The samples grow fourfold but the range reaches only 2, so a signal of 0.5 becomes
            // 2.0 and sits at the top edge.
            SC_SetTraceRange(windows.trace[0], -2.0, 2.0, &status);
            SC_Text(windows.traceCaption[0], "4 x Amplitude", &status);
        }
        if (t >= 6.0 && gain == 4.0) {
            gain = 1.0;
            SC_SetTraceRange(windows.trace[0], -1.0, 1.0, &status);
            SC_Text(windows.traceCaption[0], "1/4 x Amplitude", &status);
        }
        // The gain is applied after the switches above, so the first sample in a new range is
        // already scaled for it.
        const double value = showcaseSignal(t) * gain;
        for (SC_Window *trace : windows.trace) SC_Trace(trace, value, &status);
        // Zero counts as negative here. The gain is positive, so it does not affect the event's
        // sign.
        for (SC_Window *event : windows.event) SC_Event(event, value > 0.0 ? 1 : -1, &status);
        SC_Update();
        SC_AdvanceTime(1.0 / 300.0);
    }
    SC_Close();
}

struct Layout {
    const char *name;
    double width;  // 0: the showcase
    double seconds;
    int16_t traces;
    bool full;  // kept byte for byte rather than as a fingerprint
};
// Each name becomes part of a digest key and a file name, so names must be unique and free of
// spaces, which readDigests() takes as the end of the key. Five layouts in four printer modes make
// 20 streams.
constexpr Layout kLayouts[] = {
    {"showcase", 0.0, 0.0, 0, false},
    {"multitrace-7in-32", 7.0, 6.0, 32, false},
    {"multitrace-13.6in-8", 13.6, 4.0, 8, false},
    {"multitrace-3in-1", 3.0, 3.0, 1, false},
    {"multitrace-2.5in-2", 2.5, 0.4, 2, true},
};

std::string modeKey(const PrinterChoice &p) {
    return std::string(p.mode.pins == 9 ? "9pin" : "24pin") + (p.mode.highRes ? "-high" : "-low");
}

class ExampleStreams : public sctest::ChartTest {
protected:
    Bytes record(const PrinterChoice &printer, const Layout &layout) {
        // Each chart from program start: a chart opened after another starts
        // where the other's time base stood.
        sctest::resetLibrary();
        // The test records each combination twice, so bytes from the previous chart must go before
        // the next one starts.
        capture.bytes.clear();
        if (layout.width == 0.0) showcaseChart(printer);
        else multiTraceChart(printer, layout.width, layout.seconds, layout.traces);
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(sctest::reportedErrors().empty()) << sctest::reportedErrors().front();
        return capture.bytes;
    }
};

const std::string kDigests = std::string(STREAMS_DIR) + "/digests.txt";

// Each line holds a name, one space and the digest text; substr(1) drops that space, which getline
// leaves in front. A missing file gives an empty map, which the test rejects.
std::map<std::string, std::string> readDigests() {
    std::map<std::string, std::string> digests;
    std::ifstream in(kDigests);
    std::string name, rest;
    while (in >> name && std::getline(in, rest)) digests[name] = rest.substr(1);
    return digests;
}

// A missing file yields an empty result, so the caller has to check for that before comparing.
Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Shows up to eight bytes before the position and eight from it on, with the byte at the position
// in brackets. When the stream ends at that position, nothing is bracketed.
std::string hexAround(const Bytes &b, size_t at) {
    std::ostringstream s;
    // Testing against 8 first keeps the unsigned subtraction from wrapping near the start;
    // position 3 shows bytes 0 to 10.
    const size_t from = at < 8 ? 0 : at - 8;
    for (size_t i = from; i < b.size() && i < at + 8; ++i) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X", b[i]);
        s << (i == at ? "[" : "") << h << (i == at ? "] " : " ");
    }
    return s.str();
}

// Where two streams first part, by band (counted by ESC * headers) and byte.
std::string firstDifference(const Bytes &expected, const Bytes &actual) {
    // If one stream is merely the start of the other, this stops at the shorter length.
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    int headers = 0;
    size_t lastHeader = 0;
    // Only headers lying wholly before the difference count. Both streams are equal up to there,
    // so scanning the expected one serves for both. With the last header at 100 and the difference
    // at 120, the report says 20 bytes into that line.
    for (size_t k = 0; k + 1 < i; ++k)
        if (expected[k] == 0x1B && expected[k + 1] == '*') ++headers, lastHeader = k;
    std::ostringstream s;
    s << "streams of " << expected.size() << " and " << actual.size() << " bytes part at byte " << i
      << ", " << (i - lastHeader) << " bytes into bit-image line " << headers << "\n  recorded: "
      << hexAround(expected, i) << "\n  now:      " << hexAround(actual, i);
    return s.str();
}

TEST_F(ExampleStreams, EveryModeAndLayoutPrintsTheRecordedBytes) {
    // Only the variable's presence matters, not its value.
    const bool recording = std::getenv("SC_RECORD_STREAMS") != nullptr;
    // Recording starts from an empty map, so names of removed layouts drop out of the file.
    std::map<std::string, std::string> digests = recording ? std::map<std::string, std::string>{} : readDigests();
    if (!recording) {
        ASSERT_FALSE(digests.empty()) << "no records in " << kDigests;
    }
    for (const PrinterChoice &printer : kPrinters) {
        for (const Layout &layout : kLayouts) {
            const std::string name = std::string(layout.name) + "-" + modeKey(printer);
            SCOPED_TRACE(name);
            const Bytes stream = record(printer, layout);
            // This also runs while recording, so a nearly empty stream cannot become a record.
            ASSERT_GT(stream.size(), 500u);
            const std::string digest = std::to_string(stream.size()) + " " + sha256(stream);
            const std::string full = std::string(STREAMS_DIR) + "/" + name + ".prn";
            if (recording) {
                digests[name] = digest;
                if (layout.full)
                    std::ofstream(full, std::ios::binary)
                        .write(reinterpret_cast<const char *>(stream.data()), static_cast<std::streamsize>(stream.size()));
                continue;
            }
            // A name without a record yields an empty string here and so fails as a mismatch.
            EXPECT_EQ(digest, digests[name]) << "bytes and SHA-256 of the stream";
            // The emitters' baseline build prints the same bytes as the one this processor runs.
            sc::useBaselineKernels(true);
            // The baseline is compared with the stream just made, not with the record, so a
            // difference between emitters shows even when the record is out of date.
            const Bytes baseline = record(printer, layout);
            // The switch outlives the chart, so it must be turned back before the next combination
            // is recorded.
            sc::useBaselineKernels(false);
            if (baseline != stream) {
                ADD_FAILURE() << "baseline emitters: " << firstDifference(stream, baseline);
            }
            if (layout.full) {
                const Bytes expected = readFile(full);
                ASSERT_FALSE(expected.empty()) << "no record " << full;
                if (expected != stream) {
                    ADD_FAILURE() << firstDifference(expected, stream);
                }
            }
        }
    }
    if (recording) {
        // The digests are written once, after all combinations, and the map keeps them sorted by
        // name, so records from two runs compare line by line.
        std::ofstream out(kDigests);
        for (const auto &[name, digest] : digests) out << name << ' ' << digest << '\n';
        // Skipping marks the run as one that compared nothing, rather than as a pass.
        GTEST_SKIP() << "recorded " << digests.size() << " streams into " << STREAMS_DIR;
    }
}

TEST(StreamFingerprint, KnownDigests) {
    // The fingerprint itself must be right, or two different streams could pass.
    EXPECT_EQ(sha256({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(sha256(Bytes(abc.begin(), abc.end())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave no room for the marker and the length in one block, so the padding runs
    // on to 128 bytes and the carry between blocks is tested.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // two blocks
    EXPECT_EQ(sha256(Bytes(two.begin(), two.end())),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
