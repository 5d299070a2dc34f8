#include "tools/config/KnxProjectPassword.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>

namespace config {

QByteArray ZipCryptoProjectPassword(const QString& password) {
    return password.toUtf8();
}

QByteArray AesProjectPassword(const QString& password) {
    const QByteArray utf16(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
    QByteArray littleEndian = utf16;
    if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian) {
        for (qsizetype i = 0; i + 1 < littleEndian.size(); i += 2)
            std::swap(littleEndian[i], littleEndian[i + 1]);
    }
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, littleEndian,
                                              QByteArrayLiteral("21.project.ets.knx.org"), 65536,
                                              32)
        .toBase64();
}

}  // namespace config
