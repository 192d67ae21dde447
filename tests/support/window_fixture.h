#pragma once

#include "base/clock.h"
#include "gui/main_window.h"
#include "base/settings_store.h"
#include "support/temp_dir.h"

#include <QApplication>

#include <memory>

namespace tev::test {

// A main window in a folder of its own, on a clock that only moves when told, with a private key
// file and no installation settings.
class WindowFixture : public TempDirTest {
protected:
    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(9, 0, 0))};
    std::unique_ptr<TFTEVRF> w;

    void SetUp() override {
        Clock::setInstance(&clock);
        SetSecretKeyPath(path("key/secret.key"));
        qputenv("TEVRF_INSTALL_INI", path("none.ini").toUtf8());
    }
    void TearDown() override {
        w.reset();
        Clock::setInstance(nullptr);
        SetSecretKeyPath(QString());
        qunsetenv("TEVRF_INSTALL_INI");
    }
    // Starts the window of channel 1 with `channelFile` as its channel file.
    void startWindow(const QString& channelFile, bool show = true) {
        w = std::make_unique<TFTEVRF>();
        w->StartMainWindow(1, {"-c" + channelFile}, "/opt/prog", tmp.path());
        if (show) {
            w->show();
            QApplication::processEvents();
        }
    }
};

} // namespace tev::test
