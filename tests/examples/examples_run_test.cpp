// The two example programs run end to end: their console transcripts, exit
// codes and printed charts, with input from pipes and from a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bad_destinations.h"
#include "program_session.h"
#include "stream_decoder.h"

namespace {

using sctest::Ending;
using sctest::ProgramSession;
using sctest::withoutFigures;
using Console = ProgramSession::Console;

// The run tables below keep references to these strings, which is possible because they live as
// long as the test program.
const std::string kExample1 = EXAMPLE1_PATH;
const std::string kExample2 = EXAMPLE2_PATH;
const std::string kErrorExitHost = ERROR_EXIT_HOST_PATH;

// The text ends without a newline because the echo of the key, or "Aborted" at end of input,
// follows on the same line.
const std::string kMenu =
    "Select printer type and resolution code: \n[1] 9 PIN LOW RES\n[2] 9 PIN HIGH RES\n"
    "[3] 24 PIN LOW RES\n[4] 24 PIN HIGH RES\nSelect code [1,2,3 or 4]: ";
const std::string kWidth = "Enter plot or paper width (inches): ";
const std::string kWidthRefused = "\nPlot Width must be greater than 4.0 and less than 13.6 inches!\n";
const std::string kDuration = "Enter plot duration (inches): ";
const std::string kDurationRefused = "\nPlot Duration must be a positive number!\n";
// withoutFigures() puts N for each number, so a transcript that matches this proves only that both
// reports were printed. That the two numbers agree is checked in
// FreeMemoryIsTheSameBeforeAndAfterTheChart.
const std::string kBothFigures = "Free memory: N\nFree memory: N\n";

std::string tracesQuestion(int max) { return "Enter number of traces [max=" + std::to_string(max) + "]: "; }
// Takes the first refused count, one above the maximum that tracesQuestion() shows: a question
// with max=17 goes with a refusal naming 18.
std::string tracesRefused(int limit) {
    return "\nNumber of traces must be greater than zero and less than " + std::to_string(limit) + "!\n";
}

// Ties a menu key to what its run must yield: the name echoed in the transcript, the mode the
// output is decoded in, and the resolution from which expectChart() works out columns and bands.
struct PrinterChoice {
    char key;
    const char *name;
    sctest::Mode mode;
    int rowsPerSecond;  // at one inch per second
    int columnsPerInch;
};

// Kept in menu order, since tests also pick entries by index: kChoices[2] is the printer of key 3.
constexpr PrinterChoice kChoices[] = {
    {'1', "9 PIN LOW RES", sctest::k9Low, 72, 60},
    {'2', "9 PIN HIGH RES", sctest::k9High, 144, 120},
    {'3', "24 PIN LOW RES", sctest::k24Low, 180, 180},
    {'4', "24 PIN HIGH RES", sctest::k24High, 180, 360},
};

// The transcript from the menu up to the printer's name for an accepted key. On a terminal and
// through a pipe it reads the same, because the program prints the key itself.
std::string menuAnswer(const PrinterChoice &p) { return kMenu + p.key + "\n" + p.name + "\n"; }

// A file of its own for each test, in the test's working directory.
std::string chartFile(const std::string &suffix = "") {
    // Works only while a test is running, as there is no current test otherwise. A test that needs
    // several charts side by side must pass a different suffix for each.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + suffix + ".prn";
    // Removes what an earlier run or loop pass left, so that a later fileSize() of -1 means this
    // run created no file.
    unlink(name.c_str());
    return name;
}

// Stream buffer iterators take the bytes unformatted, so values that happen to be white space are
// kept. A file that can't be opened gives an empty vector.
std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A missing file gives -1 and an empty one 0; tests rely on the difference to tell that the chart
// file was never created.
long fileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

struct Outcome {
    std::string transcript;  // with the free-memory figures as N
    Ending ending;
};

// Hands over the whole input at once and then closes it, so the program meets end of input right
// after the last answer. Tests that must act while the program runs drive a ProgramSession
// themselves.
Outcome runPiped(const std::string &program, const std::string &input, const std::string &lpt1) {
    ProgramSession session(Console::Pipes, program, {"SC_LPT1=" + lpt1});
    session.send(input);
    session.closeInput();
    // The transcript is read only after the program has ended, so it is complete.
    const Ending ending = session.finish();
    return {withoutFigures(session.transcript()), ending};
}

// Size of one printed band, header included. 24 pins take 3 bytes a column at low and 6 at high
// resolution: 4 inches at 180 columns an inch are 720 columns, so 3 * 720 + 9 = 2169 bytes. With 9
// pins a high resolution band is exactly twice a low resolution one of as many columns.
long bandBytes(const sctest::Mode &mode, long columns) {
    if (mode.pins == 9) return mode.highRes ? 2 * columns + 18 : columns + 9;
    return mode.highRes ? 6 * columns + 15 : 3 * columns + 9;
}

// Samples are taken while the accumulated time is below the duration; the
// last band, full or not, is printed when the chart closes.
long bandsFor(double duration, const PrinterChoice &p, int bandRows) {
    long samples = 0;
    // Adds up the step instead of dividing, because 1/300 is not exact in binary and the rounding
    // errors of the sum can decide whether one more sample falls below the duration.
    for (double t = 0.0; t < duration; t = 1.0 / 300.0 + t) ++samples;
    // Rounds, because a product with an inexact factor such as 180 / 300 may fall just below a
    // whole number and truncation would lose a row. Example: 9.5 seconds at 180 rows are 1710
    // rows; in bands of 24 that is 71 full ones, and the partly filled one makes 72.
    const long rows = std::lround(samples * (p.rowsPerSecond / 300.0));
    return rows / bandRows + 1;
}

// The chart is reset, bands of the mode's header and width, reset, form feed,
// and as long as `duration` seconds of paper.
void expectChart(const std::string &file, const PrinterChoice &p, double width, double duration) {
    const std::vector<uint8_t> bytes = readFile(file);
    // The band height comes from the decoded chart, so bandsFor() below is only meaningful when
    // decoding succeeded; the error check prints the bytes to help when it did not.
    const sctest::DecodedChart chart = sctest::decodeChart(bytes, p.mode);
    EXPECT_EQ(chart.error, "") << sctest::hexBytes(bytes);
    const long columns = static_cast<long>(width * p.columnsPerInch);
    EXPECT_EQ(chart.columns, columns);
    const long bands = bandsFor(duration, p, chart.bandRows);
    EXPECT_EQ(static_cast<long>(chart.bands.size()), bands);
    // 9 bytes come before the first band and 10 after the last. Example: 9 pins low resolution,
    // 8.5 inches and 9.5 seconds make 510 columns and 86 bands of 8 rows, so 9 + 86 * 519 + 10 =
    // 44653 bytes.
    EXPECT_EQ(static_cast<long>(bytes.size()), 9 + bands * bandBytes(p.mode, columns) + 10);
    // Blank bands would pass all the size checks above.
    EXPECT_GT(chart.dotCount(), 0);
}

TEST(Example2, PrintsItsChartOnEveryPrinter) {
    for (const PrinterChoice &p : kChoices) {
        SCOPED_TRACE(p.name);
        const std::string file = chartFile(std::string(1, p.key));
        const Outcome run = runPiped(kExample2, std::string(1, p.key) + "\n", file);
        EXPECT_EQ(run.transcript, menuAnswer(p) + kBothFigures);
        EXPECT_EQ(run.ending.exitCode, 0);
        expectChart(file, p, 8.5, 9.5);
    }
}

TEST(Example1, PrintsItsChartOnEveryPrinter) {
    for (const PrinterChoice &p : kChoices) {
        SCOPED_TRACE(p.name);
        const std::string file = chartFile(std::string(1, p.key));
        const Outcome run = runPiped(kExample1, std::string(1, p.key) + "\n8.0\n9.5\n4\n", file);
        // The answers are read back as numbers and printed with six decimals, so "8.0" shows as
        // 8.000000. An 8 inch width allows 17 traces.
        EXPECT_EQ(run.transcript, menuAnswer(p) + kWidth + "Plot width = 8.000000 inches\n" + kDuration +
                                      "Plot duration = 9.500000 seconds\n" + tracesQuestion(17) +
                                      "Number of traces = 4\n" + kBothFigures);
        EXPECT_EQ(run.ending.exitCode, 0);
        expectChart(file, p, 8.0, 9.5);
    }
}

// Compares the actual numbers that other tests blank out. The runs cover the widest chart with the
// most traces, an ordinary chart, and one stopped by further input, which must give its memory
// back too.
TEST(ExamplePrograms, FreeMemoryIsTheSameBeforeAndAfterTheChart) {
    const struct {
        const std::string &program;
        const char *input;
    } kRuns[] = {{kExample1, "4\n13.6\n2\n32\n"}, {kExample2, "4\n"}, {kExample2, "1\nstop\n"}};
    for (const auto &r : kRuns) {
        SCOPED_TRACE(r.program + " < " + r.input);
        ProgramSession session(Console::Pipes, r.program, {"SC_LPT1=" + chartFile()});
        session.send(r.input);
        session.closeInput();
        EXPECT_EQ(session.finish().exitCode, 0);
        std::vector<long> figures;
        withoutFigures(session.transcript(), &figures);
        // Fatal, because the lines below index both figures.
        ASSERT_EQ(figures.size(), 2u) << session.transcript();
        EXPECT_GT(figures[0], 0);
        EXPECT_EQ(figures[1], figures[0]) << "heap bytes still in use after SC_Close";
    }
}

TEST(ExamplePrograms, PrinterMenuAbortsOnAnyOtherKey) {
    // Only the first character is echoed, then a line end: Enter alone therefore gives two
    // newlines, and "x4" gives just x. A control key appears as ^ and its code with bit 0x40
    // flipped: 0x1b becomes 0x5b, '[', and 0x7f becomes 0x3f, '?'.
    const struct {
        const char *input;
        const char *echo;
    } kKeys[] = {
        {"5\n", "5\n"}, {"\n", "\n\n"}, {"x4\n", "x\n"}, {"", ""},  // end of input: nothing to echo
        {"\x1b\n", "^[\n"}, {"\x01\n", "^A\n"}, {"\x7f\n", "^?\n"},   // control keys shown, not sent
    };
    for (const std::string &program : {kExample1, kExample2}) {
        for (const auto &k : kKeys) {
            SCOPED_TRACE(program + " < \"" + k.input + "\"");
            // Called in each pass, so the file is removed before every run and the check for a
            // missing file holds for that run alone.
            const std::string file = chartFile();
            const Outcome run = runPiped(program, k.input, file);
            EXPECT_EQ(run.transcript, kMenu + k.echo + "Aborted\n");
            EXPECT_EQ(run.ending.exitCode, 1);
            EXPECT_EQ(fileSize(file), -1) << "nothing is sent to the printer";
        }
    }
}

// The "abc" after the key must be dropped with its line. Left in the input, it would answer the
// width question and bring up a refusal that the expected transcript does not have.
TEST(Example1, KeyIsTheFirstCharacterOfItsLine) {
    const std::string file = chartFile();
    const Outcome run = runPiped(kExample1, "2abc\n8.0\n0.1\n1\n", file);
    EXPECT_EQ(run.transcript, kMenu + "2\n9 PIN HIGH RES\n" + kWidth + "Plot width = 8.000000 inches\n" +
                                  kDuration + "Plot duration = 0.100000 seconds\n" + tracesQuestion(17) +
                                  "Number of traces = 1\n" + kBothFigures);
    EXPECT_EQ(run.ending.exitCode, 0);
    expectChart(file, kChoices[1], 8.0, 0.1);
}

TEST(Example1, PlotDialogueAsksAgainUntilEachAnswerIsInRange) {
    const std::string w = kWidth, d = kDuration;
    // A refused answer repeats only its own question. The limits themselves are accepted: widths
    // 4.0 and 13.6 pass while 3.99 and 13.61 do not. The largest trace count follows the width: 7
    // at 4 inches, 17 at 8, 19 at 8.5 and 32 at 13.6. Blank lines and words are refused like
    // numbers out of range.
    const struct {
        const char *input;
        std::string dialogue;
    } kCases[] = {
        {"4.0\n0.1\n8\n7\n", w + "Plot width = 4.000000 inches\n" + d + "Plot duration = 0.100000 seconds\n" +
                                 tracesQuestion(7) + tracesRefused(8) + tracesQuestion(7) +
                                 "Number of traces = 7\n"},
        {"13.6\n0.1\n33\n32\n", w + "Plot width = 13.600000 inches\n" + d +
                                    "Plot duration = 0.100000 seconds\n" + tracesQuestion(32) +
                                    tracesRefused(33) + tracesQuestion(32) + "Number of traces = 32\n"},
        {"3.99\n13.61\n\nabc\n8.5\n0.1\n19\n", w + kWidthRefused + w + kWidthRefused + w + kWidthRefused + w +
                                                   kWidthRefused + w + "Plot width = 8.500000 inches\n" + d +
                                                   "Plot duration = 0.100000 seconds\n" + tracesQuestion(19) +
                                                   "Number of traces = 19\n"},
        {"8\n0\n-1\nsoon\n0.1\n1\n", w + "Plot width = 8.000000 inches\n" + d + kDurationRefused + d +
                                         kDurationRefused + d + kDurationRefused + d +
                                         "Plot duration = 0.100000 seconds\n" + tracesQuestion(17) +
                                         "Number of traces = 1\n"},
        {"8\n0.1\n0\n-3\nsome\n18\n17\n",
         w + "Plot width = 8.000000 inches\n" + d + "Plot duration = 0.100000 seconds\n" +
             tracesQuestion(17) + tracesRefused(18) + tracesQuestion(17) + tracesRefused(18) +
             tracesQuestion(17) + tracesRefused(18) + tracesQuestion(17) + tracesRefused(18) +
             tracesQuestion(17) + "Number of traces = 17\n"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.input);
        // Key 3 is put in front of every case. The 0.1 second duration keeps the charts short,
        // since the dialogue is what matters here.
        const Outcome run = runPiped(kExample1, std::string("3\n") + c.input, chartFile());
        EXPECT_EQ(run.transcript, menuAnswer(kChoices[2]) + c.dialogue + kBothFigures);
        EXPECT_EQ(run.ending.exitCode, 0);
    }
}

TEST(Example1, NonFiniteAndOutOfRangeAnswersAreRefused) {
    // Infinity would never end the chart; 65537 traces would wrap to 1.
    const std::string w = kWidth, d = kDuration;
    // Three widths, four durations and three trace counts are refused before a good one. NaN
    // compares false with everything, so a test for "too small or too large" alone would let it
    // through. In 16 bits -65535 would wrap to 1 just as 65537 does, and 99999999999 does not fit
    // in 32 bits either.
    const std::string input = "3\ninf\nnan\n-inf\n8\ninf\nnan\n1e300\n-inf\n0.1\n65537\n99999999999\n-65535\n1\n";
    const Outcome run = runPiped(kExample1, input, chartFile());
    EXPECT_EQ(run.transcript, menuAnswer(kChoices[2]) + w + kWidthRefused + w + kWidthRefused + w + kWidthRefused + w +
                                  "Plot width = 8.000000 inches\n" + d + kDurationRefused + d + kDurationRefused + d +
                                  kDurationRefused + d + kDurationRefused + d + "Plot duration = 0.100000 seconds\n" +
                                  tracesQuestion(17) + tracesRefused(18) + tracesQuestion(17) + tracesRefused(18) +
                                  tracesQuestion(17) + tracesRefused(18) + tracesQuestion(17) +
                                  "Number of traces = 1\n" + kBothFigures);
    EXPECT_EQ(run.ending.exitCode, 0);
}

TEST(ExamplePrograms, HelpAndVersionLeaveTheDialogueOut) {
    for (const std::string &program : {kExample1, kExample2}) {
        // The name is what follows the last slash. Without a slash, npos + 1 wraps to 0 and the
        // whole path is taken.
        const std::string name = program.substr(program.find_last_of('/') + 1);
        SCOPED_TRACE(name);
        const struct {
            std::vector<std::string> args;
            int exitCode;
            std::string start;
        } kCases[] = {
            {{"--help"}, 0, "Usage: " + name + "\n"},
            {{"-h"}, 0, "Usage: " + name + "\n"},
            {{"--version"}, 0, name + " (stripchart) " + EXPECTED_VERSION + "\n"},
            {{"-V"}, 0, name + " (stripchart) " + EXPECTED_VERSION + "\n"},
            {{"--bogus"}, 1, name + ": unknown argument '--bogus'\nTry '" + name + " --help'.\n"},
            {{"--help", "more"}, 1, name + ": too many arguments\n"},
        };
        for (const auto &c : kCases) {
            const std::string file = chartFile();
            ProgramSession session(Console::Pipes, program, {"SC_LPT1=" + file}, c.args);
            // No answers are given, so a program that started its dialogue after all would meet
            // end of input instead of hanging the test.
            session.closeInput();
            EXPECT_EQ(session.finish().exitCode, c.exitCode) << c.args[0];
            const std::string out = session.transcript();
            // Only the start is compared, because the help goes on after its first line; the
            // checks below look for the parts that must be in it.
            EXPECT_TRUE(out.starts_with(c.start)) << out;
            EXPECT_EQ(out.find("Select printer"), std::string::npos) << out;
            if (c.exitCode == 0 && c.args[0] == "--help") {
                EXPECT_NE(out.find("SC_LPT1"), std::string::npos) << out;
                EXPECT_NE(out.find("Exit codes:"), std::string::npos) << out;
            }
            EXPECT_EQ(fileSize(file), -1) << "nothing is sent to the printer";
        }
    }
}

TEST(Example1, EndOfInputInAnyQuestionAborts) {
    // The input ends at each of the three questions, both when first asked and when asked again
    // after a refusal: 2 is too narrow, -1 no duration and 99 too many traces.
    const char *kInputs[] = {"3\n", "3\n2\n", "3\n8\n", "3\n8\n-1\n", "3\n8\n1\n", "3\n8\n1\n99\n"};
    for (const char *input : kInputs) {
        SCOPED_TRACE(input);
        const std::string file = chartFile();
        const Outcome run = runPiped(kExample1, input, file);
        // Each question ends in a colon and a blank, so this also shows that "Aborted" comes
        // straight after the question.
        EXPECT_TRUE(run.transcript.ends_with(": Aborted\n")) << run.transcript;
        EXPECT_EQ(run.transcript.find("Free memory"), std::string::npos);
        EXPECT_EQ(run.ending.exitCode, 1);
        // The chart file must not exist until the dialogue is complete, even though an unready
        // printer is reported before the first question.
        EXPECT_EQ(fileSize(file), -1);
    }
}

TEST(Example1, LongLinesAreCutAt79CharactersAndTheirRestDiscarded) {
    // 79 characters are kept: 76 zeros and "8.5" read as 8.5, one zero more
    // cuts the "5" off. A refused line of 200 digits is read once, not again
    // as the next answer.
    const struct {
        // Each value may hold more than one line. In the last case the refused line would, if read
        // in pieces of 79 characters, use up three questions instead of one, and the blanks after
        // 8.0 would be taken as a refused duration.
        std::string widthLines;
        std::string dialogue;
        int maxTraces;
    } kCases[] = {
        {std::string(76, '0') + "8.5\n", kWidth + "Plot width = 8.500000 inches\n", 19},
        {std::string(77, '0') + "8.5\n", kWidth + "Plot width = 8.000000 inches\n", 17},
        {std::string(200, '9') + "\n8.0" + std::string(200, ' ') + "\n",
         kWidth + kWidthRefused + kWidth + "Plot width = 8.000000 inches\n", 17},
    };
    for (const auto &c : kCases) {
        const Outcome run = runPiped(kExample1, "3\n" + c.widthLines + "0.1\n1\n", chartFile());
        EXPECT_EQ(run.transcript, menuAnswer(kChoices[2]) + c.dialogue + kDuration +
                                      "Plot duration = 0.100000 seconds\n" + tracesQuestion(c.maxTraces) +
                                      "Number of traces = 1\n" + kBothFigures);
        EXPECT_EQ(run.ending.exitCode, 0);
    }
}

// Only the sample at time 0 is taken, as the next one, at 1/300 = 0.00333 seconds, is past the
// end. One sample is 72 / 300 = 0.24 rows, which rounds to 0, and 0 / 8 + 1 leaves the single band
// printed on closing.
TEST(Example1, DurationBelowOneSampleStepPrintsOneBand) {
    const std::string file = chartFile();
    const Outcome run = runPiped(kExample1, "1\n4\n0.003\n1\n", file);
    EXPECT_EQ(run.ending.exitCode, 0);
    EXPECT_NE(run.transcript.find("Plot duration = 0.003000 seconds\n"), std::string::npos);
    expectChart(file, kChoices[0], 4.0, 0.003);
    // Pins the number itself, as expectChart() only compares the chart with whatever bandsFor()
    // returns.
    EXPECT_EQ(bandsFor(0.003, kChoices[0], 8), 1);
}

// A line left over after the last answer counts as a key already pressed when the chart starts.
// The run still ends with exit code 0 and a properly closed chart.
TEST(ExamplePrograms, FurtherInputStopsTheChartBeforeItsFirstSample) {
    const struct {
        const std::string &program;
        const char *input;
        const char *lastQuestion;
    } kRuns[] = {{kExample2, "3\nx\n", "24 PIN LOW RES\n"},
                 {kExample1, "3\n8\n9.5\n2\nstop\n", "Number of traces = 2\n"}};
    for (const auto &r : kRuns) {
        SCOPED_TRACE(r.input);
        const std::string file = chartFile();
        const Outcome run = runPiped(r.program, r.input, file);
        EXPECT_TRUE(run.transcript.ends_with(std::string(r.lastQuestion) +
                                             "Free memory: N\nUser aborted.\nFree memory: N\n"))
            << run.transcript;
        EXPECT_EQ(run.ending.exitCode, 0);
        // A duration of 0 stands for no samples at all: one band, which must still contain dots.
        expectChart(file, kChoices[2], r.program == kExample2 ? 8.5 : 8.0, 0.0);
    }
}

// Starts a long example1 chart (24 pins low resolution, 4 inches, one trace)
// and waits until its first band has reached the file. A terminal takes the
// key alone, a pipe a line.
void startLongChart(ProgramSession &session, const std::string &file, Console console) {
    // Each answer waits for its question, which keeps the transcript in order and, on a terminal,
    // makes sure the mode has changed before the next text is typed. A failed ASSERT here returns
    // from this helper only, and the calling test goes on.
    ASSERT_TRUE(session.waitFor("Select code [1,2,3 or 4]: "));
    session.send(console == Console::Terminal ? "3" : "3\n");
    ASSERT_TRUE(session.waitFor(kWidth));
    session.send("4\n");
    ASSERT_TRUE(session.waitFor(kDuration));
    // 1000 seconds at 180 rows a second are about 7500 bands of 24 rows, so the chart should still
    // be running when the caller acts.
    session.send("1000\n");
    ASSERT_TRUE(session.waitFor(tracesQuestion(7)));
    session.send("1\n");
    // The 9 opening bytes and one full band of 4 * 180 = 720 columns, 2178 bytes in all.
    const long firstBand = 9 + 3 * 720 + 9;
    // The file is polled, with a limit so that a program that prints nothing fails the test
    // instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fileSize(file) < firstBand && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(fileSize(file), firstBand) << session.transcript();
}

TEST(ExamplePrograms, LineDuringTheChartStopsIt) {
    const std::string file = chartFile();
    ProgramSession session(Console::Pipes, kExample1, {"SC_LPT1=" + file});
    startLongChart(session, file, Console::Pipes);
    session.send("x\n");
    EXPECT_EQ(session.finish().exitCode, 0);
    EXPECT_TRUE(
        withoutFigures(session.transcript()).ends_with("Free memory: N\nUser aborted.\nFree memory: N\n"))
        << session.transcript();
    const sctest::DecodedChart chart = sctest::decodeChart(readFile(file), sctest::k24Low);
    EXPECT_EQ(chart.error, "");
    // The first band was already in the file when the line was sent, and closing prints another.
    // How many come between depends on timing, so only bounds are checked.
    EXPECT_GE(chart.bands.size(), 2u);
    EXPECT_LT(static_cast<long>(chart.bands.size()), bandsFor(1000.0, kChoices[2], 24));
}

TEST(ExamplePrograms, PrinterNotReadyStopsBeforeTheDialogueAndSaysWhy) {
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array; from then
    // on it holds the directory's path.
    char pattern[] = "/tmp/sc-examples-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const sctest::BadDestinations bad(pattern);
    for (const sctest::BadDestination &row : bad.rows()) {
        SCOPED_TRACE(row.name);
        for (const std::string &program : {kExample1, kExample2}) {
            ProgramSession session(Console::Pipes, program, {"SC_LPT1=" + row.destination, "PATH=" + row.path});
            // Answers to every question are ready, so a program that did go on to its dialogue
            // would show it in the transcript, which must contain nothing but the two messages.
            session.send("4\n8\n1\n1\n");
            session.closeInput();
            const Ending ending = session.finish();
            EXPECT_EQ(session.transcript(), "Printer at LPT1 is not ready!\n" + row.message + "\n");
            EXPECT_EQ(ending.exitCode, 1);
        }
    }
    std::filesystem::remove_all(pattern);
}

TEST(ExamplePrograms, LostPrinterBytesFailTheRun) {
    // This device opens normally but fails every write with "No space left on device". The printer
    // therefore looks ready, and the loss only shows once the chart is being written.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const struct {
        const std::string &program;
        const char *input;
    } kRuns[] = {{kExample1, "1\n4\n0.5\n1\n"}, {kExample2, "1\n"}};
    for (const auto &r : kRuns) {
        const Outcome run = runPiped(r.program, r.input, "/dev/full");
        const std::string said =
            kBothFigures + "Printer error: the chart may be incomplete.\n/dev/full: No space left on device; ";
        // The wording between these two parts is not checked, so only the beginning and the end of
        // the message are fixed.
        EXPECT_NE(run.transcript.find(said), std::string::npos) << run.transcript;
        EXPECT_TRUE(run.transcript.ends_with(" not printed\n")) << run.transcript;
        EXPECT_EQ(run.ending.exitCode, 1);
    }
}

// The host would print a further line and return 3 if the error handler came back. The exact
// transcript and exit code 1 show that errorExit() ended the process inside the refused call.
TEST(ExamplePrograms, LibraryErrorEndsTheRunAtOnce) {
    const std::string file = chartFile();
    const Outcome run = runPiped(kErrorExitHost, "k\n", file);
    EXPECT_EQ(run.transcript,
              "Press a key: Chart open\nSC_AddTraceWindow(): Window offset must be greater than zero.\n");
    EXPECT_EQ(run.ending.exitCode, 1);
    // The chart is left open: no band, no closing reset, no form feed.
    const std::vector<uint8_t> bytes = readFile(file);
    // At most the 9 bytes that open a chart may have reached the file.
    EXPECT_LE(bytes.size(), 9u) << sctest::hexBytes(bytes);
}

// --- On a terminal ---

void expectSingleKeyMode(const ProgramSession &session) {
    // Without ICANON a key arrives before Enter is pressed, and without ECHO the terminal does not
    // show it.
    const termios now = session.terminalNow();
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(now.c_lflag & ISIG, 0u) << "Ctrl-C must still interrupt";
}

// Compares with the settings the session recorded at the start rather than fixed values. VMIN and
// VTIME govern reads in single-key mode, and VSUSP is the suspend character, so Ctrl-Z must work
// as before once the program is done.
void expectLineMode(const ProgramSession &session) {
    const termios now = session.terminalNow();
    const termios &start = session.terminalAtStart();
    EXPECT_EQ(now.c_lflag, start.c_lflag);
    EXPECT_EQ(now.c_iflag, start.c_iflag);
    EXPECT_EQ(now.c_oflag, start.c_oflag);
    EXPECT_EQ(now.c_cc[VMIN], start.c_cc[VMIN]);
    EXPECT_EQ(now.c_cc[VTIME], start.c_cc[VTIME]);
    EXPECT_EQ(now.c_cc[VSUSP], start.c_cc[VSUSP]);
}

TEST(OnATerminal, KeyNeedsNoEnterAndIsNotEchoed) {
    const std::string file = chartFile();
    ProgramSession session(Console::Terminal, kExample2, {"SC_LPT1=" + file});
    ASSERT_TRUE(session.waitFor("Select code [1,2,3 or 4]: "));
    expectSingleKeyMode(session);
    session.send("4");
    const Ending ending = session.finish();
    EXPECT_EQ(ending.exitCode, 0);
    // The terminal echoes nothing in this mode, so the single 4 in the transcript is the one the
    // program printed; a second one would mean that echo was still on.
    EXPECT_EQ(withoutFigures(session.transcript()), menuAnswer(kChoices[3]) + kBothFigures);
    expectLineMode(session);
    expectChart(file, kChoices[3], 8.5, 9.5);
}

TEST(OnATerminal, AnswersAreLinesTheTerminalEchoes) {
    const std::string file = chartFile();
    ProgramSession session(Console::Terminal, kExample1, {"SC_LPT1=" + file});
    ASSERT_TRUE(session.waitFor("Select code [1,2,3 or 4]: "));
    session.send("1");
    ASSERT_TRUE(session.waitFor(kWidth));
    expectLineMode(session);
    session.send("3\n");
    // The refusal is part of the text waited for because the question alone has already appeared
    // once.
    ASSERT_TRUE(session.waitFor(kWidthRefused + kWidth));
    session.send("5\n");
    ASSERT_TRUE(session.waitFor(kDuration));
    session.send("0.5\n");
    ASSERT_TRUE(session.waitFor(tracesQuestion(9)));
    session.send("9\n");
    EXPECT_EQ(session.finish().exitCode, 0);
    // Unlike in the piped runs, each typed answer and its Enter appear after the question, put
    // there by the terminal's echo.
    EXPECT_EQ(withoutFigures(session.transcript()),
              menuAnswer(kChoices[0]) + kWidth + "3\n" + kWidthRefused + kWidth +
                  "5\nPlot width = 5.000000 inches\n" + kDuration +
                  "0.5\nPlot duration = 0.500000 seconds\n" + tracesQuestion(9) +
                  "9\nNumber of traces = 9\n" + kBothFigures);
    expectLineMode(session);
    expectChart(file, kChoices[0], 5.0, 0.5);
}

TEST(OnATerminal, KeyStopsTheChart) {
    // Ctrl-Z is a key like any other while the chart runs: the program never
    // stops with the terminal in single-key mode.
    for (const char *key : {"q", "\x1a"}) {
        SCOPED_TRACE(key[0] == 'q' ? "q" : "Ctrl-Z");
        const std::string file = chartFile(key[0] == 'q' ? "q" : "z");
        ProgramSession session(Console::Terminal, kExample1, {"SC_LPT1=" + file});
        startLongChart(session, file, Console::Terminal);
        expectSingleKeyMode(session);
        session.send(key);
        EXPECT_EQ(session.finish().exitCode, 0);
        EXPECT_TRUE(withoutFigures(session.transcript())
                        .ends_with("\nNumber of traces = 1\nFree memory: N\nUser aborted.\nFree memory: N\n"))
            << session.transcript();
        expectLineMode(session);
        // When the key arrives varies, so the number of bands is left open; the chart must still
        // decode without error to its end.
        EXPECT_EQ(sctest::decodeChart(readFile(file), sctest::k24Low).error, "");
    }
}

TEST(OnATerminal, CtrlCDuringTheChartRestoresTheTerminal) {
    const std::string file = chartFile("c");
    ProgramSession session(Console::Terminal, kExample1, {"SC_LPT1=" + file});
    startLongChart(session, file, Console::Terminal);
    session.send("\x03");
    // The program must die of the signal itself, not exit with a code, so that its parent can tell
    // it was interrupted. The terminal has to be restored before that.
    EXPECT_EQ(session.finish().signal, SIGINT);
    expectLineMode(session);
}

// ThreadSanitizer's runtime holds an asynchronous signal until the thread's
// next intercepted call, and one that lands just before the blocking read of
// the key is held for good: the program under it would wait for a key.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsMayBeHeld = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang announces the sanitizer through __has_feature, GCC through the macro tested first. The
// condition is nested because a compiler without __has_feature could not parse it in the same #if
// as the defined() test.
constexpr bool kSignalsMayBeHeld = true;
#else
constexpr bool kSignalsMayBeHeld = false;
#endif
#else
constexpr bool kSignalsMayBeHeld = false;
#endif

TEST(OnATerminal, SigtermAtThePrinterMenuRestoresTheTerminal) {
    if (kSignalsMayBeHeld) GTEST_SKIP() << "ThreadSanitizer may hold the signal while the program waits for a key";
    ProgramSession session(Console::Terminal, kExample2, {"SC_LPT1=" + chartFile("t")});
    ASSERT_TRUE(session.waitFor("Select code [1,2,3 or 4]: "));
    // Makes sure the terminal really was in single-key mode when the signal came; otherwise the
    // check for line mode at the end would prove nothing.
    expectSingleKeyMode(session);
    session.signal(SIGTERM);
    EXPECT_EQ(session.finish().signal, SIGTERM);
    expectLineMode(session);
}

// Each session has its own block, so the first is gone before the second starts.
TEST(OnATerminal, AbortAndEndOfInputRestoreTheTerminal) {
    {
        ProgramSession session(Console::Terminal, kExample1, {"SC_LPT1=" + chartFile("k")});
        ASSERT_TRUE(session.waitFor("Select code [1,2,3 or 4]: "));
        session.send("5");
        EXPECT_EQ(session.finish().exitCode, 1);
        EXPECT_EQ(session.transcript(), kMenu + "5\nAborted\n");
        expectLineMode(session);
    }
    {
        ProgramSession session(Console::Terminal, kExample1, {"SC_LPT1=" + chartFile("d")});
        ASSERT_TRUE(session.waitFor("Select code [1,2,3 or 4]: "));
        session.send("2");
        // Ctrl-D means end of input only in line mode, so the test first waits for the width
        // question, which is asked after the terminal has been switched back.
        ASSERT_TRUE(session.waitFor(kWidth));
        session.send("\x04");  // Ctrl-D: end of input
        EXPECT_EQ(session.finish().exitCode, 1);
        EXPECT_EQ(session.transcript(), menuAnswer(kChoices[1]) + kWidth + "Aborted\n");
        expectLineMode(session);
    }
}

TEST(OnATerminal, EscAtTheMenuIsShownAndItsSequenceDropped) {
    // An arrow key sends Esc [ A: the Esc is shown as ^[, and the rest is not
    // left behind for the shell to read.
    ProgramSession session(Console::Terminal, kExample2, {"SC_LPT1=" + chartFile()});
    ASSERT_TRUE(session.waitFor("Select code [1,2,3 or 4]: "));
    session.send("\x1b[A");
    EXPECT_EQ(session.finish().exitCode, 1);
    EXPECT_EQ(session.transcript(), kMenu + "^[\nAborted\n");
    expectLineMode(session);
    // Asked after the program has ended, when it can no longer read the rest of the sequence
    // itself.
    EXPECT_EQ(session.terminalInputLeft(), 0);
}

TEST(OnATerminal, LibraryErrorRestoresTheTerminal) {
    ProgramSession session(Console::Terminal, kErrorExitHost, {"SC_LPT1=" + chartFile()});
    ASSERT_TRUE(session.waitFor("Press a key: "));
    // The key read leaves the terminal in this mode, so when the library refuses the call the
    // settings still have to be put back on the way out through the error handler.
    expectSingleKeyMode(session);
    session.send("k");
    EXPECT_EQ(session.finish().exitCode, 1);
    EXPECT_EQ(session.transcript(),
              "Press a key: Chart open\nSC_AddTraceWindow(): Window offset must be greater than zero.\n");
    expectLineMode(session);
}

}  // namespace
