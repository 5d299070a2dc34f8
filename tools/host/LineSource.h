// The lines of a host script: from a file (read whole at the start), or from standard input
// as it arrives, read without blocking the GUI thread so that events keep flowing between
// commands of an interactive session.
//
// Lifecycle: Open, then Take lines as they come; LinesAvailable is emitted whenever new lines
// (or the end) arrived. A last line without a line break counts. One trailing CR is dropped,
// so scripts with CR LF line breaks read the same. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace host {

struct ScriptLine {
    int number = 0;  // 1-based
    std::string text;
};

class LineSource final : public QObject {
    Q_OBJECT
  public:
    explicit LineSource(QObject* parent = nullptr);
    ~LineSource() override;

    // Reads the whole file; false (and *error set) when it cannot be read.
    bool OpenFile(const QString& path, std::string* error);
    // Follows standard input from now on.
    void OpenStandardInput();

    std::optional<ScriptLine> Take();
    // True when no line is waiting and none will come.
    bool Exhausted() const { return lines_.empty() && atEnd_; }

  signals:
    void LinesAvailable();

  private:
    void ReadStandardInput();
    void AddText(const char* data, std::size_t size);
    void FinishInput();

    std::deque<ScriptLine> lines_;
    std::string partial_;
    int nextNumber_ = 1;
    bool atEnd_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace host
