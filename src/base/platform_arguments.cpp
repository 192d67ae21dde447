#include "platform_arguments.h"

#include <QtGlobal>

#include <cstring>

namespace tev {

namespace {
constexpr char kPlatformOption[] = "-platform";
constexpr char kWinePlatform[] = "windows:fontengine=freetype";
} // namespace

PlatformArguments::PlatformArguments(int argc, char** argv) {
    bool named = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    for (int i = 0; i < argc; ++i) {
        words_.emplace_back(argv[i]);
        named = named || std::strcmp(argv[i], kPlatformOption) == 0;
    }
    if (!named && RunsUnderWine())
        words_.insert(words_.begin() + (words_.empty() ? 0 : 1), {kPlatformOption, kWinePlatform});
    for (std::string& w : words_)
        pointers_.push_back(w.data());
    count_ = int(pointers_.size());
    pointers_.push_back(nullptr);
}

} // namespace tev
