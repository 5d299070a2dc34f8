// The user's settings store: text values addressed by application name, two-level section
// and key. One INI file per application, $XDG_CONFIG_HOME/app-settings/<name>.ini
// (~/.config when XDG_CONFIG_HOME is unset), in the format runtime/IniDocument.h describes:
// section level 1 is the INI section, "<level 2>\<key>" the INI key.
//
// Ownership and lifecycle: a SettingsSection is a short-lived view of one section of one
// application's file. The file is read on the first Read; writes are kept in the object, in
// the order they were made, and reach the file only through Commit. Dropping the object
// without Commit discards them. Used on one thread at a time (the host's GUI thread).
// A section that read the file and changed nothing leaves its parse of it behind when it goes
// (one per process, the last one): the next section of the same file takes it instead of
// parsing again, on a read or under the lock of a Commit, only when the file then holds
// exactly the bytes parsed (compared byte for byte; size and time prove nothing).
// After a Commit the section reads what it wrote, or, when that Commit only added keys the
// file did not hold (kept then without an index, as an import into a new store does), the
// file again.
//
// Hand-edited files: comments, blank lines, other sections and other programs' keys survive
// a Commit byte for byte, and so does every line whose value did not change. A file with a
// line that cannot be read is neither read (Read throws) nor written over (Commit throws).
//
// Names: the application name, both section levels and the key come from the host and are
// encoded with EncodeName before they reach a path or an INI key, so whatever they hold
// (separators, "..", NUL, "%") they never steer the file outside the store's folder nor the
// section outside its two levels, and distinct names stay distinct.
//
// Atomicity: Commit builds the new file beside the old one, syncs it, reads it back to prove
// the system holds all of it, then renames it over the old one (runtime/AtomicFile.h). A
// failed Commit leaves the old file byte for byte as it was. A Commit that changes no byte
// does not write the file at all. A settings file that is a symbolic link stays one (the
// file it leads to is replaced); one that is no regular file (a FIFO, a device) is refused
// at once with error 75.
#pragma once

#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>

class SettingsSection {
  public:
    // section uses "\" between its two levels, e.g. "Plugins\Varnell.out"; the first "\"
    // separates them, any later one belongs to the second level's name.
    SettingsSection(const QString& application, const QString& section);
    ~SettingsSection();
    SettingsSection(const SettingsSection&) = delete;
    SettingsSection& operator=(const SettingsSection&) = delete;

    // The value of key, or nullopt when the key is absent. A write not yet committed is seen.
    // Throws PluginError 75 when the file exists but cannot be read, or holds a line that is
    // not in the settings format; the description names the file (and the line).
    std::optional<QString> Read(const QString& key) const;
    // Read(key) decoded into buffer, which is reused (a short ASCII value costs no
    // allocation): a view of the value, valid until buffer or this section next changes;
    // nullopt when the key is absent. Throws as Read does.
    std::optional<QStringView> ReadInto(const QString& key, QString& buffer) const;
    // The value of key, or defaultValue when it is absent.
    QString Read(const QString& key, const QString& defaultValue) const;
    void Write(const QString& key, const QString& value);
    void Remove(const QString& key);
    // Writes the changes to the file atomically; throws PluginError 75 when the store cannot
    // be written, or when the file holds a line that is not in the settings format (writing
    // it back would drop that line). The file then stays as it was and the changes are dropped.
    // Does nothing when there are no changes.
    void Commit();

    // The step of a Commit that decides the changes on the file as the Commit finds it under
    // the file's lock: it reads through this section, which then sees that content (and the
    // changes made before), and writes. So a change decided from what the file holds is
    // decided on exactly the content the Commit replaces: no other program's edit can land
    // between the reading and the writing. A PluginError the step throws ends the Commit:
    // the file stays as it was and the error goes on to the caller.
    using DecideStep = std::function<void(SettingsSection& current)>;
    void Commit(const DecideStep& decide);

    // Whether the settings file exists, as last read (inside a decide step: as the Commit
    // found it). Throws as Read does.
    bool FileExists() const;

    // A seam for tests: told when a Commit has done everything before taking the file's
    // lock, the last moment at which another program's edit lands before the Commit reads.
    class CommitWatcher {
      public:
        virtual ~CommitWatcher() = default;
        virtual void BeforeLock() = 0;
    };
    void SetCommitWatcher(CommitWatcher* watcher);

    // Where key is kept, for error texts: the file, the line that holds the key (when the
    // file holds it) and the key as the file spells it, e.g.
    // settings file "/home/u/.config/app-settings/Lumetra.ini", line 5, key
    // Varnell.out\Port in [Plugins]. Throws as Read does.
    QString Where(const QString& key) const;

    // The INI file that holds application's settings.
    static QString FilePath(const QString& application);
    // The folder that holds every application's file.
    static QString Folder();
    // The form a name takes in a file name or an INI key: ASCII letters, digits, "-",
    // "_", blank and "." (not as the first character) stay; any other UTF-16 unit u becomes
    // "%XX" (u < 0x100) or "%uXXXX"; the empty name becomes "%". One-to-one.
    static QString EncodeName(QStringView name);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
