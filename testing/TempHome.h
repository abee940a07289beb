#pragma once
// TempHome: points HOME and the XDG folders of this process at a fresh temporary folder while it lives,
// and restores the previous values and removes the folder afterwards. The test main makes one for the
// whole process; a test that needs a clean slate of its own can make another.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <optional>

namespace tavrin::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    [[nodiscard]] QString path() const { return m_dir.path(); }
    [[nodiscard]] QString dataHome() const;   // $XDG_DATA_HOME
    [[nodiscard]] QString configHome() const; // $XDG_CONFIG_HOME
    [[nodiscard]] QString documents() const;  // the XDG documents folder

private:
    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

} // namespace tavrin::testing
