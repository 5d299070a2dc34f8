// The stored password: protected on save under the per-user key, plain text accepted on
// load, anything that does not authenticate taken as plain text, and the key file itself.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "settings/PasswordProtection.h"
#include "tests/settings/SettingsTestSupport.h"

namespace {

using PasswordTest = SettingsTest;

mode_t ModeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << qPrintable(path);
    return st.st_mode & 07777;
}

TEST_F(PasswordTest, KeyFileIsUnderXdgDataHome) {
    EXPECT_EQ(SecretKeyPath(), home_.DataHome() + QStringLiteral("/varnell/secret.key"));
}

TEST_F(PasswordTest, PlainTextPasswordIsUsedThenReplacedByItsProtectedForm) {
    const QString plain = QStringLiteral("hunter2-plain");
    Store({{QStringLiteral("PW"), plain}});
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_EQ(f.Password, plain);
    EXPECT_FALSE(QFileInfo::exists(SecretKeyPath()));  // loading never creates the key

    ASSERT_EQ(Save(f), std::nullopt);
    const auto stored = Stored(QStringLiteral("PW"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->startsWith(QStringView(kProtectedMarker))) << qPrintable(*stored);
    EXPECT_FALSE(FileBytes(StoreFile()).contains("hunter2"));

    Fields loaded;
    ASSERT_EQ(Load(loaded), std::nullopt);
    EXPECT_EQ(loaded.Password, plain);
}

TEST_F(PasswordTest, AnyPasswordRoundTripsAndNeverAppearsInTheFile) {
    const QStringList passwords = {QString(),
                                   QStringLiteral("a"),
                                   QStringLiteral(" spaced, \"quoted\"; = \\ "),
                                   QString::fromUtf16(u"p\u00e4ss \u65e5\u672c \U0001F511"),
                                   QString(QChar(0)) + QStringLiteral("nul"),
                                   QString::fromUtf16(kProtectedMarker)};
    for (const QString& password : passwords) {
        Fields f;
        f.Password = password;
        ASSERT_EQ(Save(f), std::nullopt);
        const auto stored = Stored(QStringLiteral("PW"));
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(stored->startsWith(QStringView(kProtectedMarker)));
        // (The file holds the marker itself, so that one password is found in it.)
        if (password.size() > 3 && password != QString::fromUtf16(kProtectedMarker)) {
            EXPECT_FALSE(FileBytes(StoreFile()).contains(password.toUtf8()));
        }
        Fields loaded;
        ASSERT_EQ(Load(loaded), std::nullopt);
        EXPECT_EQ(loaded.Password, password);
    }
}

TEST_F(PasswordTest, EachProtectionUsesAFreshNonce) {
    EXPECT_NE(ProtectPassword(QStringLiteral("same")), ProtectPassword(QStringLiteral("same")));
}

TEST_F(PasswordTest, TamperedProtectedValueIsTakenAsPlainText) {
    QString sealed = ProtectPassword(QStringLiteral("original"));
    // Flip one character of the ciphertext, keeping it valid base64.
    const qsizetype at = sealed.size() - 6;
    sealed[at] = sealed[at] == u'A' ? u'B' : u'A';
    Store({{QStringLiteral("PW"), sealed}});
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_EQ(f.Password, sealed);
}

TEST_F(PasswordTest, MalformedProtectedFormsAreTakenAsPlainText) {
    ProtectPassword(QStringLiteral("creates the key"));
    const QString marker = QString::fromUtf16(kProtectedMarker);
    for (const QString& value :
         {marker, marker + QStringLiteral("not base64!"), marker + QStringLiteral("AAAA"),
          marker + QString(60, u'A'), QStringLiteral("varnell-secretbox:2:AAAA")}) {
        EXPECT_EQ(UnprotectPassword(value), value);
    }
}

TEST_F(PasswordTest, ProtectedValueUnderAnotherKeyIsTakenAsPlainText) {
    const QString sealed = ProtectPassword(QStringLiteral("original"));
    ASSERT_TRUE(QFile::remove(SecretKeyPath()));
    Store({{QStringLiteral("PW"), sealed}});
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_EQ(f.Password, sealed);
    EXPECT_FALSE(QFileInfo::exists(SecretKeyPath()));

    ProtectPassword(QStringLiteral("makes a new key"));
    EXPECT_EQ(UnprotectPassword(sealed), sealed);
}

TEST_F(PasswordTest, KeyFileIsCreatedOnFirstSaveWithPrivateModes) {
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(SecretKeyPath()));
    ASSERT_EQ(Save(f), std::nullopt);
    ASSERT_TRUE(QFileInfo(SecretKeyPath()).isFile());
    EXPECT_EQ(QFileInfo(SecretKeyPath()).size(), 32);
    EXPECT_EQ(ModeOf(SecretKeyPath()), 0600u);
    EXPECT_EQ(ModeOf(QFileInfo(SecretKeyPath()).absolutePath()), 0700u);
    // No leftovers of the creation beside it.
    EXPECT_EQ(EntriesBelow(QFileInfo(SecretKeyPath()).absolutePath()),
              QStringList{QStringLiteral("secret.key")});

    // Later saves keep the key.
    const QByteArray key = FileBytes(SecretKeyPath());
    ASSERT_EQ(Save(f), std::nullopt);
    EXPECT_EQ(FileBytes(SecretKeyPath()), key);
}

TEST_F(PasswordTest, KeyFolderThatOthersCanReadIsMadePrivate) {
    const QString folder = QFileInfo(SecretKeyPath()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ProtectPassword(QStringLiteral("x"));
    EXPECT_EQ(ModeOf(folder), 0700u);
}

TEST_F(PasswordTest, DamagedKeyFileFailsTheSaveAndIsNotReplaced) {
    Store({{QStringLiteral("Server"), QStringLiteral("old")}});
    const QByteArray before = FileBytes(StoreFile());
    QDir().mkpath(QFileInfo(SecretKeyPath()).absolutePath());
    QFile key(SecretKeyPath());
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("too short");
    key.close();

    Fields f;
    f.Password = QStringLiteral("do-not-show-me");
    const auto error = Save(f);
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(error->number, 75);
    EXPECT_TRUE(error->description.contains(SecretKeyPath())) << qPrintable(error->description);
    EXPECT_FALSE(error->description.contains(QStringLiteral("do-not-show-me")));
    EXPECT_EQ(FileBytes(SecretKeyPath()), QByteArray("too short"));
    EXPECT_EQ(FileBytes(StoreFile()), before);
}

TEST_F(PasswordTest, XdgDataHomeIsHonoured) {
    const QString other = home_.Root() + QStringLiteral("/other-data");
    qputenv("XDG_DATA_HOME", other.toLocal8Bit());
    EXPECT_EQ(SecretKeyPath(), other + QStringLiteral("/varnell/secret.key"));
    ProtectPassword(QStringLiteral("x"));
    EXPECT_TRUE(QFileInfo(other + QStringLiteral("/varnell/secret.key")).isFile());
    qputenv("XDG_DATA_HOME", home_.DataHome().toLocal8Bit());
}

}  // namespace
