// A plain OLA client for the tests, through OLA's own client API: sends frames to a universe
// and records the frames olad delivers for universes it subscribed to. Its select server is
// run without blocking from the tests' bounded waits.
//
// Lifecycle: Connect once olad runs; lives for one test.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace ola::client {
template <typename T>
class GenericClientWrapper;
class OlaClient;
}  // namespace ola::client

class OlaTestClient {
  public:
    OlaTestClient();
    ~OlaTestClient();

    bool Connect();
    void Send(std::uint32_t universe, const std::vector<std::uint8_t>& levels);
    // True once olad confirmed the subscription (bounded wait).
    bool Subscribe(std::uint32_t universe);
    // Runs the client's pending work without blocking.
    void Poll();
    // The last frame received for universe (empty when none).
    std::vector<std::uint8_t> Last(std::uint32_t universe) const;

  private:
    std::unique_ptr<ola::client::GenericClientWrapper<ola::client::OlaClient>> wrapper_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> last_;
};
