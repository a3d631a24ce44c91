/*
 * Remembers the latest value of each global field together with the merge count at which it
 * arrived. Noting overwrites value and count together; reading compares each count with the one a
 * snapshot shows and copies the later values over the caller's record.
 */
#include "controls/GlobalValueArrivals.h"

namespace vorl
{
namespace
{
// visit(index, field) for every field of GlobalControlUpdate.
template <typename Visit> void forEachField(Visit&& visit) noexcept
{
    using U = GlobalControlUpdate;
    // A field's position in this list is its slot in arrivals, so the list and fieldCount must
    // change together.
    std::size_t index = 0;
    const auto next = [&](auto field) { visit(index++, field); };
    next(&U::inputDb);
    next(&U::dryDb);
    next(&U::wetDb);
    next(&U::lengthQuantizeMode);
    next(&U::rateScaleMode);
    next(&U::lengthQuantizeBpm);
    next(&U::reverbPredelayMs);
    next(&U::reverbInputAmountPercent);
    next(&U::reverbInputLowpassHz);
    next(&U::reverbInputHighpassHz);
    next(&U::reverbDampingHz);
    next(&U::reverbModFrequencyHz);
    next(&U::reverbModDepthMs);
    next(&U::reverbShimmerPercent);
    next(&U::recordChainEnabled);
    next(&U::autoTruncationEnabled);
    next(&U::recordThresholdDb);
}
} // namespace

void GlobalValueArrivals::note(const GlobalControlUpdate& update, std::uint64_t count) noexcept
{
    forEachField(
        [&](std::size_t index, auto field)
        {
            // An absent field keeps its earlier value and count.
            if (!(update.*field))
                return;
            values.*field = update.*field;
            arrivals[index] = count;
        });
}

void GlobalValueArrivals::addArrivedAfter(std::uint64_t shownCount, GlobalControlUpdate& newer) const noexcept
{
    forEachField(
        [&](std::size_t index, auto field)
        {
            // Strictly later: with a shown count of 7, a value noted at 7 is already in the
            // snapshot and is skipped, while one noted at 8 is added.
            if (values.*field && arrivals[index] > shownCount)
                newer.*field = values.*field;
        });
}
} // namespace vorl
