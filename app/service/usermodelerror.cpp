/*
 * Holds an account failure's message, and gets a message out of a stored exception by rethrowing
 * it and sorting it by type.
 */
#include "app/service/usermodelerror.h"

#include "app/service/apiexception.h"

namespace corvalen::app {

// m_text keeps alive the bytes what() points to. It is made from m_message, which must stay
// declared before it.
UserModelError::UserModelError(std::optional<QString> message)
    : m_message(std::move(message))
    , m_text(m_message ? m_message->toStdString() : std::string())
{}

std::optional<QString> userModelErrorMessage(std::exception_ptr error)
{
    try {
        // Rethrowing a null pointer is undefined, so it is skipped and gives no message.
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e.message();
    } catch (const UserModelError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace corvalen::app
