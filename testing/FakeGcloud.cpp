/*
 * Copies a script from the source tree into the home folder's bin and steers it through files
 * beside it: `gcloud.mode` is written here, `gcloud.runs` is read back. TAVRIN_SOURCE_DIR must be
 * set, or the copy expectation fails.
 */
#include "testing/FakeGcloud.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <gtest/gtest.h>

namespace tavrin::testing {

FakeGcloud::FakeGcloud(const QString& mode)
    : m_folder(QDir::homePath() + QStringLiteral("/.local/bin"))
    , m_path(m_folder + QStringLiteral("/gcloud")) {
    QDir().mkpath(m_folder);
    const QString source = qEnvironmentVariable("TAVRIN_SOURCE_DIR") + QStringLiteral("/testing/fake-gcloud");
    QFile::remove(m_path);
    EXPECT_TRUE(QFile::copy(source, m_path)) << "cannot copy " << source.toStdString();
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Clears records left by an earlier instance, so runs() starts empty.
    QFile::remove(m_folder + QStringLiteral("/gcloud.runs"));
    setMode(mode);
}

void FakeGcloud::setMode(const QString& mode) {
    // QSaveFile swaps the file in at commit(), so a reader never sees half a mode.
    QSaveFile file(m_folder + QStringLiteral("/gcloud.mode"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(mode.toUtf8());
    EXPECT_TRUE(file.commit());
}

QStringList FakeGcloud::runs() const {
    QFile file(m_folder + QStringLiteral("/gcloud.runs"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int FakeGcloud::runCount() const {
    int count = 0;
    // With two run lines and one `helper 71` line the count is 2.
    for (const QString& line : runs())
        count += line.startsWith(QStringLiteral("helper ")) ? 0 : 1;
    return count;
}

} // namespace tavrin::testing
