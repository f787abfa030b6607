// The printer commands and the exact bytes of each band emitter.
#include <gtest/gtest.h>

#include <algorithm>

#include "chart_fixture.h"
#include "stream_decoder.h"

using namespace sctest;

namespace {

using Bytes = std::vector<uint8_t>;

class Emitter : public ChartTest {
protected:
    // Opens a chart of `columns` columns and forgets the reset bytes.
    void openColumns(const Mode &mode, int columns) {
        ChartTest::openColumns(mode, columns);
        sc::portFlush();
        capture.bytes.clear();
        capture.flushes = 0;
    }
    Bytes emitted() {
        sc::emitBand();
        return capture.bytes;
    }
    void expectBandCleared() {
        for (uint32_t i = 0; i < sc::chart.bandBytes; ++i) ASSERT_EQ(sc::chart.band[i], 0) << "byte " << i;
    }
};

TEST_F(Emitter, NinePinsLowResolution) {
    openColumns(k9Low, 2);
    sc::chart.band[0] = 0x01;  // row 0, column 0
    sc::chart.band[1] = 0x80;  // row 7, column 1
    EXPECT_EQ(hexBytes(emitted()), "1B 2A 00 02 00 80 01 1B 4A 18 0D");
    expectBandCleared();
}

TEST_F(Emitter, NinePinsHighResolutionInterleavesRows) {
    openColumns(k9High, 1);
    sc::chart.band[0] = 0x03;  // rows 0 and 1
    sc::chart.band[1] = 0x81;  // rows 8 and 15
    EXPECT_EQ(hexBytes(emitted()), "1B 2A 01 01 00 88 1B 4A 01 0D 1B 2A 01 01 00 81 1B 4A 17 0D");
    expectBandCleared();
}

TEST_F(Emitter, TwentyFourPinsLowResolution) {
    openColumns(k24Low, 2);
    sc::chart.band[0] = 0x01;      // row 0, column 0
    sc::chart.band[2 * 2 + 1] = 0x80;  // row 23, column 1
    EXPECT_EQ(hexBytes(emitted()), "1B 2A 27 02 00 80 00 00 00 00 01 1B 4A 18 0D");
    expectBandCleared();
}

TEST_F(Emitter, TwentyFourPinsHighResolutionAlternatesColumns) {
    openColumns(k24High, 2);
    sc::chart.band[0] = 0x01;
    sc::chart.band[2 * 2 + 1] = 0x80;
    EXPECT_EQ(hexBytes(emitted()),
              "1B 2A 28 02 00 80 00 00 00 00 00 0D 1B 2A 28 02 00 00 00 00 00 00 01 1B 4A 18 0D");
    expectBandCleared();
}

TEST_F(Emitter, EveryRowReachesItsPin) {
    // Each row alone, in each mode, comes back from the stream at its own row;
    // 3 columns, so that the alternate-column mode ends on a column of its own.
    // Both builds of the emitters' kernels.
    for (const bool baseline : {false, true})
    for (const Mode &mode : kAllModes) {
        SCOPED_TRACE(std::string(mode.name) + (baseline ? ", baseline kernels" : ""));
        sc::useBaselineKernels(baseline);
        openColumns(mode, 3);
        for (int row = 0; row < sc::chart.bandRows; ++row) {
            for (int col = 0; col < 3; ++col) sc::plotDot(static_cast<int16_t>(row), static_cast<int16_t>(col));
            SC_AdvanceTime(sc::chart.bandRows / sc::chart.rowsPerSecond);
            SC_Update();
        }
        const int rows = sc::chart.bandRows;
        SC_Close();
        // The reset the chart opened with, then what the bands sent. Built in a
        // buffer of its final size: g++ 12 at -O2 misreads insert() into a
        // vector made from a short initializer list as an overread.
        static const uint8_t kReset[] = {0x1B, 0x40, 0x1B, 0x55, 0x01, 0x1B, 0x39, 0x1B, 0x4F};
        Bytes chart(sizeof kReset + capture.bytes.size());
        std::copy(std::begin(kReset), std::end(kReset), chart.begin());
        std::copy(capture.bytes.begin(), capture.bytes.end(), chart.begin() + sizeof kReset);
        const DecodedChart decoded = decodeChart(chart, mode);
        ASSERT_EQ(decoded.error, "");
        ASSERT_EQ(decoded.bands.size(), static_cast<size_t>(rows + 1));
        for (int b = 0; b < rows; ++b)
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(decoded.dot(static_cast<long>(b) * rows + r, c), r == b) << "band " << b << " row " << r;
        capture.bytes.clear();
        sc::useBaselineKernels(false);
    }
}

TEST_F(Emitter, FastKernelsSendTheBaselineBytes) {
    // Random bands of widths around the kernels' block sizes and across the
    // port buffer's chunks, in every mode: the kernels this processor runs,
    // and the 16-byte shuffles where it has them, send what the baseline
    // ones send.
    uint32_t seed = 4242;
    for (const Mode &mode : kAllModes)
        for (const int columns : {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 63, 100, 4896, 12000}) {
            SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(columns) + " columns");
            const auto send = [&](bool baseline, bool shuffles) {
                sc::useBaselineKernels(baseline);
                sc::useShuffleKernels(shuffles);
                openColumns(mode, columns);
                Lcg random{seed};
                for (uint32_t i = 0; i < sc::chart.bandBytes; ++i)
                    sc::chart.band[i] = static_cast<uint8_t>(random.next() >> 16);
                const Bytes sent = emitted();
                SC_Close();
                capture.bytes.clear();
                sc::useBaselineKernels(false);
                sc::useShuffleKernels(false);
                return sent;
            };
            const Bytes baseline = send(true, false);
            EXPECT_TRUE(send(false, false) == baseline);
            if (sc::useShuffleKernels(true)) {
                EXPECT_TRUE(send(false, true) == baseline);
            }
            sc::useShuffleKernels(false);
            seed += 17;
        }
}

TEST_F(Emitter, HeaderCarriesTheColumnCount) {
    openColumns(k9Low, 480);
    sc::graphicsHeader(480);
    sc::portFlush();
    EXPECT_EQ(hexBytes(capture.bytes), "1B 2A 00 E0 01");
    SC_Close();
    capture.bytes.clear();
    openColumns(k24High, 3060);
    sc::graphicsHeader(3060);
    sc::portFlush();
    EXPECT_EQ(hexBytes(capture.bytes), "1B 2A 28 F4 0B");
}

TEST_F(Emitter, EmptyBandOf480Columns) {
    openColumns(k9Low, 480);
    const Bytes bytes = emitted();
    ASSERT_EQ(bytes.size(), 489u);
    EXPECT_EQ(hexBytes(bytes, 0, 5), "1B 2A 00 E0 01");
    EXPECT_EQ(std::count(bytes.begin() + 5, bytes.end() - 4, 0), 480);
    EXPECT_EQ(hexBytes(bytes, 485, 4), "1B 4A 18 0D");
}

TEST_F(Emitter, BytesPerBand) {
    for (const Mode &mode : kAllModes) {
        for (int columns : {1, 777, 12000, 32767}) {
            SCOPED_TRACE(std::string(mode.name) + " " + std::to_string(columns));
            openColumns(mode, columns);
            const size_t C = static_cast<size_t>(columns);
            const size_t expected = mode.pins == 9 ? (mode.highRes ? 2 * C + 18 : C + 9) : (mode.highRes ? 6 * C + 15 : 3 * C + 9);
            EXPECT_EQ(emitted().size(), expected);
            EXPECT_EQ(capture.flushes, 1);  // one band, one flush
            SC_Close();
        }
    }
}

TEST_F(Emitter, NoEmitterSendsNothing) {
    sc::emitBand();
    sc::portFlush();
    EXPECT_TRUE(capture.bytes.empty());
}

class Ready : public ChartTest {};

TEST_F(Ready, TestsTimeOutIoErrorAndPaperOnly) {
    const struct {
        int status;
        int16_t ready;
    } cases[] = {{0x90, 1}, {0x00, 1}, {0xD0, 1}, {0x01, 0}, {0x08, 0}, {0x20, 0}, {0x30, 0}, {0xFF, 0}, {0xD6, 1}};
    for (const auto &c : cases) {
        sc::portForceStatus(0, c.status);
        EXPECT_EQ(SC_PrinterReady(0), c.ready) << std::hex << c.status;
    }
    sc::portForceStatus(0, -1);
    EXPECT_EQ(SC_PrinterReady(0), 1);
    EXPECT_TRUE(capture.bytes.empty());  // the test sends nothing
}

TEST_F(Ready, ReadsItsOwnPortNotTheChartOne) {
    open(k9Low, 8.0);
    sc::portForceStatus(3, 0x08);
    EXPECT_EQ(SC_PrinterReady(3), 0);
    EXPECT_EQ(SC_PrinterReady(0), 1);
    sc::portForceStatus(3, -1);
    EXPECT_EQ(SC_PrinterReady(-1), 0);  // no such printer
}

}  // namespace
