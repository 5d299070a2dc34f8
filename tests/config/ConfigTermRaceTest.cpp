// varnell-config's edit landing while a session's Term saves a large table. The file was made
// by varnell-config, so it lacks the keys Term would fill in (Server) and holds the password in
// plain text: keys the session writes without having changed them. Whatever the moment the
// edit lands, before Term's commit takes the store's lock or while Term holds it, the edit is
// what the file holds afterwards.
//   - At a seam in the store's commit (SaveSettings's watcher): the moment just before the
//     lock, when Term has done everything else; the real varnell-config runs to its end there,
//     or is started there and races the commit.
//   - With the real module: a session's Term and a varnell-config process run side by side,
//     round after round.
#include <QProcess>
#include <QProcessEnvironment>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "settings/LoadSettings.h"
#include "settings/PasswordProtection.h"
#include "settings/SaveSettings.h"
#include "settings/SettingsLayout.h"
#include "settings/SettingsStore.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/support/WaitFor.h"

namespace {

constexpr int kDevices = 32768;

SettingsSection Section() {
    return SettingsSection(kApp, layout::Section(kPluginFile));
}

// The table as varnell-config's import leaves it: every device, the password in plain text,
// no Server, Port or DelayedStart.
void WriteLargeTable() {
    SettingsSection s = Section();
    s.Write("PW", "plain-pass");
    s.Write("EntryCount", QString::number(kDevices));
    for (int k = 1; k <= kDevices; ++k) {
        const QString n = QString::number(k);
        s.Write("EntryName_" + n, "Lamp " + n);
        s.Write("EntryGroupAddress_" + n, QString::number(k % 65536));
        s.Write("EntryType_" + n, "0");
        s.Write("EntryDMXAddress_" + n, QString::number(k % 1024 + 1));
    }
    s.Commit();
}

// A varnell-config command started now; Finish waits (bounded, processing events) for it.
class ConfigProcess {
  public:
    ConfigProcess(const QStringList& args, const QByteArray& input) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process_.setProcessEnvironment(env);
        process_.start(BinPath("varnell-config"), args);
        input_ = input;
        WaitFor([&] { return process_.state() != QProcess::Starting; }, 30000);
        if (!input_.isEmpty())
            process_.write(input_);
        process_.closeWriteChannel();
    }
    int Finish() {
        if (!WaitFor([&] { return process_.state() == QProcess::NotRunning; }, 60000)) {
            process_.kill();
            WaitFor([&] { return process_.state() == QProcess::NotRunning; }, 5000);
            return -1;
        }
        err_ = QString::fromUtf8(process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    QString Errors() const { return err_; }

  private:
    QProcess process_;
    QByteArray input_;
    QString err_;
};

struct EditCase {
    const char* name;
    QStringList args;
    QByteArray input;
    std::function<void()> check;  // the edit is what the file holds
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

const EditCase kEdits[] = {
    {"set_server",
     {"set", "server", "edited-host"},
     {},
     [] { EXPECT_EQ(Section().Read("Server"), "edited-host"); }},
    {"set_password",
     {"set", "password"},
     "edited-pass\n",
     [] {
         const OpenedPassword pw = OpenPassword(Section().Read("PW"));
         EXPECT_FALSE(pw.unreadable.has_value());
         EXPECT_EQ(pw.password, "edited-pass");
     }},
    {"set_port", {"set", "port", "7010"}, {}, [] { EXPECT_EQ(Section().Read("Port"), "7010"); }},
};

class EditDuringTerm : public ::testing::TestWithParam<EditCase> {
  protected:
    void SetUp() override {
        WriteLargeTable();
        ConfigurationLoad load = LoadSettings(kApp, kPluginFile, PluginConfiguration{});
        ASSERT_FALSE(load.Error.has_value()) << load.Error->description.toStdString();
        loaded_ = std::move(load.Values);
    }

    // Term's save of a session that changed nothing, with `act` run at the seam.
    void SaveWith(std::function<void()> act) {
        struct Watcher : SettingsSection::CommitWatcher {
            std::function<void()> act;
            void BeforeLock() override { act(); }
        } watcher;
        watcher.act = std::move(act);
        PluginConfiguration loadedNoPassword = loaded_;
        loadedNoPassword.Settings.Password.clear();
        SaveSettings(kApp, kPluginFile, loaded_, loadedNoPassword, &watcher);
    }

    PluginConfiguration loaded_;
};

// The old fault's moment: the edit ends after the session has done its work but before the
// commit reads the file.
TEST_P(EditDuringTerm, AnEditEndedJustBeforeTheLockSurvives) {
    const EditCase& c = GetParam();
    SaveWith([&] {
        ConfigProcess edit(c.args, c.input);
        ASSERT_EQ(edit.Finish(), 0) << edit.Errors().toStdString();
    });
    c.check();
    EXPECT_EQ(Section().Read("EntryCount"), QString::number(kDevices));
}

// An edit started there runs while the commit holds the lock: it waits, and lands after.
TEST_P(EditDuringTerm, AnEditRacingTheCommitSurvives) {
    const EditCase& c = GetParam();
    std::unique_ptr<ConfigProcess> edit;
    SaveWith([&] { edit = std::make_unique<ConfigProcess>(c.args, c.input); });
    ASSERT_TRUE(edit);
    ASSERT_EQ(edit->Finish(), 0) << edit->Errors().toStdString();
    c.check();
}

INSTANTIATE_TEST_SUITE_P(EachEdit, EditDuringTerm, ::testing::ValuesIn(kEdits));

// The real module's Term and a varnell-config process side by side, round after round: the
// edit starts as Term begins and lands wherever the two processes' timing puts it.
TEST(EditBesideTheModulesTerm, EveryRoundsEditSurvives) {
    WriteLargeTable();
    for (int round = 0; round < 6; ++round) {
        PluginSession session;
        const QString host = QStringLiteral("host-%1").arg(round);
        ConfigProcess edit({"set", "server", host}, {});
        ASSERT_EQ(session.Term(), 0);
        ASSERT_EQ(edit.Finish(), 0) << edit.Errors().toStdString();
        EXPECT_EQ(Section().Read("Server"), host) << "round " << round;
    }
    // Term replaced the plain-text password by its protected form, as always.
    const std::optional<QString> pw = Section().Read("PW");
    ASSERT_TRUE(pw.has_value());
    EXPECT_TRUE(IsProtectedForm(*pw));
    EXPECT_EQ(OpenPassword(pw).password, "plain-pass");
}

}  // namespace
