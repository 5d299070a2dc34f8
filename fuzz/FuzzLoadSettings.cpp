// Fuzz target: LoadSettings (settings/LoadSettings.h) from arbitrary stored values.
//
// Each input says, key by key in the order LoadSettings reads them, whether the key is
// stored and which text it holds. The values are written with the real store into a settings
// file in a temporary XDG home (made once per process), then LoadSettings reads them back.
// A stored count that would build a table of more than kMaxDevices devices is replaced by
// its remainder, so each run stays small; counts beyond the table limit and negative ones
// are kept, as they fail before anything is built.
//
// Invariants: LoadSettings either succeeds or throws PluginError, nothing else, and exactly
// as an independent reading of the stored texts predicts: 13 for a value that is not a number
// (or not a Boolean under "DelayedStart"), 6 for a number outside 32 bits, 9 for a negative
// count, 7 for a count beyond the table limit; 75 (the file cannot be read) is accepted too.
// On success every field holds what was stored (or its default; the password as plain text,
// since this home has no key), the table has the stored count, slot 0 is empty and every device's
// LastSendVal is -1.
#include <QByteArray>
#include <QDir>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include "fuzz/FuzzSupport.h"
#include "model/PluginError.h"
#include "settings/LoadSettings.h"
#include "settings/PasswordProtection.h"
#include "settings/SettingsStore.h"

namespace {

constexpr std::int32_t kMaxDevices = 6;
const QString kApp = QStringLiteral("FuzzHost");
const QString kPluginFile = QStringLiteral("Varnell.out.so");

struct Stored {
    QString key;
    std::optional<QString> value;
};

// What LoadSettings must give: an error number, or the fields.
struct Expected {
    std::int32_t error = 0;
    QString server = QStringLiteral("localhost");
    std::int32_t port = 7003;
    bool delayedStart = true;
    std::int32_t count = 0;
    struct Device {
        QString name;
        std::int32_t groupAddress = 0, type = 0, channel = 1;
    };
    std::vector<Device> devices;
};

// 0 with the value, or the error number.
std::int32_t ReadNumber(const std::optional<QString>& text, std::int32_t absent,
                        std::int32_t* value) {
    if (!text) {
        *value = absent;
        return 0;
    }
    const auto number = ReferenceNumeric(text->toStdU16String());
    if (!number)
        return 13;
    const auto integer = ReferenceInt32(*number);
    if (!integer)
        return 6;
    *value = *integer;
    return 0;
}

Expected Predict(const std::vector<Stored>& stored) {
    Expected e;
    auto value = [&](const QString& key) -> std::optional<QString> {
        for (const Stored& s : stored) {
            if (s.key == key)
                return s.value;
        }
        return std::nullopt;
    };
    if (const auto server = value(QStringLiteral("Server")))
        e.server = *server;
    if ((e.error = ReadNumber(value(QStringLiteral("Port")), 7003, &e.port)))
        return e;
    if (const auto flag = value(QStringLiteral("DelayedStart"))) {
        if (flag->compare(u"True", Qt::CaseInsensitive) == 0) {
            e.delayedStart = true;
        } else if (flag->compare(u"False", Qt::CaseInsensitive) == 0) {
            e.delayedStart = false;
        } else if (const auto n = ReferenceNumeric(flag->toStdU16String())) {
            e.delayedStart = *n != 0;
        } else {
            e.error = 13;
            return e;
        }
    }
    if ((e.error = ReadNumber(value(QStringLiteral("EntryCount")), 0, &e.count)))
        return e;
    if (e.count < 0) {
        e.error = 9;
        return e;
    }
    if (e.count > DeviceTable::kMaxUpperBound) {
        e.error = 7;
        return e;
    }
    for (std::int32_t k = 1; k <= e.count; ++k) {
        Expected::Device d;
        const QString n = QString::number(k);
        d.name = value(QStringLiteral("EntryName_") + n).value_or(QString());
        if ((e.error =
                 ReadNumber(value(QStringLiteral("EntryGroupAddress_") + n), 0, &d.groupAddress)) ||
            (e.error = ReadNumber(value(QStringLiteral("EntryType_") + n), 0, &d.type)) ||
            (e.error = ReadNumber(value(QStringLiteral("EntryDMXAddress_") + n), 1, &d.channel))) {
            return e;
        }
        e.devices.push_back(d);
    }
    return e;
}

QString Escaped(const std::optional<QString>& value) {
    if (!value)
        return QStringLiteral("(absent)");
    QString out;
    for (const QChar c : *value) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return u'"' + out + u'"';
}

void CheckStored(const Stored& wanted, const std::optional<QString>& got) {
    if (got == wanted.value)
        return;
    std::fprintf(stderr, "key %s: wrote %s, read back %s\n", qPrintable(wanted.key),
                 qPrintable(Escaped(wanted.value)), qPrintable(Escaped(got)));
    FUZZ_CHECK(!"the store gives back what was written");
}

QString ValueFrom(FuzzedDataProvider& input) {
    const std::string bytes = input.ConsumeRandomLengthString(48);
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
        case 1:
            return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
        default: {
            // Raw UTF-16 units, but no lone surrogates: the store writes UTF-8, which has no
            // form for them (they come back as "?"), and no host text holds them.
            QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size() / 2));
            for (qsizetype i = 0; i < text.size(); ++i) {
                const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() &&
                                  text[i + 1].isLowSurrogate();
                if (pair)
                    ++i;
                else if (text[i].isSurrogate())
                    text[i] = QChar::ReplacementCharacter;
            }
            return text;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MakeTemporaryHome();
    EnsureCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<Stored> stored;
    auto take = [&](const QString& key) {
        Stored s{key, std::nullopt};
        if (input.ConsumeBool())
            s.value = ValueFrom(input);
        stored.push_back(s);
        return &stored.back().value;
    };
    take(QStringLiteral("Server"));
    take(QStringLiteral("Port"));
    take(QStringLiteral("PW"));
    take(QStringLiteral("DelayedStart"));
    {
        std::optional<QString>* count = take(QStringLiteral("EntryCount"));
        std::int32_t n = 0;
        if (ReadNumber(*count, 0, &n) == 0 && n > kMaxDevices && n <= DeviceTable::kMaxUpperBound)
            *count = QString::number(n % (kMaxDevices + 1));
    }
    for (std::int32_t k = 1; k <= kMaxDevices; ++k) {
        const QString n = QString::number(k);
        take(QStringLiteral("EntryName_") + n);
        take(QStringLiteral("EntryGroupAddress_") + n);
        take(QStringLiteral("EntryType_") + n);
        take(QStringLiteral("EntryDMXAddress_") + n);
    }

    const QString section = QStringLiteral("Plugins\\") + kPluginFile;
    {
        SettingsSection store(kApp, section);
        for (const Stored& s : stored) {
            if (s.value)
                store.Write(s.key, *s.value);
            else
                store.Remove(s.key);
        }
        try {
            store.Commit();
        } catch (const PluginError& e) {
            std::fprintf(stderr, "commit failed: %d %s\n", e.number, qPrintable(e.description));
            FUZZ_CHECK(!"the store takes every text value");
        }
        // The store gives back exactly what was written.
        for (const Stored& s : stored)
            CheckStored(s, store.Read(s.key));
    }
    {
        const SettingsSection reread(kApp, section);
        for (const Stored& s : stored)
            CheckStored(s, reread.Read(s.key));
    }

    PluginConfiguration start;
    start.Settings.Server = QStringLiteral("unset");
    start.Settings.Port = -5;
    start.Devices = DeviceTable(2);
    const Expected expected = Predict(stored);
    std::int32_t error = 0;
    // Anything thrown escapes and libFuzzer reports it.
    const ConfigurationLoad load = LoadSettings(kApp, kPluginFile, start);
    if (load.Error) {
        error = load.Error->number;
        FUZZ_CHECK(error == 6 || error == 7 || error == 9 || error == 13 || error == 75);
    }
    FUZZ_CHECK(load.Values.Settings.Loaded == !load.Error);
    const QString& server = load.Values.Settings.Server;
    const std::int32_t port = load.Values.Settings.Port;
    const QString& password = load.Values.Settings.Password;
    const bool delayedStart = load.Values.Settings.DelayedStart;
    const DeviceTable& devices = load.Values.Devices;
    if (error == 75)
        return 0;
    FUZZ_CHECK(error == expected.error);
    FUZZ_CHECK(server == expected.server);
    if (error != 0)
        return 0;

    FUZZ_CHECK(port == expected.port);
    // This home has no key file: a text in protected form cannot be read (the password is
    // then empty and the load says why); any other is a plain password.
    const QString pw = stored[2].value.value_or(QString());
    if (IsProtectedForm(pw)) {
        FUZZ_CHECK(password.isEmpty() && !load.Values.Settings.PasswordUnreadable.isEmpty());
    } else {
        FUZZ_CHECK(password == pw && load.Values.Settings.PasswordUnreadable.isEmpty());
    }
    FUZZ_CHECK(delayedStart == expected.delayedStart);
    FUZZ_CHECK(devices.UpperBound() == expected.count);
    FUZZ_CHECK(devices[0].Name.isEmpty() && devices[0].GroupAddress == 0 && devices[0].Type == 0 &&
               devices[0].DMXChannel == 0 && devices[0].LastSendVal == 0);
    for (std::int32_t k = 1; k <= devices.UpperBound(); ++k) {
        const VarnellDevice& d = devices[k];
        const Expected::Device& x = expected.devices[static_cast<std::size_t>(k - 1)];
        FUZZ_CHECK(d.LastSendVal == -1);
        FUZZ_CHECK(d.Name == x.name && d.GroupAddress == x.groupAddress && d.Type == x.type &&
                   d.DMXChannel == x.channel);
    }
    return 0;
}
