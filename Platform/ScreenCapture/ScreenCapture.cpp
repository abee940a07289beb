#include "Platform/ScreenCapture/ScreenCapture.h"

#include "Platform/Clock/Clock.h"
#include "Platform/ScreenCapture/X11ScreenCapture.h"

namespace Platform {

ScreenCapture& ScreenCapture::system() {
    static X11ScreenCapture capture(Clock::shared());
    return capture;
}

QCoro::Task<ScreenCapture::Result> StillScreenCapture::capture() {
    ++m_count;
    if (!m_error.isEmpty())
        co_return Result{{}, m_error};
    if (m_image.isNull())
        co_return Result{{}, QStringLiteral("No display found.")};
    co_return Result{m_image, {}};
}

} // namespace Platform
