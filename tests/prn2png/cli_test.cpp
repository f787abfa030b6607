// The command-line program: options, file names, the PNG files themselves,
// messages and exit codes for every kind of bad input and output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "chart_fixture.h"
#include "render_support.h"

using namespace prntest;

namespace {

// Runs the converter mostly inside the test process: runCli passes an argument list to the
// program's entry function, with temporary files standing in for standard output and standard
// error, and returns the exit code with both texts. The tests write printer streams under cli_
// names in the current directory, convert them, and compare the PNG read back with what render
// gives for the same bytes in memory. These files outlive the test that made them, so a test that
// asks whether an output exists removes it beforehand. One test starts the built program through a
// shell instead, to cover real standard input.
constexpr uint8_t ESC = 0x1B;

struct CliRun {
    // Starts at a value that none of the tests expects, so it cannot pass for an exit code that
    // was really returned.
    int code = -1;
    std::string out, err;
};

// Takes over the file: it is closed here, which also deletes it, since it came from tmpfile. The
// rewind is needed because the program leaves the position at the end of what it wrote.
std::string slurp(FILE *f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

// The argv entries point into the strings of args, which outlive the call. No null pointer ends
// the array, so the entry function has to go by the count it is given.
CliRun runCli(const std::vector<std::string> &args) {
    std::vector<const char *> argv = {"prn2png"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    CliRun run;
    run.code = prn2png::runPrn2png(static_cast<int>(argv.size()), argv.data(), out, err);
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
}

// Replaces the whole file, so a test can reuse one name for several streams. The bytes are flushed
// when f is destroyed on return, before the program opens the file.
void writeFile(const std::string &path, const Bytes &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// True for a directory as well as for a regular file.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Names used by one test, removed before it runs.
void clear(std::initializer_list<const char *> paths) {
    // The result is ignored because the file is usually not there on a first run.
    for (const char *p : paths) std::remove(p);
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Three inches of a 9-pin high-resolution chart with a sawtooth, from the library.
class Prn2pngFiles : public sctest::ChartTest {
protected:
    // Draws 432 steps of 1/144 second, three seconds of chart time, and returns the bytes sent to
    // the printer. They are taken after SC_Close, so whatever closing the chart sends is included.
    Bytes chartStream() {
        open(sctest::k9High, 2.0);
        SC_Window *w = SC_AddTraceWindow(0.1, 1.5, -1.0, 1.0, SC_TRACE_BORDER, &status);
        EXPECT_EQ(status, SC_OK);
        for (int step = 0; step < 3 * 144; ++step) {
            // Climbs from -1.0 at step 0 through 0.0 at step 20 to 0.95 at step 39, then drops
            // back to -1.0 at step 40.
            SC_Trace(w, (step % 40) / 20.0 - 1.0, &status);
            SC_Update();
            SC_AdvanceTime(1.0 / 144);
        }
        SC_Close();
        return capture.bytes;
    }
};

// Three columns at density 0, each firing one pin lower than the column before, so the dots form a
// diagonal: 0,0 then 1,1 then 2,2. With its carriage return the line is 9 bytes long, which the
// byte offsets expected further down depend on.
const Bytes kLine = {ESC, '*', 0, 3, 0, 0x80, 0x40, 0x20, 0x0D};

TEST(Prn2pngOptions, HelpShowsOptionsFileNamesAndExitCodes) {
    const CliRun run = runCli({"--help"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    for (const char *part : {"--output", "--pins 9|24", "--dpi N", "--page-length IN", "--continuous", "--rotate",
                             "--max-pages N", "--version",
                             "out-1.png, out-2.png", "  0  every page written", "  1  bad command line",
                             "  2  the input cannot be read", "  3  the stream ends inside a command",
                             "  4  the stream holds no bit-image graphics", "  5  a page file cannot be written"})
        EXPECT_TRUE(contains(run.out, part)) << part;
}

// The file named after the option is not created here: the version must be printed, with exit code
// 0, without trying to read it.
TEST(Prn2pngOptions, VersionNamesTheProgramAndItsVersion) {
    for (const char *option : {"--version", "-V"}) {
        const CliRun run = runCli({option, "ignored.prn"});
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out, std::string("prn2png ") + PRN2PNG_EXPECTED_VERSION + "\n");
        EXPECT_EQ(run.err, "");
    }
}

// The inputs are not created for this test, so a usage error has to be found before the input is
// opened; otherwise the exit code would be the one for unreadable input. Values are given both as
// a separate argument and after an equals sign. The numbers 0 and 2161 lie just outside the --dpi
// range, and nan needs care because every ordered comparison with it is false.
TEST(Prn2pngOptions, BadCommandLinesAreRefused) {
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--dpi", "0", "a.prn"}, "--dpi takes a whole number from 1 to 2160, not '0'"},
        {{"--dpi=2161", "a.prn"}, "--dpi takes"},
        {{"--dpi", "12x", "a.prn"}, "not '12x'"},
        {{"--pins", "12", "a.prn"}, "--pins takes 9 or 24, not '12'"},
        {{"--page-length", "0.5", "a.prn"}, "--page-length takes inches from 1 to 100"},
        {{"--page-length=nan", "a.prn"}, "--page-length takes"},
        {{"--max-pages", "0", "a.prn"}, "--max-pages takes a whole number from 1 to 1000000, not '0'"},
        {{"--max-pages=1e3", "a.prn"}, "not '1e3'"},
        {{"--bogus", "a.prn"}, "unknown option '--bogus'"},
        {{"a.prn", "b.prn"}, "only one input file"},
        {{}, "reading standard input needs -o FILE"},
        {{"-"}, "reading standard input needs -o FILE"},
        {{"a.prn", "-o"}, "option '-o' needs a value"},
        {{"chart.png"}, "already named .png"},
    };
    for (const auto &c : cases) {
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.code, prn2png::kExitUsage) << c.message;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_TRUE(contains(run.err, "Try 'prn2png --help'.")) << run.err;
    }
}

// The directory may be left from an earlier run; mkdir then fails and changes nothing. A directory
// can often be opened and fails only when read, yet it must give the same kind of message as a
// missing file.
TEST(Prn2pngInput, UnreadableInputs) {
    ::mkdir("cli_dir.prn", 0755);
    const struct {
        const char *input;
        const char *message;
    } cases[] = {
        {"cli_missing.prn", "prn2png: cannot read cli_missing.prn: No such file or directory"},
        {"cli_dir.prn", "prn2png: cannot read cli_dir.prn: Is a directory"},
    };
    for (const auto &c : cases) {
        const CliRun run = runCli({c.input, "-o", "cli_unread.png"});
        EXPECT_EQ(run.code, prn2png::kExitInput);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
}

// An empty file, plain text with line and form feeds, and a bit-image command of zero columns all
// count as having no graphics. No --pins is given, so the message also shows that 9 pins is the
// default.
TEST(Prn2pngInput, StreamsWithoutGraphicsWriteNothing) {
    clear({"cli_text.png"});
    for (const Bytes &stream : {Bytes{}, Bytes{'H', 'e', 'l', 'l', 'o', 0x0D, 0x0A, 0x0C}, Bytes{ESC, '*', 0, 0, 0}}) {
        writeFile("cli_text.prn", stream);
        const CliRun run = runCli({"cli_text.prn"});
        EXPECT_EQ(run.code, prn2png::kExitNoGraphics);
        EXPECT_TRUE(contains(run.err, "cli_text.prn holds no bit-image graphics for a 9-pin printer; nothing written"))
            << run.err;
        EXPECT_FALSE(exists("cli_text.png"));
    }
}

TEST(Prn2pngInput, ATruncatedStreamKeepsThePagesBeforeTheCut) {
    clear({"cli_cut.png"});
    // The line takes 9 bytes and ESC J takes 3, so the cut command begins at byte 12. It promises
    // three columns and brings one.
    writeFile("cli_cut.prn", cat({kLine, {ESC, 'J', 24}, {ESC, '*', 0, 3, 0, 0x80}}));
    const CliRun run = runCli({"cli_cut.prn", "-o", "cli_cut.png"});
    EXPECT_EQ(run.code, prn2png::kExitTruncated);
    EXPECT_TRUE(contains(run.err,
                         "cli_cut.prn: the stream ends inside ESC * begun at byte 12, after 1 of 3 columns; the pages "
                         "up to there are written"))
        << run.err;
    Page page;
    int dpi = 0, depth = 0;
    ASSERT_TRUE(readPng("cli_cut.png", &page, &dpi, &depth));
    // ESC J 24 moves the paper 24/216 inch, which is 8 rows of 1/72 inch. That puts the single
    // column of the cut command at row 8.
    EXPECT_EQ(pixelsText(page.dots()), "0,0 1,1 2,2 0,8");  // the first line, and the one column that came
}

// ESC @ fills bytes 0 and 1, so the unknown command is at byte 2. A warning leaves the exit code
// at 0.
TEST(Prn2pngInput, WarningsGoToStandardErrorWithTheirOffsets) {
    writeFile("cli_warn.prn", cat({{ESC, '@', ESC, 'z'}, kLine}));
    const CliRun run = runCli({"cli_warn.prn", "-o", "cli_warn.png"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "prn2png: cli_warn.prn: byte 2: warning: unknown command ESC z skipped\n");
}

TEST_F(Prn2pngFiles, OnePageIsTheFileNamedAndHoldsTheRendering) {
    const Bytes stream = chartStream();
    clear({"cli_one.png"});
    writeFile("cli_one.prn", stream);
    const CliRun run = runCli({"cli_one.prn", "-o", "cli_one.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Rendered want = render(stream);
    ASSERT_EQ(want.pages.size(), 1u);
    EXPECT_EQ(run.out, "cli_one.png: 1 page of " + std::to_string(want.pages[0].width) + " x 2376 pixels at 216 dpi\n");
    Page page;
    int dpi = 0, depth = 0;
    ASSERT_TRUE(readPng("cli_one.png", &page, &dpi, &depth));
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(dpi, 216);
    EXPECT_EQ(page.width, want.pages[0].width);
    EXPECT_EQ(page.height, 11 * 216);
    // Guards the comparison below: two blank pages would be equal too.
    EXPECT_GT(want.pages[0].dots().size(), 1000u);
    EXPECT_TRUE(page.rows == want.pages[0].rows);
}

// With one-inch pages the three-inch chart needs at least three files, numbered from 1. The
// expected pages are rendered first because their number decides which file names to remove and to
// look for.
TEST_F(Prn2pngFiles, SeveralPagesAreNumberedAndTheNameGivenIsNotUsed) {
    const Bytes stream = chartStream();
    prn2png::Options o;
    o.pageLength = 1.0;
    const Rendered want = render(stream, o);
    const int pages = static_cast<int>(want.pages.size());
    ASSERT_GE(pages, 3);
    // Goes one past the last page, so that a file left by a longer earlier run cannot look like a
    // page too many.
    for (int p = 0; p <= pages + 1; ++p) std::remove(("cli_many-" + std::to_string(p) + ".png").c_str());
    clear({"cli_many.png"});
    writeFile("cli_many.prn", stream);

    const CliRun run = runCli({"--page-length=1", "cli_many.prn", "--output", "cli_many.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string last = "cli_many-" + std::to_string(pages) + ".png";
    EXPECT_TRUE(contains(run.out, "cli_many-1.png to " + last + ": " + std::to_string(pages) + " pages of 432 x 216 pixels"))
        << run.out;
    EXPECT_FALSE(exists("cli_many.png"));
    EXPECT_FALSE(exists("cli_many-" + std::to_string(pages + 1) + ".png"));
    for (int p = 0; p < pages; ++p) {
        Page page;
        int dpi = 0, depth = 0;
        const std::string name = "cli_many-" + std::to_string(p + 1) + ".png";
        ASSERT_TRUE(readPng(name, &page, &dpi, &depth)) << name;
        EXPECT_TRUE(page.rows == want.pages[p].rows) << name;
    }
}

// The extension is looked for in the last part of the path only: the dot in cli_d.x belongs to the
// directory, and the leading dot of .hidden starts a name, not an extension. In both cases .png is
// added rather than replacing anything.
TEST(Prn2pngOutput, TheOutputNameComesFromTheInput) {
    ::mkdir("cli_d.x", 0755);
    const struct {
        const char *input;
        const char *output;
    } cases[] = {{"cli_named.prn", "cli_named.png"}, {"cli_d.x/noext", "cli_d.x/noext.png"}, {"cli_d.x/.hidden", "cli_d.x/.hidden.png"}};
    for (const auto &c : cases) {
        std::remove(c.output);
        writeFile(c.input, kLine);
        const CliRun run = runCli({c.input});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(exists(c.output)) << c.output;
    }
}

// A line feed is 1/6 inch, so an 11-inch page takes 66 of them, and 10,000,000 / 66 is a little
// over 151,515. The dot after the feeds therefore falls on page 151,516, one more than the limit
// set below.
TEST(Prn2pngInput, BlankPaperCostsNoPages) {
    // A dot and 10 MB of line feeds: one page; with a dot after them, 151,516
    // pages, refused before any is written.
    const Bytes feeds(10 * 1000 * 1000, 0x0A);
    writeFile("cli_blank.prn", cat({kLine, feeds}));
    clear({"cli_blank.png", "cli_blank-1.png"});
    CliRun run = runCli({"cli_blank.prn"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "cli_blank.png: 1 page of")) << run.out;
    EXPECT_FALSE(exists("cli_blank-1.png"));

    writeFile("cli_blank.prn", cat({kLine, feeds, kLine}));
    clear({"cli_blank.png"});
    run = runCli({"cli_blank.prn", "--max-pages=151515"});
    EXPECT_EQ(run.code, prn2png::kExitUsage);
    EXPECT_EQ(run.err,
              "prn2png: the stream fills 151516 pages, more than the limit of 151515; raise it with --max-pages\n");
    EXPECT_FALSE(exists("cli_blank.png"));
    EXPECT_FALSE(exists("cli_blank-1.png"));
}

TEST_F(Prn2pngFiles, AnOutputFailureIsReportedAlone) {
    // Over one block of input, so that reading stops inside a command.
    Bytes stream;
    while (stream.size() < 3 * 64 * 1024) stream = cat({stream, chartStream()});
    writeFile("cli_fail.prn", stream);
    const CliRun run = runCli({"cli_fail.prn", "-o", "cli_no_such_dir/x.png"});
    EXPECT_EQ(run.code, prn2png::kExitOutput);
    // Compared whole, not searched for a part, so a second message about a stream cut short would
    // fail the test. The name has -1 because the stream fills more than one page.
    EXPECT_EQ(run.err, "prn2png: cannot create cli_no_such_dir/x-1.png: No such file or directory\n");
}

// /dev/full can be opened but refuses the data, so the error comes from writing or closing. The
// last case spells the input's name differently, so comparing the two names as text would not
// notice that they are one file.
TEST(Prn2pngOutput, UnwritableOutputs) {
    writeFile("cli_out.prn", kLine);
    const struct {
        const char *output;
        const char *message;
    } cases[] = {
        {"cli_no_such_dir/x.png", "prn2png: cannot create cli_no_such_dir/x.png: No such file or directory"},
        {"/dev/full", "prn2png: cannot write /dev/full: No space left on device"},
        {"./cli_out.prn", "prn2png: cannot write ./cli_out.prn: it is the input"},
    };
    for (const auto &c : cases) {
        const CliRun run = runCli({"cli_out.prn", "-o", c.output});
        EXPECT_EQ(run.code, prn2png::kExitOutput);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_EQ(run.out, "");
    }
    std::ifstream input("cli_out.prn", std::ios::binary);
    // The input must come through unchanged, even after being named as the output. The extra
    // parentheses keep this from being parsed as a function declaration.
    const Bytes kept((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, kLine);
}

TEST_F(Prn2pngFiles, ThePipedProgramTurnsPagesLikeTheRenderer) {
    const Bytes stream = chartStream();
    clear({"cli_pipe.png"});
    writeFile("cli_pipe.prn", stream);
    // The shell returns the status of the last command in the pipe, which is prn2png, so the check
    // for 0 below tests its exit code. The quotes allow a program path with spaces.
    const std::string command =
        std::string("cat cli_pipe.prn | '") + PRN2PNG_PROGRAM + "' --rotate --pins 9 -o cli_pipe.png - > cli_pipe.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    prn2png::Options o;
    o.rotate = true;
    const Rendered want = render(stream, o);
    ASSERT_EQ(want.pages.size(), 1u);
    Page page;
    int dpi = 0, depth = 0;
    ASSERT_TRUE(readPng("cli_pipe.png", &page, &dpi, &depth));
    // Turned, the 11-inch page length becomes the width.
    EXPECT_EQ(page.width, 11 * 216);
    EXPECT_EQ(page.height, want.pages[0].height);
    EXPECT_TRUE(page.rows == want.pages[0].rows);
}

}  // namespace
