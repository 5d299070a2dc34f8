#include "tools/bridge/Bridge.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <cmath>
#include <vector>

#include "link/ChannelOutput.h"
#include "link/SocketErrors.h"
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
constexpr auto kDelayedStartWindow = ChannelOutput::kDelayedStartWindow + 20ms;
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

// "45 s", "3 min 5 s", "2 h 7 min": how long an outage lasted, for a person.
std::string DurationText(std::chrono::steady_clock::duration d) {
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    if (total < 60)
        return std::to_string(total) + " s";
    if (total < 3600)
        return std::to_string(total / 60) + " min " + std::to_string(total % 60) + " s";
    return std::to_string(total / 3600) + " h " + std::to_string(total % 3600 / 60) + " min";
}

}  // namespace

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
    connection_.Reset();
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
    if (Leaving() || reloadWanted_ || AnyInputPending())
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
    if (Leaving()) {
        Stop();
        return;
    }
    if (reloadWanted_ && state_ != State::Starting) {
        DoReload();
        return;
    }
    HandOn();
}

void Bridge::MessageBoxShown(const std::string& line) {
    if (state_ == State::Enabling)
        lastBox_ = line;  // the cause, if this Enable begins an outage
    else
        print_(line);
}

host::DriverCallResult Bridge::CallInit() {
    std::u16string title = Utf16(options_.app);
    std::u16string file = Utf16(options_.pluginFile);
    rt::ComPtr<rt::IDispatch> helper = helper_;
    rt::Variant args[] = {rt::Variant::RefBStr(&title), rt::Variant::RefBStr(&file),
                          rt::Variant::RefDispatch(&helper)};
    return Call(u"Init", args);
}

bool Bridge::Init() {
    const host::DriverCallResult r = CallInit();
    // Init answers False when it has done all its work; only an error is a failure.
    print_(r.Failed() ? r.Line() : "Init: settings read");
    return !r.Failed();
}

int Bridge::RunConfigure() {
    const host::DriverCallResult configure = Call(u"Configure");
    print_(configure.Failed() ? configure.Line() : "Configure: dialog closed");
    const host::DriverCallResult term = Call(u"Term");
    print_(term.Failed() ? term.Line() : "Term: settings written");
    state_ = State::Stopped;
    exitCode_ = configure.Failed() || term.Failed() ? 1 : 0;
    return exitCode_;
}

void Bridge::Start() {
    if (state_ != State::Starting)
        return;
    connection_ = driver_.As<Varnell::IOutputDriverConnection>();
    if (!connection_)
        print_(
            "the plug-in cannot be asked after its connection: a lost server is noticed at "
            "the next level change");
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
    if (Leaving())
        return;
    ola_->Start();
    // The loop runs from here on, connected or retrying; the status line tells which.
    notifier_->Ready();
}

void Bridge::Retry() {
    if (Leaving())
        return;
    if (busy_) {
        retry_.start(kPressureRetry);  // a call's wait is running: right after it
        return;
    }
    if (state_ == State::Reloading)
        InitAndEnable();
    else
        TryEnable();
}

void Bridge::TryEnable() {
    if (Leaving())
        return;
    state_ = State::Enabling;
    lastBox_.clear();
    const host::DriverCallResult r = Call(u"Enable");
    if (Leaving())
        return;  // Resume stops the bridge
    if (!r.IsTrue()) {
        // The message box Enable showed says why; an error of the call says it itself.
        const std::string cause = r.Failed() || lastBox_.empty() ? r.Line() : lastBox_;
        ConnectionLost("server unreachable: " + cause);
        return;
    }
    EnterRunning();
}

void Bridge::EnterRunning() {
    state_ = State::Running;
    enabledAt_ = Clock::now();
    delay_.Reset();
    if (downSince_) {
        readyNote_ = " (back after " + DurationText(Clock::now() - *downSince_) + ")";
        downSince_.reset();
    }
    // Every device's current level once more: the server may be a new one that lost them
    // (a restart), and the plug-in's last-value filter would drop what it sent before.
    if (connection_) {
        rt::ErrorInfo error;
        if (rt::Failed(connection_->ForgetSentValues(&error)))
            print_("ForgetSentValues -> error " + std::to_string(error.number) + ": " +
                   QString::fromStdU16String(error.description).toStdString());
    }
    for (std::size_t u = 0; u < inputs_; ++u)
        input_[u].ResendAll();
    ReportReady();
    HandOn();
}

void Bridge::InitAndEnable() {
    const host::DriverCallResult r = CallInit();
    if (!r.Failed()) {
        print_("Init: settings read");
        TryEnable();
        return;
    }
    if (Leaving())
        return;
    const int seconds = delay_.Next();
    // As for a lost server: one line when Init begins to fail, the retries in the status line.
    if (!downSince_) {
        downSince_ = Clock::now();
        downSinceText_ = QTime::currentTime().toString("HH:mm:ss").toStdString();
        print_(r.Line() + "; retrying Init in " + std::to_string(seconds) +
               " s, then at growing intervals; the status line shows the retries");
    }
    notifier_->Status("retrying Init in " + std::to_string(seconds) + " s; failing since " +
                      downSinceText_);
    retry_.start(std::chrono::seconds(seconds));
}

void Bridge::Reload() {
    if (Leaving())
        return;
    reloadWanted_ = true;
    // Before Start, Start's first call takes it up; while a call runs, AfterCall does.
    if (state_ != State::Starting)
        QueueResume();
}

void Bridge::DoReload() {
    reloadWanted_ = false;
    state_ = State::Reloading;
    notifier_->Reloading();
    notifier_->Status("reloading");
    print_("reloading");
    retry_.stop();
    pressure_.stop();
    held_.stop();
    stallPrinted_ = false;
    // A reload starts the story afresh: an outage or failing Init from before gets its own
    // line again should it go on, and the retries start again from the first wait (the new
    // settings may name a server that is up).
    downSince_.reset();
    delay_.Reset();
    readyNote_.clear();
    const host::DriverCallResult disable = Call(u"Disable");
    print_(disable.Failed() ? disable.Line() : "Disable: disconnected");
    // Term writes the settings; Init reads them again and builds a new table.
    const host::DriverCallResult term = Call(u"Term");
    print_(term.Failed() ? term.Line() : "Term: settings written");
    InitAndEnable();
    if (!Leaving())
        notifier_->Ready();
}

void Bridge::ConnectionLost(const std::string& cause) {
    state_ = State::BackingOff;
    pressure_.stop();
    held_.stop();
    stallPrinted_ = false;
    const host::DriverCallResult disable = Call(u"Disable");
    if (disable.Failed())
        print_(disable.Line());
    if (Leaving())
        return;
    const int seconds = delay_.Next();
    // One line per outage, not one per retry: a server down for a day is one line a day.
    if (!downSince_) {
        downSince_ = Clock::now();
        downSinceText_ = QTime::currentTime().toString("HH:mm:ss").toStdString();
        print_(cause + "; reconnecting in " + std::to_string(seconds) +
               " s, then at growing intervals; the status line shows the retries");
    }
    notifier_->Status("reconnecting in " + std::to_string(seconds) + " s; unreachable since " +
                      downSinceText_);
    retry_.start(std::chrono::seconds(seconds));
}

void Bridge::CheckConnection() {
    if (state_ != State::Running || busy_ || !connection_)
        return;
    // Our own reference: nothing runs inside the question, but the driver must stay.
    const rt::ComPtr<Varnell::IOutputDriverConnection> connection = connection_;
    std::int16_t connected = 0;
    rt::ErrorInfo error;
    const rt::HResult hr = connection->IsConnected(&connected, &error);
    if (rt::Failed(hr)) {
        ConnectionLost("server connection lost: IsConnected -> error " +
                       std::to_string(error.number) + ": " +
                       QString::fromStdU16String(error.description).toStdString());
    } else if (connected == 0) {
        ConnectionLost("server connection lost: IsConnected -> False");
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
    if (state_ != State::Running || busy_ || pressure_.isActive() || !AnyInputPending())
        return;
    std::string lost;
    bool pressure = false;
    bool held = false;
    for (std::size_t u = 0; u < inputs_ && lost.empty() && !pressure && !Leaving(); ++u) {
        if (!input_[u].Pending())
            continue;
        input_[u].HandOn(
            [&](int channel, int level) {
                std::int32_t c = channel;
                std::int32_t l = level;
                rt::Variant args[] = {rt::Variant::RefI4(&c), rt::Variant::RefI4(&l)};
                const host::DriverCallResult r = Call(u"SetChannel", args);
                if (r.Failed()) {
                    if (socket_error::IsBackPressure(r.error.number)) {
                        if (!stallPrinted_)
                            print_(r.Line());
                        pressure = true;
                        return DmxInputFrame::Outcome::Later;
                    }
                    if (socket_error::IsConnectionError(r.error.number)) {
                        lost = r.Line();
                        return DmxInputFrame::Outcome::Stop;
                    }
                    print_(r.Line());
                    return DmxInputFrame::Outcome::Done;
                }
                if (Leaving())
                    return DmxInputFrame::Outcome::Stop;
                if (r.IsTrue())
                    return DmxInputFrame::Outcome::Done;
                held = true;  // the delayed-start window is open
                return DmxInputFrame::Outcome::Retry;
            },
            static_cast<int>(u) * kSlots + 1);
    }
    if (Leaving())
        return;
    if (!lost.empty()) {
        ConnectionLost("server connection lost: " + lost);
        return;
    }
    if (pressure) {
        stallPrinted_ = true;
        pressure_.start();
        return;
    }
    stallPrinted_ = false;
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
    notifier_->Status("olad gone");
}

void Bridge::ReportReady() {
    // Called on entering Running and when olad is back: "ready" once both stand.
    if (state_ != State::Running || !ola_ || !ola_->Subscribed())
        return;
    print_("ready" + readyNote_);
    readyNote_.clear();
    notifier_->Status("connected");
}

void Bridge::StopTimers() {
    retry_.stop();
    pressure_.stop();
    held_.stop();
    check_.stop();
    feedbackTimer_.stop();
}

void Bridge::Stop() {
    if (!Leaving()) {
        state_ = State::Stopping;
        notifier_->Stopping();
        notifier_->Status("stopping");
    }
    if (busy_ || state_ == State::Stopped)
        return;  // AfterCall comes back here once the running call has returned
    state_ = State::Stopped;
    StopTimers();
    ola_.reset();
    const host::DriverCallResult disable = Call(u"Disable");
    print_(disable.Failed() ? disable.Line() : "Disable: disconnected");
    const host::DriverCallResult term = Call(u"Term");
    print_(term.Failed() ? term.Line() : "Term: settings written");
    exitCode_ = term.Failed() ? 1 : 0;
    QCoreApplication::exit(exitCode_);
}

}  // namespace bridge
