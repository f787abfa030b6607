// A test's capture as the printer: every byte of the port's jobs appended to
// a vector on the host's thread, with the jobs counted.
#include "port_sink.h"
#include "printer_port.h"

namespace sc {

namespace {

class CaptureSink final : public Sink {
public:
    explicit CaptureSink(PortCapture *capture) : Sink("capture"), capture_(capture) {}

    OpenResult open(const std::atomic<bool> *, std::string *) override { return OpenResult::Open; }
    uint8_t probe(std::string *) override { return kStatusReady; }
    bool direct() const override { return true; }

    ssize_t write(const uint8_t *data, size_t size) override {
        capture_->bytes.insert(capture_->bytes.end(), data, data + size);
        return static_cast<ssize_t>(size);
    }

    int fd() const override { return -1; }

    bool finish(Clock::time_point, const std::atomic<bool> *, std::string *) override {
        ++capture_->jobs;
        return true;
    }

    void close() override {}

private:
    PortCapture *capture_;
};

}  // namespace

std::unique_ptr<Sink> makeCaptureSink(PortCapture *capture) { return std::make_unique<CaptureSink>(capture); }

}  // namespace sc
