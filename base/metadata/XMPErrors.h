#pragma once
#include <stdexcept>

namespace quillo {

// Text that is not a number where one is expected, or a number that does
// not fit its type.
class XMPNumberError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An impossible calendar date, time of day or zone offset.
class XMPDateTimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quillo
