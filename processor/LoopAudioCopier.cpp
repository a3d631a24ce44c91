#include "processor/LoopAudioCopier.h"

#include "engine/LoopExport.h"
#include "engine/PageMemory.h"
#include "processor/LoopDumpLayout.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <utility>

namespace vorl
{
namespace
{
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// What a block may spend on copies, in bytes moved (read and written) for each millisecond of audio it renders:
// 2 MiB in a block of 64 frames at 48 kHz, so a loop of 80 s is saved in some 45 such blocks (60 for a
// duplicate's doubles). The share follows the block's length without a cap, so a save takes about as long at
// any block length. Taking again what a block wrote spends the same budget.
constexpr double shareBytesPerBlockMillisecond = 1.5 * 1024 * 1024;
constexpr std::size_t smallestBlockShareBytes = 256 * 1024;
// And what it may spend in time: memory moves 5-6 GB/s on the build machine, at times half that, so a share of
// bytes alone took a block of 4,096 frames past a quarter of its period. Copies go on in steps until a fifth of
// the block's period has passed since it began (0.3 ms in a short block), a step that would end past it not
// taken. Counted from the block's start, a long rendering leaves less; steps are 128 KiB, as at 64 frames the
// 512 KiB steps they replaced took 0.15-0.3 ms, up to the short block's whole time.
constexpr double copyShareOfPeriod = 0.2;
constexpr auto shortestCopyTime = 300us;
// But never less than a tenth of the period on top of the rendering: with one step a block after a long
// rendering, a save of eight full loops took minutes at 4,096 frames.
constexpr double copyShareAfterRendering = 0.1;
constexpr std::size_t stepBytes = 128 * 1024;
// With blocks held off, one step holds the callback lock for about 0.2 ms; a block that comes back meanwhile
// waits for one step at most, and the pause after each step lets it take the lock.
constexpr std::size_t takeOverShareBytes = 4 * 1024 * 1024;
constexpr auto takeOverPause = 100us;
constexpr std::size_t zeroedBytesPerFrame = 2 * sizeof(double);
// Blocks count as stopped after this many of the prepared block's length without one, plus a late wake-up: a
// host's blocks come somewhat unevenly, and some systems wake the audio thread up to 5 ms late now and then
// while it plays on. A take-over step taken for a late block would hold that block up.
constexpr int idleBlocks = 4;
constexpr auto lateWakeUp = 20ms;
constexpr auto waitStep = 200us;

std::chrono::steady_clock::time_point steadyNow()
{
    return SteadyClock::now();
}

// Little-endian float32 pairs through a small batch, so that the conversion runs over aligned floats and any
// byte address takes them.
void writeFloatPairs(std::uint8_t* out, const double* left, const double* right, std::size_t count) noexcept
{
    constexpr std::size_t batchFrames = 256;
    float pairs[2 * batchFrames];
    while (count > 0)
    {
        const std::size_t n = std::min(count, batchFrames);
        for (std::size_t i = 0; i < n; ++i)
        {
            pairs[2 * i] = static_cast<float>(left[i]);
            pairs[2 * i + 1] = static_cast<float>(right[i]);
        }
        if constexpr (std::endian::native == std::endian::little)
        {
            std::memcpy(out, pairs, n * 2 * sizeof(float));
        }
        else
        {
            for (std::size_t i = 0; i < 2 * n; ++i)
            {
                const auto bits = std::bit_cast<std::uint32_t>(pairs[i]);
                for (int b = 0; b < 4; ++b)
                    out[4 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(bits >> (8 * b));
            }
        }
        out += n * 2 * sizeof(float);
        left += n;
        right += n;
        count -= n;
    }
}

void addWrites(WrittenFrames& into, const WrittenFrames& taken) noexcept
{
    if (taken.isEverything())
        into.noteEverything();
    for (std::uint32_t i = 0; i < taken.rangeCount(); ++i)
        into.noteRange(taken.range(i).start, taken.range(i).end);
}

// How long a block's copies may go on: from the block's start, and at least from the copies' start.
struct BlockCopyTimes
{
    SteadyClock::duration sinceBlockBegan;
    SteadyClock::duration afterRendering;
};

BlockCopyTimes blockCopyTimes(int blockFrames, double sampleRate) noexcept
{
    const double period = sampleRate > 0.0 ? std::max(blockFrames, 1) / sampleRate : 0.0;
    const auto share = [period](double part) {
        return std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(part * period));
    };
    return {std::max(share(copyShareOfPeriod),
                     std::chrono::duration_cast<SteadyClock::duration>(shortestCopyTime)),
            share(copyShareAfterRendering)};
}

std::size_t blockShareBytes(int blockFrames, double sampleRate) noexcept
{
    if (!(sampleRate > 0.0))
        return smallestBlockShareBytes;
    const double bytes = shareBytesPerBlockMillisecond * 1000.0 * std::max(blockFrames, 1) / sampleRate;
    return static_cast<std::size_t>(std::max(bytes, static_cast<double>(smallestBlockShareBytes)));
}
} // namespace

LoopAudioCopier::LoopAudioCopier(LooperEngine& engineToRead, const LoopRegistry& loopList,
                                 StructuralChanges& changes, juce::AudioProcessor& audioProcessor,
                                 const std::atomic<bool>& ready, const std::atomic<bool>& prepared) noexcept
    : engine(engineToRead), loops(loopList), structural(changes), processor(audioProcessor),
      engineReady(ready), audioPrepared(prepared)
{
    // Until the host prepares: blocks as long as hosts commonly ask for.
    prepare(44100.0, 1024);
}

void LoopAudioCopier::prepare(double sampleRate, int blockFrames) noexcept
{
    auto idle = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
        idleBlocks * std::max(blockFrames, 1) / (sampleRate > 0.0 ? sampleRate : 44100.0)));
    idle += lateWakeUp;
    idleAfter.store(idle.count(), std::memory_order_relaxed);
}

void LoopAudioCopier::setClock(Clock source) noexcept
{
    clock.store(source, std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point LoopAudioCopier::now() const noexcept
{
    const auto source = clock.load(std::memory_order_relaxed);
    return source != nullptr ? source() : steadyNow();
}

//==================================================================================================
// The holder's turn (the audio thread's block, or the owner with the callback held off)

void LoopAudioCopier::copyFrames(Copy& copy, std::size_t from, std::size_t to) noexcept
{
    if (from >= to)
        return;
    if (copy.written.start >= copy.written.end)
        copy.written = {from, to};
    else
        copy.written = {std::min(copy.written.start, from), std::max(copy.written.end, to)};
    if (copy.target.interleavedFloats != nullptr)
    {
        writeFloatPairs(copy.target.interleavedFloats + 2 * sizeof(float) * from, copy.sourceLeft + from,
                        copy.sourceRight + from, to - from);
        return;
    }
    std::memcpy(copy.target.left + from, copy.sourceLeft + from, (to - from) * sizeof(double));
    std::memcpy(copy.target.right + from, copy.sourceRight + from, (to - from) * sizeof(double));
}

LoopAudioCopier::Copy::Span LoopAudioCopier::nextRun(std::span<const Copy::Span> spans, std::size_t from,
                                                     std::size_t end) noexcept
{
    std::size_t start = end;
    for (const auto& span : spans)
        if (!span.empty() && span.end > from)
            start = std::min(start, std::max(span.start, from));
    std::size_t to = start;
    for (bool grew = true; grew && to < end;)
    {
        grew = false;
        for (const auto& span : spans)
            if (span.start <= to && span.end > to)
            {
                to = span.end;
                grew = true;
            }
    }
    return {start, std::min(to, end)};
}

std::size_t LoopAudioCopier::copySpans(Copy& copy, std::span<const Copy::Span> spans, std::size_t& from,
                                       std::size_t end, std::size_t budgetFrames) noexcept
{
    std::size_t spent = 0;
    while (from < end && spent < budgetFrames)
    {
        const auto run = nextRun(spans, from, end);
        if (run.empty())
        {
            from = end;
            break;
        }
        const std::size_t wanted = std::min(budgetFrames - spent, run.end - run.start);
        const std::size_t count = readyFrames(copy, run.start, wanted);
        copyFrames(copy, run.start, run.start + count);
        from = run.start + count;
        spent += count;
        if (count < wanted)
            break;
    }
    return spent;
}

std::size_t LoopAudioCopier::takeAgain(Copy& copy, std::span<const Copy::Span> writtenInCopied,
                                       std::size_t& takenUpTo, std::size_t budgetFrames) noexcept
{
    const std::size_t spent = copySpans(copy, writtenInCopied, takenUpTo, copy.copied, budgetFrames);
    if (takenUpTo < copy.copied && spent < budgetFrames)
        copy.copied = takenUpTo; // a page not ready
    return spent;
}

// Frames where the loop and the target may differ: those that may hold audio, and those this copy wrote
// (a copy that started again). Every other frame is zero in both and is passed over.
std::size_t LoopAudioCopier::copyAhead(Copy& copy, std::size_t budgetFrames) noexcept
{
    std::array<Copy::Span, FrameSpans::maxSpans + 1> spans{};
    std::size_t spanCount = 0;
    spans[spanCount++] = copy.written;
    if (const auto audio = engine.getLoopAudioExtent(copy.loop);
        audio.status == EngineStatus::ok && !copy.wholeBuffersHeard)
        for (std::uint32_t i = 0; i < audio.spans.size(); ++i)
            spans[spanCount++] = {audio.spans[i].start,
                                  std::min<std::size_t>(audio.spans[i].end, copy.frames)};
    else
        spans[spanCount++] = {0, copy.frames};
    const std::size_t spent =
        copySpans(copy, {spans.data(), spanCount}, copy.copied, copy.frames, budgetFrames);
    if (copy.copied < copy.frames && spent < budgetFrames)
        copy.waitsForPagesAt.store(copy.copied, std::memory_order_release);
    return spent;
}

std::size_t LoopAudioCopier::readyFrames(const Copy& copy, std::size_t from, std::size_t count) noexcept
{
    const auto* ready = copy.target.readyPieces;
    if (ready == nullptr || copy.target.interleavedFloats == nullptr || count == 0)
        return count;
    constexpr std::size_t bytesPerFrame = 2 * sizeof(float);
    const std::size_t start = copy.target.readyOffset + bytesPerFrame * from;
    return (ready->readyEnd(start, start + bytesPerFrame * count) - start) / bytesPerFrame;
}

class LoopAudioCopier::StepTime
{
  public:
    // The owner's, with blocks held off: bytes alone bound its turn.
    StepTime() = default;
    // A block's: a step starts while it would end in time, the block's longest step so far standing for it;
    // the first whatever the time, so that every block moves the copies on. Once the time is up, no more looks.
    StepTime(const LoopAudioCopier& blockCopier, std::optional<SteadyClock::time_point> blockStart,
             BlockCopyTimes blockTimes) noexcept
        : copier(&blockCopier), blockBegan(blockStart), sinceBlockBegan(blockTimes.sinceBlockBegan),
          afterRendering(blockTimes.afterRendering)
    {
    }

    bool startsAStep() noexcept
    {
        if (copier == nullptr)
            return true;
        if (!timeLeft)
            return false;
        const auto at = copier->now();
        if (!stepped)
        {
            // The copies' time begins with their first step.
            stepped = true;
            until = std::max(blockBegan.value_or(at) + sinceBlockBegan, at + afterRendering);
        }
        else
        {
            longestStep = std::max(longestStep, at - lookedAt);
            timeLeft = at + longestStep <= until;
        }
        lookedAt = at;
        return timeLeft;
    }
    // Whether the block has started a step yet: its first is started whatever the time.
    bool anyStepStarted() const noexcept { return stepped; }

  private:
    const LoopAudioCopier* copier = nullptr;
    std::optional<SteadyClock::time_point> blockBegan;
    SteadyClock::duration sinceBlockBegan{0};
    SteadyClock::duration afterRendering{0};
    bool stepped = false;
    bool timeLeft = true;
    SteadyClock::time_point until;
    SteadyClock::time_point lookedAt;
    SteadyClock::duration longestStep{0};
};

std::size_t LoopAudioCopier::takeTurn(Copy& copy, std::size_t shareBytes, std::size_t aheadBytes,
                                      StepTime& time, TakeEnd takeEnd) noexcept
{
    // What blocks wrote since the copy's last step waits with it for its next: a copy whose turn brings no step
    // keeps its place and loses nothing, but no longer matches.
    if (const auto taken = engine.takeWrittenFrames(copy.loop); copy.tracking)
        addWrites(copy.writesToTake, taken);
    copy.tracking = true;
    const bool loopWritten = copy.writesToTake.isEverything() || copy.writesToTake.rangeCount() > 0;
    if (!loopWritten && !(aheadBytes > 0 && copy.copied < copy.frames))
    {
        endTurn(copy, takeEnd);
        return 0;
    }
    if (!time.startsAStep())
    {
        if (loopWritten)
            copy.matching.store(false, std::memory_order_release);
        return 0;
    }

    // What blocks wrote into the part copied: taken again first, so that a copy that reached the end matches
    // again. Writes ahead are left to copying ahead, which reads them once: taken again, they would fall behind as
    // it passes them, and a loop recording throughout would keep the copy from matching.
    std::array<Copy::Span, WrittenFrames::maxRanges> written{};
    std::size_t writtenCount = 0;
    if (const auto taken = std::exchange(copy.writesToTake, WrittenFrames{}); taken.isEverything())
        copy.copied = 0;
    else
        for (std::uint32_t i = 0; i < taken.rangeCount(); ++i)
            if (const auto range = taken.range(i); range.start < copy.copied)
                written[writtenCount++] = {range.start, std::min<std::size_t>(range.end, copy.copied)};
    const std::span<const Copy::Span> writtenInCopied(written.data(), writtenCount);
    std::size_t takenUpTo = 0;
    const auto writtenLeft = [&] { return !nextRun(writtenInCopied, takenUpTo, copy.copied).empty(); };

    const std::size_t budgetFrames = std::max<std::size_t>(shareBytes / copy.bytesPerFrame, 1);
    const std::size_t framesPerStep = std::max<std::size_t>(stepBytes / copy.bytesPerFrame, 1);
    std::size_t aheadFrames = aheadBytes / copy.bytesPerFrame;
    std::size_t spentFrames = 0;
    bool firstStep = true; // started above
    while (spentFrames < budgetFrames && (writtenLeft() || (aheadFrames > 0 && copy.copied < copy.frames)) &&
           (std::exchange(firstStep, false) || time.startsAStep()))
    {
        const std::size_t stepFrames = std::min(framesPerStep, budgetFrames - spentFrames);
        std::size_t count = takeAgain(copy, writtenInCopied, takenUpTo, stepFrames);
        if (count < stepFrames && aheadFrames > 0 && !writtenLeft())
        {
            const std::size_t ahead = copyAhead(copy, std::min(stepFrames - count, aheadFrames));
            aheadFrames -= ahead;
            count += ahead;
        }
        spentFrames += count;
        if (count == 0)
            break; // waits for pages
    }
    // Written frames the time left: the copy goes on from the first of them, in later steps.
    copy.copied = nextRun(writtenInCopied, takenUpTo, copy.copied).start;
    endTurn(copy, takeEnd);
    return spentFrames * copy.bytesPerFrame;
}

void LoopAudioCopier::endTurn(Copy& copy, TakeEnd takeEnd) noexcept
{
    copy.writeEpochAtTurn = engine.getLoopWriteState(copy.loop).epoch;
    // Frames a clear has yet to zero count as silence: a copy made meanwhile matches once they are zero (the
    // clear marks the whole buffers written until then, so the copy starts again).
    const bool matching = copy.copied == copy.frames && !engine.isLoopClearPending(copy.loop).value &&
                          (takeEnd == TakeEnd::asItStands || !engine.isLoopTakeEndPending(copy.loop).value);
    if (matching)
        copy.placement = {engine.getLoopState(copy.loop), engine.getLoopWindowSeconds(copy.loop),
                          engine.getLoopExportPlacement(copy.loop), engine.getLoopTakeSoFar(copy.loop)};
    copy.matching.store(matching, std::memory_order_release);
}

void LoopAudioCopier::beginBlock() noexcept
{
    blockBegan = now();
}

void LoopAudioCopier::copyPendingShare(int blockFrames, double sampleRate, Block block) noexcept
{
    const TakeEnd takeEnd = block == Block::rendered ? TakeEnd::awaited : TakeEnd::asItStands;
    // The block's start stands for when it came: a block whose copies have nothing to copy looks at no clock.
    lastBlockAt.store((blockBegan ? *blockBegan : now()).time_since_epoch().count(),
                      std::memory_order_relaxed);
    StepTime time(*this, blockBegan, blockCopyTimes(blockFrames, sampleRate));
    blockBegan.reset();
    std::size_t budget = blockShareBytes(blockFrames, sampleRate);
    // The copy in the slot, held for the turn; a copy offered just now waits for the next block.
    const auto turnIn = [this](std::size_t index, auto&& turn)
    {
        auto& slot = pending[index];
        // Most blocks have no copy at all: a look spares them the exchanges.
        if (slot.load(std::memory_order_relaxed) == nullptr)
            return;
        auto* copy = slot.exchange(nullptr, std::memory_order_acquire);
        if (copy == nullptr)
            return;
        turn(*copy);
        slot.store(copy, std::memory_order_release);
    };
    // The block's first step goes to the copies by turns, from the one after the copy that stepped first in an
    // earlier block, so that each of n copies that want a step has one within n blocks whatever the others take
    // (one step a block, after a long rendering, would otherwise go to a matching copy beside a recording loop
    // every block). The turn is one step.
    // A copy passed over here had nothing to copy (the block's first step starts whatever the time): its turn
    // has ended, and the turns below would only end it again.
    std::array<bool, maxCopies> turnEnded{};
    for (std::size_t k = 0; k < maxCopies && !time.anyStepStarted(); ++k)
    {
        const std::size_t index = (nextTurn + k) % maxCopies;
        turnIn(index,
               [&](Copy& copy)
               {
                   const std::size_t step = std::min(budget, stepBytes);
                   budget -= std::min(budget, takeTurn(copy, step, step, time, takeEnd));
               });
        if (time.anyStepStarted())
            nextTurn = (index + 1) % maxCopies;
        else
            turnEnded[index] = true;
    }
    // Then copies that match: each takes again what the block wrote (little), which keeps it matching, or goes
    // on from what its time left. The others (one whose loop was placed anew starts again) share what is left,
    // in their slots' order.
    for (const bool matchingTurns : {true, false})
        for (std::size_t index = 0; index < maxCopies; ++index)
            if (!turnEnded[index])
                turnIn(index,
                       [&](Copy& copy)
                       {
                           if (copy.matching.load(std::memory_order_relaxed) == matchingTurns)
                               budget -= std::min(
                                   budget, takeTurn(copy, budget, matchingTurns ? 0 : budget, time, takeEnd));
                       });
}

//==================================================================================================
// The owner

std::unique_ptr<LoopAudioCopier::Copy> LoopAudioCopier::start(VoiceHandle loop, const LoopCopyTarget& target)
{
    const auto* record = loops.findLoop(loop);
    if (record == nullptr || !engineReady.load(std::memory_order_acquire) ||
        engine.getLoopWriteState(loop).status != EngineStatus::ok)
        return nullptr;
    auto copy = std::make_unique<Copy>();
    copy->copier = this;
    if (!takeSlot(*copy))
        return nullptr;
    copy->loop = loop;
    copy->sourceLeft = record->left.data();
    copy->sourceRight = record->right.data();
    copy->frames = std::min(record->left.size(), record->right.size());
    copy->wholeBuffersHeard = engine.getLoopExportPlacement(loop).capacityFrames != copy->frames;
    copy->target = target;
    copy->bytesPerFrame =
        2 * sizeof(double) + (target.interleavedFloats != nullptr ? 2 * sizeof(float) : 2 * sizeof(double));
    offer(*copy);
    started.fetch_add(1, std::memory_order_acq_rel);
    return copy;
}

bool LoopAudioCopier::takeSlot(Copy& copy) noexcept
{
    const auto free = std::find(slotTaken.begin(), slotTaken.end(), false);
    if (free == slotTaken.end())
        return false;
    *free = true;
    copy.slot = static_cast<std::size_t>(free - slotTaken.begin());
    copy.holdsSlot = true;
    return true;
}

void LoopAudioCopier::releaseSlot(Copy& copy) noexcept
{
    if (copy.holdsSlot)
        slotTaken[copy.slot] = false;
    copy.holdsSlot = false;
}

void LoopAudioCopier::offer(Copy& copy) noexcept
{
    copy.offered = true;
    pending[copy.slot].store(&copy, std::memory_order_release);
}

void LoopAudioCopier::takeBack(Copy& copy)
{
    while (pending[copy.slot].exchange(nullptr, std::memory_order_acquire) != &copy)
        std::this_thread::yield(); // a block is between two shares of it
    copy.offered = false;
}

LoopAudioCopier::Copy::~Copy()
{
    if (copier == nullptr)
        return;
    if (offered)
        copier->takeBack(*this);
    copier->releaseSlot(*this);
}

void LoopAudioCopier::makeTargetPagesReady(Copy& copy)
{
    auto* ready = copy.target.readyPieces;
    if (ready == nullptr || copy.target.interleavedFloats == nullptr)
        return;
    constexpr std::size_t bytesPerFrame = 2 * sizeof(float);
    const auto readyFramesOf = [&](std::size_t from, std::size_t to)
    {
        to = std::min(to, copy.frames);
        if (from < to)
            ready->makeReady(copy.target.readyOffset + bytesPerFrame * from,
                             copy.target.readyOffset + bytesPerFrame * to);
    };
    if (const auto waits = copy.waitsForPagesAt.exchange(Copy::noFrame, std::memory_order_acq_rel);
        waits != Copy::noFrame)
        readyFramesOf(waits, waits + 1);
    // The frames the copy will write next: those that may hold audio, which a take under way widens.
    const auto audio = engine.getLoopAudioExtent(copy.loop);
    if (audio.status != EngineStatus::ok || copy.wholeBuffersHeard)
    {
        readyFramesOf(0, copy.frames);
        return;
    }
    for (std::uint32_t i = 0; i < audio.spans.size(); ++i)
        readyFramesOf(audio.spans[i].start, audio.spans[i].end);
}

bool LoopAudioCopier::audioIdle() const
{
    if (!audioPrepared.load(std::memory_order_acquire) || processor.isSuspended())
        return true;
    const SteadyClock::duration sinceBlock =
        now().time_since_epoch() - SteadyClock::duration(lastBlockAt.load(std::memory_order_relaxed));
    return sinceBlock >= SteadyClock::duration(idleAfter.load(std::memory_order_relaxed));
}

void LoopAudioCopier::takeOverTurn(Copy& copy)
{
    takeBack(copy);
    {
        const juce::ScopedLock noBlock(processor.getCallbackLock());
        // A clear's zeroing moves on only in blocks: without them it moves on here first, a step at a time, or
        // the copy would keep what is yet to be zeroed (each step marks the whole buffers written).
        const auto clearing = engine.advanceLoopClear(copy.loop, takeOverShareBytes / zeroedBytesPerFrame);
        StepTime untimed;
        if (clearing.status != EngineStatus::ok || !clearing.value)
            takeTurn(copy, takeOverShareBytes, takeOverShareBytes, untimed, TakeEnd::asItStands);
    }
    offer(copy);
    std::this_thread::sleep_for(takeOverPause);
}

bool LoopAudioCopier::resumeAfterChanges(Copy& copy)
{
    const auto* record = loops.findLoop(copy.loop);
    if (record == nullptr || record->left.data() != copy.sourceLeft ||
        record->right.data() != copy.sourceRight ||
        std::min(record->left.size(), record->right.size()) != copy.frames)
        return false;
    // Another copy may have taken what was written meanwhile: a loop written since the last turn starts anew.
    if (engine.getLoopWriteState(copy.loop).epoch != copy.writeEpochAtTurn)
    {
        copy.copied = 0;
        copy.tracking = false;
        copy.writesToTake.clear();
        copy.matching.store(false, std::memory_order_relaxed);
    }
    return true;
}

bool LoopAudioCopier::waitUntilMatching(Copy& copy, Waiting waiting)
{
    while (!copy.matching.load(std::memory_order_acquire))
    {
        // An engine prepared anew meanwhile knows the loop no longer: its writes can never be told.
        if (engine.getLoopWriteState(copy.loop).status != EngineStatus::ok)
        {
            takeBack(copy);
            return false;
        }
        if (waiting == Waiting::letChangesIn && structural.hasWaitingChange())
        {
            takeBack(copy);
            // A change let in may copy every loop (a host's save of sixteen): the slot is its meanwhile. Every
            // other copy belongs to a holder of the list, which this thread is again once the changes are in.
            releaseSlot(copy);
            structural.letWaitingChangesIn();
            if (!resumeAfterChanges(copy) || !takeSlot(copy))
                return false;
            offer(copy);
            continue;
        }
        makeTargetPagesReady(copy);
        if (audioIdle())
            takeOverTurn(copy);
        else
            std::this_thread::sleep_for(waitStep);
    }
    return true;
}

bool LoopAudioCopier::takeBackIfMatching(Copy& copy)
{
    takeBack(copy);
    if (copy.matching.load(std::memory_order_relaxed))
        return true;
    offer(copy);
    return false;
}

bool LoopAudioCopier::finish(Copy& copy)
{
    while (waitUntilMatching(copy))
        if (takeBackIfMatching(copy))
            return true;
    return false;
}

//==================================================================================================
// Exports

LoopExportCopy LoopAudioCopier::copyForExport(VoiceHandle loop)
{
    LoopExportCopy result;
    const auto refuse = [&result](EngineStatus status)
    {
        result = {};
        result.status = status;
        return result;
    };
    // The copy's memory is made before the list is held, so that no structural change waits for it.
    std::size_t frames = 0;
    {
        const StructuralChanges::ListHold hold(structural);
        const auto* record = loops.findLoop(loop);
        if (!engineReady.load(std::memory_order_acquire))
            return refuse(EngineStatus::invalid_state);
        if (record == nullptr)
            return refuse(EngineStatus::invalid_voice_id);
        frames = std::min(record->left.size(), record->right.size());
    }
    if (!makeZeroed(result.left, frames) || !makeZeroed(result.right, frames))
        return refuse(EngineStatus::capacity_exceeded);

    const StructuralChanges::ListHold hold(structural);
    const auto* record = loops.findLoop(loop);
    if (record == nullptr || std::min(record->left.size(), record->right.size()) != frames)
        return refuse(EngineStatus::invalid_voice_id);
    result.loopNumber = record->loopNumber;

    const auto copy = start(loop, {result.left.data(), result.right.data(), nullptr});
    bool copied = copy != nullptr;
    while (copied && !takeBackIfMatching(*copy))
        copied = waitUntilMatching(*copy, Waiting::letChangesIn);
    if (!copied)
        return refuse(EngineStatus::invalid_voice_id);

    result.placement = copy->placement.exportPlacement;
    result.status = result.placement.status;
    // The region in the copy's frames, as a duplicate's dump places it.
    if (const auto& stood = copy->placement; stood.state.status == EngineStatus::ok && frames > 0 &&
                                             frames <= std::numeric_limits<std::uint32_t>::max())
    {
        const auto layout = describeLoopDump(stood.state, stood.window, static_cast<std::uint32_t>(frames),
                                             result.placement.sampleRateHz);
        result.regionStart = layout.regionStart;
        result.regionEnd = layout.regionEnd;
    }
    // The engine may use less of the buffers than they hold; the export covers what it uses.
    if (result.status == EngineStatus::ok && result.placement.capacityFrames > frames)
        result.status = EngineStatus::invalid_state;
    if (result.status == EngineStatus::ok)
    {
        result.left.resize(result.placement.capacityFrames);
        result.right.resize(result.placement.capacityFrames);
    }
    return result;
}

EngineStatus LoopAudioCopier::exportSnapshot(VoiceHandle loop, const std::string& wavPath,
                                             const std::string& jsonPath)
{
    if (wavPath.empty() || jsonPath.empty())
        return EngineStatus::invalid_argument;
    const auto copied = copyForExport(loop);
    if (copied.status != EngineStatus::ok)
        return copied.status;
    return writeLoopExport(wavPath, jsonPath, copied.left, copied.right, copied.placement.frames,
                           copied.placement.sampleRateHz, copied.placement.sourceSampleRateHz);
}
} // namespace vorl
