// The input forms people have, through the whole recording loop in-process:
// captured vmstat, ping and sadf output and small files in every format, each
// with the channels, values and stamps it must give, read back from --save.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "line_source.h"
#include "recording.h"
#include "settings.h"

using namespace recorder;

namespace {

// The fixtures' directory, a string literal that the build has to define as RECORDER_DATA.
const std::string kData = RECORDER_DATA;

// Binary mode keeps the bytes as they are, which the Latin-1 and UTF-8 cases need. A file that
// cannot be opened gives an empty string, so the comparison in the test fails rather than this
// function.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Recorded {
    std::string saved;  // the --save file
    // Everything the recorder wrote to its message stream, notes as well as complaints. `error`
    // below is separate: it comes from the recorder object and stays empty in a good run.
    std::string err;
    Summary summary;
    std::string error;  // a configuration the input showed to be wrong
};

// Records `input` (text, or "@name" for a file of the fixtures) with `args`
// onto /dev/null, saving the samples.
Recorded record(std::vector<std::string> args, const std::string &input) {
    // mkdtemp writes the final name over the X characters, so this has to be an array that can be
    // changed, not a pointer to a literal.
    char pattern[] = "/tmp/recorder-forms-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    const std::string dir = pattern;
    std::string path = dir + "/in.txt";
    // rfind with position 0 can match only at the very start, so this is a prefix test. Literal
    // input therefore cannot begin with "@".
    if (input.rfind("@", 0) == 0)
        path = kData + "/" + input.substr(1);
    else
        std::ofstream(path, std::ios::binary) << input;
    const std::string saved = dir + "/saved.csv", errPath = dir + "/err.txt";
    // The parser gets its arguments as main would, with the program's name first.
    args.insert(args.begin(), "stripchart");
    args.insert(args.end(), {"--save", saved, "-o", "/dev/null", path});
    std::vector<const char *> argv;
    // These pointers lead into the strings of `args`, so `args` must not be changed from here on.
    for (const std::string &a : args) argv.push_back(a.c_str());
    Settings s;
    std::string help;
    Recorded out;
    const ParseResult parsed = parseSettings(static_cast<int>(argv.size()), argv.data(), &s, &help);
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which this function cannot
    // do. The code below therefore also runs after a failure, and a null `source` has to be
    // allowed for.
    EXPECT_EQ(parsed.exitCode, 0) << parsed.message;
    std::string error;
    std::unique_ptr<LineSource> source = LineSource::open(s, &error);
    EXPECT_TRUE(source) << error;
    FILE *err = std::fopen(errPath.c_str(), "w");
    {
        // The recorder is given `err`, so its block ends before the stream is closed. The files
        // are read back only after both are gone, when nothing is left in a buffer.
        Recorder rec(s, err);
        rec.setInput(false, path);
        std::string_view line;
        // Counts lines that are too long as well as normal ones, so that the line numbers in
        // messages agree with the input file.
        long number = 0;
        for (bool going = source != nullptr; going;) {
            switch (source->next(&line)) {
                case LineSource::Status::kLine:
                    // The recorder can end the reading before the input does, by returning false.
                    going = rec.line(line, ++number);
                    break;
                case LineSource::Status::kTooLong:
                    rec.tooLong(++number);
                    break;
                // Every other status ends the loop, a failure as well as the end of the input.
                default:
                    going = false;
            }
        }
        // Comes before the summary and the error are copied, and also runs when no source could be
        // opened.
        rec.finish();
        out.summary = rec.summary();
        out.error = rec.error();
    }
    std::fclose(err);
    out.saved = slurp(saved);
    out.err = slurp(errPath);
    std::remove(saved.c_str());
    std::remove(errPath.c_str());
    // Named in full instead of through `path`, which may be a fixture that must stay. For a
    // fixture there is no such file and the call fails harmlessly; rmdir then needs the directory
    // to be empty.
    std::remove((dir + "/in.txt").c_str());
    rmdir(dir.c_str());
    return out;
}

}  // namespace

TEST(InputForms, EachFormGivesItsChannelsValuesAndStamps) {
    struct Case {
        const char *what;
        // Put --columns first if the case leaves columns out on purpose: the check for "not
        // charted" at the end looks only at args[0].
        std::vector<std::string> args;
        std::string input;
        // Compared as a prefix, so a long input needs only its first lines here. Stamps keep the
        // input's text (1.0 stays 1.0), values are written anew (5.0 becomes 5), and a missing
        // value leaves its field empty.
        std::string saved;  // the header, then the first samples; more may follow
        // Covers the samples that `saved` does not list: the sadf case shows two lines of five,
        // the logger's export four of five.
        long long samples;
        double span;  // seconds from the first sample to the last; below 0: not checked
        const char *note = "";  // columns named as not charted
    };
    // Without stamps, time is the sample's index divided by the rate: at --rate 2 the second
    // sample is at 0.5. Columns without names are numbered from 1 and their header starts with "#
    // ". The years 1700 to 1704 span 4 times 365 days, as 1700 is no leap year in the Gregorian
    // calendar and 1704 has only begun. Bytes beyond ASCII are octal escapes, which end after
    // three digits; a hexadecimal one would take the "f" of "r\351f" with it.
    const Case kCases[] = {
        {"vmstat 1, its header block repeated every screenful",
         {"--rate", "1", "--columns", "us,sy"},
         "@vmstat.txt",
         "time,us,sy\n0,14,2\n1,18,2\n2,18,2\n3,17,5\n4,18,5\n5,16,3\n6,13,0\n7,14,0\n",
         8,
         7},
        {"sadf -d: a '# ' header, semicolons and a stamp column found without being named",
         {"--columns", "%user,%system"},
         "@sadf.txt",
         "time,%user,%system\n2026-12-21 01:16:03 UTC,6.8,0.53\n2026-12-21 01:16:04 UTC,7.94,1.33\n",
         5,
         4},
        {"ping: pairs among words, its prose and statistics passed over",
         {"--rate", "1"},
         "@ping.txt",
         "time,icmp_seq,ttl,time\n0,1,64,0.088\n1,2,64,0.038\n2,3,64,0.038\n3,4,64,0.045\n",
         4,
         3},
        {"a banner before tab-separated numbers",
         {"--rate", "2"},
         "BME280 ready, v1.2\n21.5\t40.1\t1013.2\n21.6\t40\t1013.1\n",
         "# time,1,2,3\n0,21.5,40.1,1013.2\n0.5,21.6,40,1013.1\n",
         2,
         0.5},
        {"a title, then quoted header names, years by a stamp format",
         {"--time-column", "YEAR", "--stamp-format", "%Y", "--columns", "SUNACTIVITY"},
         "Yearly sunspot numbers\n\"YEAR\",\"SUNACTIVITY\"\n\"1700\",5.0\n\"1701\",11.0\n\"1704\",36.0\n",
         "time,SUNACTIVITY\n1700,5\n1701,11\n1704,36\n",
         3,
         4 * 365.0 * 86400},
        {"a European export: semicolons, decimal commas, dotted dates, a missing value",
         {},
         "Datum;Temperatur;Feuchte\n20.12.2026 10:00:00;21,3;40,5\n20.12.2026 10:00:10;21,4;-\n",
         "time,Temperatur,Feuchte\n20.12.2026 10:00:00,21.3,40.5\n20.12.2026 10:00:10,21.4,\n",
         2,
         10},
        {"a logger's export: the date and its time of day in columns of their own, past midnight",
         {},
         "@logger-export.csv",
         "time,Temperatur [\260C],rel. Feuchte [%]\n20.12.2026 23:58:00,20,50\n"
         "20.12.2026 23:59:00,20.1,49.8\n21.12.2026 00:00:00,20.3,\n21.12.2026 00:01:00,20.4,49.5\n",
         5,
         240},
        {"decimal commas forced, between blanks",
         {"--rate", "1", "--decimal", "comma"},
         "21,3 40,1\n21,4 40\n",
         "# time,1,2\n0,21.3,40.1\n1,21.4,40\n",
         2,
         1},
        {"RFC 4180 quoting: separators and doubled quotes inside a quoted text field",
         {"--time-column", "time", "--text-column", "note"},
         "time,note,v\n1,\"valve \"\"A\"\", open\",2\n2,\"\",3\n",
         "time,v\n1,2\n# valve \"A\", open\n2,3\n",
         2,
         1},
        {"text columns beside fewer numbers, under their header",
         {"--rate", "1"},
         "id,name,city,temp,hum\nA1,Lab,Berlin,21.3,40\nA1,Lab,Berlin,21.4,41\n",
         "time,temp,hum\n0,21.3,40\n1,21.4,41\n",
         2,
         1,
         "not charted, as their first values are text: id, name, city"},
        {"a separator at the end of every line",
         {"--rate", "1"},
         "1,2,\n3,4,\n",
         "# time,1,2\n0,1,2\n1,3,4\n",
         2,
         1},
        {"the header block again in the middle",
         {"--rate", "1"},
         "a,b\n1,2\na,b\n3,4\n",
         "time,a,b\n0,1,2\n1,3,4\n",
         2,
         1},
        {"serial plotter pairs, blanks or commas between them, a channel that goes",
         {"--rate", "1"},
         "temp:23.5 hum:45.1\ntemp:23.6,hum:45.0\ntemp:23.7\n",
         "time,temp,hum\n0,23.5,45.1\n1,23.6,45\n2,23.7,\n",
         3,
         2},
        {"pairs whose keys have letters beyond ASCII, in UTF-8 and in Latin-1",
         {"--rate", "1"},
         "temp\303\251rature:21.5 Au\303\237en:3.5 r\351f:1\ntemp\303\251rature:21.6 Au\303\237en:3.4 r\351f:1\n",
         "time,temp\303\251rature,Au\303\237en,r\351f\n0,21.5,3.5,1\n1,21.6,3.4,1\n",
         2,
         1},
        {"key=value logs with their own stamps",
         {"--time-column", "ts"},
         "ts=1.0 temp=20.1 hum=45\nts=2.5 temp=20.2 hum=46\n",
         "time,temp,hum\n1.0,20.1,45\n2.5,20.2,46\n",
         2,
         1.5},
        {"JSON lines: nested members, a boolean, null, a stamp member found without being named",
         {},
         "{\"time\":\"2026-12-20T10:00:00Z\",\"temp\":21.3,\"rh\":null,\"env\":{\"p\":1013},\"door\":true}\n"
         "{\"time\":\"2026-12-20T10:00:02Z\",\"temp\":21.4,\"rh\":40,\"env\":{\"p\":1012.5},\"door\":false}\n",
         "time,temp,rh,env.p,door\n2026-12-20T10:00:00Z,21.3,,1013,true\n2026-12-20T10:00:02Z,21.4,40,1012.5,false\n",
         2,
         2},
        {"JSON lines with epoch seconds and milliseconds as numbers",
         {"--time-column", "ts"},
         "{\"ts\":1797768000.25,\"t\":21.5}\n{\"ts\":1797768001.5,\"t\":21.6}\n",
         "time,t\n1797768000.25,21.5\n1797768001.5,21.6\n",
         2,
         1.25},
        {"JSON lines with epoch milliseconds, a whole number",
         {"--time-column", "ms"},
         "{\"ms\":1797768000000,\"t\":21.5}\n{\"ms\":1797768000250,\"t\":21.6}\n",
         "time,t\n1797768000000,21.5\n1797768000250,21.6\n",
         2,
         0.25},
        {"dates and times split by blanks are one stamp",
         {},
         "time temp\n2026-12-20 10:00:00 21.5\n2026-12-20 10:00:05 21.6\n",
         "time,temp\n2026-12-20 10:00:00,21.5\n2026-12-20 10:00:05,21.6\n",
         2,
         5},
        {"times of day with AM and PM",
         {"--time-column", "1"},
         "11:59:59 AM,1\n12:00:01 PM,2\n",
         "# time,2\n11:59:59 AM,1\n12:00:01 PM,2\n",
         2,
         2},
        {"epoch milliseconds",
         {"--time-column", "t"},
         "t,v\n1797768000000,1\n1797768000500,2\n",
         "time,v\n1797768000000,1\n1797768000500,2\n",
         2,
         0.5},
        {"date(1)'s stamps, their blanks and all, before a reading: the stamp column found by the format",
         {"--stamp-format", "%a %b %e %T %Z %Y"},
         "Mon Dec 21 02:10:00 UTC 2026 41.5\nMon Dec 21 02:10:05 UTC 2026 41.7\n",
         "# time,2\nMon Dec 21 02:10:00 UTC 2026,41.5\nMon Dec 21 02:10:05 UTC 2026,41.7\n",
         2,
         5},
        {"date(1)'s stamps without a stamp format: the time of day and its zone time the samples",
         {"--columns", "7"},
         "Mon Dec 21 23:59:58 UTC 2026 load 8.54\nMon Dec 21 23:59:59 UTC 2026 load 8.61\n"
         "Tue Dec 22 00:00:01 UTC 2026 load 8.70\n",
         "# time,7\n23:59:58 UTC,8.54\n23:59:59 UTC,8.61\n00:00:01 UTC,8.7\n",
         3,
         3},
        {"month/day/year by a stamp format",
         {"--time-column", "1", "--stamp-format", "%m/%d/%Y"},
         "date,co2\n12/20/2026,421.5\n12/27/2026,421.9\n",
         "time,co2\n12/20/2026,421.5\n12/27/2026,421.9\n",
         2,
         7 * 86400.0},
        {"a [[channel]]-free run with one field in quotes and commas inside it",
         {"--rate", "1", "--format", "csv"},
         "\"Tank, A\",B\n1,2\n",
         "time,\"Tank, A\",B\n0,1,2\n",
         1,
         0},
    };
    for (const Case &c : kCases) {
        const Recorded r = record(c.args, c.input);
        EXPECT_EQ(r.error, "") << c.what;
        EXPECT_EQ(r.saved.substr(0, c.saved.size()), c.saved) << c.what << "\n" << r.err;
        EXPECT_EQ(r.summary.samples, c.samples) << c.what << "\n" << r.err;
        if (c.span >= 0) {
            // Near 1.8e9, where epoch seconds of 2026 lie, neighbouring doubles are about 2.4e-7
            // apart, so the tolerance of 1e-6 leaves room for a few rounding steps and no more.
            EXPECT_NEAR(r.summary.lastTime - r.summary.firstTime, c.span, 1e-6) << c.what;
        }
        // Banners, repeated headers and prose have to be passed over in silence, not reported as
        // bad values.
        EXPECT_EQ(r.err.find("not a number"), std::string::npos) << c.what << "\n" << r.err;
        if (*c.note) {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << c.what << "\n" << r.err;
        } else if (c.args.empty() || c.args[0] != "--columns") {
            // A case without a note must not have lost a column unasked. Cases that start with
            // --columns are exempt, since they choose a part of the input and may be told of the
            // rest.
            EXPECT_EQ(r.err.find("not charted"), std::string::npos) << c.what << "\n" << r.err;
        }
    }
}

TEST(InputForms, ForcedDecimalPointsTakeNoCommas) {
    const Recorded r = record({"--rate", "1", "--decimal", "point"}, "a;b\n21,3;40\n21.4;41\n");
    EXPECT_EQ(r.saved, "time,a,b\n0,,40\n1,21.4,41\n");
    EXPECT_NE(r.err.find("line 2: not a number: a '21,3'"), std::string::npos) << r.err;
}

TEST(InputForms, KeysFirstSeenLateAreReportedOnceUnlessNamed) {
    std::string input;
    for (int i = 0; i < 12; ++i) input += "{\"a\":" + std::to_string(i) + (i >= 10 ? ",\"late\":7}\n" : "}\n");
    const Recorded unnamed = record({"--rate", "1"}, input);
    EXPECT_EQ(unnamed.summary.samples, 12);
    // The first nine characters reach just past "0,", which proves that the header ends after "a"
    // and has no column for the late key.
    EXPECT_EQ(unnamed.saved.substr(0, 9), "time,a\n0,") << unnamed.saved;
    EXPECT_NE(unnamed.err.find("line 11: 'late' is not on the chart"), std::string::npos) << unnamed.err;
    EXPECT_EQ(unnamed.err.find("line 12"), std::string::npos) << unnamed.err;
    // Named, it has its strip from the start.
    const Recorded named = record({"--rate", "1", "--columns", "a,late"}, input);
    // The column is there from the first sample, empty until the key appears; the values 7 then
    // turn up in samples 10 and 11.
    EXPECT_EQ(named.saved.substr(0, 17), "time,a,late\n0,0,\n") << named.saved;
    EXPECT_NE(named.saved.find("10,10,7\n11,11,7\n"), std::string::npos) << named.saved;
}

TEST(InputForms, ChannelTablesSelectAndOrderTheChannels) {
    char pattern[] = "/tmp/recorder-tables-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string config = std::string(pattern) + "/c.toml";
    // The tables are in another order than the input: C comes first although it is the third
    // column, and finds its column by its own name, while Alpha takes column "a". No table names
    // "b", so it is left out. The stream is a temporary, closed at the end of the statement and so
    // before the file is read.
    std::ofstream(config) << "[time]\nrate = 1\n[[channel]]\nname = \"C\"\n[[channel]]\nname = \"Alpha\"\n"
                             "column = \"a\"\nunits = \"V\"\n";
    const Recorded r = record({"--config", config}, "a,b,C\n1,2,3\n4,5,6\n");
    EXPECT_EQ(r.saved, "time,C,Alpha\n0,3,1\n1,6,4\n");
    // --columns overrides the tables.
    const Recorded columns = record({"--config", config, "--columns", "b"}, "a,b,C\n1,2,3\n");
    EXPECT_EQ(columns.error, "");
    EXPECT_EQ(columns.saved, "time,b\n0,2\n");
    // The configuration file has to go first, as rmdir removes only an empty directory.
    std::remove(config.c_str());
    rmdir(pattern);
}
