#pragma once

#include <memory>

namespace zabros {

/// Shows the gateway's wait window for as long as the returned object lives.
/// The data-access code only sees this interface; the widget lives with the
/// other widgets of the platform layer.
class WaitIndicator
{
public:
    class Shown
    {
    public:
        virtual ~Shown() = default;
    };
    virtual ~WaitIndicator() = default;
    virtual std::unique_ptr<Shown> show() = 0;
};

/// The indicator in force (none until one is installed: nothing is shown).
WaitIndicator *waitIndicator();
WaitIndicator *setWaitIndicator(WaitIndicator *w);

} // namespace zabros
