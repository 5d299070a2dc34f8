#include "tools/bridge/Bridge.h"

#include <QCoreApplication>
#include <QPointer>
#include <chrono>
#include <cmath>

#include "tools/bridge/OlaLink.h"
#include "tools/host/HelperObject.h"

namespace bridge {
namespace {

// DMX's fastest refresh: feedback frames never go out faster than this.
constexpr int kFeedbackFramesPerSecond = 44;
constexpr auto kFeedbackInterval = std::chrono::duration_cast<SendPacer::Clock::duration>(
    std::chrono::duration<double>(1.0 / kFeedbackFramesPerSecond));

double LevelOf(const rt::Variant& level) {
    switch (level.Type()) {
        case rt::VarType::I2:
            return level.I2Value();
        case rt::VarType::I4:
            return level.I4Value();
        case rt::VarType::R8:
            return level.R8Value();
        default:
            return std::nan("");
    }
}

std::u16string Utf16(const std::string& text) {
    return QString::fromLocal8Bit(text).toStdU16String();
}

}  // namespace

bool IsConnectionError(std::int32_t number) {
    return number == 40006 || (number >= 10000 && number < 12000);
}

Bridge::Bridge(BridgeOptions options, rt::ComPtr<rt::IDispatch> driver, host::LineSink print,
               QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      driver_(std::move(driver)),
      print_(std::move(print)),
      feedbackPacer_(kFeedbackInterval) {
    // The driver keeps the helper after Term (the relay holds the driver): the helper must
    // not reach a bridge that is gone.
    QPointer<Bridge> self(this);
    helper_ = rt::ComPtr<rt::IDispatch>(
        rt::MakeObject<host::LumetraHelper>(host::LevelSink([self](std::int32_t channel,
                                                                   const rt::Variant& level) {
            if (self)
                self->OnFeedback(channel, level);
        })).Get());
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &Bridge::TryEnable);
    feedbackTimer_.setSingleShot(true);
    feedbackTimer_.setTimerType(Qt::PreciseTimer);
    connect(&feedbackTimer_, &QTimer::timeout, this, &Bridge::SendFeedback);
}

Bridge::~Bridge() {
    ola_.reset();
    driver_.Reset();
    helper_.Reset();
}

host::DriverCallResult Bridge::Call(std::u16string_view operation, std::span<rt::Variant> args) {
    // Our own reference for the length of the call, whatever the call does meanwhile.
    const rt::ComPtr<rt::IDispatch> driver = driver_;
    busy_ = true;
    host::DriverCallResult r = host::CallDriver(driver.Get(), operation, args);
    busy_ = false;
    AfterCall();
    return r;
}

void Bridge::AfterCall() {
    // What came in during the call (frames, a stop) is taken up from a fresh turn of the loop.
    if (resumeQueued_ || !(stopping_ || input_.Pending()))
        return;
    resumeQueued_ = true;
    QMetaObject::invokeMethod(this, &Bridge::Resume, Qt::QueuedConnection);
}

void Bridge::Resume() {
    resumeQueued_ = false;
    if (stopping_) {
        Stop();
        return;
    }
    HandOn();
}

bool Bridge::Init() {
    std::u16string title = Utf16(options_.app);
    std::u16string file = Utf16(options_.pluginFile);
    rt::ComPtr<rt::IDispatch> helper = helper_;
    rt::Variant args[] = {rt::Variant::RefBStr(&title), rt::Variant::RefBStr(&file),
                          rt::Variant::RefDispatch(&helper)};
    const host::DriverCallResult r = Call(u"Init", args);
    print_(r.Line());
    return !r.Failed();
}

int Bridge::RunConfigure() {
    const host::DriverCallResult configure = Call(u"Configure");
    print_(configure.Line());
    const host::DriverCallResult term = Call(u"Term");
    print_(term.Line());
    stopped_ = true;
    return configure.Failed() || term.Failed() ? 1 : 0;
}

void Bridge::Start() {
    ola_ = std::make_unique<OlaLink>(
        options_.olaPort, options_.inputUniverse,
        OlaLink::Callbacks{[this](std::span<const std::uint8_t> f) { OnFrame(f); },
                           [this] { OnOlaUp(); }, [this] { readyShown_ = false; }, print_});
    TryEnable();
    if (!stopping_)
        ola_->Start();
}

void Bridge::TryEnable() {
    if (stopping_)
        return;
    const host::DriverCallResult r = Call(u"Enable");
    print_(r.Line());
    if (stopping_)
        return;  // Resume stops the bridge
    if (!r.IsTrue()) {
        ConnectionLost();
        return;
    }
    enabled_ = true;
    delay_.Reset();
    // The plug-in's own last-value filter sends only what the server has not had.
    input_.ResendAll();
    ReportReady();
    HandOn();
}

void Bridge::ConnectionLost() {
    enabled_ = false;
    readyShown_ = false;
    print_(Call(u"Disable").Line());
    const int seconds = delay_.Next();
    print_("reconnecting in " + std::to_string(seconds) + " s");
    retry_.start(seconds * 1000);
}

void Bridge::OnFrame(std::span<const std::uint8_t> frame) {
    input_.Receive(frame);
    if (!busy_)
        HandOn();
}

void Bridge::HandOn() {
    if (!enabled_ || busy_ || stopping_ || !input_.Pending())
        return;
    bool lost = false;
    input_.HandOn([&](int channel, int level) {
        std::int32_t c = channel;
        std::int32_t l = level;
        rt::Variant args[] = {rt::Variant::RefI4(&c), rt::Variant::RefI4(&l)};
        const host::DriverCallResult r = Call(u"SetChannel", args);
        if (r.Failed()) {
            print_(r.Line());
            if (IsConnectionError(r.error.number)) {
                lost = true;
                return DmxInputFrame::Outcome::Stop;
            }
            return DmxInputFrame::Outcome::Done;
        }
        if (stopping_)
            return DmxInputFrame::Outcome::Stop;
        // False: held back (delayed start); offered again with the next frame.
        return r.IsTrue() ? DmxInputFrame::Outcome::Done : DmxInputFrame::Outcome::Retry;
    });
    if (lost)
        ConnectionLost();
}

void Bridge::OnFeedback(std::int32_t channel, const rt::Variant& level) {
    if (!options_.feedbackUniverse || !feedback_.Set(channel, LevelOf(level)))
        return;
    feedbackTouched_ = true;
    feedbackDirty_ = true;
    if (feedbackTimer_.isActive())
        return;  // the pending frame will carry this change too
    const auto wait = feedbackPacer_.WaitAt(SendPacer::Clock::now());
    if (wait == SendPacer::Clock::duration::zero()) {
        SendFeedback();
    } else {
        // Rounded up, so the frame never goes before its time.
        feedbackTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
    }
}

void Bridge::SendFeedback() {
    if (!feedbackDirty_ || !ola_ || !options_.feedbackUniverse)
        return;
    const auto& levels = feedback_.Levels();
    if (ola_->Send(*options_.feedbackUniverse, levels)) {
        feedbackDirty_ = false;
        feedbackPacer_.SentAt(SendPacer::Clock::now());
    }
}

void Bridge::OnOlaUp() {
    // The frame olad had from us went with the old connection.
    if (feedbackTouched_) {
        feedbackDirty_ = true;
        SendFeedback();
    }
    ReportReady();
}

void Bridge::ReportReady() {
    if (readyShown_ || !enabled_ || !ola_ || !ola_->Subscribed())
        return;
    readyShown_ = true;
    print_("ready");
}

void Bridge::Stop() {
    stopping_ = true;
    if (busy_ || stopped_)
        return;  // AfterCall comes back here once the running call has returned
    stopped_ = true;
    retry_.stop();
    feedbackTimer_.stop();
    ola_.reset();
    print_(Call(u"Disable").Line());
    const host::DriverCallResult term = Call(u"Term");
    print_(term.Line());
    QCoreApplication::exit(term.Failed() ? 1 : 0);
}

}  // namespace bridge
