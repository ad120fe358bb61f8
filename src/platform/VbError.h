#pragma once
// VbError: the one exception type for a property setter or method that rejects a value.
// It carries the error number and its fixed text (number() and what()); the rejecting
// call leaves the old value in place. Header-only so any library may throw it without
// linking the platform layer.

#include <stdexcept>
#include <string>

class VbError : public std::runtime_error {
public:
    VbError(int number, const std::string& text) : std::runtime_error(text), number_(number) {}

    int number() const noexcept { return number_; }

private:
    int number_;
};
