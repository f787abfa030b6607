// Status texts, the error handler's message and when it is called.
#include <gtest/gtest.h>

#include "chart_fixture.h"

using namespace sctest;

namespace {

// The last four rows, 14, -1 and both int16_t limits, must all give the fallback text, so the
// lookup has to guard both of its ends.
TEST(StatusText, EveryCodeHasItsText) {
    const struct {
        int16_t code;
        const char *text;
    } cases[] = {
        {SC_OK, "No error."},
        {SC_ERR_MEMORY, "Out of memory."},
        {SC_ERR_WINDOW_TYPE, "Incorrect window type for this function."},
        {SC_ERR_YRANGE, "YMIN equals YMAX."},
        {SC_ERR_OFFSET, "Window offset must be greater than zero."},
        {SC_ERR_HEIGHT, "Window height must be greater than zero."},
        {SC_ERR_PRINTER, "Invalid printer type/resolution."},
        {SC_ERR_INTERVAL, "Time interval must be greater than zero."},
        {SC_ERR_DIVISIONS, "Number of divisions must be greater than zero."},
        {SC_ERR_NULL_STRING, "String is a null pointer."},
        {SC_ERR_CHAR_HEIGHT, "Character height must be greater than zero."},
        {SC_ERR_PAPER, "Invalid paper width, unit or speed."},
        {SC_ERR_FORMAT, "Label format must hold one floating-point conversion."},
        {SC_ERR_IN_CALLBACK, "Not allowed while a callback is running."},
        {14, "Unrecognized error code."},
        {-1, "Unrecognized error code."},
        {INT16_MIN, "Unrecognized error code."},
        {INT16_MAX, "Unrecognized error code."},
    };
    for (const auto &c : cases) EXPECT_STREQ(SC_ErrorText(c.code), c.text) << "code " << c.code;
}

class Reporting : public ChartTest {};

// The handler is passed only the message, so it reaches the caller's status through this pointer,
// which must be set before readStatusInHandler can run.
int16_t *watchedStatus = nullptr;
// The value -1 has no text of its own in the table above, so finding it here after a call means
// that the handler never ran.
int16_t statusSeenByHandler = -1;

// Samples the status while the library is still inside the failing call, then hands the message to
// recordError so that reportedErrors() still collects it.
int16_t readStatusInHandler(const char *message) {
    statusSeenByHandler = *watchedStatus;
    return recordError(message);
}

TEST_F(Reporting, HandlerGetsContextAndTextJoined) {
    open(k9Low, 8.0);
    SC_SetHorizontalGrids(0, &status);
    EXPECT_EQ(status, SC_ERR_DIVISIONS);
    ASSERT_EQ(reportedErrors().size(), 1u);
    EXPECT_EQ(reportedErrors()[0], "SC_SetHorizontalGrids(): Number of divisions must be greater than zero.");
    // The context "SC_SetHorizontalGrids(): " takes 25 characters and the text 46, which gives 71.
    EXPECT_EQ(reportedErrors()[0].size(), 71u);  // the longest message the library makes
}

TEST_F(Reporting, StatusIsStoredBeforeTheHandlerRuns) {
    open(k9Low, 8.0);
    watchedStatus = &status;
    statusSeenByHandler = -1;
    SC_SetErrorHandler(readStatusInHandler);
    // Clearing the status first means that the code the handler sees can only come from the call
    // below.
    status = SC_OK;
    SC_SetTimeGrids(-1.0, &status);
    EXPECT_EQ(statusSeenByHandler, SC_ERR_INTERVAL);
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_SetTimeGrids(): Time interval must be greater than zero."});
}

TEST_F(Reporting, NoHandlerMeansStatusOnly) {
    open(k9Low, 8.0);
    SC_SetErrorHandler(nullptr);
    SC_SetHorizontalGrids(0, &status);
    EXPECT_EQ(status, SC_ERR_DIVISIONS);
    // The refused 0 must not reach the chart, so the count stays at 1.
    EXPECT_EQ(sc::chart.horizontalDivisions, 1);
    EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(Reporting, SuccessCallsNoHandler) {
    open(k9Low, 8.0);
    // An error is planted beforehand, so SC_OK below proves that a successful call stores its
    // status too.
    status = SC_ERR_DIVISIONS;
    SC_SetHorizontalGrids(3, &status);
    EXPECT_EQ(status, SC_OK);
    // Reporting success directly must be silent as well, whatever the context string.
    sc::reportError("SC_Anything()", SC_OK);
    EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(Reporting, UnknownCodeReachesHandlerWithItsText) {
    sc::reportError("X()", 99);
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"X(): Unrecognized error code."});
}

TEST_F(Reporting, HandlerSurvivesInitAndClose) {
    open(k24Low, 2.0);
    SC_Close();
    int16_t s;
    // The resolution argument 2 is what gets refused. The message must still arrive, through the
    // handler that was in place before the earlier chart was opened and closed.
    SC_Init(0, 9, 2, 1.0, 8.0, 1.0, &s);
    EXPECT_EQ(s, SC_ERR_PRINTER);
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{"SC_Init(): Invalid printer type/resolution."});
}

}  // namespace
