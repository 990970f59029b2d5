#include "Pump.h"

namespace vesk {
namespace {
PumpFn &pumpFn()
{
    static PumpFn fn;
    return fn;
}
}

void setPump(PumpFn fn) { pumpFn() = std::move(fn); }

void pump()
{
    if (pumpFn())
        pumpFn()();
}
}
