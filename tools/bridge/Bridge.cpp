#include "tools/bridge/Bridge.h"

#include <QCoreApplication>
#include <QPointer>
#include <cmath>
#include <vector>

#include "tools/bridge/OlaLink.h"
#include "tools/bridge/ServiceNotifier.h"
#include "tools/host/HelperObject.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;

// DMX's fastest refresh: feedback frames never go out faster than this.
constexpr int kFeedbackFramesPerSecond = 44;
constexpr auto kFeedbackInterval = std::chrono::duration_cast<SendPacer::Clock::duration>(
    std::chrono::duration<double>(1.0 / kFeedbackFramesPerSecond));
// How soon slots refused for back-pressure are offered again.
constexpr auto kPressureRetry = 100ms;
// How often the connection is asked after while the desk may hold still.
constexpr auto kConnectionCheck = 1500ms;
// The plug-in's delayed-start window, from Enable on; a little more, so the first offer
// after it is taken.
constexpr auto kDelayedStartWindow = 5s + 20ms;
// Held-back levels are offered again this often when the window outlasts its known length.
constexpr auto kHeldRetry = 250ms;
constexpr int kSlots = DmxInputFrame::kSlots;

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

bool IsBackPressure(std::int32_t number) {
    return number == 10055;
}

Bridge::Bridge(BridgeOptions options, rt::ComPtr<rt::IDispatch> driver, host::LineSink print,
               ServiceNotifier& notifier, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      driver_(std::move(driver)),
      print_(std::move(print)),
      notifier_(&notifier),
      feedbackPacer_(kFeedbackInterval) {
    inputs_ = options_.secondInputUniverse ? 2 : 1;
    feedbackUniverse_ = {options_.feedbackUniverse, options_.secondFeedbackUniverse};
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
    connect(&retry_, &QTimer::timeout, this, &Bridge::Retry);
    pressure_.setSingleShot(true);
    pressure_.setInterval(kPressureRetry);
    connect(&pressure_, &QTimer::timeout, this, &Bridge::HandOn);
    held_.setSingleShot(true);
    connect(&held_, &QTimer::timeout, this, &Bridge::OfferHeldLevels);
    check_.setInterval(kConnectionCheck);
    connect(&check_, &QTimer::timeout, this, &Bridge::CheckConnection);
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
    // What came in during the call (frames, a stop, a reload) is taken up from a fresh turn
    // of the loop.
    if (stopping_ || reloadWanted_ || AnyInputPending())
        QueueResume();
}

void Bridge::QueueResume() {
    if (resumeQueued_)
        return;
    resumeQueued_ = true;
    QMetaObject::invokeMethod(this, &Bridge::Resume, Qt::QueuedConnection);
}

void Bridge::Resume() {
    resumeQueued_ = false;
    if (busy_)
        return;  // inside a call's wait: AfterCall queues this again once the call returns
    if (stopping_) {
        Stop();
        return;
    }
    if (reloadWanted_ && started_) {
        DoReload();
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
    initialised_ = !r.Failed();
    return initialised_;
}

int Bridge::RunConfigure() {
    const host::DriverCallResult configure = Call(u"Configure");
    print_(configure.Line());
    const host::DriverCallResult term = Call(u"Term");
    print_(term.Line());
    stopped_ = true;
    exitCode_ = configure.Failed() || term.Failed() ? 1 : 0;
    return exitCode_;
}

void Bridge::Start() {
    if (stopping_)
        return;
    started_ = true;
    std::vector<std::uint32_t> universes = {options_.inputUniverse};
    if (options_.secondInputUniverse)
        universes.push_back(*options_.secondInputUniverse);
    ola_ = std::make_unique<OlaLink>(
        options_.olaPort, universes,
        OlaLink::Callbacks{
            [this](std::size_t index, std::span<const std::uint8_t> f) { OnFrame(index, f); },
            [this] { OnOlaUp(); }, [this] { OnOlaDown(); }, print_});
    check_.start();
    TryEnable();
    if (!stopping_)
        ola_->Start();
}

void Bridge::Retry() {
    if (stopping_)
        return;
    if (busy_) {
        retry_.start(kPressureRetry);  // a call's wait is running: right after it
        return;
    }
    if (!initialised_)
        InitAndEnable();
    else
        TryEnable();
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
    enabledAt_ = Clock::now();
    delay_.Reset();
    // The plug-in's own last-value filter sends only what the server has not had.
    for (std::size_t u = 0; u < inputs_; ++u)
        input_[u].ResendAll();
    ReportReady();
    HandOn();
}

void Bridge::InitAndEnable() {
    if (!Init()) {
        if (stopping_)
            return;
        const int seconds = delay_.Next();
        const std::string line = "retrying Init in " + std::to_string(seconds) + " s";
        print_(line);
        notifier_->Status(line);
        retry_.start(std::chrono::seconds(seconds));
        return;
    }
    TryEnable();
}

void Bridge::Reload() {
    if (stopping_ || stopped_)
        return;
    reloadWanted_ = true;
    // Before Start, Start's first call takes it up; while a call runs, AfterCall does.
    if (started_)
        QueueResume();
}

void Bridge::DoReload() {
    reloadWanted_ = false;
    notifier_->Reloading();
    notifier_->Status("reloading");
    print_("reloading");
    retry_.stop();
    pressure_.stop();
    held_.stop();
    pressured_ = false;
    enabled_ = false;
    readyShown_ = false;
    print_(Call(u"Disable").Line());
    // Term writes the settings; Init reads them again and builds a new table, whose devices
    // have sent nothing yet, so the current levels all go out again after Enable.
    print_(Call(u"Term").Line());
    initialised_ = false;
    InitAndEnable();
    if (!stopping_)
        notifier_->Ready();
}

void Bridge::ConnectionLost() {
    enabled_ = false;
    readyShown_ = false;
    pressure_.stop();
    held_.stop();
    pressured_ = false;
    print_(Call(u"Disable").Line());
    const int seconds = delay_.Next();
    const std::string line = "reconnecting in " + std::to_string(seconds) + " s";
    print_(line);
    notifier_->Status(line);
    retry_.start(std::chrono::seconds(seconds));
}

void Bridge::CheckConnection() {
    if (!enabled_ || busy_ || stopping_ || !canAskConnected_)
        return;
    const host::DriverCallResult r = Call(u"IsConnected");
    if (r.Failed() && !IsConnectionError(r.error.number)) {
        // A module without the question: only a failed send can tell of a lost server.
        print_(r.Line());
        canAskConnected_ = false;
        return;
    }
    if (r.Failed() || !r.IsTrue()) {
        print_(r.Line());
        ConnectionLost();
    }
}

void Bridge::OnFrame(std::size_t index, std::span<const std::uint8_t> frame) {
    if (index >= inputs_)
        return;
    input_[index].Receive(frame);
    if (!busy_)
        HandOn();
}

bool Bridge::AnyInputPending() const {
    for (std::size_t u = 0; u < inputs_; ++u) {
        if (input_[u].Pending())
            return true;
    }
    return false;
}

void Bridge::HandOn() {
    // While the server reads slowly, the waiting slots are offered from the timer only.
    if (!enabled_ || busy_ || stopping_ || pressure_.isActive() || !AnyInputPending())
        return;
    bool lost = false;
    bool pressure = false;
    bool held = false;
    for (std::size_t u = 0; u < inputs_ && !lost && !pressure && !stopping_; ++u) {
        if (!input_[u].Pending())
            continue;
        input_[u].HandOn(
            [&](int channel, int level) {
                std::int32_t c = channel;
                std::int32_t l = level;
                rt::Variant args[] = {rt::Variant::RefI4(&c), rt::Variant::RefI4(&l)};
                const host::DriverCallResult r = Call(u"SetChannel", args);
                if (r.Failed()) {
                    if (IsBackPressure(r.error.number)) {
                        if (!pressured_)
                            print_(r.Line());
                        pressure = true;
                        return DmxInputFrame::Outcome::Later;
                    }
                    print_(r.Line());
                    if (IsConnectionError(r.error.number)) {
                        lost = true;
                        return DmxInputFrame::Outcome::Stop;
                    }
                    return DmxInputFrame::Outcome::Done;
                }
                if (stopping_)
                    return DmxInputFrame::Outcome::Stop;
                if (r.IsTrue())
                    return DmxInputFrame::Outcome::Done;
                held = true;  // the delayed-start window is open
                return DmxInputFrame::Outcome::Retry;
            },
            static_cast<int>(u) * kSlots + 1);
    }
    if (lost) {
        ConnectionLost();
        return;
    }
    if (pressure) {
        pressured_ = true;
        pressure_.start();
        return;
    }
    if (!stopping_)
        pressured_ = false;
    if (held)
        ScheduleHeldLevels();
}

void Bridge::ScheduleHeldLevels() {
    if (held_.isActive())
        return;
    // When the window ends, not with the next frame: a source that sends only on change
    // may never send one.
    const Clock::time_point windowEnd = enabledAt_ + kDelayedStartWindow;
    const Clock::time_point now = Clock::now();
    held_.start(windowEnd > now ? std::chrono::ceil<std::chrono::milliseconds>(windowEnd - now)
                                : std::chrono::milliseconds(kHeldRetry));
}

void Bridge::OfferHeldLevels() {
    for (std::size_t u = 0; u < inputs_; ++u)
        input_[u].OfferAgain();
    HandOn();
}

void Bridge::OnFeedback(std::int32_t channel, const rt::Variant& level) {
    if (channel < 1 || channel > static_cast<std::int32_t>(kParts) * kSlots)
        return;
    const std::size_t part = static_cast<std::size_t>((channel - 1) / kSlots);
    if (!feedbackUniverse_[part] ||
        !feedback_[part].Set(channel - static_cast<std::int32_t>(part) * kSlots, LevelOf(level)))
        return;
    feedbackTouched_[part] = true;
    feedbackDirty_[part] = true;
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
    if (!ola_)
        return;
    bool sent = false;
    for (std::size_t part = 0; part < kParts; ++part) {
        if (!feedbackDirty_[part] || !feedbackUniverse_[part])
            continue;
        if (ola_->Send(*feedbackUniverse_[part], feedback_[part].Levels())) {
            feedbackDirty_[part] = false;
            sent = true;
        }
    }
    if (sent)
        feedbackPacer_.SentAt(SendPacer::Clock::now());
}

void Bridge::OnOlaUp() {
    // The frames olad had from us went with the old connection.
    for (std::size_t part = 0; part < kParts; ++part)
        feedbackDirty_[part] = feedbackDirty_[part] || feedbackTouched_[part];
    SendFeedback();
    ReportReady();
}

void Bridge::OnOlaDown() {
    readyShown_ = false;
    notifier_->Status("olad gone");
}

void Bridge::ReportReady() {
    if (readyShown_ || !enabled_ || !ola_ || !ola_->Subscribed())
        return;
    readyShown_ = true;
    print_("ready");
    notifier_->Status("connected");
    if (!everReady_) {
        everReady_ = true;
        notifier_->Ready();
    }
}

void Bridge::StopTimers() {
    retry_.stop();
    pressure_.stop();
    held_.stop();
    check_.stop();
    feedbackTimer_.stop();
}

void Bridge::Stop() {
    if (!stopping_) {
        stopping_ = true;
        notifier_->Stopping();
        notifier_->Status("stopping");
    }
    if (busy_ || stopped_)
        return;  // AfterCall comes back here once the running call has returned
    stopped_ = true;
    StopTimers();
    ola_.reset();
    print_(Call(u"Disable").Line());
    const host::DriverCallResult term = Call(u"Term");
    print_(term.Line());
    exitCode_ = term.Failed() ? 1 : 0;
    QCoreApplication::exit(exitCode_);
}

}  // namespace bridge
