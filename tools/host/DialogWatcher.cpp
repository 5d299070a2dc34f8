#include "tools/host/DialogWatcher.h"

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "tools/host/OutputQuoting.h"

namespace host {

DialogWatcher::DialogWatcher(LineSink sink, QObject* parent)
    : QObject(parent), sink_(std::move(sink)) {}

bool DialogWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                AnswerMessageBox(box);
            } else if (auto* dialog = qobject_cast<QDialog*>(widget);
                       dialog && dialog->objectName() == QLatin1String("frmConfig")) {
                AnswerConfigDialog(dialog);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void DialogWatcher::AnswerMessageBox(QMessageBox* box) {
    sink_("MessageBox " + QuoteText(box->windowTitle().toStdU16String()) + ": " +
          QuoteText(box->text().toStdU16String()));
    QPointer<QMessageBox> guarded(box);
    QMetaObject::invokeMethod(
        this,
        [guarded] {
            if (!guarded || !guarded->isVisible())
                return;
            if (QAbstractButton* ok = guarded->button(QMessageBox::Ok)) {
                ok->click();
            } else if (QAbstractButton* fallback = guarded->defaultButton()) {
                fallback->click();
            } else {
                guarded->accept();
            }
        },
        Qt::QueuedConnection);
}

void DialogWatcher::AnswerConfigDialog(QDialog* dialog) {
    if (answer_ == DialogAnswer::User)
        return;
    const QString name =
        answer_ == DialogAnswer::Ok ? QStringLiteral("cmdOk") : QStringLiteral("cmdCancel");
    QPointer<QDialog> guarded(dialog);
    QMetaObject::invokeMethod(
        this,
        [guarded, name] {
            if (!guarded || !guarded->isVisible())
                return;
            if (auto* button = guarded->findChild<QPushButton*>(name)) {
                button->click();
            } else {
                // Never leave a scripted run hanging on a dialog nobody answers.
                PrintError("the configuration dialog has no button " + name.toStdString() +
                           "; closing it");
                guarded->reject();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace host
