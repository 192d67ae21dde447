#pragma once

#include <string>
#include <string_view>

namespace tev {

// The port name a device's registry gives it, as the settings keep it: "COM" and one to three
// digits that do not begin with 0 ("COM3", "COM10"); anything else ("LPT1", "COM", "COM0", a
// name cut short by its buffer) is "COMx". Without Qt, so that the Windows calls can be tried alone.
inline std::string ComPortNameOf(std::string_view value) {
    constexpr std::string_view kPrefix = "COM";
    constexpr std::size_t kMaxDigits = 3;
    const std::string unknown = "COMx";
    if (value.size() <= kPrefix.size() || value.substr(0, kPrefix.size()) != kPrefix)
        return unknown;
    if (value[kPrefix.size()] < '1' || value[kPrefix.size()] > '9')
        return unknown;
    std::size_t end = kPrefix.size();
    while (end < value.size() && end - kPrefix.size() < kMaxDigits && value[end] >= '0' && value[end] <= '9')
        ++end;
    return std::string(value.substr(0, end));
}

} // namespace tev
