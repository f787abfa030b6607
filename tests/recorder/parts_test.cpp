// The recorder's parts in-process: units, fields, stamps, automatic ranges,
// time labels and the settings record with its messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "auto_range.h"
#include "fields.h"
#include "layout.h"
#include "settings.h"
#include "units.h"

using namespace recorder;

TEST(Units, LengthsAndSpeedsInTheirUnits) {
    struct Case {
        const char *text;
        double inches;
    };
    constexpr Case kLengths[] = {{"8in", 8}, {"8", 8}, {"203.2mm", 8}, {"20.32cm", 8}, {"8 in", 8}};
    for (const Case &c : kLengths) EXPECT_NEAR(parseLength(c.text).value_or(-1), c.inches, 1e-9) << c.text;
    constexpr Case kSpeeds[] = {
        {"25.4mm/s", 1}, {"1in/min", 1.0 / 60}, {"2.54cm/h", 1.0 / 3600}, {"60in/min", 1}};
    for (const Case &c : kSpeeds) EXPECT_NEAR(parseSpeed(c.text).value_or(-1), c.inches, 1e-12) << c.text;
    for (const char *bad : {"", "in", "-3in", "0mm", "8ft", "nan", "inf in", "1e999mm"})
        EXPECT_FALSE(parseLength(bad)) << bad;
    for (const char *bad : {"25mm", "25mm/day", "/s", "0mm/s", "-1in/s", "25 mm per s"})
        EXPECT_FALSE(parseSpeed(bad)) << bad;
}

TEST(Fields, SeparatorsAreDetectedAndFieldsTrimmed) {
    struct Case {
        const char *line;
        char separator;
        std::vector<std::string> fields;
    };
    const Case kCases[] = {
        {"1,2,3", ',', {"1", "2", "3"}},         {"1, 2 ,3\r", ',', {"1", "2", "3"}},
        {"1;2,5;3", ';', {"1", "2,5", "3"}},     {"1\t2\t\t3", '\t', {"1", "2", "", "3"}},
        {"  1   2 \t3  ", ' ', {"1", "2", "3"}}, {"1\tTank A\t3", '\t', {"1", "Tank A", "3"}},
        {"1,,3,", ',', {"1", "", "3", ""}},
    };
    std::vector<std::string_view> fields;
    for (const Case &c : kCases) {
        EXPECT_EQ(detectSeparator(c.line), c.separator) << c.line;
        splitFields(c.line, c.separator, &fields);
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), c.fields) << c.line;
    }
}

TEST(Fields, NumbersAreWholeFieldsAndFinite) {
    struct Case {
        const char *text;
        NumberStatus status;
        double value;
    };
    constexpr Case kCases[] = {
        {"1.5", NumberStatus::kOk, 1.5},        {"+2", NumberStatus::kOk, 2},
        {"-3e-3", NumberStatus::kOk, -3e-3},    {"", NumberStatus::kEmpty, 0},
        {"abc", NumberStatus::kNotNumber, 0},   {"1.5x", NumberStatus::kNotNumber, 0},
        {"1 2", NumberStatus::kNotNumber, 0},   {"++1", NumberStatus::kNotNumber, 0},
        {"nan", NumberStatus::kNotFinite, 0},   {"-inf", NumberStatus::kNotFinite, 0},
        {"1e999", NumberStatus::kNotFinite, 0},
    };
    for (const Case &c : kCases) {
        double v = 0;
        EXPECT_EQ(parseNumber(c.text, &v), c.status) << c.text;
        if (c.status == NumberStatus::kOk) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(Fields, NumbersAreReadAsFromCharsReadsThem) {
    // Decimals of every length, sign and place of the point, and forms that take the slow path.
    unsigned seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xffffff; };
    for (int i = 0; i < 200000; ++i) {
        std::string text = next() % 3 == 0 ? "-" : "";
        const int digits = 1 + static_cast<int>(next() % 19);
        const int point = static_cast<int>(next() % (digits + 2));
        for (int d = 0; d < digits; ++d) {
            if (d == point) text += '.';
            text += static_cast<char>('0' + next() % 10);
        }
        if (next() % 10 == 0) text += "e" + std::to_string(static_cast<int>(next() % 40) - 20);
        double expected = 0, got = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), expected);
        ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
        ASSERT_EQ(parseNumber(text, &got), NumberStatus::kOk) << text;
        ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text << ": " << got << " vs " << expected;
    }
    double v = 0;
    for (const char *bad : {".", "-", "-.", "1..2", "1.2.3", "--1", "1-"})
        EXPECT_EQ(parseNumber(bad, &v), NumberStatus::kNotNumber) << bad;
}

TEST(Fields, StampsInEveryForm) {
    struct Case {
        const char *text;
        bool ok;
        StampKind kind;
        double seconds;
        int zone;
    };
    constexpr Case kCases[] = {
        {"12.25", true, StampKind::kSeconds, 12.25, 0},
        {"1970-01-02T00:00:01", true, StampKind::kDateTime, 86401, 0},
        {"2024-03-01 12:00:00.5Z", true, StampKind::kDateTime, 1709294400.5, 0},
        {"2024-03-01T14:00:00+02:00", true, StampKind::kDateTime, 1709294400, 7200},
        {"2024-03-01T07:00-0500", true, StampKind::kDateTime, 1709294400, -18000},
        {"2024-03-01", true, StampKind::kDateTime, 1709251200, 0},
        {"12:34:56.789", true, StampKind::kTimeOfDay, 45296.789, 0},
        {"12:34", true, StampKind::kTimeOfDay, 45240, 0},
        {"25:00:00", false, StampKind::kSeconds, 0, 0},
        {"12:60:00", false, StampKind::kSeconds, 0, 0},
        {"2024-13-01T00:00:00", false, StampKind::kSeconds, 0, 0},
        {"2024-03-01T12:00:00+2", false, StampKind::kSeconds, 0, 0},
        {"12:34:56.", false, StampKind::kSeconds, 0, 0},
        {"1e300", false, StampKind::kSeconds, 0, 0},
        {"soon", false, StampKind::kSeconds, 0, 0},
    };
    for (const Case &c : kCases) {
        double s = 0;
        StampKind kind = StampKind::kSeconds;
        int zone = 0;
        ASSERT_EQ(parseStamp(c.text, &s, &kind, &zone), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(kind, c.kind) << c.text;
        EXPECT_NEAR(s, c.seconds, 1e-6) << c.text;
        EXPECT_EQ(zone, c.zone) << c.text;
    }
}

TEST(AutoRanges, NiceRangesHoldTheValuesInOneTwoFiveSteps) {
    struct Case {
        double lo, hi;
        int divisions;
        double min, max;
    };
    constexpr Case kCases[] = {
        {0, 0, 4, -2, 2},          {20, 20, 4, 19.6, 20.4},        {0, 9, 4, -5, 15},
        {-0.3, 0.7, 5, -0.5, 2.0}, {1000, 1001, 4, 999.5, 1001.5},
    };
    for (const Case &c : kCases) {
        const auto [lo, hi] = niceRange(c.lo, c.hi, c.divisions);
        EXPECT_NEAR(lo, c.min, 1e-9) << c.lo << ".." << c.hi;
        EXPECT_NEAR(hi, c.max, 1e-9) << c.lo << ".." << c.hi;
        const double step = (hi - lo) / c.divisions;
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 ||
                    std::fabs(mantissa - 5) < 1e-9)
            << step;
    }
}

TEST(AutoRanges, ChangeOnlyWhenTheSignalLeavesOrKeepsToAQuarterAndNeverFlipBack) {
    AutoRange range(4, 256);
    range.start(5);
    // Noise right at the upper edge: the range grows once, may shrink once to
    // the noise, and then holds it.
    const double edge = range.max(), d = (range.max() - range.min()) / 20;
    std::vector<int> changes;
    for (int i = 0; i < 2000; ++i)
        if (range.add(i % 2 ? edge - d : edge + d)) changes.push_back(i);
    ASSERT_GE(changes.size(), 1u);
    EXPECT_LE(changes.size(), 2u);
    EXPECT_EQ(changes.front(), 0);
    EXPECT_LT(changes.back(), 600);
    EXPECT_LE(range.min(), edge - d);
    EXPECT_GE(range.max(), edge + d);
    // A jump far away: the new range holds the recent values and the jump, with room above.
    EXPECT_TRUE(range.add(1000));
    EXPECT_LE(range.min(), edge - d);
    EXPECT_GE(range.max(), 1000 + 0.25 * (1000 - edge));
    EXPECT_FALSE(range.add(std::nextafter(1000.0, 0.0)));
}

TEST(TimeLabels, WallAndElapsed) {
    TimeAxis axis;
    axis.tick = 60;
    axis.wall = true;
    axis.shift = 3600;  // stamps written at UTC+1
    EXPECT_EQ(axis.label(1709294400), "13:00");
    EXPECT_EQ(axis.label(1709294400 + 5, true), "13:00:05");
    axis.tick = 86400;
    EXPECT_EQ(axis.label(1709294400), "2024-03-01");
    axis.format = "%d.%m. %Hh";
    EXPECT_EQ(axis.label(1709294400), "01.03. 13h");
    axis = TimeAxis{};
    axis.tick = 10;
    axis.elapsedFrom = 100;
    EXPECT_EQ(axis.label(100), "0:00");
    EXPECT_EQ(axis.label(100 + 3725), "1:02:05");
    axis.tick = 0.5;
    EXPECT_EQ(axis.label(101.5), "0:01.5");
    EXPECT_EQ(chooseTick(1.0), 1);
    EXPECT_EQ(chooseTick(1.0 / 60), 60);
    EXPECT_EQ(chooseTick(1.0 / 100), 120);
}

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/recorder-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const std::string &f : files_) std::remove(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string config(const std::string &text) {
        const std::string path = dir_ + "/c" + std::to_string(files_.size()) + ".toml";
        std::ofstream(path) << text;
        files_.push_back(path);
        return path;
    }
    ParseResult parse(std::vector<std::string> args, Settings *s) {
        args.insert(args.begin(), "stripchart");
        std::vector<const char *> argv;
        for (const std::string &a : args) argv.push_back(a.c_str());
        std::string help;
        return parseSettings(static_cast<int>(argv.size()), argv.data(), s, &help);
    }
    std::string dir_;
    std::vector<std::string> files_;
};

}  // namespace

TEST_F(SettingsTest, OptionsOverTheFileOverDefaults) {
    const std::string path = config(
        "title = \"Oven\"\n"
        "[paper]\nprinter = 9\nwidth = \"203.2mm\"\nspeed = \"10mm/min\"\n"
        "[time]\nrate = 5\n"
        "[[channel]]\nname = \"T1\"\nunits = \"C\"\nrange = [0, 300]\nalarm_above = 250\n");
    Settings s;
    ASSERT_EQ(parse({"-c", path, "--speed", "1in/s", "--title", "Oven 2"}, &s).exitCode, 0);
    EXPECT_EQ(s.pins, 9);            // file over default
    EXPECT_NEAR(s.width, 8, 1e-9);   // file, in its unit
    EXPECT_NEAR(s.speed, 1, 1e-12);  // option over file
    EXPECT_EQ(s.title, "Oven 2");
    EXPECT_EQ(s.timeSource, TimeSource::kRate);
    EXPECT_EQ(s.rate, 5);
    ASSERT_NE(s.channel("T1"), nullptr);
    EXPECT_TRUE(s.channel("T1")->fixedRange);
    EXPECT_EQ(s.channel("T1")->max, 300);
    EXPECT_EQ(s.channel("T1")->alarmAbove.value_or(0), 250);
    EXPECT_FALSE(s.highRes);  // default
    // An option's time source replaces the file's.
    ASSERT_EQ(parse({"-c", path, "--clock"}, &s).exitCode, 0);
    EXPECT_EQ(s.timeSource, TimeSource::kClock);
}

TEST_F(SettingsTest, BadConfigurationsNameFileLineAndKey) {
    struct Case {
        const char *text;
        const char *message;
    };
    const Case kCases[] = {
        {"[paper]\nspeed = \"25mm\"\n", ":2: paper.speed: '25mm' is not a paper speed"},
        {"[paper]\n\nprinter = 12\n", ":3: paper.printer: 12 is not a printer kind"},
        {"[paper]\nwidht = 3\n", ":2: paper.widht: unknown key"},
        {"[paper]\nhigh_res = \"yes\"\n", ":2: paper.high_res: needs true or false"},
        {"[[channel]]\nunits = \"C\"\n", ":1: channel.name: every [[channel]] needs a name"},
        {"[[channel]]\nname = \"A\"\nrange = [1, 1]\n", ":3: channel.range: needs two different numbers"},
        {"[[channel]]\nname = \"A\"\nformat = \"%d\"\n", ":3: channel.format: '%d' is not a label format"},
        {"[input]\nbaud = 12345\n", ":2: input.baud: 12345 is not a baud rate"},
        {"[time]\nlabels = \"sideways\"\n", ":2: time.labels: 'sideways' is not wall, elapsed or auto"},
        {"colour = 1\n", ":1: colour: unknown key"},
        {"[paper\n", ":1: "},
        {"[time]\nrate = 1e-300\n", ":2: time.rate: '1e-300' is not a sample rate from 0.000001 to 1000000 Hz"},
        {"[[channel]]\nname = \"A\"\nrange = [0, 1e-310]\n", ":3: channel.range: needs a range the chart can show"},
    };
    for (const Case &c : kCases) {
        Settings s;
        const std::string path = config(c.text);
        const ParseResult r = parse({"--config", path}, &s);
        EXPECT_EQ(r.exitCode, 1) << c.text;
        EXPECT_EQ(r.message.rfind(path, 0), 0u) << r.message;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    }
    Settings s;
    const ParseResult missing = parse({"--config", dir_ + "/none.toml"}, &s);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.message.find("none.toml"), std::string::npos) << missing.message;
}

TEST_F(SettingsTest, BadOptionsNameTheOption) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case kCases[] = {
        {{"--speed", "fast"}, "--speed: 'fast' is not a paper speed"},
        {{"--width", "40in"}, "--width: '40in' is not a paper width"},
        {{"--printer", "12"}, "--printer: 12 is not a printer kind"},
        {{"--rate", "-5"}, "--rate: '-5' is not a sample rate"},
        {{"--rate", "10", "--clock"}, "use one of --rate, --time-column and --clock"},
        {{"--range", "T1=5:5"}, "--range: '5:5' is not a range"},
        {{"--range", "T1"}, "--range: 'T1' is not NAME=VALUE"},
        {{"--alarm", "T1=30"}, "--alarm: 'T1=30' is not NAME>VALUE"},
        {{"--alarm", "T1>30", "--alarm", "T1<40"}, "low limit is not below its high limit"},
        {{"--label-format", "%s"}, "--label-format: '%s' is not a label format"},
        {{"--separator", "|"}, "--separator: '|' is not a separator"},
        {{"--follow"}, "--follow: needs an input FILE"},
        {{"--time-column", "0"}, "--time-column: 0 is not a column number"},
        {{"--bogus"}, "--bogus"},
        {{"-o", "/tmp/../tmp/x.csv", "/tmp/x.csv"}, "--output: /tmp/../tmp/x.csv is the input file"},
        {{"--png", "a.png", "-o", "./a.png"}, "--png: a.png is also the printer output"},
        // Every page a run may write, not only the first name.
        {{"-o", "out-1.png", "--png", "out.png"}, "--png: its page out-1.png is also the printer output"},
        {{"-o", "/tmp/../tmp/run-12.png", "--png", "/tmp/run"}, "--png: its page /tmp/../tmp/run-12.png is also"},
        {{"--png", "log.png", "./log-3.png"}, "--png: its page ./log-3.png is the input file"},
        // Numbers bounded to what the chart can show, the range named.
        {{"--rate", "1e-320"}, "--rate: '1e-320' is not a sample rate from 0.000001 to 1000000 Hz"},
        {{"--rate", "1e-300"}, "--rate: '1e-300' is not a sample rate from 0.000001 to 1000000 Hz"},
        {{"--rate", "2e6"}, "--rate: '2e6' is not a sample rate from 0.000001 to 1000000 Hz"},
        {{"--speed", "0.5mm/h"}, "--speed: '0.5mm/h' is not a paper speed from 1mm/h to 100in/s"},
        {{"--duration", "1e300"}, "--duration: '1e300' is not a duration from 0 to 1000000000 seconds"},
        {{"--max-gap", "1e12"}, "--max-gap: '1e12' is not a gap from 0 to 1000000000 seconds"},
        {{"--time-tick", "1e300"}, "--time-tick: '1e300' is not a tick interval from 0.001 to 1000000 seconds"},
        {{"--range", "T1=0:1e-320"}, "--range: '0:1e-320' is not a range the chart can show"},
        {{"--range", "T1=-1e308:1e308"}, "--range: '-1e308:1e308' is not a range the chart can show"},
        {{"--range", "T1=1e15:1.000000000000001e15"}, "is not a range the chart can show"},
    };
    for (const Case &c : kCases) {
        Settings s;
        const ParseResult r = parse(c.args, &s);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
    }
}

TEST_F(SettingsTest, NumbersAtTheEndsOfTheirRangesAndNearPageNamesAreTaken) {
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--rate", "0.000001"},
             {"--rate", "1000000"},
             {"--speed", "1mm/h"},
             {"--speed", "100in/s"},
             {"--duration", "0"},
             {"--max-gap", "1e9"},
             {"--range", "T1=1e15:1.00001e15"},
             {"--range", "T1=-1e300:1e300"},
             {"-o", "out-01.png", "--png", "out.png"},
             {"-o", "out-x.png", "--png", "out.png"},
             {"-o", "other-1.png", "--png", "out.png"},
             {"-o", "out-1.png.prn", "--png", "out.png"},
         }) {
        Settings s;
        const ParseResult r = parse(args, &s);
        EXPECT_EQ(r.exitCode, 0) << args[0] << " " << args[1] << ": " << r.message;
    }
}

TEST_F(SettingsTest, ThePrinterFileIsCheckedAgainstTheInputHoweverItIsNamed) {
    // The default lpt1.prn lies in the working directory; SC_LPT1 names another.
    char *previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    unsetenv("SC_LPT1");
    Settings s;
    ParseResult r = parse({"lpt1.prn"}, &s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.message.find("lpt1.prn, the default printer output, is the input file"), std::string::npos)
        << r.message;
    EXPECT_EQ(parse({"-o", "chart.prn", "lpt1.prn"}, &s).exitCode, 0);
    setenv("SC_LPT1", (dir_ + "/in.csv").c_str(), 1);
    r = parse({"./in.csv"}, &s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.message.find("SC_LPT1: " + dir_ + "/in.csv is the input file"), std::string::npos) << r.message;
    r = parse({"--png", "in.png", "in-2.csv"}, &s);
    EXPECT_EQ(r.exitCode, 0) << r.message;
    setenv("SC_LPT1", "lp:", 1);
    EXPECT_EQ(parse({"lpt1.prn"}, &s).exitCode, 0);
    unsetenv("SC_LPT1");
    EXPECT_EQ(chdir(previous), 0);
    std::free(previous);
}

TEST_F(SettingsTest, ChannelOptionsAndHelp) {
    Settings s;
    ASSERT_EQ(parse({"--range", "T1=-5:5", "--units", "T1=mV", "--event", "Door<0.2", "--label-format",
                     "T1=%.1f", "--label-format", "%.0f", "--alarm", "T1<-4"},
                    &s)
                  .exitCode,
              0);
    const ChannelSettings *t1 = s.channel("T1");
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(t1->min, -5);
    EXPECT_EQ(t1->units, "mV");
    EXPECT_EQ(t1->format, "%.1f");
    EXPECT_EQ(t1->alarmBelow.value_or(0), -4);
    EXPECT_EQ(s.labelFormat, "%.0f");
    const ChannelSettings *door = s.channel("Door");
    ASSERT_NE(door, nullptr);
    EXPECT_TRUE(door->event && door->eventBelow);
    EXPECT_EQ(door->threshold, 0.2);
    std::string help;
    const char *argv[] = {"stripchart", "--help"};
    const ParseResult r = parseSettings(2, argv, &s, &help);
    EXPECT_TRUE(r.done);
    EXPECT_NE(help.find("Examples:"), std::string::npos);
    EXPECT_NE(help.find("--time-column"), std::string::npos);
}

namespace {

std::string manPage() {
    std::ifstream in(RECORDER_MAN_PAGE);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every "--word" in `text`, with the man page's "\-" read as "-".
std::set<std::string> longOptions(std::string text) {
    for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
    std::set<std::string> options;
    const std::regex option("--[a-z][a-z-]*[a-z]");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    return options;
}

}  // namespace

TEST(ManPage, NamesTheSameOptionsAsTheHelp) {
    const std::string page = manPage();
    ASSERT_FALSE(page.empty());
    const std::set<std::string> help = longOptions(helpText());
    const std::set<std::string> man = longOptions(page);
    for (const std::string &o : help)
        EXPECT_TRUE(man.count(o)) << o << " is in --help but not in the man page";
    for (const std::string &o : man)
        EXPECT_TRUE(help.count(o)) << o << " is in the man page but not in --help";
}

TEST_F(SettingsTest, TheManPagesConfigurationExampleIsRead) {
    const std::string page = manPage();
    const size_t section = page.find(".SH CONFIGURATION FILE");
    const size_t from = page.find(".nf\n", section);
    const size_t to = page.find(".fi\n", from);
    ASSERT_NE(to, std::string::npos);
    std::string example = page.substr(from + 4, to - from - 4);
    for (size_t at; (at = example.find("\\-")) != std::string::npos;) example.replace(at, 2, "-");
    Settings s;
    std::string error;
    ASSERT_TRUE(applyConfigFile(config(example), &s, &error)) << error;
    EXPECT_EQ(s.title, "Oven 3, bake cycle");
    EXPECT_NEAR(s.speed, 25 / 25.4 / 60, 1e-12);
    EXPECT_EQ(s.timeColumn, 1);
    ASSERT_NE(s.channel("T1"), nullptr);
    EXPECT_EQ(s.channel("T1")->column, "temp_1");
    EXPECT_EQ(s.channel("T1")->alarmBelow.value_or(0), 20);
    ASSERT_NE(s.channel("Door"), nullptr);
    EXPECT_TRUE(s.channel("Door")->event);
}
