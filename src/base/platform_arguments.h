#pragma once

#include <string>
#include <vector>

namespace tev {

// Whether this Windows program runs under Wine (its ntdll exports wine_get_version); never on
// another system.
bool RunsUnderWine();

// The command line the window application starts with. Under Wine, Qt's own Windows font engine
// draws no text in line edits (nor so in spin boxes and editable combo boxes): there, unless the
// command line or QT_QPA_PLATFORM names a platform, the Windows platform with its FreeType engine is
// chosen. Elsewhere, and on Windows itself, the command line is kept as it is. Lives as long as the
// application, which keeps `argc` and `argv`.
class PlatformArguments {
public:
    PlatformArguments(int argc, char** argv);
    PlatformArguments(const PlatformArguments&) = delete;
    PlatformArguments& operator=(const PlatformArguments&) = delete;

    int& argc() { return count_; }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
    int count_ = 0;
};

} // namespace tev
