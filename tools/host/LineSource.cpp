#include "tools/host/LineSource.h"

#include <unistd.h>
#include <QFile>
#include <QSocketNotifier>
#include <cerrno>

namespace host {

LineSource::LineSource(QObject* parent) : QObject(parent) {}

LineSource::~LineSource() = default;

bool LineSource::OpenFile(const QString& path, std::string* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error =
            "cannot read script " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    const QByteArray all = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error =
            "cannot read script " + path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    AddText(all.constData(), static_cast<std::size_t>(all.size()));
    FinishInput();
    return true;
}

void LineSource::OpenStandardInput() {
    notifier_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &LineSource::ReadStandardInput);
}

std::optional<ScriptLine> LineSource::Take() {
    if (lines_.empty())
        return std::nullopt;
    ScriptLine line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

void LineSource::ReadStandardInput() {
    // One read per notification: the descriptor is readable, so this never blocks, and the
    // descriptor's flags (shared with whoever else holds it) stay as they are.
    char buffer[65536];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
        AddText(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        notifier_->setEnabled(false);
        FinishInput();
    }
    emit LinesAvailable();
}

void LineSource::AddText(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != '\n') {
            partial_ += data[i];
            continue;
        }
        if (!partial_.empty() && partial_.back() == '\r')
            partial_.pop_back();
        lines_.push_back({nextNumber_++, std::move(partial_)});
        partial_.clear();
    }
}

void LineSource::FinishInput() {
    if (!partial_.empty()) {
        if (partial_.back() == '\r')
            partial_.pop_back();
        lines_.push_back({nextNumber_++, std::move(partial_)});
        partial_.clear();
    }
    atEnd_ = true;
}

}  // namespace host
