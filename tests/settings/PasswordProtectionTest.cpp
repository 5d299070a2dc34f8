// The stored password: protected on save under the per-user key, plain text accepted on
// load, anything that does not authenticate taken as plain text, and the key file itself.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "model/PluginError.h"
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

// A protected value that the key cannot open is never taken as the password: the load
// succeeds with an empty password and says why, naming the key file.
TEST_F(PasswordTest, TamperedProtectedValueCannotBeRead) {
    QString sealed = ProtectPassword(QStringLiteral("original"));
    // Flip one character of the ciphertext, keeping it valid base64.
    const qsizetype at = sealed.size() - 6;
    sealed[at] = sealed[at] == u'A' ? u'B' : u'A';
    Store({{QStringLiteral("PW"), sealed}});
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_EQ(f.Password, QString());
    EXPECT_TRUE(f.PasswordUnreadable.contains(SecretKeyPath())) << qPrintable(f.PasswordUnreadable);
    EXPECT_TRUE(f.PasswordUnreadable.contains(QStringLiteral("cannot be read")));
}

TEST_F(PasswordTest, MalformedProtectedFormsCannotBeRead) {
    ProtectPassword(QStringLiteral("creates the key"));
    const QString marker = QString::fromUtf16(kProtectedMarker);
    for (const QString& value : {marker, marker + QStringLiteral("not base64!"),
                                 marker + QStringLiteral("AAAA"), marker + QString(60, u'A')}) {
        const OpenedPassword opened = OpenPassword(value);
        EXPECT_EQ(opened.password, QString()) << qPrintable(value);
        ASSERT_TRUE(opened.unreadable.has_value()) << qPrintable(value);
        EXPECT_EQ(opened.unreadable->keyFile, SecretKeyPath());
    }
    // Another marker is no protected form of ours: plain text.
    const OpenedPassword other = OpenPassword(QStringLiteral("varnell-secretbox:2:AAAA"));
    EXPECT_EQ(other.password, QStringLiteral("varnell-secretbox:2:AAAA"));
    EXPECT_FALSE(other.unreadable.has_value());
    EXPECT_FALSE(OpenPassword(std::nullopt).unreadable.has_value());
}

TEST_F(PasswordTest, ProtectedValueUnderAnotherKeyCannotBeReadAndLoadingMakesNoKey) {
    const QString sealed = ProtectPassword(QStringLiteral("original"));
    const QByteArray key = FileBytes(SecretKeyPath());
    ASSERT_TRUE(QFile::remove(SecretKeyPath()));
    Store({{QStringLiteral("PW"), sealed}});
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_EQ(f.Password, QString());
    EXPECT_TRUE(f.PasswordUnreadable.contains(QStringLiteral("does not exist")));
    EXPECT_FALSE(QFileInfo::exists(SecretKeyPath()));
    ASSERT_EQ(StoredPasswordUnreadable(kApp, kPluginFile)->keyFile, SecretKeyPath());

    ProtectPassword(QStringLiteral("makes a new key"));
    EXPECT_TRUE(OpenPassword(sealed).unreadable.has_value());

    // The old key back: the password reads again.
    ASSERT_TRUE(QFile::remove(SecretKeyPath()));
    {
        QFile back(SecretKeyPath());
        ASSERT_TRUE(back.open(QIODevice::WriteOnly));
        back.write(key);
        back.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    EXPECT_EQ(OpenPassword(sealed).password, QStringLiteral("original"));
    EXPECT_EQ(StoredPasswordUnreadable(kApp, kPluginFile), std::nullopt);
}

// Like ssh with a private key: a key that group or others may use, or that is no regular
// file, is refused for opening and for protecting, naming the file and the mode it needs;
// the file is left as it is.
TEST_F(PasswordTest, KeyFileThatOthersMayUseIsRefused) {
    const QString sealed = ProtectPassword(QStringLiteral("original"));
    const QByteArray path = QFile::encodeName(SecretKeyPath());
    for (const mode_t mode : {0644u, 0640u, 0604u, 0660u, 0606u}) {
        ASSERT_EQ(::chmod(path.constData(), mode), 0);
        const OpenedPassword opened = OpenPassword(sealed);
        EXPECT_EQ(opened.password, QString());
        ASSERT_TRUE(opened.unreadable.has_value());
        EXPECT_TRUE(opened.unreadable->reason.contains(QStringLiteral("0600")))
            << qPrintable(opened.unreadable->reason);
        EXPECT_TRUE(opened.unreadable->Message().contains(SecretKeyPath()));
        try {
            ProtectPassword(QStringLiteral("new"));
            ADD_FAILURE() << "protected under a key of mode " << std::oct << mode;
        } catch (const PluginError& e) {
            EXPECT_EQ(e.number, 75);
            EXPECT_TRUE(e.description.contains(SecretKeyPath()));
            EXPECT_TRUE(e.description.contains(QStringLiteral("0600")));
        }
        EXPECT_EQ(ModeOf(SecretKeyPath()), mode);
    }
    ASSERT_EQ(::chmod(path.constData(), 0400), 0);  // read-only for the owner is fine
    EXPECT_EQ(OpenPassword(sealed).password, QStringLiteral("original"));

    ASSERT_TRUE(QFile::remove(SecretKeyPath()));
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    ASSERT_TRUE(OpenPassword(sealed).unreadable.has_value());
    EXPECT_TRUE(OpenPassword(sealed).unreadable->reason.contains(QStringLiteral("regular")));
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
