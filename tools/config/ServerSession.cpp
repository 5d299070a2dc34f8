#include "tools/config/ServerSession.h"

#include <QHostAddress>
#include <QHostInfo>

#include "link/ArrivalReceiver.h"
#include "link/ChannelOutput.h"
#include "link/RecordText.h"
#include "link/ServerLink.h"
#include "link/frmMain.h"
#include "model/DeviceTable.h"
#include "model/MonotonicClock.h"
#include "runtime/ComObject.h"

namespace config {

// The relay's receiver: frames what arrives and notes ping replies, as the driver's
// ProcessIncoming does; value reports are of no use here. Like the driver, it holds the
// device table and channel output beside its link, so that a telegram still waiting in the
// socket when the connection closes finds its device.
class ServerSession::Receiver final : public rt::ComObject<ArrivalReceiver> {
  public:
    void ProcessArrival(std::uint64_t connection, QStringView text) override {
        link.TextFromConnection(connection);
        ServerLink::Arrival arrival(link, text);
        IncomingRecord record;
        while (arrival.TakeRecord(&record)) {
            if (record.kind == IncomingRecord::Kind::PingReply)
                link.NotePingReply();
        }
    }

    ServerLink link{frmMain::Instance()};
    DeviceTable table;
    ChannelOutput output{table, link, MonotonicClock::System()};
};

ServerSession::ServerSession() : receiver_(rt::MakeObject<Receiver>()) {
    receiver_->link.RegisterWithRelay(rt::ComPtr<ArrivalReceiver>(receiver_.Get()));
}

ServerSession::~ServerSession() {
    receiver_->link.Close();
    frmMain::Instance().SetParent({});
}

ServerSession::Step ServerSession::Open(const QString& server, std::int32_t port,
                                        const QString& password) {
    ServerLink& link = receiver_->link;
    if (!link.Connect(server, port)) {
        // Why, asked only now so that the connection is made exactly as Enable makes it.
        if (QHostAddress(server).isNull() &&
            QHostInfo::fromName(server).error() != QHostInfo::NoError)
            return Step::NameNotResolved;
        return Step::NotConnected;
    }
    link.LogIn(password);
    return link.PingServer() ? Step::Ok : Step::NoPingReply;
}

std::optional<QString> ServerSession::Send(const VarnellDevice& device, std::int32_t level) {
    // The device alone on a channel of its own, its last value unknown: the level goes out
    // whatever it maps to.
    DeviceTable& table = receiver_->table;
    table.Resize(1);
    VarnellDevice& only = table.Edit(1);
    only = device;
    only.DMXChannel = 1;
    only.LastSendVal = kLastSendValUnknown;
    receiver_->output.Send(1, level);
    const VarnellDevice& sent = table[1];
    if (sent.LastSendVal == kLastSendValUnknown)
        return std::nullopt;  // a type that gets no telegram
    char telegram[kMaxSetValueBytes];
    const std::size_t size = FormatSetValue(telegram, sent.GroupAddress, sent.LastSendVal);
    return QString::fromLatin1(telegram, static_cast<qsizetype>(size) - 1);
}

bool ServerSession::Ping() {
    return receiver_->link.PingServer();
}

}  // namespace config
