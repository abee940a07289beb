#pragma once
// ScreenCapture: one still picture of the primary screen, without this program's own windows and with
// the pointer drawn, at the screen's full pixel size.
//
//   ScreenCapture::system()   the real screen (X11ScreenCapture on X11; other platforms grab what Qt
//                             can and report an error when it gives nothing)
//   StillScreenCapture        the stand-in for tests: hands back a set picture or a set error
//
// A capture that fails gives an error text (the error's description for the user) and no picture;
// it never hands back an older picture.
// Threads: main thread only; capture() suspends while other windows repaint.

#include <QImage>
#include <QString>
#include <qcoro/qcorotask.h>

namespace Platform {

class ScreenCapture {
public:
    struct Result {
        QImage image;  // null when the capture failed
        QString error; // empty when the capture worked
    };

    virtual ~ScreenCapture() = default;
    virtual QCoro::Task<Result> capture() = 0;

    // The process's real screen capture.
    static ScreenCapture& system();
};

class StillScreenCapture final : public ScreenCapture {
public:
    explicit StillScreenCapture(QImage image = {})
        : m_image(std::move(image)) {}

    // Later captures give this picture (and no error) …
    void setImage(QImage image) {
        m_image = std::move(image);
        m_error.clear();
    }
    // … or fail with this description.
    void setError(QString error) { m_error = std::move(error); }

    QCoro::Task<Result> capture() override;
    [[nodiscard]] int captureCount() const { return m_count; }

private:
    QImage m_image;
    QString m_error;
    int m_count = 0;
};

} // namespace Platform
