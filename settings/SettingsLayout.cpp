#include "settings/SettingsLayout.h"

#include "model/NumericText.h"
#include "model/PluginError.h"
#include "runtime/ErrorInfo.h"
#include "settings/SettingsStore.h"
#include "settings/SettingsText.h"

namespace layout {

namespace {

const QString kWholeNumber = QStringLiteral("a whole number from -2147483648 to 2147483647");

// A stored value that reads but cannot be used ends the read with its error number and a
// description that lets the user mend the file: where the value is, what it holds and what
// would be allowed.
[[noreturn]] void RaiseInvalid(std::int32_t number, const SettingsSection& store,
                               const QString& key, const QString& value, const QString& fault,
                               const QString& allowed) {
    // A long value is cut: the message names the line anyway.
    constexpr qsizetype kShown = 60;
    const QString shown =
        value.size() > kShown ? value.left(kShown) + QStringLiteral("...") : value;
    RaiseError(number, QStringLiteral("%1: %2 holds \"%3\", which %4; allowed: %5")
                           .arg(QString::fromStdU16String(rt::StandardDescription(number)),
                                store.Where(key), shown, fault, allowed));
}

// buffer: where the value is decoded, reused from key to key.
std::int32_t ReadNumber(const SettingsSection& store, QString& buffer, const QString& key,
                        std::int32_t absent, const QString& allowed = kWholeNumber,
                        bool* wasAbsent = nullptr) {
    const std::optional<QStringView> text = store.ReadInto(key, buffer);
    if (!text) {
        if (wasAbsent)
            *wasAbsent = true;
        return absent;
    }
    std::int32_t value = 0;
    switch (StoredInteger(*text, &value)) {
        case IntegerText::Ok:
            return value;
        case IntegerText::NotNumeric:
            RaiseInvalid(rt::err::kTypeMismatch, store, key, text->toString(),
                         QStringLiteral("is not a number"), allowed);
        case IntegerText::OutOfRange:
            RaiseInvalid(rt::err::kOverflow, store, key, text->toString(),
                         QStringLiteral("is outside the range of 32-bit whole numbers"), allowed);
    }
    RaiseError(rt::err::kTypeMismatch);
}

}  // namespace

QString Section(const QString& PluginFile) {
    return QStringLiteral("Plugins\\") + PluginFile;
}

QString StoredReader::Server() const {
    return store_.Read(kServer, DefaultServer());
}

std::int32_t StoredReader::Port() const {
    return ReadNumber(store_, value_, kPort, kDefaultPort);
}

OpenedPassword StoredReader::Password() const {
    return OpenPassword(store_.Read(kPassword));
}

// "True" or "False" in any letter case, or a number: 0 is False, any other number True.
// Blanks at both ends are ignored, as for a number.
bool StoredReader::DelayedStart() const {
    const auto stored = store_.Read(kDelayedStart);
    if (!stored)
        return kDefaultDelayedStart;
    const std::optional<bool> value = BooleanText(*stored);
    if (!value) {
        RaiseInvalid(rt::err::kTypeMismatch, store_, kDelayedStart, *stored,
                     QStringLiteral("is neither True, False nor a number"),
                     QStringLiteral("True or False (in any letter case), or a number: 0 for "
                                    "False, any other for True"));
    }
    return *value;
}

// A number of telegrams a second: absent or 0 for no limit; a negative one is refused.
std::int32_t StoredReader::MaxTelegramsPerSecond() const {
    const QString allowed =
        QStringLiteral("0 for no limit, or telegrams a second from 1 to 2147483647");
    const std::int32_t rate =
        ReadNumber(store_, value_, kMaxTelegramsPerSecond, kDefaultMaxTelegramsPerSecond, allowed);
    if (rate < 0) {
        RaiseInvalid(rt::err::kInvalidProcedureCall, store_, kMaxTelegramsPerSecond,
                     store_.Read(kMaxTelegramsPerSecond, {}), QStringLiteral("is negative"),
                     allowed);
    }
    return rate;
}

std::int32_t StoredReader::EntryCount() const {
    const std::int32_t count = ReadNumber(store_, value_, kEntryCount, kDefaultEntryCount);
    const QString allowed =
        QStringLiteral("a device count from 0 to %1").arg(DeviceTable::kMaxUpperBound);
    if (count < 0) {
        RaiseInvalid(rt::err::kSubscriptOutOfRange, store_, kEntryCount,
                     store_.Read(kEntryCount, {}), QStringLiteral("is negative"), allowed);
    }
    if (count > DeviceTable::kMaxUpperBound) {
        RaiseInvalid(rt::err::kOutOfMemory, store_, kEntryCount, store_.Read(kEntryCount, {}),
                     QStringLiteral("is more devices than the table holds (at most %1)")
                         .arg(DeviceTable::kMaxUpperBound),
                     allowed);
    }
    return count;
}

void StoredReader::Device(std::int32_t k, VarnellDevice& device, bool* absent) const {
    std::optional<QString> name = store_.Read(DeviceKey(key_, kEntryName, k));
    if (!name && absent)
        *absent = true;
    device.Name = name ? std::move(*name) : QString();
    device.GroupAddress = ReadNumber(store_, value_, DeviceKey(key_, kEntryGroupAddress, k),
                                     kDefaultGroupAddress, kWholeNumber, absent);
    device.Type = ReadNumber(store_, value_, DeviceKey(key_, kEntryType, k), kDefaultDeviceType,
                             kWholeNumber, absent);
    device.DMXChannel = ReadNumber(store_, value_, DeviceKey(key_, kEntryDMXAddress, k),
                                   kDefaultDeviceChannel, kWholeNumber, absent);
}

DeviceTable StoredReader::Devices() const {
    const std::int32_t count = EntryCount();
    DeviceTable devices(count);
    for (std::int32_t k = 1; k <= count; ++k) {
        VarnellDevice& device = devices.Edit(k);
        Device(k, device);
        device.LastSendVal = -1;
    }
    return devices;
}

}  // namespace layout
