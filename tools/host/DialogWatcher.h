// Answers the plug-in's windows while a script runs, as a scripted user would.
//
// - A QMessageBox that shows is printed as `MessageBox "CAPTION": "TEXT"` and answered with OK
//   at once (a queued click, so the box's own event loop is running when it lands).
// - The configuration dialog (the QDialog named "frmConfig") is answered by pressing cmdOk or
//   cmdCancel as soon as it shows, when the running command asked for that; otherwise it is
//   left to the user.
//
// Lifecycle: install on the application (qApp->installEventFilter) for the whole run; the
// watcher must outlive every window it answers. GUI thread only.
#pragma once

#include <QObject>

#include "tools/host/HostOutput.h"
#include "tools/host/ScriptCommand.h"

class QDialog;
class QMessageBox;

namespace host {

class DialogWatcher final : public QObject {
    Q_OBJECT
  public:
    explicit DialogWatcher(LineSink sink, QObject* parent = nullptr);

    // How the configuration dialog is answered from now on.
    void SetDialogAnswer(DialogAnswer answer) { answer_ = answer; }

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void AnswerMessageBox(QMessageBox* box);
    void AnswerConfigDialog(QDialog* dialog);

    LineSink sink_;
    DialogAnswer answer_ = DialogAnswer::User;
};

}  // namespace host
