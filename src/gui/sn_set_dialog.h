#pragma once

#include <QDialog>

#include <array>
#include <cstdint>

class QSpinBox;

namespace tev {

// "Serijski broj sonde": the four bytes of a probe address. No logic of its own: the caller sets
// the values, shows it, and reads them back after "prihvati".
class TFSNSet : public QDialog {
public:
    explicit TFSNSet(QWidget* parent = nullptr);
    void setAddress(const std::array<uint8_t, 4>& a);
    std::array<uint8_t, 4> address() const;
    QSpinBox* upDown(int i) const { return upDowns_[size_t(i)]; }

private:
    std::array<QSpinBox*, 4> upDowns_{};
};

} // namespace tev
