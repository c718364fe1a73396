#pragma once
#include <stdexcept>
#include <string>

// An error whose text is shown to the user exactly as it stands.
class UserPresentException : public std::runtime_error
{
public:
    explicit UserPresentException (const std::string& text) : std::runtime_error (text) {}
};
