#include "link/LinkWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace {

// The event loops of the waits now running, innermost last. GUI thread only.
std::vector<QEventLoop*>& RunningWaits() {
    static std::vector<QEventLoop*> loops;
    return loops;
}

}  // namespace

void WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll) {
    const QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    while (!condition()) {
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            return;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(static_cast<int>(poll.count() > 0 ? std::min<qint64>(remaining, poll.count())
                                                      : remaining));
        auto& running = RunningWaits();
        running.push_back(&loop);
        loop.exec();
        running.erase(std::find(running.begin(), running.end(), &loop));
    }
}

void WakeWaits() {
    for (QEventLoop* loop : RunningWaits())
        loop->quit();
}
