#pragma once

#include <stdexcept>
#include <string>

namespace vel {

// A call given an argument it cannot take: which argument, why, and the value it was given (as text).
class InvalidArgumentError : public std::invalid_argument {
public:
    InvalidArgumentError(std::string name, std::string message, std::string invalidValue)
        : std::invalid_argument("Invalid argument (" + name + "): " + message + ": \"" + invalidValue + "\""),
          name_(std::move(name)), message_(std::move(message)), invalidValue_(std::move(invalidValue))
    {
    }

    const std::string& name() const { return name_; }
    const std::string& message() const { return message_; }
    const std::string& invalidValue() const { return invalidValue_; }

private:
    std::string name_;
    std::string message_;
    std::string invalidValue_;
};

} // namespace vel
