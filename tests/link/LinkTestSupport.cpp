#include "tests/link/LinkTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <string_view>

#include "link/ServerLink.h"
#include "link/frmMain.h"
#include "model/PluginError.h"
#include "tests/support/WaitFor.h"

rt::HResult RecordingHelper::GetIdOfName(std::u16string_view name, rt::DispId* id) {
    if (failure == Failure::NoSuchMember ||
        !rt::EqualsIgnoringCase(name, u"Lumetra_DMXIn_SetChannel")) {
        return rt::kUnknownName;
    }
    *id = 1;
    return rt::kOk;
}

rt::HResult RecordingHelper::Invoke(rt::DispId id, std::span<rt::Variant> args, rt::Variant*,
                                    rt::ErrorInfo* error) {
    if (id != 1)
        return rt::kMemberNotFound;
    if (args.size() != 2)
        return rt::kBadParamCount;
    HelperCall call;
    call.channelByRef = args[0].IsByRef() && args[0].Type() == rt::VarType::I4;
    if (args[0].Type() == rt::VarType::I4)
        call.channel = args[0].I4Value();
    call.levelType = args[1].Type();
    if (call.levelType == rt::VarType::R8)
        call.r8 = args[1].R8Value();
    if (call.levelType == rt::VarType::I2)
        call.i2 = args[1].I2Value();
    calls.push_back(call);
    if (onCall)
        onCall(args);
    if (failure == Failure::RaiseError) {
        error->number = 1004;
        error->description = u"DMX input is not available";
        return rt::kDispException;
    }
    return rt::kOk;
}

TestServer::TestServer(QByteArray pingReply) : pingReply_(std::move(pingReply)) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            if (client_)
                client_->deleteLater();
            client_ = s;
            ++connections_;
            if (!greeting.isEmpty())
                s->write(greeting);
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] {
                if (s == client_)
                    OnReadyRead();
            });
        }
    });
}

void TestServer::OnReadyRead() {
    received_ += client_->readAll();
    for (;;) {
        const qsizetype nul = received_.indexOf('\0', scanned_);
        if (nul < 0)
            break;
        const QByteArray record = received_.mid(scanned_, nul - scanned_);
        if (record == kArrivalMarker) {  // the test's own, not the client's: left out
            received_.remove(scanned_, nul + 1 - scanned_);
            ++markersRead_;
            continue;
        }
        scanned_ = nul + 1;
        if (record == "99||" && !pingReply_.isEmpty())
            client_->write(pingReply_);
    }
}

std::vector<QByteArray> TestServer::Records() const {
    std::vector<QByteArray> records;
    qsizetype start = 0;
    for (;;) {
        const qsizetype nul = received_.indexOf('\0', start);
        if (nul < 0)
            break;
        records.push_back(received_.mid(start, nul - start));
        start = nul + 1;
    }
    return records;
}

bool TestServer::ClientConnected() const {
    return client_ && client_->state() == QAbstractSocket::ConnectedState;
}

void TestServer::Send(const QByteArray& bytes) {
    if (client_) {
        client_->write(bytes);
        client_->flush();
    }
}

void TestServer::DropClient() {
    if (client_)
        client_->close();
}

MessageBoxWatcher::MessageBoxWatcher(const frmMain* relay) : relay_(relay) {
    qApp->installEventFilter(this);
}
MessageBoxWatcher::~MessageBoxWatcher() {
    qApp->removeEventFilter(this);
}

bool MessageBoxWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            Shown s;
            s.caption = box->windowTitle();
            s.text = box->text();
            s.textFormat = box->textFormat();
            s.icon = box->icon();
            s.buttons = static_cast<int>(box->buttons().size());
            s.okButton = box->button(QMessageBox::Ok) != nullptr;
            s.modal = box->isModal();
            if (relay_)
                s.socketStateAtShow = relay_->wskArtSend.State();
            shown.push_back(s);
            QMetaObject::invokeMethod(
                box,
                [box] {
                    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                        ok->click();
                },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

DeviceTable MakeTable(const std::vector<DeviceSpec>& devices) {
    DeviceTable table(static_cast<std::int32_t>(devices.size()));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        VarnellDevice& d = table.Edit(static_cast<std::int32_t>(i + 1));
        d.Name = QStringLiteral("Device %1").arg(i + 1);
        d.GroupAddress = devices[i].groupAddress;
        d.Type = devices[i].type;
        d.DMXChannel = devices[i].channel;
        d.LastSendVal = -1;
    }
    return table;
}

rt::ComPtr<clsOutputDriver> MakeDriver(frmMain& relay, const std::vector<DeviceSpec>& devices,
                                       quint16 port, rt::ComPtr<RecordingHelper> helper,
                                       const MonotonicClock& clock) {
    auto driver = rt::MakeObject<clsOutputDriver>(clock, relay);
    // Init on the test's empty settings store: the helper, the relay, settings loaded.
    driver->Init(QStringLiteral("Lumetra"), QStringLiteral("Varnell.out.so"),
                 rt::ComPtr<rt::IDispatch>(helper.Get()));
    EXPECT_TRUE(driver->Settings().Loaded);
    PluginSettings settings;
    settings.Server = QStringLiteral("127.0.0.1");
    settings.Port = port;
    settings.DelayedStart = false;
    driver->ApplyConfiguration(settings, MakeTable(devices));
    return driver;
}

void EditSettings(clsOutputDriver& driver, const std::function<void(PluginSettings&)>& edit) {
    PluginSettings settings = driver.Settings();
    edit(settings);
    driver.ApplyConfiguration(settings, driver.Devices());
}

QString Text(const char* s, std::size_t n) {
    return QString::fromUtf8(s, static_cast<qsizetype>(n));
}

std::vector<QByteArray> RecordsOnceArrived(TestServer& server, ServerLink& link,
                                           std::size_t expected) {
    const int markersBefore = server.MarkersRead();
    const QByteArray marker = QByteArray(TestServer::kArrivalMarker) + '\0';
    bool sent = false;
    try {
        ServerLink::Burst(link).Send(std::string_view(marker.constData(), marker.size()), nullptr);
        sent = true;
    } catch (const PluginError&) {
    }
    if (sent)
        WaitFor([&] { return server.MarkersRead() > markersBefore; });
    // What leaves later, from a timer, is waited for as before.
    if (server.Records().size() < expected)
        WaitFor([&] { return server.Records().size() >= expected; }, 2000);
    return server.Records();
}
