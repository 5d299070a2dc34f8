#include "driver/MessageBoxes.h"

#include <QMessageBox>

void ShowCriticalMessage(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf16(kMessageCaption), text,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);  // the Server setting is shown as typed, never as markup
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

QString ConnectionFailureText(const QString& server) {
    return QStringLiteral("Could not connect to server '") + server +
           QStringLiteral("'!\r\nPlease check the server and port settings.");
}

QString PingFailureText(const QString& server) {
    return QStringLiteral("The server '") + server +
           QStringLiteral(
               "' did not respond to the ping command!\r\n"
               "Please check the server and port settings.");
}
