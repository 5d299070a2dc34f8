// A home-automation server for the bridge tests that the test steers: it answers pings (or
// holds them until released), keeps the value last set for each group address over all its
// connections in the order it read them (and when it read each), and can stall, reading nothing
// from any connection (new ones too) until resumed, as a server busy elsewhere does.
//
// Listens on 127.0.0.1, port 0. GUI thread only; runs from the tests' bounded waits.
#pragma once

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>
#include <map>
#include <vector>

class HomeServer : public QObject {
  public:
    HomeServer();
    ~HomeServer() override;

    quint16 Port() const { return server_.serverPort(); }
    int Connections() const { return connections_; }
    int Pings() const { return pings_; }
    // Group address -> the value of the last set telegram read for it.
    const std::map<int, int>& Values() const { return values_; }
    // Every set telegram read, in order, with the moment it was read.
    struct SetRead {
        int groupAddress;
        int value;
        std::chrono::steady_clock::time_point at;
    };
    const std::vector<SetRead>& SetsRead() const { return setsRead_; }

    void Stall();
    void Resume();
    // While held, pings are counted but not answered; ReleasePings answers those held.
    void HoldPings() { holdPings_ = true; }
    void ReleasePings();

  private:
    struct Client {
        QTcpSocket* socket = nullptr;
        QByteArray pending;
    };
    void Read(Client& client);

    QTcpServer server_;
    std::vector<Client> clients_;
    std::map<int, int> values_;
    std::vector<SetRead> setsRead_;
    std::vector<QTcpSocket*> heldPings_;
    int connections_ = 0;
    int pings_ = 0;
    bool stalled_ = false;
    bool holdPings_ = false;
};
