#include "FailureText.h"

#include "Vossamar/CancellationError.h"

namespace Vossamar::FailureText {

QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ConversationError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

ConversationError asConversationError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        throw;
    } catch (const ConversationError& e) {
        return e;
    } catch (const std::exception& e) {
        return ConversationError::connectionFailed(e);
    } catch (...) {
        return ConversationError::connectionFailed(QStringLiteral("unknown error"));
    }
}

} // namespace Vossamar::FailureText
