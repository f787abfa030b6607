// Value labels of trace windows: where the label windows lie, what they say,
// how range changes and later settings reach them, and running out of memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chart_fixture.h"

using namespace sctest;

namespace {

constexpr int16_t kLabelled = SC_TRACE_GRID | SC_TRACE_LABELS;

sc::TraceDetail *traceOf(SC_Window *w) { return static_cast<sc::TraceDetail *>(w->detail); }

// The texts of a trace window's labels, from the high edge down; "(none)" for
// a label window without text.
std::vector<std::string> labelTexts(SC_Window *trace) {
    std::vector<std::string> texts;
    for (SC_Window **label = traceOf(trace)->labels; *label; ++label) {
        const char *text = static_cast<sc::TitleDetail *>((*label)->detail)->text;
        texts.emplace_back(text ? text : "(none)");
    }
    return texts;
}

class ValueLabelsTest : public ChartTest {
protected:
    // The 9-pin low mode on 8 inches: 480 columns, 60 a unit, 72 rows a second.
    void SetUp() override {
        ChartTest::SetUp();
        open(k9Low, 8.0);
    }
};

TEST_F(ValueLabelsTest, DefaultsGiveThreeLabelsOnTheEdgesAndTheMiddle) {
    SC_Window *w = SC_AddTraceWindow(1.0, 2.0, -1.0, 1.0, kLabelled, &status);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(status, SC_OK);
    EXPECT_EQ(SC_NextOffset, 3.0);
    EXPECT_EQ(labelTexts(w), (std::vector<std::string>{"+1.00", "+0.00", "-1.00"}));

    // Trace window, then per label its title window and that one's text window.
    ASSERT_EQ(sc::chart.windowCount, 7);
    SC_Window **labels = traceOf(w)->labels;
    EXPECT_EQ(labels[3], nullptr);
    // Labels 10/72 unit high centred on the offsets 1, 2 and 3: 1 - 5/72 gives
    // 480 - 55.83 - 1 = 423.17, so columns 414 ... 423; each further unit is 60 columns lower.
    const struct { int16_t low, high; } columns[] = {{414, 423}, {354, 363}, {294, 303}};
    SC_Window *expectedNext = w->next;
    for (int i = 0; i < 3; ++i) {
        SC_Window *label = labels[i];
        ASSERT_EQ(label, expectedNext) << "label " << i;
        ASSERT_EQ(label->kind, sc::SC_TITLE);
        EXPECT_EQ(label->lowColumn, columns[i].low) << "label " << i;
        EXPECT_EQ(label->highColumn, columns[i].high) << "label " << i;
        const auto *title = static_cast<sc::TitleDetail *>(label->detail);
        EXPECT_EQ(title->intervalRows, 792.0);
        ASSERT_EQ(title->textWindow, label->next);
        EXPECT_DOUBLE_EQ(static_cast<sc::TextDetail *>(title->textWindow->detail)->charHeight, 10.0 / 72.0);
        expectedNext = label->next->next;
    }
    EXPECT_EQ(expectedNext, nullptr);
    EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(ValueLabelsTest, TextsFollowTheOrderedRange) {
    const struct {
        double createMin, createMax;  // as given to SC_AddTraceWindow
        double newMin, newMax;        // as given to SC_SetTraceRange afterwards
        std::vector<std::string> created, changed;
    } cases[] = {
        {-1.0, 1.0, -4.0, 4.0, {"+1.00", "+0.00", "-1.00"}, {"+4.00", "+0.00", "-4.00"}},
        {1.0, -1.0, 10.0, 0.0, {"+1.00", "+0.00", "-1.00"}, {"+10.00", "+5.00", "+0.00"}},
        {0.0, 3.0, -0.5, -0.25, {"+3.00", "+1.50", "+0.00"}, {"-0.25", "-0.38", "-0.50"}},
    };
    for (const auto &c : cases) {
        SC_Window *w = SC_AddTraceWindow(1.0, 2.0, c.createMin, c.createMax, kLabelled, &status);
        ASSERT_EQ(status, SC_OK);
        EXPECT_EQ(labelTexts(w), c.created) << c.createMin << " ... " << c.createMax;
        SC_SetTraceRange(w, c.newMin, c.newMax, &status);
        EXPECT_EQ(status, SC_OK);
        EXPECT_EQ(labelTexts(w), c.changed) << c.newMin << " ... " << c.newMax;
    }
    EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(ValueLabelsTest, LaterLabelSettingsReachOnlyNewWindows) {
    SC_Window *before = SC_AddTraceWindow(1.0, 2.0, -1.0, 1.0, kLabelled, &status);
    SC_SetYLabels(0.25, "%.1f V", 5.0, &status);
    ASSERT_EQ(status, SC_OK);
    SC_SetTraceRange(before, -4.0, 4.0, &status);
    EXPECT_EQ(labelTexts(before), (std::vector<std::string>{"+4.00", "+0.00", "-4.00"}));
    EXPECT_EQ(traceOf(before)->labels[0]->highColumn - traceOf(before)->labels[0]->lowColumn, 9);

    SC_Window *after = SC_AddTraceWindow(4.0, 2.0, -1.0, 1.0, kLabelled, &status);
    ASSERT_EQ(status, SC_OK);
    EXPECT_EQ(labelTexts(after), (std::vector<std::string>{"1.0 V", "0.0 V", "-1.0 V"}));
    SC_Window *label = traceOf(after)->labels[0];
    EXPECT_EQ(label->highColumn - label->lowColumn, 15);
    EXPECT_EQ(static_cast<sc::TitleDetail *>(label->detail)->intervalRows, 360.0);
}

TEST_F(ValueLabelsTest, LabelsNeedTheGrid) {
    SC_Window *w = SC_AddTraceWindow(1.0, 2.0, -1.0, 1.0, SC_TRACE_LABELS, &status);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(traceOf(w)->labels, nullptr);
    EXPECT_EQ(traceOf(w)->labelFormatCopy, nullptr);
    EXPECT_EQ(sc::chart.windowCount, 1);
    SC_SetTraceRange(w, -4.0, 4.0, &status);
    EXPECT_EQ(status, SC_OK);
    EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(ValueLabelsTest, FiveDivisionsMakeSixLabels) {
    SC_SetHorizontalGrids(5, &status);
    SC_Window *w = SC_AddTraceWindow(1.0, 2.5, 0.0, 5.0, kLabelled, &status);
    ASSERT_EQ(status, SC_OK);
    EXPECT_EQ(sc::chart.windowCount, 13);
    EXPECT_EQ(labelTexts(w),
              (std::vector<std::string>{"+5.00", "+4.00", "+3.00", "+2.00", "+1.00", "+0.00"}));
    // Centred every half unit from offset 1: 30 columns apart from column 423 on.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(traceOf(w)->labels[i]->highColumn, 423 - 30 * i) << "label " << i;
    EXPECT_EQ(traceOf(w)->labels[6], nullptr);
}

TEST_F(ValueLabelsTest, LongTextIsCutAt79Characters) {
    SC_SetYLabels(0.25, "%60.50f", 11.0, &status);
    ASSERT_EQ(status, SC_OK);
    SC_Window *w = SC_AddTraceWindow(1.0, 2.0, 0.0, 1e30, kLabelled, &status);
    ASSERT_EQ(status, SC_OK);
    char full[200];
    std::snprintf(full, sizeof full, "%60.50f", 1e30);
    ASSERT_GT(std::string(full).size(), 79u);
    const std::vector<std::string> texts = labelTexts(w);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], std::string(full, 79));
    std::snprintf(full, sizeof full, "%60.50f", 0.0);  // 60 characters: kept whole
    EXPECT_EQ(texts[2], full);
}

TEST_F(ValueLabelsTest, OffsetTooSmallForTheFirstLabelFailsTheTraceWindow) {
    SC_NextOffset = 0.25;
    EXPECT_EQ(SC_AddTraceWindow(0.05, 2.0, -1.0, 1.0, kLabelled, &status), nullptr);
    EXPECT_EQ(status, SC_ERR_OFFSET);
    EXPECT_EQ(reportedErrors(),
              std::vector<std::string>{"SC_AddTitleWindow(): Window offset must be greater than zero."});
    ASSERT_EQ(sc::chart.windowCount, 1);
    EXPECT_EQ(traceOf(sc::chart.firstWindow)->labels[0], nullptr);
    EXPECT_EQ(SC_NextOffset, 0.25);
}

TEST_F(ValueLabelsTest, OutOfMemoryAnywhereFailsTheTraceWindowOnce) {
    // Allocations: the trace lanes, window, detail, labels array, format copy;
    // per label its title window, title detail, text window, text detail and
    // text; then the three texts of the refresh in SC_SetTraceRange.
    const auto contextOf = [](long n) -> std::string {
        if (n <= 5) return "SC_AddTraceWindow()";
        if (n >= 21) return "SC_Title()";
        switch ((n - 6) % 5) {
            case 0:
            case 1:
                return "SC_AddTitleWindow()";
            case 2:
            case 3:
                return "SC_AddTextWindow()";
            default:
                return "SC_Title()";
        }
    };
    for (long n = 1; n <= 24; ++n) {
        SC_Close();
        open(k9Low, 8.0);
        sc::failAllocationAfter(n);
        SC_Window *w = SC_AddTraceWindow(1.0, 2.0, -1.0, 1.0, kLabelled, &status);
        sc::failAllocationAfter(0);
        if (n == 24) {  // nothing failed
            EXPECT_NE(w, nullptr);
            EXPECT_EQ(status, SC_OK);
            EXPECT_TRUE(reportedErrors().empty());
            continue;
        }
        EXPECT_EQ(w, nullptr) << "allocation " << n;
        EXPECT_EQ(status, SC_ERR_MEMORY) << "allocation " << n;
        EXPECT_EQ(reportedErrors(), std::vector<std::string>{contextOf(n) + ": Out of memory."})
            << "allocation " << n;
        if (n == 21) {  // the refresh failed at once: the texts are those the labels were made with
            EXPECT_EQ(labelTexts(sc::chart.firstWindow),
                      (std::vector<std::string>{"(none)", "+0.00", "-1.00"}));
        }
        // What was left behind still runs and frees cleanly (checked at TearDown).
        moveRows(16);
    }
}

TEST_F(ValueLabelsTest, FailingRefreshKeepsTheLaterOldTexts) {
    SC_Window *w = SC_AddTraceWindow(1.0, 2.0, -1.0, 1.0, kLabelled, &status);
    sc::failAllocationAfter(2);  // the text of the middle label
    SC_SetTraceRange(w, -4.0, 4.0, &status);
    EXPECT_EQ(status, SC_ERR_MEMORY);
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_Title(): Out of memory."});
    EXPECT_EQ(labelTexts(w), (std::vector<std::string>{"+4.00", "(none)", "-1.00"}));
    EXPECT_EQ(traceOf(w)->yMax, 4.0);  // the range is in force anyway
}

}  // namespace
