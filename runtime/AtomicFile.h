// Whole-file reads and all-or-nothing file replacement, shared by every per-user file the
// plug-in and its runtime write (the settings store, the class registry).
//
// Ownership: free functions; every descriptor, lock and scratch file they create they also
// release or remove on every way out. Errors come back as false plus a text naming the
// cause (never as exceptions), so each caller reports them in its own terms.
//
// ReplaceFileContents: the new content goes to a scratch file beside the target (mode 0600),
// is synced, read back through the system and compared byte for byte (which proves the
// system holds all of it; the disk's copy is what the sync reports on), and only then renamed
// over the target. A failure at any step leaves the target byte for byte as it was and no
// scratch file behind. New content equal to the old is not written at all. The read-modify-
// write runs under a lock file (<target>.lock) so two processes never interleave. A target
// that is a symbolic link stays one: the file it leads to is replaced, in its own folder. A
// hard-linked target is replaced by a new file under this name only; its other names keep
// the old content.
//
// Signals: a write beyond the process's file-size limit (RLIMIT_FSIZE) fails with EFBIG
// ("File too large"); SIGXFSZ is held back on the writing thread for the write and taken if
// it came, so the process lives whatever its handling of that signal.
//
// Files that are not regular ones (folders, FIFOs, devices, sockets) are refused at once,
// without being opened for reading.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <optional>

namespace rt {

// The local file name of path, for open(2) and friends.
QByteArray NativePath(const QString& path);
// Writes all of data to fd, retrying short writes and EINTR, with SIGXFSZ held back (see
// above). False with errno set otherwise.
bool WriteAll(int fd, const QByteArray& data);
// Flushes the directory entry changes of dir (after a rename or link) to disk.
bool SyncDirectory(const QString& dir);
// The text of the current errno, for error descriptions.
QString ErrnoText();

// Creates dir and every missing folder above it, each with mode 0700 whatever the umask
// (folders that exist keep their modes). False with errno set when one cannot be made.
bool MakePrivateFolders(const QString& dir);

// The whole content of path; nullopt when it does not exist. False with *why set when it
// exists but cannot be read (not a regular file, no permission, an I/O error).
bool ReadWholeFile(const QString& path, std::optional<QByteArray>* content, QString* why);

// Computes the new content from the current one (nullopt when the file does not exist).
// Answers false with *why set to refuse; the file is then not touched.
using ContentChange =
    std::function<bool(const std::optional<QByteArray>& current, QByteArray* next, QString* why)>;

// Replaces path's content (through symbolic links) by change(current content), atomically,
// creating the folder when needed (MakePrivateFolders). False with *why set when anything fails;
// path is then unchanged.
bool ReplaceFileContents(const QString& path, const ContentChange& change, QString* why);

// New content handed over in pieces rather than as one buffer, so that a large file is never
// held whole a second time: a source calls put with each piece in order, stopping (and
// answering false) as soon as put answers false. It is called more than once (to compare with
// the current content, to write, to check what was read back) and must give the same pieces
// each time.
using PieceSink = std::function<bool(QByteArrayView piece)>;
using ContentSource = std::function<bool(const PieceSink& put)>;
using StreamedChange = std::function<bool(const std::optional<QByteArray>& current,
                                          ContentSource* next, QString* why)>;
// Whether the pieces of source, end to end, are exactly expected.
bool SourceEquals(const ContentSource& source, QByteArrayView expected);
// ReplaceFileContents with the new content streamed: the same steps and guarantees, the
// scratch file written and read back piece by piece.
bool ReplaceFileContentsStreamed(const QString& path, const StreamedChange& change, QString* why);

}  // namespace rt
