#pragma once
// TempHome: points HOME and the XDG folders of this process at a fresh temporary folder while it lives,
// and restores the previous values and removes the folder afterwards. The test main makes one for the
// whole process and renews it after each test; a test that needs a clean slate of its own can make another.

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

    // Removes everything in the folder and lays out the empty XDG folders again, as at the start: the next
    // test sees nothing an earlier one left, at the same path (a path a program keeps stays valid).
    void renew();

    [[nodiscard]] QString path() const { return m_dir.path(); }
    [[nodiscard]] QString dataHome() const;   // $XDG_DATA_HOME
    [[nodiscard]] QString configHome() const; // $XDG_CONFIG_HOME
    [[nodiscard]] QString documents() const;  // the XDG documents folder

private:
    void lay() const;

    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

} // namespace tavrin::testing
