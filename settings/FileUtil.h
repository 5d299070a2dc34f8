// Small POSIX file helpers shared by the settings store and the password protection.
//
// Ownership: free functions; every descriptor they open they also close. Errors come back
// as false plus errno (or an error text), never as exceptions, so callers decide what a
// failure means for them.
#pragma once

#include <QByteArray>
#include <QString>

namespace settings_fs {

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or not absolute.
QString ConfigHome();
// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or not absolute.
QString DataHome();

// The local file name of path, for open(2) and friends.
QByteArray Native(const QString& path);

// Writes all of data to fd, retrying short writes and EINTR. False with errno set otherwise.
bool WriteAll(int fd, const QByteArray& data);

// Flushes the directory entry changes of dir (after a rename or link) to disk.
bool SyncDirectory(const QString& dir);

// The text of the current errno, for error descriptions.
QString ErrnoText();

}  // namespace settings_fs
