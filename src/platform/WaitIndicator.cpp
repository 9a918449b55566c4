/*
 * Holds one shared indicator pointer without owning it; setting returns the previous one for
 * restoring.
 */
#include "WaitIndicator.h"

namespace zabros {

namespace {
WaitIndicator *g_indicator = nullptr;
}

WaitIndicator *waitIndicator()
{
    return g_indicator;
}

WaitIndicator *setWaitIndicator(WaitIndicator *w)
{
    WaitIndicator *previous = g_indicator;
    g_indicator = w;
    return previous;
}

} // namespace zabros
