// The zip archives of a KNX project file, read part by part as streams (libzip).
//
// A project file is a zip archive; its project data sits either in a folder of it or, in a
// protected project, in an inner archive whose entries are encrypted with the password (ZIP
// 2.0 in ETS4/5, WinZip AES in ETS6). The inner archive is held in memory (it is read once,
// within the bounds), its parts are streamed like the outer ones.
//
// Bounded: every part read counts against one budget shared by the outer archive and the
// inner one. A part whose claimed size exceeds the bound per part, or that inflates to more
// than that bound or than the budget left, fails: a zip bomb stops after at most the bound's
// bytes of work, and no part is ever held whole unless the caller asks for it (ReadAll).
//
// Ownership: KnxArchive owns its libzip handle (and, for an inner archive, its bytes); a
// KnxPart owns its libzip file and must not outlive the archive that opened it. The budget
// belongs to the caller and outlives both.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <memory>

struct zip;
struct zip_file;

namespace config {

struct KnxBudget {
    qint64 maxPartBytes = 256LL * 1024 * 1024;  // claimed or inflated, per part
    qint64 bytesLeft = 1024LL * 1024 * 1024;    // inflated, all parts together
};

// Why reading a part failed.
enum class KnxFault { None, NeedsPassword, WrongPassword, TooLarge, Broken };

// One part of an archive as a sequential stream of its inflated bytes.
class KnxPart : public QIODevice {
  public:
    KnxPart(zip_file* file, QString name, qint64 claimedSize, bool encrypted, KnxBudget* budget);
    ~KnxPart() override;
    KnxPart(const KnxPart&) = delete;
    KnxPart& operator=(const KnxPart&) = delete;

    bool isSequential() const override { return true; }
    bool atEnd() const override;
    KnxFault fault() const { return fault_; }
    QString faultText() const { return faultText_; }  // names the part
    qint64 bytesInflated() const { return inflated_; }

  protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    zip_file* file_;
    QString name_;
    qint64 claimed_;
    bool encrypted_;
    KnxBudget* budget_;
    qint64 inflated_ = 0;
    bool ended_ = false;
    KnxFault fault_ = KnxFault::None;
    QString faultText_;
};

class KnxArchive {
  public:
    // nullptr and a reason when the file or the bytes are no zip archive that can be read.
    static std::unique_ptr<KnxArchive> OpenFile(const QString& path, KnxBudget* budget,
                                                QString* error);
    static std::unique_ptr<KnxArchive> OpenBytes(QByteArray bytes, KnxBudget* budget,
                                                 QString* error);
    ~KnxArchive();
    KnxArchive(const KnxArchive&) = delete;
    KnxArchive& operator=(const KnxArchive&) = delete;

    const QStringList& Names() const { return names_; }  // in archive order
    bool Has(const QString& name) const;
    // Whether the part is encrypted, and with WinZip AES (false: ZIP 2.0 or none).
    bool IsEncrypted(const QString& name) const;
    bool IsAes(const QString& name) const;

    // The part as a stream, or nullptr with the fault and a reason naming the part. The
    // password is used only when the part is encrypted.
    std::unique_ptr<KnxPart> Open(const QString& name, const QByteArray& password, KnxFault* fault,
                                  QString* error);
    // The whole part, within the bound per part.
    bool ReadAll(const QString& name, const QByteArray& password, QByteArray* out, KnxFault* fault,
                 QString* error);

  private:
    KnxArchive(zip* archive, QByteArray bytes, KnxBudget* budget);
    bool Stat(const QString& name, qint64* index, qint64* size, int* method) const;

    zip* archive_;
    QByteArray bytes_;  // an inner archive's bytes, which libzip reads in place
    KnxBudget* budget_;
    QStringList names_;
};

}  // namespace config
