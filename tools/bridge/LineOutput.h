// The bridge's standard output, written without ever blocking the event loop: a reader that
// stops reading (a paused pager, a full pipe) must not stop the bridge from reconnecting or
// from answering a signal.
//
// A line goes to the descriptor at once when it takes it; what it does not take waits in a
// backlog of at most kMaxBacklogBytes, written as the descriptor becomes writable again.
// Lines that do not fit are dropped and counted; once the reader is back, the count is
// printed where they would have been ("output: N lines dropped while standard output was
// blocked").
//
// How the descriptor is kept from blocking: a socket (systemd's journal) is sent to with
// MSG_DONTWAIT; a pipe or terminal is opened anew through /proc/self/fd with O_NONBLOCK, so
// the flag does not reach the open file that the shell or the other programs share; a
// regular file is written plainly (it does not block).
//
// Lifecycle: one per process, made after the application object; GUI thread only. Flush at
// the end gives the reader a bounded time to take the rest. Does not own the descriptor it is
// given (only the one it opened itself).
#pragma once

#include <QObject>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class QSocketNotifier;

namespace bridge {

class LineOutput final : public QObject {
    Q_OBJECT
  public:
    static constexpr std::size_t kMaxBacklogBytes = 64 * 1024;

    explicit LineOutput(int fd, QObject* parent = nullptr);
    ~LineOutput() override;

    // Writes line and a line break, or keeps them for later, or drops them; never blocks.
    void Print(const std::string& line);

    // Waits at most timeout for the descriptor to take the backlog; true when all went out.
    bool Flush(std::chrono::milliseconds timeout);

    std::size_t BacklogBytes() const { return backlog_.size() - written_; }
    // Lines dropped so far, reported or not.
    std::uint64_t DroppedLines() const { return droppedTotal_; }

  private:
    void WriteBacklog();
    // Bytes the descriptor took (0 when it would block or failed).
    std::size_t WriteSome(const char* data, std::size_t size);
    void Append(const std::string& text);
    void WatchWritable(bool on);

    int fd_ = -1;
    int ownFd_ = -1;  // the non-blocking descriptor opened here, closed with this object
    bool socket_ = false;
    bool broken_ = false;  // the reader is gone for good (EPIPE): output is discarded
    std::string backlog_;  // bytes not yet written, from written_ on
    std::size_t written_ = 0;
    std::uint64_t dropped_ = 0;  // not reported yet
    std::uint64_t droppedTotal_ = 0;
    std::unique_ptr<QSocketNotifier> writable_;
};

}  // namespace bridge
