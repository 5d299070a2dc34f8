// Term through the real module while another program edits the settings file: an edit made
// between Init and Term survives Term, setting by setting, unless the session changed the same
// setting through the dialog's OK; the device table counts as one whole; a value damaged
// meanwhile is written over with the session's, as before.
#include <sys/stat.h>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "settings/PasswordProtection.h"
#include "settings/SettingsStore.h"
#include "tests/driver/DriverHarness.h"
#include "tests/support/TempHome.h"

namespace {

const QString kApp = "Lumetra";
const QString kFile = "Varnell.out.so";
const QString kSection = "Plugins\\Varnell.out.so";

using Edits = std::vector<std::pair<QString, QString>>;

// Writes into the plug-in's section as another program does (varnell-config, an editor):
// through a store object of its own, committed to the file at once.
void StoreEdits(const Edits& edits) {
    SettingsSection s(kApp, kSection);
    for (const auto& [key, value] : edits)
        s.Write(key, value);
    s.Commit();
}

std::optional<QString> Stored(const QString& key) {
    return SettingsSection(kApp, kSection).Read(key);
}

QByteArray StoreFile() {
    QFile f(SettingsSection::FilePath(kApp));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The password the store holds, as Init reads it.
QString StoredPassword() {
    return OpenPassword(Stored("PW")).password;
}

class TermMerge : public ::testing::Test {
  protected:
    // A file as a session finds it: every key present, the password already protected (so a
    // Term that keeps everything writes nothing), two devices.
    void SetUp() override {
        RegisterModule();
        StoreEdits({{"Server", "old-host"},
                    {"Port", "7003"},
                    {"PW", ProtectPassword("old-pass")},
                    {"DelayedStart", "True"},
                    {"EntryCount", "2"},
                    {"EntryName_1", "Hall"},
                    {"EntryGroupAddress_1", "2563"},
                    {"EntryType_1", "0"},
                    {"EntryDMXAddress_1", "12"},
                    {"EntryName_2", "Door"},
                    {"EntryGroupAddress_2", "2564"},
                    {"EntryType_2", "1"},
                    {"EntryDMXAddress_2", "13"}});
        driver_.emplace();
        ASSERT_FALSE(driver_->Init(kApp, kFile).Bool());
    }

    // Runs Configure; once the dialog shows, `act` edits it, then OK is pressed.
    void ConfigureOk(const std::function<void(QDialog*)>& act) {
        bool shown = false;
        WhenDialogShows([&](QDialog* dialog) {
            shown = true;
            act(dialog);
            Press(dialog, "cmdOk");
        });
        EXPECT_FALSE(driver_->Configure().Bool());
        ASSERT_TRUE(shown);
    }

    TempHome home_;
    std::optional<DriverHandle> driver_;
};

// One setting changed by another program between Init and Term, and what Init reads of it
// afterwards.
struct EditCase {
    const char* name;
    std::function<Edits()> edits;  // made in the test's own home (a protected password)
    std::function<void()> check;   // on the store after Term
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class EditMeanwhile : public ::testing::WithParamInterface<EditCase>, public TermMerge {};

TEST_P(EditMeanwhile, SurvivesTermWhenTheSessionChangedNothing) {
    const EditCase& c = GetParam();
    StoreEdits(c.edits());
    const QByteArray edited = StoreFile();
    ASSERT_FALSE(driver_->Term().Bool());
    // Term kept the file's value, and wrote nothing else either: everything else still reads
    // as it was loaded.
    EXPECT_EQ(StoreFile(), edited);
    c.check();
    // The next session reads the edit, and its Term keeps it.
    DriverHandle next;
    ASSERT_FALSE(next.Init(kApp, kFile).Bool());
    ASSERT_FALSE(next.Term().Bool());
    c.check();
}

INSTANTIATE_TEST_SUITE_P(
    EachSetting, EditMeanwhile,
    ::testing::Values(EditCase{"server",
                               []() -> Edits {
                                   return {{"Server", "new-host"}};
                               },
                               [] { EXPECT_EQ(Stored("Server"), "new-host"); }},
                      EditCase{"port",
                               []() -> Edits {
                                   return {{"Port", "7010"}};
                               },
                               [] { EXPECT_EQ(Stored("Port"), "7010"); }},
                      // A new protected form, as varnell-config writes it: compared as plain text.
                      EditCase{"password",
                               []() -> Edits {
                                   return {{"PW", ProtectPassword("new-pass")}};
                               },
                               [] { EXPECT_EQ(StoredPassword(), "new-pass"); }},
                      EditCase{"password_removed_by_hand",
                               []() -> Edits {
                                   return {{"PW", ""}};
                               },
                               [] { EXPECT_EQ(StoredPassword(), ""); }},
                      EditCase{"delayed_start",
                               []() -> Edits {
                                   return {{"DelayedStart", "False"}};
                               },
                               [] { EXPECT_EQ(Stored("DelayedStart"), "False"); }},
                      EditCase{"device_added",
                               []() -> Edits {
                                   return {{"EntryCount", "3"},
                                           {"EntryName_3", "Stage"},
                                           {"EntryGroupAddress_3", "2565"},
                                           {"EntryType_3", "0"},
                                           {"EntryDMXAddress_3", "700"}};
                               },
                               [] {
                                   EXPECT_EQ(Stored("EntryCount"), "3");
                                   EXPECT_EQ(Stored("EntryName_3"), "Stage");
                                   EXPECT_EQ(Stored("EntryDMXAddress_3"), "700");
                               }},
                      EditCase{"device_removed",
                               []() -> Edits {
                                   return {{"EntryCount", "1"}};
                               },
                               [] { EXPECT_EQ(Stored("EntryCount"), "1"); }},
                      EditCase{"device_field",
                               []() -> Edits {
                                   return {{"EntryDMXAddress_2", "40"}};
                               },
                               [] { EXPECT_EQ(Stored("EntryDMXAddress_2"), "40"); }},
                      EditCase{"every_setting_at_once",
                               []() -> Edits {
                                   return {{"Server", "new-host"},
                                           {"Port", "7010"},
                                           {"PW", ProtectPassword("new-pass")},
                                           {"DelayedStart", "0"},
                                           {"EntryName_1", "Foyer"}};
                               },
                               [] {
                                   EXPECT_EQ(Stored("Server"), "new-host");
                                   EXPECT_EQ(Stored("Port"), "7010");
                                   EXPECT_EQ(StoredPassword(), "new-pass");
                                   EXPECT_EQ(Stored("DelayedStart"), "0");
                                   EXPECT_EQ(Stored("EntryName_1"), "Foyer");
                               }}));

// What the session changed through the dialog wins over a file edit of that same setting;
// the file's edits of the other settings stay.
TEST_F(TermMerge, TheSessionsChangeWinsOnlyForTheSettingItChanged) {
    ConfigureOk([](QDialog* dialog) {
        // Another program saves while the dialog is open.
        StoreEdits({{"Server", "file-host"},
                    {"Port", "7010"},
                    {"PW", ProtectPassword("file-pass")},
                    {"DelayedStart", "False"}});
        Retype(dialog, "txtServer", "dialog-host");
        Retype(dialog, "txtPassword", "dialog-pass");
    });
    ASSERT_FALSE(driver_->Term().Bool());
    EXPECT_EQ(Stored("Server"), "dialog-host");
    EXPECT_EQ(StoredPassword(), "dialog-pass");
    EXPECT_EQ(Stored("Port"), "7010");
    EXPECT_EQ(Stored("DelayedStart"), "False");
    EXPECT_EQ(Stored("EntryCount"), "2");  // the table nobody changed stays as it is
}

// The other way round: the dialog changed the port and delayed start, the file the rest.
TEST_F(TermMerge, FileEditsOfOtherSettingsSurviveADialogChange) {
    StoreEdits({{"Server", "file-host"}, {"PW", ProtectPassword("file-pass")}, {"Port", "7011"}});
    ConfigureOk([](QDialog* dialog) {
        Retype(dialog, "txtPort", "7020");
        dialog->findChild<QCheckBox*>("chkDelayedStart")->setChecked(false);
    });
    ASSERT_FALSE(driver_->Term().Bool());
    EXPECT_EQ(Stored("Server"), "file-host");
    EXPECT_EQ(StoredPassword(), "file-pass");
    EXPECT_EQ(Stored("Port"), "7020");
    EXPECT_EQ(Stored("DelayedStart"), "False");
}

// The table merges as one whole: when the session changed it, the session's table is written,
// every device as the session holds it, also a device the file changed meanwhile; when the
// session did not, the file's table stays as a whole.
TEST_F(TermMerge, TheDeviceTableIsOneWhole) {
    StoreEdits({{"EntryDMXAddress_1", "99"}, {"Server", "file-host"}});
    ConfigureOk([](QDialog* dialog) { Press(dialog, "cmdAdd"); });
    ASSERT_FALSE(driver_->Term().Bool());
    EXPECT_EQ(Stored("EntryCount"), "3");
    EXPECT_EQ(Stored("EntryName_3"), "New Device");
    EXPECT_EQ(Stored("EntryDMXAddress_1"), "12");  // the session's device 1, not a mix
    EXPECT_EQ(Stored("Server"), "file-host");
}

TEST_F(TermMerge, ADialogOkThatChangedNothingLeavesEveryFileEditAlone) {
    const Edits edits = {{"Server", "file-host"}, {"EntryCount", "1"}, {"DelayedStart", "false"}};
    ConfigureOk([edits](QDialog*) { StoreEdits(edits); });
    const QByteArray edited = StoreFile();
    ASSERT_FALSE(driver_->Term().Bool());
    EXPECT_EQ(StoreFile(), edited);
}

// The file's inode: a save renames a new file over the old one.
ino_t Inode() {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(SettingsSection::FilePath(kApp)).constData(), &st), 0);
    return st.st_ino;
}

TEST_F(TermMerge, ASessionThatChangedNothingDoesNotWriteTheFile) {
    const QByteArray before = StoreFile();
    const ino_t inode = Inode();
    ASSERT_FALSE(driver_->Term().Bool());
    EXPECT_EQ(StoreFile(), before);
    EXPECT_EQ(Inode(), inode);  // not even rewritten with the same bytes
}

// Keys Term always wrote still get written where nothing else changed them: a plain-text
// password becomes its protected form and an absent key is added, beside a file edit that
// stays.
TEST_F(TermMerge, WhatTermAlwaysWroteIsStillWrittenBesideAnEdit) {
    StoreEdits({{"PW", "plain-pass"}});
    {
        SettingsSection s(kApp, kSection);
        s.Remove("EntryType_2");
        s.Commit();
    }
    DriverHandle session;
    ASSERT_FALSE(session.Init(kApp, kFile).Bool());
    StoreEdits({{"Server", "file-host"}});
    ASSERT_FALSE(session.Term().Bool());
    EXPECT_EQ(Stored("Server"), "file-host");
    ASSERT_TRUE(Stored("PW").has_value());
    EXPECT_TRUE(Stored("PW")->startsWith(QStringView(kProtectedMarker)));
    EXPECT_EQ(StoredPassword(), "plain-pass");
    EXPECT_EQ(Stored("EntryType_2"), "0");  // the default it was read as
}

// A stored password the key cannot open, mended in the dialog: the password typed there is
// written (protected under a new key when the old one is gone); with a key file that is
// there but unusable, no key is made over it, Term fails with 75 naming it, and the
// session's other changes are written all the same.
TEST_F(TermMerge, ADialogPasswordMendsAnUnreadableOne) {
    ASSERT_TRUE(QFile::rename(SecretKeyPath(), SecretKeyPath() + ".away"));
    DriverHandle session;
    ASSERT_FALSE(session.Init(kApp, kFile).Bool());
    WhenDialogShows([](QDialog* dialog) {
        Retype(dialog, "txtPassword", "mended-pass");
        Press(dialog, "cmdOk");
    });
    ASSERT_FALSE(session.Configure().Bool());
    ASSERT_FALSE(session.Term().Bool());
    EXPECT_EQ(StoredPassword(), "mended-pass");
}

TEST_F(TermMerge, ANewPasswordIsNotProtectedUnderAnUnusableKey) {
    const QByteArray key = QFile::encodeName(SecretKeyPath());
    ASSERT_EQ(::chmod(key.constData(), 0644), 0);
    const QString storedPw = Stored("PW").value_or(QString());
    DriverHandle session;
    ASSERT_FALSE(session.Init(kApp, kFile).Bool());
    WhenDialogShows([](QDialog* dialog) {
        Retype(dialog, "txtServer", "dialog-host");
        Retype(dialog, "txtPassword", "new-pass");
        Press(dialog, "cmdOk");
    });
    ASSERT_FALSE(session.Configure().Bool());
    const CallResult term = session.Term();
    ASSERT_TRUE(term.Failed());
    EXPECT_EQ(term.error.number, 75);
    EXPECT_TRUE(QString::fromStdU16String(term.error.description).contains(SecretKeyPath()));
    EXPECT_EQ(Stored("PW"), storedPw);
    EXPECT_EQ(Stored("Server"), "dialog-host");
    struct stat st {};
    ASSERT_EQ(::stat(key.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A value damaged between Init and Term (by hand: varnell-config writes none) is another
// program's: Term, which changed nothing, never writes over it, nor over the readable edit
// beside it; the next Init reports the damaged value with its file, key and line.
struct DamageCase {
    const char* name;
    QString key;
    QString damaged;
    int error;  // what the next Init fails with
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedMeanwhile : public ::testing::WithParamInterface<DamageCase>, public TermMerge {};

TEST_P(DamagedMeanwhile, ItStaysAndTheNextInitReportsIt) {
    const DamageCase& c = GetParam();
    StoreEdits({{c.key, c.damaged}, {"Server", "file-host"}});
    const QByteArray edited = StoreFile();
    ASSERT_FALSE(driver_->Term().Bool());
    EXPECT_EQ(StoreFile(), edited);
    DriverHandle next;
    const CallResult init = next.Init(kApp, kFile);
    ASSERT_TRUE(init.Failed());
    EXPECT_EQ(init.error.number, c.error);
    const QString said = QString::fromStdU16String(init.error.description);
    EXPECT_TRUE(said.contains(SettingsSection::FilePath(kApp)));
    EXPECT_TRUE(said.contains(c.key)) << qPrintable(said);
    EXPECT_TRUE(said.contains(QStringLiteral(", line ")));
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, DamagedMeanwhile,
    ::testing::Values(DamageCase{"port_not_a_number", "Port", "7003 ; default", 13},
                      DamageCase{"port_beyond_32_bits", "Port", "99999999999", 6},
                      DamageCase{"delayed_start_neither", "DelayedStart", "yes", 13},
                      DamageCase{"count_negative", "EntryCount", "-1", 9},
                      DamageCase{"count_too_large", "EntryCount", "40000", 7},
                      DamageCase{"count_not_a_number", "EntryCount", "two", 13},
                      DamageCase{"device_channel", "EntryDMXAddress_2", "x", 13},
                      DamageCase{"device_type", "EntryType_1", "", 13}));

// The user's edits beside a damaged value stay too: renaming device 1 and adding device 3,
// whose line carries a comment the reader refuses, during a session that changed nothing.
// The session's table is not written back: the rename and device 3 survive, and the next
// Init names the damaged key.
TEST_F(TermMerge, EditsBesideADamagedDeviceKeySurvive) {
    StoreEdits({{"EntryName_1", "Foyer"},
                {"EntryCount", "3"},
                {"EntryName_3", "Stage"},
                {"EntryGroupAddress_3", "2565"},
                {"EntryType_3", "0"},
                {"EntryDMXAddress_3", "13 ; hall"}});
    const QByteArray edited = StoreFile();
    ASSERT_FALSE(driver_->Term().Bool());
    EXPECT_EQ(StoreFile(), edited);
    EXPECT_EQ(Stored("EntryName_1"), "Foyer");
    EXPECT_EQ(Stored("EntryCount"), "3");
    DriverHandle next;
    const CallResult init = next.Init(kApp, kFile);
    ASSERT_TRUE(init.Failed());
    EXPECT_EQ(init.error.number, 13);
    EXPECT_TRUE(QString::fromStdU16String(init.error.description).contains("EntryDMXAddress_3"));
}

// A session that changed only the server leaves a damaged table key alone; one that changed
// the table (the dialog's OK) writes its table as one whole, also over a damaged key.
TEST_F(TermMerge, OnlyATableTheSessionChangedIsWrittenOverADamagedKey) {
    ConfigureOk([](QDialog* dialog) { Retype(dialog, "txtServer", "dialog-host"); });
    StoreEdits({{"EntryGroupAddress_2", "abc"}});
    ASSERT_FALSE(driver_->Term().Bool());
    EXPECT_EQ(Stored("EntryGroupAddress_2"), "abc");
    EXPECT_EQ(Stored("Server"), "dialog-host");

    DriverHandle session;
    StoreEdits({{"EntryGroupAddress_2", "2564"}});
    ASSERT_FALSE(session.Init(kApp, kFile).Bool());
    StoreEdits({{"EntryGroupAddress_2", "abc"}});
    WhenDialogShows([](QDialog* dialog) {
        Press(dialog, "cmdAdd");
        Press(dialog, "cmdOk");
    });
    ASSERT_FALSE(session.Configure().Bool());
    ASSERT_FALSE(session.Term().Bool());
    EXPECT_EQ(Stored("EntryGroupAddress_2"), "2564");
    EXPECT_EQ(Stored("EntryCount"), "3");
}

// The session's table is told from the loaded one by every device, not by the count: the
// dialog removes one device and adds another, the count stays 2, and Term writes the new
// table as one whole, also over a table another program changed meanwhile (which a session
// that had not changed its table would leave alone).
TEST_F(TermMerge, ATableOfTheSameCountWithAnotherDeviceIsWritten) {
    ConfigureOk([](QDialog* dialog) {
        Press(dialog, "cmdDel");  // the dialog opens with the first device selected
        Press(dialog, "cmdAdd");
    });
    StoreEdits({{"EntryCount", "3"}, {"EntryName_3", "Stage"}});
    ASSERT_FALSE(driver_->Term().Bool());
    EXPECT_EQ(Stored("EntryCount"), "2");
    EXPECT_EQ(Stored("EntryName_1"), "Door");
    EXPECT_EQ(Stored("EntryGroupAddress_1"), "2564");
    EXPECT_EQ(Stored("EntryDMXAddress_1"), "13");
    EXPECT_EQ(Stored("EntryName_2"), "New Device");
    EXPECT_EQ(Stored("EntryGroupAddress_2"), "0");
    EXPECT_EQ(Stored("EntryDMXAddress_2"), "1");
    EXPECT_EQ(Stored("EntryName_3"), "Stage");  // above the count: left as it is
}

// A file with a line that cannot be read at all: Term refuses with 75, as before, and leaves
// the file as it is, so nothing of it is lost.
TEST_F(TermMerge, AFileThatCannotBeReadAnyMoreFailsTermAndStaysAsItIs) {
    {
        QFile f(SettingsSection::FilePath(kApp));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("a line without an equals sign\n");
    }
    const QByteArray damaged = StoreFile();
    ConfigureOk([](QDialog* dialog) { Retype(dialog, "txtServer", "dialog-host"); });
    const CallResult term = driver_->Term();
    ASSERT_TRUE(term.Failed());
    EXPECT_EQ(term.error.number, 75);
    EXPECT_EQ(StoreFile(), damaged);
}

// A settings file removed while the session ran is written again in whole: losing the file
// must not lose the settings the session holds.
TEST_F(TermMerge, AFileRemovedMeanwhileIsWrittenAgainInWhole) {
    ASSERT_TRUE(QFile::remove(SettingsSection::FilePath(kApp)));
    ASSERT_FALSE(driver_->Term().Bool());
    EXPECT_EQ(Stored("Server"), "old-host");
    EXPECT_EQ(StoredPassword(), "old-pass");
    EXPECT_EQ(Stored("EntryCount"), "2");
    EXPECT_EQ(Stored("EntryName_2"), "Door");
    EXPECT_EQ(Stored("EntryDMXAddress_2"), "13");
}

}  // namespace

namespace {

// A new user's first session (no settings file): Term writes the settings it read (their
// defaults), but an empty password stays absent and no key is made for it.
TEST(TermOfANewUser, WritesTheDefaultsButNoPasswordAndMakesNoKey) {
    RegisterModule();
    DriverHandle session;
    ASSERT_FALSE(session.Init(kApp, kFile).Bool());
    ASSERT_FALSE(session.Term().Bool());
    EXPECT_EQ(Stored("Server"), "localhost");
    EXPECT_EQ(Stored("Port"), "7003");
    EXPECT_EQ(Stored("EntryCount"), "0");
    EXPECT_EQ(Stored("PW"), std::nullopt);
    EXPECT_FALSE(QFile::exists(SecretKeyPath()));
}

}  // namespace
