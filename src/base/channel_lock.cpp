#include "channel_lock.h"

#include <cstring>

namespace tev {

QString ChannelLock::lockFileName(int channel) {
    return QStringLiteral("TEV-RFConfigurator_") + QString::number(channel);
}

std::unique_ptr<ChannelLock> SelectChannel(const QString& lockDir, const std::function<void(int ms)>& pauseMs,
                                           QString* error) {
    for (int n = 1; n <= kChannelCount; ++n) {
        QString problem;
        if (auto lock = ChannelLock::tryTake(lockDir, n, &problem))
            return lock;
        // No lock and no problem text means the channel is taken, so the search goes on.
        if (!problem.isEmpty()) {
            if (error)
                *error = problem;
            return nullptr;
        }
        pauseMs(1000);
    }
    return nullptr;
}

bool ParseChannelOption(int argc, const char* const* argv, std::optional<int>* requested) {
    static constexpr char kOption[] = "--channel";
    // sizeof counts the closing NUL, so 10 - 1 leaves the 9 characters of the option.
    static constexpr size_t kOptionLength = sizeof kOption - 1;
    requested->reset();
    for (int i = 1; i < argc; ++i) {
        // "--channel=3" leaves value at "3", while "--channels=3" is skipped because the tenth
        // character is not "=". An option without a value gives an empty text, which fails the
        // number test. When the option is repeated, the last one counts.
        const char* value = nullptr;
        if (std::strcmp(argv[i], kOption) == 0)
            value = i + 1 < argc ? argv[++i] : "";
        else if (std::strncmp(argv[i], kOption, kOptionLength) == 0 && argv[i][kOptionLength] == '=')
            value = argv[i] + kOptionLength + 1;
        else
            continue;
        bool ok = false;
        const int n = QString::fromLocal8Bit(value).toInt(&ok);
        if (!ok || n < 1 || n > kChannelCount)
            return false;
        *requested = n;
    }
    return true;
}

} // namespace tev
