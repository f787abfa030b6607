// ChartState, the printer modes, SC_Init with the geometry it derives, the
// chart-wide settings, and clearing the band.
#include <cmath>
#include <cstring>

#include "chart_internal.h"
#include "printer_port.h"

extern "C" {
double SC_NextOffset = 0.0;
}

namespace sc {

ChartState chart = {};

const PrinterMode printerModes[] = {
    {0, 9, 60, 72, 0, 8, emitBandSinglePass},
    {1, 9, 120, 144, 1, 16, emitBandInterleavedRows},
    {0, 24, 180, 180, 39, 24, emitBandSinglePass},
    {1, 24, 360, 180, 40, 24, emitBandAlternateColumns},
    {0, 0, 0, 0, 0, 0, nullptr},
};

void clearBand() {
    if (chart.band) std::memset(chart.band, 0, chart.bandBytes);
}

bool labelFormatValid(const char *format) {
    int conversions = 0;
    for (const char *p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        // Labels are cut at 79 characters, so two digits of width or
        // precision are all a label can show.
        int digits = 0;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
        if (digits > 2) return false;
        if (*p == '.') {
            ++p;
            digits = 0;
            while (*p >= '0' && *p <= '9') ++p, ++digits;
            if (digits > 2) return false;
        }
        if (*p == 'l') ++p;
        if (!*p || !std::strchr("fFeEgGaA", *p)) return false;
        ++conversions;
    }
    return conversions == 1;
}

namespace {

// Three rows of 32767 columns exceed 16 bits: the band size is 32-bit.
bool paperValid(double inchesPerUnit, double paperWidth, double paperSpeed,
                const PrinterMode &mode) {
    const auto positive = [](double x) { return std::isfinite(x) && x > 0.0; };
    if (!positive(inchesPerUnit) || !positive(paperWidth) || !positive(paperSpeed)) return false;
    const double columns = paperWidth * (mode.columnsPerInch * inchesPerUnit);
    const double rowsPerSecond = paperSpeed * (mode.rowsPerInch * inchesPerUnit);
    return columns >= 1.0 && columns < 32768.0 && positive(rowsPerSecond);
}

void endFailedInit(int16_t code, int16_t *status) {
    chart.emitter = nullptr;
    chart.bandRows = 0;
    chart.bandColumns = 0;
    chart.bandBytes = 0;
    *status = code;
    reportError("SC_Init()", code);
    portEndJob();
}

}  // namespace

}  // namespace sc

using namespace sc;

extern "C" {

void SC_Init(int16_t port, char pins, char highRes, double inchesPerUnit, double paperWidth,
             double paperSpeed, int16_t *status) {
    const bool nested = insideCallback();
    if (chartOpen()) {
        // Ending the chart would free windows that the operation which called
        // the host is still using.
        if (nested) {
            *status = SC_ERR_IN_CALLBACK;
            reportError("SC_Init()", SC_ERR_IN_CALLBACK);
            return;
        }
        SC_Close();  // the open chart ends as the host's SC_Close would end it
    }
    setPrinterPort(port);
    printerReset();  // also when the mode is then rejected
    portSetUp();     // opens the destination now, and is sent again if the printer comes back
    SC_NextOffset = 0.0;
    chart.graphicsMode = 255;

    const PrinterMode *mode = nullptr;
    for (const PrinterMode *m = printerModes; m->pins != 0; ++m) {
        if (m->pins == static_cast<uint8_t>(pins) && m->highRes == static_cast<uint8_t>(highRes)) {
            mode = m;
            break;
        }
    }
    if (!mode) return endFailedInit(SC_ERR_PRINTER, status);
    chart.graphicsMode = mode->graphicsMode;
    if (!paperValid(inchesPerUnit, paperWidth, paperSpeed, *mode))
        return endFailedInit(SC_ERR_PAPER, status);

    chart.columnsPerUnit = mode->columnsPerInch * inchesPerUnit;
    chart.rowsPerUnit = mode->rowsPerInch * inchesPerUnit;
    chart.emitter = mode->emitter;
    chart.bandRows = mode->bandRows;
    chart.bandPhase = kPhaseFirst;
    chart.paperSpeed = paperSpeed;
    chart.rowsPerSecond = paperSpeed * chart.rowsPerUnit;
    chart.dotStepDivisor = chart.bandRows <= 8 ? 2 : 1;
    chart.bandColumns = static_cast<int16_t>(paperWidth * chart.columnsPerUnit);  // truncated
    chart.bandBytes = static_cast<uint32_t>(chart.bandRows / 8) * static_cast<uint32_t>(chart.bandColumns);
    chart.band = static_cast<uint8_t *>(allocZeroed(chart.bandBytes + kBandSlack));
    if (!chart.band) return endFailedInit(SC_ERR_MEMORY, status);
    // A format set while no chart was open would otherwise be lost.
    releaseBlock(chart.labelFormat);
    chart.labelFormat = nullptr;

    // Defaults through the public setters; a setter that fails has reported.
    int16_t ignored;
    SC_SetTimeGrids(1.0 / paperSpeed, &ignored);
    chart.timePhaseRows = 0.0;
    SC_SetHorizontalGrids(2, &ignored);
    SC_SetYLabels(0.1388888888888889, kDefaultLabelFormat, 11.0, &ignored);

    clearBand();
    chart.clipEnabled = 0;
    *status = SC_OK;
}

void SC_SetTimeGrids(double interval, int16_t *status) {
    if (interval > 0.0) {
        chart.timeGridRows = interval * chart.rowsPerSecond;
        *status = SC_OK;
        return;
    }
    *status = SC_ERR_INTERVAL;
    reportError("SC_SetTimeGrids()", SC_ERR_INTERVAL);
}

void SC_SetTimePhase(double seconds, int16_t *status) {
    if (seconds >= 0.0 && seconds < 1e300) {
        chart.timePhaseRows = seconds * chart.rowsPerSecond;
        *status = SC_OK;
        return;
    }
    *status = SC_ERR_INTERVAL;
    reportError("SC_SetTimePhase()", SC_ERR_INTERVAL);
}

void SC_SetHorizontalGrids(int16_t divisions, int16_t *status) {
    *status = SC_OK;
    if (divisions < 1) {
        divisions = 1;
        *status = SC_ERR_DIVISIONS;
        reportError("SC_SetHorizontalGrids()", SC_ERR_DIVISIONS);
    }
    chart.horizontalDivisions = divisions;
}

void SC_SetYLabels(double charHeight, const char *format, double interval, int16_t *status) {
    *status = SC_OK;
    // Every test runs; the last one that fails decides the code.
    if (!format) *status = SC_ERR_NULL_STRING;
    else if (!labelFormatValid(format)) *status = SC_ERR_FORMAT;  // host values are formatted with it
    if (!(charHeight > 0.0)) *status = SC_ERR_CHAR_HEIGHT;
    if (!(interval > 0.0)) *status = SC_ERR_INTERVAL;
    if (*status != SC_OK) {
        reportError("SC_SetYLabels()", *status);
        return;
    }
    char *copy = copyText(format);
    if (!copy) {
        *status = SC_ERR_MEMORY;
        reportError("SC_SetYLabels()", SC_ERR_MEMORY);
        return;
    }
    releaseBlock(chart.labelFormat);
    chart.labelFormat = copy;
    chart.labelHeight = charHeight;
    chart.labelInterval = interval;
    *status = SC_OK;
}

}  // extern "C"
