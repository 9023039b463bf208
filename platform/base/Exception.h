#pragma once
#include <stdexcept>
#include <string>

// The one exception class the program raises on purpose; the entry's
// last-resort handler shows its message to the user.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};
