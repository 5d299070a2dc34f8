#include "tools/sim/SimConsole.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "tools/sim/SimServer.h"
#include "tools/sim/SimText.h"

namespace sim {
namespace {

const char kUsage[] =
    "commands: report GA VALUE | raw TEXT | values | help | quit "
    "(GA as 2563 or 1/2/3; TEXT may hold \\r \\n \\t \\\\ \\\" \\xHH)";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray SentLine(const QByteArray& record, int clients) {
    return "sent \"" + EscapeBytes(record) + "\" to " + QByteArray::number(clients) +
           (clients == 1 ? " client" : " clients");
}

}  // namespace

SimConsole::SimConsole(SimServer& server, bool exitOnEof, LineSink out, LineSink err,
                       QObject* parent)
    : QObject(parent),
      server_(server),
      exitOnEof_(exitOnEof),
      out_(std::move(out)),
      err_(std::move(err)) {
    if (fcntl(STDIN_FILENO, F_GETFD) == -1) {
        // No standard input at all: the same as one that has ended.
        QMetaObject::invokeMethod(this, &SimConsole::OnEndOfInput, Qt::QueuedConnection);
        return;
    }
    notifier_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SimConsole::OnReadable);
}

void SimConsole::OnReadable() {
    char buffer[64 * 1024];
    // The notifier says data (or the end) is there, so this one read does not block.
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN)
            return;
        err_(QByteArray("error: reading standard input: ") + std::strerror(errno));
        OnEndOfInput();
        return;
    }
    if (n == 0) {
        OnEndOfInput();
        return;
    }
    qsizetype pos = 0;
    while (pos < n && !quitting_) {
        const void* hit = std::memchr(buffer + pos, '\n', static_cast<size_t>(n - pos));
        const qsizetype end = hit ? static_cast<const char*>(hit) - buffer : n;
        if (!skippingLine_) {
            if (line_.size() + (end - pos) > kMaxLineBytes) {
                err_("error: command line longer than " + QByteArray::number(kMaxLineBytes) +
                     " bytes ignored");
                line_.clear();
                skippingLine_ = true;
            } else {
                line_.append(buffer + pos, end - pos);
            }
        }
        if (!hit)
            break;
        if (!skippingLine_) {
            const QByteArray line = line_;
            line_.clear();
            RunCommand(line);
        }
        skippingLine_ = false;
        pos = end + 1;
    }
}

void SimConsole::OnEndOfInput() {
    if (notifier_)
        notifier_->setEnabled(false);
    if (!quitting_ && !skippingLine_ && !line_.isEmpty()) {
        // A last line without a line end still counts.
        const QByteArray line = line_;
        line_.clear();
        RunCommand(line);
    }
    if (exitOnEof_ && !quitting_)
        Quit();
}

void SimConsole::Quit() {
    quitting_ = true;
    if (notifier_)
        notifier_->setEnabled(false);
    server_.FlushClients();
    QCoreApplication::exit(0);
}

bool SimConsole::RunCommand(const QByteArray& rawLine) {
    QByteArray line = rawLine;
    if (line.endsWith('\r'))
        line.chop(1);  // tolerate CR LF line ends
    qsizetype start = 0;
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    if (start == line.size())
        return true;  // empty lines do nothing
    qsizetype wordEnd = start;
    while (wordEnd < line.size() && !IsBlank(line[wordEnd]))
        ++wordEnd;
    const QByteArray word = line.mid(start, wordEnd - start);
    // Everything after the single blank that ends the command word.
    const QByteArray rest = wordEnd < line.size() ? line.mid(wordEnd + 1) : QByteArray();
    const QList<QByteArray> args =
        rest.simplified().isEmpty() ? QList<QByteArray>{} : rest.simplified().split(' ');

    if (word == "report") {
        if (args.size() != 2) {
            err_("error: usage: report GA VALUE (e.g. report 1/2/3 50)");
            return true;
        }
        QString error;
        const std::optional<int32_t> ga = ParseGroupAddressArg(args[0], &error);
        if (!ga) {
            err_("error: report: " + error.toUtf8());
            return true;
        }
        int32_t value = 0;
        const IntResult r = ParseInt32(args[1], &value);
        if (r != IntResult::kOk) {
            err_("error: report: value \"" + EscapeBytes(args[1]) +
                 (r == IntResult::kOutOfRange ? "\" is out of the 32-bit range"
                                              : "\" is not an integer (use raw for other forms)"));
            return true;
        }
        const QByteArray record = "1|" + QByteArray::number(*ga) + '|' + QByteArray::number(value);
        out_(SentLine(record, server_.SendReport(*ga, value)));
        return true;
    }
    if (word == "raw") {
        QString error;
        const std::optional<QByteArray> bytes = UnescapeText(rest, &error);
        if (!bytes) {
            err_("error: raw: " + error.toUtf8());
            return true;
        }
        out_(SentLine(*bytes, server_.SendRaw(*bytes)));
        return true;
    }
    if (!args.isEmpty() && (word == "values" || word == "quit" || word == "help")) {
        err_("error: " + word + " takes no arguments");
        return true;
    }
    if (word == "values") {
        server_.PrintValues();
        return true;
    }
    if (word == "help") {
        out_(kUsage);
        return true;
    }
    if (word == "quit") {
        Quit();
        return false;
    }
    err_("error: unknown command \"" + EscapeBytes(word) + "\"; " + kUsage);
    return true;
}

}  // namespace sim
