#include "tools/config/ConfigRunner.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "model/GroupAddressText.h"
#include "model/PluginError.h"
#include "tools/config/ConfigStore.h"
#include "tools/config/DeviceCsv.h"
#include "tools/config/ExportAddress.h"
#include "tools/config/GroupAddressExport.h"
#include "tools/config/ImportPlan.h"
#include "tools/config/KnxProject.h"
#include "tools/config/PasswordInput.h"
#include "tools/config/ServerSession.h"
#include "tools/config/TextTable.h"

namespace config {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// clang before 17 deduces no aggregate's template arguments by itself.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// A group-address export of a large project is a few MB; anything far beyond is not one.
constexpr qint64 kMaxImportBytes = 64 * 1024 * 1024;

// "1 device", "2 devices".
QString Count(qsizetype n, const QString& one, const QString& many) {
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}
QString Devices(qsizetype n) {
    return Count(n, QStringLiteral("device"), QStringLiteral("devices"));
}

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
            return QStringLiteral("set, but it cannot be read (see below)");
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
    StoredForm form;
    const PluginConfiguration loaded = store.Load(&form);
    const PluginSettings& s = loaded.Settings;
    output.out(QStringLiteral("Settings of %1 for %2 in %3")
                   .arg(OneLine(c.app), OneLine(c.pluginFile), store.FilePath()));
    TextTable settings({QString(), QString()});
    settings.AddRow({QStringLiteral("Server:"), OneLine(s.Server)});
    settings.AddRow({QStringLiteral("Port:"), QString::number(s.Port)});
    settings.AddRow({QStringLiteral("Password:"), PasswordText(form.password)});
    settings.AddRow({QStringLiteral("Delayed start:"),
                     s.DelayedStart ? QStringLiteral("on") : QStringLiteral("off")});
    settings.AddRow(
        {QStringLiteral("Max telegrams per second:"), MaxRateText(form.maxTelegramsPerSecond)});
    const QStringList lines = settings.Lines();
    for (qsizetype i = 1; i < lines.size(); ++i)  // no header line
        output.out(lines[i]);
    if (!s.PasswordUnreadable.isEmpty())
        output.out(s.PasswordUnreadable);
    PrintDevices(loaded.Devices, output);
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
    const bool none = password.isEmpty();
    store.SetPassword(password);
    password.fill(u'\0');
    store.Commit();
    output.out(none ? QStringLiteral("Password: none") : QStringLiteral("Password: set"));
    return kExitDone;
}

int DeviceAdd(ConfigStore& store, const DeviceAddCommand& c, const ConfigOutput& output) {
    const DeviceTable before = store.LoadDevices();
    const std::int32_t n = before.UpperBound() + 1;
    if (n > DeviceTable::kMaxUpperBound) {
        output.err(QStringLiteral("the table holds %1, the most the plug-in takes; "
                                  "nothing written")
                       .arg(Devices(before.UpperBound())));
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

int DeviceRemove(ConfigStore& store, const DeviceRemoveCommand& c, const ConfigOutput& output) {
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
    // Opening a FIFO or a device would wait for a writer, or read forever.
    const QFileInfo info(path);
    if (info.isDir()) {
        *error = QStringLiteral("cannot read \"%1\": it is a folder").arg(path);
        return false;
    }
    if (info.exists() && !info.isFile()) {
        *error = QStringLiteral(
                     "cannot read \"%1\": it is not a regular file (a pipe or a "
                     "device?)")
                     .arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    // Room for the size the file has (a buffer of the largest size allowed would cost fresh
    // pages on every import), then whatever it holds beyond that (it grew, or the system
    // tells no size), up to one byte past the limit.
    *bytes = file.read(std::min(file.size(), kMaxImportBytes) + 1);
    while (bytes->size() <= kMaxImportBytes && file.error() == QFileDevice::NoError) {
        const QByteArray more =
            file.read(std::min<qint64>(kMaxImportBytes + 1 - bytes->size(), 64 * 1024));
        if (more.isEmpty())
            break;
        bytes->append(more);
    }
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

void PrintPlan(const ImportPlan& plan, const ImportCommand& c, const ConfigOutput& output) {
    if (plan.added.empty()) {
        output.out(QStringLiteral("Added: none"));
    } else {
        // By channel: the devices of one light together.
        std::vector<const AddedDevice*> byChannel;
        byChannel.reserve(plan.added.size());
        for (const AddedDevice& a : plan.added)
            byChannel.push_back(&a);
        std::stable_sort(byChannel.begin(), byChannel.end(),
                         [](const AddedDevice* a, const AddedDevice* b) {
                             return a->device.DMXChannel < b->device.DMXChannel;
                         });
        qsizetype channels = 0;
        for (std::size_t i = 0; i < byChannel.size(); ++i) {
            if (i == 0 || byChannel[i]->device.DMXChannel != byChannel[i - 1]->device.DMXChannel)
                ++channels;
        }
        output.out(
            QStringLiteral("Added: %1 on %2")
                .arg(Devices(static_cast<qsizetype>(plan.added.size())),
                     Count(channels, QStringLiteral("channel"), QStringLiteral("channels"))));
        TextTable added({QStringLiteral("DMX channel"), QStringLiteral("Line"),
                         QStringLiteral("Name"), QStringLiteral("Group address"),
                         QStringLiteral("Type")});
        for (std::size_t i = 0; i < byChannel.size(); ++i) {
            const AddedDevice& a = *byChannel[i];
            const bool same = i > 0 && a.device.DMXChannel == byChannel[i - 1]->device.DMXChannel;
            added.AddRow({same ? QStringView() : NumberCell(a.device.DMXChannel),
                          NumberCell(a.line), OneLine(a.device.Name),
                          GroupAddressChars(a.device.GroupAddress), TypeName(a.device.Type)});
        }
        for (const QString& line : added.Lines())
            output.out(line);
    }
    if (!plan.skipped.empty()) {
        output.out(QStringLiteral("Skipped: %1").arg(plan.skipped.size()));
        TextTable skipped({QStringLiteral("Line"), QStringLiteral("Name"),
                           QStringLiteral("Group address"), QStringLiteral("Reason")});
        for (const SkippedRow& s : plan.skipped) {
            skipped.AddRow({NumberCell(s.line), OneLine(s.name),
                            s.address ? QStringView(GroupAddressChars(*s.address)) : QStringView(),
                            s.reason});
        }
        for (const QString& line : skipped.Lines())
            output.out(line);
    }
    if (plan.outsideFilter > 0) {
        const GroupFilter& f = *c.options.under;
        output.out(QStringLiteral("Left out: %1 not under %2")
                       .arg(Count(plan.outsideFilter, QStringLiteral("address"),
                                  QStringLiteral("addresses")))
                       .arg(f.middle ? QStringLiteral("%1/%2").arg(f.main).arg(*f.middle)
                                     : QString::number(f.main)));
    }
}

// A project file is a zip archive; an export is text. What is no regular file is left to
// ReadExportFile, which refuses it without opening it.
bool StartsAsProjectFile(const QString& path) {
    QFile file(path);
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly) &&
           LooksLikeKnxProject(file.read(4));
}

// The project file's rows, its password asked for when it has one; false with *error set.
bool ReadProjectFile(const ImportCommand& c, GroupAddressExport* file, QString* error) {
    ExportProblem problem;
    KnxProjectOptions options;
    options.installation = c.installation;
    bool isProtected = false;
    bool ok = KnxProjectIsProtected(c.file, &isProtected, &problem);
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
                *error =
                    QStringLiteral(
                        "cannot import \"%1\": it is protected by a password, "
                        "and none was read%2")
                        .arg(c.file, why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
                return false;
        }
    }
    ok = ok && ReadKnxProject(c.file, options, file, &problem);
    options.password.fill(u'\0');
    if (!ok)
        *error = QStringLiteral("cannot import \"%1\": %2").arg(c.file, problem.reason);
    return ok;
}

// The file's contents as rows, or false with *error set (the whole message). The one place
// where the file's format is chosen: a project file (.knxproj) or a group-address export
// (CSV or XML).
bool ReadImportFile(const ImportCommand& c, GroupAddressExport* file, QString* error) {
    if (StartsAsProjectFile(c.file))
        return ReadProjectFile(c, file, error);
    QByteArray bytes;
    if (!ReadExportFile(c.file, &bytes, error))
        return false;
    ExportProblem problem;
    if (ReadGroupAddressExport(bytes, file, &problem))
        return true;
    *error = problem.line > 0
                 ? QStringLiteral("cannot import \"%1\": line %2: %3")
                       .arg(c.file)
                       .arg(problem.line)
                       .arg(problem.reason)
                 : QStringLiteral("cannot import \"%1\": %2").arg(c.file, problem.reason);
    return false;
}

int Import(ConfigStore& store, const ImportCommand& c, const ConfigOutput& output) {
    GroupAddressExport file;
    QString error;
    if (!ReadImportFile(c, &file, &error)) {
        output.err(error + QStringLiteral("; nothing written"));
        return kExitFailed;
    }
    const DeviceTable before = store.LoadDevices();
    const ImportPlan plan = PlanImport(before, file, c.options);
    output.out(QStringLiteral("Import of %1 (%2, %3): %4")
                   .arg(c.file, file.format, file.encoding,
                        Count(static_cast<qsizetype>(file.rows.size()),
                              QStringLiteral("group address"), QStringLiteral("group addresses"))));
    PrintPlan(plan, c, output);
    for (const QString& note : plan.notes)
        output.out(QStringLiteral("Note: %1.").arg(note));
    if (file.hasChannels && c.options.firstChannel)
        output.out(
            QStringLiteral("Note: the file gives the DMX channels; --first-channel is not "
                           "used."));
    if (!plan.error.isEmpty()) {
        output.err(
            QStringLiteral("cannot import \"%1\": %2; nothing written").arg(c.file, plan.error));
        return kExitFailed;
    }
    const QString result =
        QStringLiteral("the table %1 %2")
            .arg(c.dryRun ? QStringLiteral("would hold") : QStringLiteral("holds"),
                 Devices(plan.table.UpperBound()));
    if (c.dryRun) {
        output.out(QStringLiteral("Dry run: nothing written; %1.").arg(result));
        return kExitDone;
    }
    store.SetDevices(before, plan.table);
    store.Commit();
    output.out(QStringLiteral("Saved: %1 (%2).").arg(result, store.FilePath()));
    return kExitDone;
}

int Export(ConfigStore& store, const ExportCommand& c, const ConfigOutput& output) {
    const DeviceTable table = store.LoadDevices();
    const QByteArray csv = DeviceTableCsv(table);
    if (c.file == u"-") {
        output.raw(csv);
        return kExitDone;
    }
    // Written beside the old file and renamed over it: a failed export leaves the old one.
    // Unbuffered, so that a write the system cuts short (a full disk) shows in its count
    // instead of being lost in a flush.
    QSaveFile file(c.file);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(csv) != csv.size() ||
        !file.commit()) {
        output.err(QStringLiteral("cannot write \"%1\": %2").arg(c.file, file.errorString()));
        return kExitFailed;
    }
    output.out(QStringLiteral("Exported: %1 to %2").arg(Devices(table.UpperBound()), c.file));
    return kExitDone;
}

// A stored password the key cannot open: the plug-in never logs in with it, and neither does
// check or send. Said before connecting, as the plug-in says it (the key file, why, the mend).
bool PasswordOpens(const PluginSettings& s, const ConfigOutput& output) {
    if (s.PasswordUnreadable.isEmpty())
        return true;
    output.err(s.PasswordUnreadable);
    return false;
}

// Connects, logs in and pings as Enable does; false with the failed step said.
bool OpenSession(ServerSession& session, ConfigStore& store, const PluginSettings& s,
                 const ConfigOutput& output) {
    if (!PasswordOpens(s, output))
        return false;
    const QString where = QStringLiteral("%1 port %2").arg(OneLine(s.Server)).arg(s.Port);
    QString password = store.LoginPassword();
    const ServerSession::Step step = session.Open(s.Server, s.Port, password);
    password.fill(u'\0');
    switch (step) {
        case ServerSession::Step::Ok:
            return true;
        case ServerSession::Step::NameNotResolved:
            output.err(QStringLiteral("cannot reach the server: the name \"%1\" is not resolved "
                                      "(set server)")
                           .arg(OneLine(s.Server)));
            return false;
        case ServerSession::Step::NotConnected:
            output.err(QStringLiteral("cannot reach the server: the connection to %1 was "
                                      "refused or not made within one second (is the server "
                                      "running there? set server, set port)")
                           .arg(where));
            return false;
        case ServerSession::Step::NoPingReply:
            output.err(QStringLiteral("connected to %1 and logged in, but the ping had no "
                                      "answer within one second: likely a wrong password (set "
                                      "password)")
                           .arg(where));
            return false;
    }
    return false;
}

int Check(ConfigStore& store, const ConfigOutput& output) {
    const PluginSettings s = store.Load().Settings;
    ServerSession session;
    if (!OpenSession(session, store, s, output))
        return kExitFailed;
    output.out(QStringLiteral("Connected to %1 port %2, logged in, the ping answered: all is well.")
                   .arg(OneLine(s.Server))
                   .arg(s.Port));
    return kExitDone;
}

// The device that text names: its number as show lists it, its group address, or its name.
// nullopt, with the message said, when none or several match.
std::optional<std::int32_t> FindDevice(const DeviceTable& table, const QString& text,
                                       const ConfigOutput& output) {
    const std::int32_t n = table.UpperBound();
    bool digits = !text.isEmpty() && text.size() <= 10;
    for (const QChar ch : text)
        digits = digits && ch >= u'0' && ch <= u'9';
    if (digits && text.toLongLong() >= 1 && text.toLongLong() <= n)
        return static_cast<std::int32_t>(text.toLongLong());
    std::vector<std::int32_t> matches;
    QString ignored;
    const std::optional<std::int32_t> address = ReadKnxGroupAddress(text, &ignored);
    for (std::int32_t k = 1; k <= n; ++k) {
        if (address ? table[k].GroupAddress == *address : table[k].Name == text)
            matches.push_back(k);
    }
    if (matches.size() == 1)
        return matches.front();
    if (matches.empty()) {
        output.err(QStringLiteral("no device is %1 \"%2\" (see show)")
                       .arg(digits    ? QStringLiteral("number")
                            : address ? QStringLiteral("at")
                                      : QStringLiteral("named"),
                            OneLine(text)));
        return std::nullopt;
    }
    QStringList numbers;
    for (const std::int32_t k : matches)
        numbers.append(QString::number(k));
    output.err(QStringLiteral("%1 devices are %2 \"%3\" (numbers %4): give the number")
                   .arg(matches.size())
                   .arg(address ? QStringLiteral("at") : QStringLiteral("named"), OneLine(text),
                        numbers.join(QStringLiteral(", "))));
    return std::nullopt;
}

int Send(ConfigStore& store, const SendCommand& c, const ConfigOutput& output) {
    const PluginConfiguration loaded = store.Load();
    const PluginSettings& s = loaded.Settings;
    const std::optional<std::int32_t> k = FindDevice(loaded.Devices, c.device, output);
    if (!k)
        return kExitUsage;
    const VarnellDevice& device = loaded.Devices[*k];
    if (device.Type != typeDimmer && device.Type != typeSwitch) {
        output.err(QStringLiteral("device %1 is of %2, which the plug-in sends nothing to")
                       .arg(*k)
                       .arg(TypeName(device.Type)));
        return kExitFailed;
    }
    ServerSession session;
    if (!OpenSession(session, store, s, output))
        return kExitFailed;
    const std::optional<QString> telegram = session.Send(device, c.level);
    output.out(
        QStringLiteral("Sent %1 to device %2 \"%3\" (%4, %5): level %6 is %7")
            .arg(telegram.value_or(QString()))
            .arg(*k)
            .arg(OneLine(device.Name), FormatGroupAddress(device.GroupAddress),
                 TypeName(device.Type))
            .arg(c.level)
            .arg(device.Type == typeDimmer
                     ? QStringLiteral("%1 %").arg(telegram->section(u'|', 2))
                     : (telegram->endsWith(u'1') ? QStringLiteral("on") : QStringLiteral("off"))));
    // The server answers a ping only after reading what came before it: the telegram left.
    if (!session.Ping()) {
        output.err(
            QStringLiteral("the server did not answer the ping after the telegram "
                           "within one second: it may not have arrived"));
        return kExitFailed;
    }
    return kExitDone;
}

}  // namespace

int RunConfigCommand(const ConfigCommand& c, const ConfigOutput& output) {
    if (std::holds_alternative<HelpCommand>(c.command)) {
        output.out(ConfigHelp());
        return kExitDone;
    }
    if (std::holds_alternative<VersionCommand>(c.command)) {
        output.out(QStringLiteral("varnell-config " VARNELL_VERSION));
        return kExitDone;
    }
    ConfigStore store(c.app, c.pluginFile);
    const bool writes = !std::holds_alternative<ShowCommand>(c.command) &&
                        !std::holds_alternative<ExportCommand>(c.command) &&
                        !std::holds_alternative<CheckCommand>(c.command) &&
                        !std::holds_alternative<SendCommand>(c.command);
    try {
        return std::visit(
            Overloaded{
                [&](const HelpCommand&) { return kExitDone; },
                [&](const VersionCommand&) { return kExitDone; },
                [&](const ShowCommand&) { return Show(store, c, output); },
                [&](const SetServerCommand& set) {
                    store.SetServer(set.server);
                    store.Commit();
                    output.out(QStringLiteral("Server: %1").arg(OneLine(set.server)));
                    return kExitDone;
                },
                [&](const SetPortCommand& set) {
                    store.SetPort(set.port);
                    store.Commit();
                    output.out(QStringLiteral("Port: %1").arg(set.port));
                    return kExitDone;
                },
                [&](const SetDelayedStartCommand& set) {
                    store.SetDelayedStart(set.on);
                    store.Commit();
                    output.out(QStringLiteral("Delayed start: %1")
                                   .arg(set.on ? QStringLiteral("on") : QStringLiteral("off")));
                    return kExitDone;
                },
                [&](const SetMaxRateCommand& set) {
                    store.SetMaxTelegramsPerSecond(set.rate);
                    store.Commit();
                    output.out(QStringLiteral("Max telegrams per second: %1")
                                   .arg(set.rate == 0 ? QStringLiteral("0 (no limit)")
                                                      : QString::number(set.rate)));
                    return kExitDone;
                },
                [&](const SetPasswordCommand&) { return SetPassword(store, output); },
                [&](const DeviceAddCommand& add) { return DeviceAdd(store, add, output); },
                [&](const DeviceRemoveCommand& remove) {
                    return DeviceRemove(store, remove, output);
                },
                [&](const ImportCommand& import) { return Import(store, import, output); },
                [&](const ExportCommand& exp) { return Export(store, exp, output); },
                [&](const CheckCommand&) { return Check(store, output); },
                [&](const SendCommand& send) { return Send(store, send, output); },
            },
            c.command);
    } catch (const StoreError& e) {
        output.err(writes ? e.message + QStringLiteral("; nothing written") : e.message);
        return kExitFailed;
    } catch (const PluginError& e) {
        output.err(QStringLiteral("%1 (error %2)%3")
                       .arg(e.description)
                       .arg(e.number)
                       .arg(writes ? QStringLiteral("; nothing written") : QString()));
        return kExitFailed;
    }
}

}  // namespace config
