#pragma once

#include <functional>

namespace tev::test {

// The Windows form of HeldInChild: a port or a named mutex is held by its handle, whoever opened it,
// so one this program takes and keeps stands for another program's. What `take` opened stays open
// until the test program ends (there is no child to end early).
class HeldInChild {
public:
    explicit HeldInChild(const std::function<bool()>& take) : ok_(take()) {}
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

} // namespace tev::test
