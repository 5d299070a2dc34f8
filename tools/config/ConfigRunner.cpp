#include "tools/config/ConfigRunner.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "dialog/GroupAddressText.h"
#include "model/PluginError.h"
#include "tools/config/ConfigStore.h"
#include "tools/config/DeviceCsv.h"
#include "tools/config/GroupAddressExport.h"
#include "tools/config/ImportPlan.h"
#include "tools/config/KnxProject.h"
#include "tools/config/PasswordInput.h"
#include "tools/config/TextTable.h"

namespace config {

namespace {

// A group-address export of a large project is a few MB; anything far beyond is not one.
constexpr qint64 kMaxImportBytes = 64 * 1024 * 1024;

QString TypeName(std::int32_t type) {
    if (type == typeDimmer)
        return QStringLiteral("Dimmer");
    if (type == typeSwitch)
        return QStringLiteral("Switch");
    return QStringLiteral("type %1").arg(type);
}

QStringList DeviceCells(const QString& first, const VarnellDevice& d) {
    return {first, OneLine(d.Name), FormatGroupAddress(d.GroupAddress), TypeName(d.Type),
            QString::number(d.DMXChannel)};
}

void PrintDevices(const DeviceTable& table, const ConfigOutput& output) {
    if (table.UpperBound() == 0) {
        output.out(QStringLiteral("Devices: none"));
        return;
    }
    output.out(QStringLiteral("Devices: %1").arg(table.UpperBound()));
    TextTable lines({QStringLiteral("#"), QStringLiteral("Name"), QStringLiteral("Group address"),
                     QStringLiteral("Type"), QStringLiteral("DMX channel")});
    for (std::int32_t k = 1; k <= table.UpperBound(); ++k)
        lines.AddRow(DeviceCells(QString::number(k), table[k]));
    for (const QString& line : lines.Lines())
        output.out(line);
}

QString PasswordText(PasswordState state) {
    switch (state) {
        case PasswordState::None:
            return QStringLiteral("not set");
        case PasswordState::Protected:
            return QStringLiteral("set");
        case PasswordState::PlainText:
            return QStringLiteral(
                "set, in plain text in the file (set password stores it "
                "protected)");
        case PasswordState::Unreadable:
            return QStringLiteral(
                "set, but this user's key does not open it (the plug-in would "
                "send the stored text itself; set password again)");
    }
    return {};
}

QString MaxRateText(const std::optional<QString>& stored) {
    if (!stored)
        return QStringLiteral("no limit");
    bool ok = false;
    const qlonglong rate = stored->trimmed().toLongLong(&ok);
    if (!ok || rate < 0 || rate > 2147483647)
        return QStringLiteral("\"%1\" (not a whole number; set max-rate to mend it)")
            .arg(OneLine(*stored));
    if (rate == 0)
        return QStringLiteral("0 (no limit)");
    return QString::number(rate);
}

int Show(ConfigStore& store, const ConfigCommand& c, const ConfigOutput& output) {
    const StoredSettings s = store.Load();
    output.out(QStringLiteral("Settings of %1 for %2 in %3")
                   .arg(OneLine(c.app), OneLine(c.pluginFile), store.FilePath()));
    TextTable settings({QString(), QString()});
    settings.AddRow({QStringLiteral("Server:"), OneLine(s.server)});
    settings.AddRow({QStringLiteral("Port:"), QString::number(s.port)});
    settings.AddRow({QStringLiteral("Password:"), PasswordText(s.password)});
    settings.AddRow({QStringLiteral("Delayed start:"),
                     s.delayedStart ? QStringLiteral("on") : QStringLiteral("off")});
    settings.AddRow(
        {QStringLiteral("Max telegrams per second:"), MaxRateText(s.maxTelegramsPerSecond)});
    const QStringList lines = settings.Lines();
    for (qsizetype i = 1; i < lines.size(); ++i)  // no header line
        output.out(lines[i]);
    PrintDevices(s.devices, output);
    return kExitDone;
}

int SetPassword(ConfigStore& store, const ConfigOutput& output) {
    QString password;
    QString why;
    switch (ReadNewPassword(&password, &why)) {
        case PasswordRead::Ok:
            break;
        case PasswordRead::NoInput:
            output.err(
                QStringLiteral("no password given: standard input ended before a line "
                               "(an empty line sets no password); nothing written"));
            return kExitUsage;
        case PasswordRead::Mismatch:
            output.err(QStringLiteral("the two passwords differ; nothing written"));
            return kExitUsage;
        case PasswordRead::NotUtf8:
            output.err(QStringLiteral("the password is not UTF-8 text; nothing written"));
            return kExitUsage;
        case PasswordRead::TooLong:
            output.err(QStringLiteral("the password is longer than %1 bytes; nothing written")
                           .arg(kMaxPasswordBytes));
            return kExitUsage;
        case PasswordRead::Failed:
            output.err(QStringLiteral("cannot read the password: %1; nothing written").arg(why));
            return kExitFailed;
    }
    store.SetPassword(password);
    password.fill(u'\0');
    store.Commit();
    output.out(QStringLiteral("Password: set"));
    return kExitDone;
}

int DeviceAdd(ConfigStore& store, const ConfigCommand& c, const ConfigOutput& output) {
    const DeviceTable before = store.LoadDevices();
    const std::int32_t n = before.UpperBound() + 1;
    if (n > DeviceTable::kMaxUpperBound) {
        output.err(QStringLiteral("the table holds %1 devices, the most the plug-in takes; "
                                  "nothing written")
                       .arg(before.UpperBound()));
        return kExitFailed;
    }
    DeviceTable after = before;
    after.Resize(n);
    after.Edit(n) = c.device;
    store.SetDevices(before, after);
    store.Commit();
    TextTable added({QStringLiteral("#"), QStringLiteral("Name"), QStringLiteral("Group address"),
                     QStringLiteral("Type"), QStringLiteral("DMX channel")});
    added.AddRow(DeviceCells(QString::number(n), c.device));
    output.out(QStringLiteral("Added:"));
    for (const QString& line : added.Lines())
        output.out(line);
    return kExitDone;
}

int DeviceRemove(ConfigStore& store, const ConfigCommand& c, const ConfigOutput& output) {
    const DeviceTable before = store.LoadDevices();
    const std::int32_t count = before.UpperBound();
    if (c.number > count) {
        output.err(count == 0
                       ? QStringLiteral("there is no device %1: the table is empty").arg(c.number)
                       : QStringLiteral("there is no device %1: the table holds %2 (see "
                                        "show)")
                             .arg(c.number)
                             .arg(count));
        return kExitUsage;
    }
    const VarnellDevice removed = before[c.number];
    DeviceTable after = before;
    for (std::int32_t j = c.number; j < count; ++j)
        after.Edit(j) = before[j + 1];
    after.Resize(count - 1);
    store.SetDevices(before, after);
    store.Commit();
    TextTable gone({QStringLiteral("#"), QStringLiteral("Name"), QStringLiteral("Group address"),
                    QStringLiteral("Type"), QStringLiteral("DMX channel")});
    gone.AddRow(DeviceCells(QString::number(c.number), removed));
    output.out(QStringLiteral("Removed:"));
    for (const QString& line : gone.Lines())
        output.out(line);
    return kExitDone;
}

// The file's bytes, or an error naming it.
bool ReadExportFile(const QString& path, QByteArray* bytes, QString* error) {
    const QFileInfo info(path);
    if (info.isDir()) {
        *error = QStringLiteral("cannot read \"%1\": it is a folder").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    *bytes = file.read(kMaxImportBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    if (bytes->size() > kMaxImportBytes) {
        *error = QStringLiteral(
                     "cannot read \"%1\": it is larger than %2 MiB, far more than a "
                     "group-address export")
                     .arg(path)
                     .arg(kMaxImportBytes / (1024 * 1024));
        return false;
    }
    return true;
}

void PrintPlan(const ImportPlan& plan, const ConfigCommand& c, const ConfigOutput& output) {
    if (plan.added.empty()) {
        output.out(QStringLiteral("Added: none"));
    } else {
        output.out(QStringLiteral("Added: %1").arg(plan.added.size()));
        TextTable added({QStringLiteral("Line"), QStringLiteral("Name"),
                         QStringLiteral("Group address"), QStringLiteral("Type"),
                         QStringLiteral("DMX channel")});
        for (const AddedDevice& a : plan.added)
            added.AddRow(DeviceCells(QString::number(a.line), a.device));
        for (const QString& line : added.Lines())
            output.out(line);
    }
    if (!plan.skipped.empty()) {
        output.out(QStringLiteral("Skipped: %1").arg(plan.skipped.size()));
        TextTable skipped({QStringLiteral("Line"), QStringLiteral("Name"),
                           QStringLiteral("Group address"), QStringLiteral("Reason")});
        for (const SkippedRow& s : plan.skipped) {
            skipped.AddRow({QString::number(s.line), OneLine(s.name),
                            s.address ? FormatGroupAddress(*s.address) : QString(), s.reason});
        }
        for (const QString& line : skipped.Lines())
            output.out(line);
    }
    if (plan.outsideFilter > 0) {
        const GroupFilter& f = *c.import.under;
        output.out(QStringLiteral("Left out: %1 addresses not under %2")
                       .arg(plan.outsideFilter)
                       .arg(f.middle ? QStringLiteral("%1/%2").arg(f.main).arg(*f.middle)
                                     : QString::number(f.main)));
    }
}

// A project file is a zip archive; an export is text.
bool StartsAsProjectFile(const QString& path) {
    QFile file(path);
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly) &&
           LooksLikeKnxProject(file.read(4));
}

// The project file's rows, its password asked for when it has one.
int ReadProjectFile(const ConfigCommand& c, GroupAddressExport* file, const ConfigOutput& output) {
    ExportProblem problem;
    KnxProjectOptions options;
    options.installation = c.installation;
    bool isProtected = false;
    bool ok = KnxProjectIsProtected(c.text, &isProtected, &problem);
    if (ok && isProtected) {
        QString why;
        switch (ReadPassword("Project password: ", &options.password, &why)) {
            case PasswordRead::Ok:
            case PasswordRead::Mismatch:
                break;
            case PasswordRead::NoInput:
                why = QStringLiteral("standard input ended before a line");
                [[fallthrough]];
            case PasswordRead::NotUtf8:
            case PasswordRead::TooLong:
            case PasswordRead::Failed:
                output.err(
                    QStringLiteral("cannot import \"%1\": it is protected by a password, "
                                   "and none was read%2; nothing written")
                        .arg(c.text, why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
                return kExitFailed;
        }
    }
    ok = ok && ReadKnxProject(c.text, options, file, &problem);
    options.password.fill(u'\0');
    if (!ok) {
        output.err(QStringLiteral("cannot import \"%1\": %2; nothing written")
                       .arg(c.text, problem.reason));
        return kExitFailed;
    }
    return kExitDone;
}

int Import(ConfigStore& store, const ConfigCommand& c, const ConfigOutput& output) {
    GroupAddressExport file;
    const bool project = StartsAsProjectFile(c.text);
    if (project) {
        if (const int code = ReadProjectFile(c, &file, output); code != kExitDone)
            return code;
    }
    QByteArray bytes;
    QString error;
    if (!project && !ReadExportFile(c.text, &bytes, &error)) {
        output.err(error + QStringLiteral("; nothing written"));
        return kExitFailed;
    }
    ExportProblem problem;
    if (!project && !ReadGroupAddressExport(bytes, &file, &problem)) {
        output.err(problem.line > 0
                       ? QStringLiteral("cannot import \"%1\": line %2: %3; nothing written")
                             .arg(c.text)
                             .arg(problem.line)
                             .arg(problem.reason)
                       : QStringLiteral("cannot import \"%1\": %2; nothing written")
                             .arg(c.text, problem.reason));
        return kExitFailed;
    }
    bytes.clear();
    const DeviceTable before = store.LoadDevices();
    const ImportPlan plan = PlanImport(before, file, c.import);
    output.out(QStringLiteral("Import of %1 (%2, %3): %4 group addresses")
                   .arg(c.text, file.format, file.encoding)
                   .arg(file.rows.size()));
    PrintPlan(plan, c, output);
    if (file.hasChannels && c.import.firstChannel)
        output.out(
            QStringLiteral("Note: the file gives the DMX channels; --first-channel is not "
                           "used."));
    if (!plan.error.isEmpty()) {
        output.err(
            QStringLiteral("cannot import \"%1\": %2; nothing written").arg(c.text, plan.error));
        return kExitFailed;
    }
    const QString result =
        QStringLiteral("the table %1 %2 devices")
            .arg(c.dryRun ? QStringLiteral("would hold") : QStringLiteral("holds"))
            .arg(plan.table.UpperBound());
    if (c.dryRun) {
        output.out(QStringLiteral("Dry run: nothing written; %1.").arg(result));
        return kExitDone;
    }
    store.SetDevices(before, plan.table);
    store.Commit();
    output.out(QStringLiteral("Saved: %1 (%2).").arg(result, store.FilePath()));
    return kExitDone;
}

int Export(ConfigStore& store, const ConfigCommand& c, const ConfigOutput& output) {
    const DeviceTable table = store.LoadDevices();
    const QByteArray csv = DeviceTableCsv(table);
    if (c.text == u"-") {
        output.raw(csv);
        return kExitDone;
    }
    // Written beside the old file and renamed over it: a failed export leaves the old one.
    // Unbuffered, so that a write the system cuts short (a full disk) shows in its count
    // instead of being lost in a flush.
    QSaveFile file(c.text);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(csv) != csv.size() ||
        !file.commit()) {
        output.err(QStringLiteral("cannot write \"%1\": %2").arg(c.text, file.errorString()));
        return kExitFailed;
    }
    output.out(QStringLiteral("Exported: %1 devices to %2").arg(table.UpperBound()).arg(c.text));
    return kExitDone;
}

}  // namespace

int RunConfigCommand(const ConfigCommand& c, const ConfigOutput& output) {
    switch (c.kind) {
        case CommandKind::Help:
            output.out(ConfigHelp());
            return kExitDone;
        case CommandKind::Version:
            output.out(QStringLiteral("varnell-config " VARNELL_VERSION));
            return kExitDone;
        default:
            break;
    }
    ConfigStore store(c.app, c.pluginFile);
    try {
        switch (c.kind) {
            case CommandKind::Show:
                return Show(store, c, output);
            case CommandKind::SetServer:
                store.SetServer(c.text);
                store.Commit();
                output.out(QStringLiteral("Server: %1").arg(OneLine(c.text)));
                return kExitDone;
            case CommandKind::SetPort:
                store.SetPort(c.number);
                store.Commit();
                output.out(QStringLiteral("Port: %1").arg(c.number));
                return kExitDone;
            case CommandKind::SetDelayedStart:
                store.SetDelayedStart(c.on);
                store.Commit();
                output.out(QStringLiteral("Delayed start: %1")
                               .arg(c.on ? QStringLiteral("on") : QStringLiteral("off")));
                return kExitDone;
            case CommandKind::SetMaxRate:
                store.SetMaxTelegramsPerSecond(c.number);
                store.Commit();
                output.out(QStringLiteral("Max telegrams per second: %1")
                               .arg(c.number == 0 ? QStringLiteral("0 (no limit)")
                                                  : QString::number(c.number)));
                return kExitDone;
            case CommandKind::SetPassword:
                return SetPassword(store, output);
            case CommandKind::DeviceAdd:
                return DeviceAdd(store, c, output);
            case CommandKind::DeviceRemove:
                return DeviceRemove(store, c, output);
            case CommandKind::Import:
                return Import(store, c, output);
            case CommandKind::Export:
                return Export(store, c, output);
            case CommandKind::Help:
            case CommandKind::Version:
                break;
        }
    } catch (const StoreError& e) {
        const bool writes = c.kind != CommandKind::Show && c.kind != CommandKind::Export;
        output.err(writes ? e.message + QStringLiteral("; nothing written") : e.message);
        return kExitFailed;
    } catch (const PluginError& e) {
        output.err(
            QStringLiteral("%1 (error %2); nothing written").arg(e.description).arg(e.number));
        return kExitFailed;
    }
    return kExitDone;
}

}  // namespace config
