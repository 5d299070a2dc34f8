#include "tests/bridge/OlaTestClient.h"

#include <ola/Callback.h>
#include <ola/DmxBuffer.h>
#include <ola/client/ClientWrapper.h>
#include <ola/io/SelectServer.h>

#include "tests/support/WaitFor.h"

OlaTestClient::OlaTestClient() : wrapper_(std::make_unique<ola::client::OlaClientWrapper>(false)) {}

OlaTestClient::~OlaTestClient() = default;

bool OlaTestClient::Connect() {
    if (!wrapper_->Setup())
        return false;
    wrapper_->GetClient()->SetDMXCallback(ola::NewCallback(
        +[](OlaTestClient* self, const ola::client::DMXMetadata& m, const ola::DmxBuffer& b) {
            self->last_[m.universe].assign(b.GetRaw(), b.GetRaw() + b.Size());
        },
        this));
    return true;
}

void OlaTestClient::Send(std::uint32_t universe, const std::vector<std::uint8_t>& levels) {
    wrapper_->GetClient()->SendDMX(
        universe, ola::DmxBuffer(levels.data(), static_cast<unsigned>(levels.size())),
        ola::client::SendDMXArgs());
}

bool OlaTestClient::Subscribe(std::uint32_t universe) {
    bool done = false;
    bool ok = false;
    wrapper_->GetClient()->RegisterUniverse(
        universe, ola::client::REGISTER,
        ola::NewSingleCallback(
            +[](bool* d, bool* o, const ola::client::Result& r) {
                *d = true;
                *o = r.Success();
            },
            &done, &ok));
    WaitFor(
        [&] {
            Poll();
            return done;
        },
        5000);
    return ok;
}

void OlaTestClient::Poll() {
    wrapper_->GetSelectServer()->RunOnce(ola::TimeInterval(0, 0));
}

std::vector<std::uint8_t> OlaTestClient::Last(std::uint32_t universe) const {
    const auto it = last_.find(universe);
    return it == last_.end() ? std::vector<std::uint8_t>{} : it->second;
}
