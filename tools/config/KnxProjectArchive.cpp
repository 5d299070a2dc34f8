#include "tools/config/KnxProjectArchive.h"

#include <QFile>
#include <algorithm>

#include <zip.h>

namespace config {

namespace {

// Far more parts than any project has; the listing stays small with it.
constexpr zip_int64_t kMaxEntries = 200000;

// A size for a message, rounded up.
QString SizeText(qint64 bytes) {
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KiB").arg((bytes + 1023) / 1024);
    return QStringLiteral("%1 MiB").arg((bytes + 1024 * 1024 - 1) / (1024 * 1024));
}

QString ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// A wrong ZIP 2.0 password passes the one check byte once in 256 times; the data then fails
// to inflate or to match its checksum.
KnxFault FaultOf(int code, bool encrypted) {
    if (code == ZIP_ER_WRONGPASSWD)
        return KnxFault::WrongPassword;
    if (code == ZIP_ER_NOPASSWD)
        return KnxFault::NeedsPassword;
    if (encrypted && (code == ZIP_ER_CRC || code == ZIP_ER_ZLIB || code == ZIP_ER_COMPRESSED_DATA))
        return KnxFault::WrongPassword;
    return KnxFault::Broken;
}

}  // namespace

KnxPart::KnxPart(zip_file* file, QString name, qint64 claimedSize, bool encrypted,
                 KnxBudget* budget)
    : file_(file),
      name_(std::move(name)),
      claimed_(claimedSize),
      encrypted_(encrypted),
      budget_(budget) {
    // Unbuffered: the XML reader asks for blocks of its own; no copy in between.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

KnxPart::~KnxPart() {
    zip_fclose(file_);
}

bool KnxPart::atEnd() const {
    return (ended_ || fault_ != KnxFault::None) && QIODevice::atEnd();
}

qint64 KnxPart::readData(char* data, qint64 maxSize) {
    if (ended_ || fault_ != KnxFault::None)
        return fault_ == KnxFault::None ? 0 : -1;
    if (maxSize <= 0)
        return 0;  // not the end: QIODevice asks for nothing at times
    // One byte past what is allowed shows that a part goes beyond it.
    const qint64 allowed =
        std::min({budget_->maxPartBytes - inflated_, budget_->bytesLeft, claimed_ - inflated_}) + 1;
    const qint64 n = zip_fread(file_, data, static_cast<zip_uint64_t>(std::min(maxSize, allowed)));
    if (n < 0) {
        const int code = zip_error_code_zip(zip_file_get_error(file_));
        fault_ = FaultOf(code, encrypted_);
        faultText_ =
            fault_ == KnxFault::WrongPassword
                ? QStringLiteral("the password does not open the project")
                : QStringLiteral("%1 cannot be inflated: %2").arg(name_, ZipErrorText(code));
        setErrorString(faultText_);
        return -1;
    }
    if (n == 0) {
        ended_ = true;
        if (inflated_ != claimed_) {
            fault_ = KnxFault::Broken;
            faultText_ = QStringLiteral("%1 inflates to %2 bytes, not the %3 it claims")
                             .arg(name_)
                             .arg(inflated_)
                             .arg(claimed_);
            setErrorString(faultText_);
            return -1;
        }
        return 0;
    }
    inflated_ += n;
    budget_->bytesLeft -= n;
    if (inflated_ > claimed_) {
        fault_ = KnxFault::TooLarge;
        faultText_ = QStringLiteral("%1 inflates to more than the %2 bytes it claims (a zip bomb?)")
                         .arg(name_)
                         .arg(claimed_);
        setErrorString(faultText_);
        return -1;
    }
    if (inflated_ > budget_->maxPartBytes || budget_->bytesLeft < 0) {
        fault_ = KnxFault::TooLarge;
        faultText_ = inflated_ > budget_->maxPartBytes
                         ? QStringLiteral(
                               "%1 inflates to more than %2, far more than a project part "
                               "(a zip bomb?)")
                               .arg(name_, SizeText(budget_->maxPartBytes))
                         : QStringLiteral(
                               "the parts read inflate to more than the bound for a whole "
                               "project (a zip bomb?), at %1")
                               .arg(name_);
        setErrorString(faultText_);
        return -1;
    }
    return n;
}

KnxArchive::KnxArchive(zip* archive, QByteArray bytes, KnxBudget* budget)
    : archive_(archive), bytes_(std::move(bytes)), budget_(budget) {}

KnxArchive::~KnxArchive() {
    zip_discard(archive_);
}

namespace {

bool ListNames(zip* archive, QStringList* names, QString* error) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count > kMaxEntries) {
        *error =
            QStringLiteral("the archive lists %1 parts, far more than a project has").arg(count);
        return false;
    }
    names->reserve(static_cast<qsizetype>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        names->append(name ? QString::fromUtf8(name) : QString());
    }
    return true;
}

}  // namespace

std::unique_ptr<KnxArchive> KnxArchive::OpenFile(const QString& path, KnxBudget* budget,
                                                 QString* error) {
    int code = 0;
    zip* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        *error =
            code == ZIP_ER_NOZIP
                ? QStringLiteral("it is not a zip archive")
                : QStringLiteral("it cannot be read as a zip archive: %1").arg(ZipErrorText(code));
        return nullptr;
    }
    std::unique_ptr<KnxArchive> result(new KnxArchive(archive, {}, budget));
    if (!ListNames(archive, &result->names_, error))
        return nullptr;
    return result;
}

std::unique_ptr<KnxArchive> KnxArchive::OpenBytes(QByteArray bytes, KnxBudget* budget,
                                                  QString* error) {
    zip_error_t zerror;
    zip_error_init(&zerror);
    zip_source_t* source = zip_source_buffer_create(
        bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &zerror);
    zip* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &zerror) : nullptr;
    if (!archive) {
        const int code = zip_error_code_zip(&zerror);
        if (source)
            zip_source_free(source);
        zip_error_fini(&zerror);
        *error =
            code == ZIP_ER_NOZIP
                ? QStringLiteral("it is not a zip archive")
                : QStringLiteral("it cannot be read as a zip archive: %1").arg(ZipErrorText(code));
        return nullptr;
    }
    zip_error_fini(&zerror);
    // The source reads the bytes in place; QByteArray's data stays where it is when moved.
    std::unique_ptr<KnxArchive> result(new KnxArchive(archive, std::move(bytes), budget));
    if (!ListNames(archive, &result->names_, error))
        return nullptr;
    return result;
}

bool KnxArchive::Has(const QString& name) const {
    return zip_name_locate(archive_, name.toUtf8().constData(), 0) >= 0;
}

bool KnxArchive::Stat(const QString& name, qint64* index, qint64* size, int* method) const {
    const zip_int64_t i = zip_name_locate(archive_, name.toUtf8().constData(), 0);
    if (i < 0)
        return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), 0, &st) != 0)
        return false;
    *index = i;
    *size = (st.valid & ZIP_STAT_SIZE) ? static_cast<qint64>(st.size) : 0;
    *method = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) ? st.encryption_method : ZIP_EM_NONE;
    return true;
}

bool KnxArchive::IsEncrypted(const QString& name) const {
    qint64 index = 0, size = 0;
    int method = ZIP_EM_NONE;
    return Stat(name, &index, &size, &method) && method != ZIP_EM_NONE;
}

bool KnxArchive::IsAes(const QString& name) const {
    qint64 index = 0, size = 0;
    int method = ZIP_EM_NONE;
    return Stat(name, &index, &size, &method) &&
           (method == ZIP_EM_AES_128 || method == ZIP_EM_AES_192 || method == ZIP_EM_AES_256);
}

std::unique_ptr<KnxPart> KnxArchive::Open(const QString& name, const QByteArray& password,
                                          KnxFault* fault, QString* error) {
    qint64 index = 0, size = 0;
    int method = ZIP_EM_NONE;
    if (!Stat(name, &index, &size, &method)) {
        *fault = KnxFault::Broken;
        *error = QStringLiteral("the archive has no part %1").arg(name);
        return nullptr;
    }
    if (size > budget_->maxPartBytes || size > budget_->bytesLeft) {
        *fault = KnxFault::TooLarge;
        *error = QStringLiteral("%1 claims %2 inflated, more than the bound of %3 (a zip bomb?)")
                     .arg(name, SizeText(size),
                          SizeText(std::min(budget_->maxPartBytes, budget_->bytesLeft)));
        return nullptr;
    }
    const bool encrypted = method != ZIP_EM_NONE;
    if (encrypted && password.isEmpty()) {
        *fault = KnxFault::NeedsPassword;
        *error = QStringLiteral("the project is protected by a password");
        return nullptr;
    }
    zip_file* file = zip_fopen_index_encrypted(archive_, static_cast<zip_uint64_t>(index), 0,
                                               encrypted ? password.constData() : nullptr);
    if (!file) {
        const int code = zip_error_code_zip(zip_get_error(archive_));
        *fault = FaultOf(code, encrypted);
        *error = *fault == KnxFault::WrongPassword
                     ? QStringLiteral("the password does not open the project")
                 : *fault == KnxFault::NeedsPassword
                     ? QStringLiteral("the project is protected by a password")
                     : QStringLiteral("%1 cannot be read: %2").arg(name, ZipErrorText(code));
        zip_error_clear(archive_);
        return nullptr;
    }
    *fault = KnxFault::None;
    return std::make_unique<KnxPart>(file, name, size, encrypted, budget_);
}

bool KnxArchive::ReadAll(const QString& name, const QByteArray& password, QByteArray* out,
                         KnxFault* fault, QString* error) {
    std::unique_ptr<KnxPart> part = Open(name, password, fault, error);
    if (!part)
        return false;
    out->clear();
    char chunk[64 * 1024];
    for (;;) {
        const qint64 n = part->read(chunk, sizeof chunk);
        if (n < 0) {
            *fault = part->fault();
            *error = part->faultText();
            return false;
        }
        if (n == 0)
            break;
        out->append(chunk, n);
    }
    return true;
}

}  // namespace config
