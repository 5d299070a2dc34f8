// How the plug-in's settings lie in the settings store, described once: the section, each
// key, its default, and the reader that gives a key's value or the numbered error that says
// why it cannot be read. LoadSettings, Term's merging save and varnell-config all go through
// it, so each key is named here alone and every reader reads a value the same way.
//
// Ownership: free functions and constants; a StoredReader is a short-lived view of one
// SettingsSection, which it does not own.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>

#include "model/DeviceTable.h"
#include "model/DeviceType.h"
#include "settings/PasswordProtection.h"

class SettingsSection;

namespace layout {

// The plug-in's section: "Plugins\" followed by the plug-in's file name.
QString Section(const QString& PluginFile);

inline const QString kServer = QStringLiteral("Server");
inline const QString kPort = QStringLiteral("Port");
inline const QString kPassword = QStringLiteral("PW");
inline const QString kDelayedStart = QStringLiteral("DelayedStart");
inline const QString kMaxTelegramsPerSecond = QStringLiteral("MaxTelegramsPerSecond");
inline const QString kEntryCount = QStringLiteral("EntryCount");
// The device keys: the prefix followed by the device's index (SettingsText.h DeviceKey).
inline constexpr char16_t kEntryName[] = u"EntryName_";
inline constexpr char16_t kEntryGroupAddress[] = u"EntryGroupAddress_";
inline constexpr char16_t kEntryType[] = u"EntryType_";
inline constexpr char16_t kEntryDMXAddress[] = u"EntryDMXAddress_";
inline constexpr const char16_t* kDeviceKeys[] = {kEntryName, kEntryGroupAddress, kEntryType,
                                                  kEntryDMXAddress};

// What an absent key reads as.
inline QString DefaultServer() {
    return QStringLiteral("localhost");
}
constexpr std::int32_t kDefaultPort = 7003;
constexpr bool kDefaultDelayedStart = true;
constexpr std::int32_t kDefaultMaxTelegramsPerSecond = 0;  // no limit
constexpr std::int32_t kDefaultEntryCount = 0;
constexpr std::int32_t kDefaultGroupAddress = 0;
constexpr std::int32_t kDefaultDeviceType = typeDimmer;
constexpr std::int32_t kDefaultDeviceChannel = 1;

// Reads each setting as Init does. A value that cannot be used throws PluginError with its
// number (13 not a number / not a Boolean, 6 outside 32 bits, 9 negative count, 7 count too
// large, 5 negative rate) and a description naming the file, the line, the key, the value and
// what is allowed; a file that cannot be read throws 75.
class StoredReader {
  public:
    explicit StoredReader(const SettingsSection& store) : store_(store) {}

    QString Server() const;
    std::int32_t Port() const;
    // Never throws for the password: one that cannot be opened says why instead.
    OpenedPassword Password() const;
    bool DelayedStart() const;
    std::int32_t MaxTelegramsPerSecond() const;
    std::int32_t EntryCount() const;
    // Device k's stored fields, in the order Init reads them, each applied to device as soon
    // as it is read (so a failure leaves the fields before it read). LastSendVal is untouched.
    // *absent (when given) becomes true when one of the four keys is absent (read as its
    // default).
    void Device(std::int32_t k, VarnellDevice& device, bool* absent = nullptr) const;
    // The whole table: EntryCount, then every device (LastSendVal -1).
    DeviceTable Devices() const;

  private:
    const SettingsSection& store_;
    mutable QString key_;    // device keys are built here, one allocation for a whole table
    mutable QString value_;  // and numbers decoded here
};

}  // namespace layout
