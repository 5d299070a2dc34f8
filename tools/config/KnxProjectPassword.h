// The zip password of a protected KNX project's inner archive, from the password the user
// types.
//
// ETS4 and ETS5 encrypt the inner archive (ZIP 2.0) with the password itself. ETS6 encrypts
// it with WinZip AES, the zip password being a key derived from the typed one: PBKDF2 with
// HMAC-SHA256 over the password in UTF-16LE, the salt "21.project.ets.knx.org", 65,536
// iterations, 32 bytes, written in Base64.
//
// Ownership: pure functions; the result belongs to the caller.
#pragma once

#include <QByteArray>
#include <QString>

namespace config {

QByteArray ZipCryptoProjectPassword(const QString& password);
QByteArray AesProjectPassword(const QString& password);

}  // namespace config
