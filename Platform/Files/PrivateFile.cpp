#include "Platform/Files/PrivateFile.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::PrivateFile {

namespace {

// A new temporary file beside the target. Closes its descriptor and, unless kept, removes it again.
class TemporaryFile {
public:
    explicit TemporaryFile(QByteArray pattern)
        : m_path(std::move(pattern)) {
        m_fd = ::mkstemp(m_path.data()); // mode 0600, O_EXCL: a new file nobody else can open
        m_created = m_fd >= 0;
    }
    ~TemporaryFile() {
        closeFile();
        if (m_created && !m_kept)
            ::unlink(m_path.constData());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    [[nodiscard]] bool created() const { return m_created; }
    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] const QByteArray& path() const { return m_path; }
    bool closeFile() {
        if (m_fd < 0)
            return true;
        const bool ok = ::close(m_fd) == 0;
        m_fd = -1;
        return ok;
    }
    void keep() { m_kept = true; }

private:
    QByteArray m_path;
    int m_fd = -1;
    bool m_created = false;
    bool m_kept = false;
};

// Sets `error` to the sentence and the system's reason (errno).
bool fail(QString* error, const QString& sentence) {
    if (error)
        *error = sentence + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(errno)) +
                 QStringLiteral(")");
    return false;
}

bool writeAll(int fd, QByteArrayView bytes) {
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

bool write(const QString& path, QByteArrayView bytes, QString* error) {
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Couldn't make the folder ") + folder;
        return false;
    }
    TemporaryFile temporary(QFile::encodeName(target.absoluteFilePath() + QStringLiteral(".XXXXXX")));
    if (!temporary.created())
        return fail(error, QStringLiteral("Couldn't create a temporary file beside ") + path);
    if (!writeAll(temporary.fd(), bytes) || ::fsync(temporary.fd()) != 0)
        return fail(error, QStringLiteral("Couldn't write a temporary file beside ") + path);
    if (!temporary.closeFile())
        return fail(error, QStringLiteral("Couldn't close a temporary file beside ") + path);
    if (::rename(temporary.path().constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        return fail(error, QStringLiteral("Couldn't replace ") + path);
    temporary.keep();
    return true;
}

} // namespace Platform::PrivateFile
