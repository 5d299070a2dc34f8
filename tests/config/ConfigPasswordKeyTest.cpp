// A stored password that the user's key cannot open, through the real programs: the key file
// moved away, replaced, cut short, readable by others, another user's, or no file at all.
// varnell-host's session (the real module) then starts, refuses to connect with a message box
// naming the key file, and leaves the stored password byte for byte as it was, creating no
// key; varnell-config show says the same; set password refuses an unusable key, naming it;
// with the key back, the password reads again.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "settings/PasswordProtection.h"
#include "tests/config/ConfigTestSupport.h"

namespace {

struct KeyCase {
    const char* name;
    std::function<void(const QString& key)> breakKey;
    bool missing;  // the key file is gone (set password would make a new one)
    bool usable;   // a key is there and usable, only not the one (set password mends)
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

class UnreadableKey : public ::testing::TestWithParam<KeyCase> {
  protected:
    void SetUp() override {
        for (const QStringList& args :
             {QStringList{"set", "server", "127.0.0.1"}, QStringList{"set", "port", "1"}}) {
            const Ran ran = RunConfig(args);
            ASSERT_EQ(ran.exitCode, 0) << ran;
        }
        const Ran pw = RunConfig({"set", "password"}, "the-secret\n");
        ASSERT_EQ(pw.exitCode, 0) << pw;
        key_ = SecretKeyPath();
        QFile f(key_);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        keyBytes_ = f.readAll();
        ASSERT_EQ(keyBytes_.size(), 32);
    }

    void PutKeyBack() {
        ::chmod(Native(key_).constData(), 0600);
        QDir(key_).removeRecursively();
        QFile::remove(key_);
        WriteFile(key_, keyBytes_);
        ASSERT_EQ(::chmod(Native(key_).constData(), 0600), 0);
    }

    QString key_;
    QByteArray keyBytes_;
};

TEST_P(UnreadableKey, TheSessionRefusesToConnectAndKeepsThePasswordAsItIs) {
    const KeyCase& c = GetParam();
    const QString storedPw = StoreGet("PW");
    c.breakKey(key_);
    if (IsSkipped())
        return;

    const Ran host =
        RunProgram("varnell-host", {"run"}, "init Lumetra Varnell.out.so\nenable\nterm\n");
    ASSERT_EQ(host.exitCode, 0) << host;
    const QStringList lines = host.Lines();
    ASSERT_EQ(lines.size(), 4) << host;
    EXPECT_EQ(lines[0], "Init -> False");
    EXPECT_TRUE(
        lines[1].startsWith("MessageBox \"Varnell Output Plugin\": \"The stored password "
                            "cannot be read"))
        << host;
    EXPECT_TRUE(lines[1].contains(key_)) << host;
    EXPECT_TRUE(lines[1].contains("varnell-config set password")) << host;
    EXPECT_EQ(lines[2], "Enable -> False");
    EXPECT_EQ(lines[3], "Term -> False");
    // Term kept the stored value byte for byte and made no key.
    EXPECT_EQ(StoreGet("PW"), storedPw);
    if (c.missing) {
        EXPECT_FALSE(QFileInfo::exists(key_));
    }

    // varnell-config says the same.
    const Ran show = RunConfig({"show"});
    ASSERT_EQ(show.exitCode, 0) << show;
    EXPECT_TRUE(show.out.contains("The stored password cannot be read")) << show;
    EXPECT_TRUE(show.out.contains(key_)) << show;

    if (!c.missing && !c.usable) {
        // set password does not make a key over one that is there: it fails naming it.
        const Ran set = RunConfig({"set", "password"}, "new-secret\n");
        EXPECT_NE(set.exitCode, 0) << set;
        EXPECT_TRUE(set.err.contains(key_)) << set;
        EXPECT_FALSE(set.err.contains("new-secret")) << set;
        EXPECT_EQ(StoreGet("PW"), storedPw);
    }

    // The key back: the password works again.
    PutKeyBack();
    const PluginView view = ReadThroughPlugin();
    ASSERT_FALSE(view.initFailed) << view.initError;
    EXPECT_EQ(view.password, "the-secret");
}

INSTANTIATE_TEST_SUITE_P(
    EachWay, UnreadableKey,
    ::testing::Values(
        KeyCase{"moved_away",
                [](const QString& key) { ASSERT_TRUE(QFile::rename(key, key + ".away")); }, true,
                true},
        KeyCase{"another_key",
                [](const QString& key) {
                    ASSERT_TRUE(QFile::remove(key));
                    WriteFile(key, QByteArray(32, 'k'));
                    ASSERT_EQ(::chmod(Native(key).constData(), 0600), 0);
                },
                false, true},
        KeyCase{"cut_short", [](const QString& key) { ASSERT_TRUE(QFile::resize(key, 16)); }, false,
                false},
        KeyCase{"readable_by_others",
                [](const QString& key) {
                    ASSERT_EQ(::chmod(Native(QFileInfo(key).absolutePath()).constData(), 0755), 0);
                    ASSERT_EQ(::chmod(Native(key).constData(), 0644), 0);
                },
                false, false},
        KeyCase{"another_users",
                [](const QString& key) {
                    if (::geteuid() != 0)
                        GTEST_SKIP() << "only root can give the key to another user";
                    ASSERT_EQ(::chown(Native(key).constData(), 65534, 65534), 0);
                },
                false, false},
        KeyCase{"a_folder",
                [](const QString& key) {
                    ASSERT_TRUE(QFile::remove(key));
                    ASSERT_TRUE(QDir().mkdir(key));
                },
                false, false}));

}  // namespace

namespace {

mode_t ModeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// Under umask 000 every folder the programs create (the settings folder, the key's folder
// and the XDG homes above them) is 0700, not world-writable.
TEST(PrivateFolders, AreMadeWhateverTheUmask) {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + "/deeper/config";
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + "/deeper/data";
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const mode_t before = ::umask(0);
    const Ran server = RunConfig({"set", "server", "x"});
    const Ran pw = RunConfig({"set", "password"}, "p\n");
    ::umask(before);
    ASSERT_EQ(server.exitCode, 0) << server;
    ASSERT_EQ(pw.exitCode, 0) << pw;
    for (const QString& folder : {config + "/..", config, config + "/app-settings", data + "/..",
                                  data, data + "/varnell"}) {
        EXPECT_EQ(ModeOf(folder), 0700u) << folder.toStdString();
    }
}

}  // namespace
