#pragma once

#include "TimeSource.h"

#include <cstdint>

// A steady clock the test moves by hand. With stepPerRead set, every read also moves it on, so code that
// loops while reading the clock sees time pass without the test sleeping.
struct ManualTime
{
    std::int64_t now = 1'000'000'000'000;
    std::int64_t stepPerRead = 0;

    quon::TimeSource source()
    {
        return [this]
        {
            const auto value = now;
            now += stepPerRead;
            return value;
        };
    }

    void advanceSeconds(double seconds) { now += quon::secondsToNanoseconds(seconds); }
};
