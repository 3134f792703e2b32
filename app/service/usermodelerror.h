#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <QString>

namespace corvalen::app {

// The plain failure of an account operation. Its message is already meant for the user;
// none (as opposed to an empty text) means it has nothing to say of its own.
class UserModelError : public std::exception {
public:
    explicit UserModelError(std::optional<QString> message = std::nullopt);

    const std::optional<QString> &message() const { return m_message; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    std::optional<QString> m_message;
    std::string m_text;
};

// The message a failure carries: an ApiException's, a UserModelError's (when it has one),
// any other std::exception's text; none for anything else.
std::optional<QString> userModelErrorMessage(std::exception_ptr error);

using UserModelErrorHandler = std::function<void(std::exception_ptr error)>;

} // namespace corvalen::app
