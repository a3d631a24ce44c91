/*
 * Runs queued archive saves and loads one at a time, sharing the work between the message thread
 * and one worker. startNext takes the oldest waiting job, fills in what it needs and hands the
 * worker a pointer to it; work writes or decodes, and poll later takes the job back and finishes
 * it. Between hand-over and workerDone the results in the job belong to the worker, so the message
 * thread reads only its kind. The mutex guards handed, workerDone and quitting, while the share
 * done and the stop request are atomics.
 */
#include "state/SessionArchiveJobs.h"

#include "state/SessionArchiveDialogs.h"
#include "state/SessionDocuments.h"

#include <algorithm>
#include <cmath>

namespace vorl
{
namespace
{
// A load's share before its swap; the swap brings it to 100 %.
constexpr double loadShareBeforeSwap = 0.95;
// Long enough that a slow step does not hide the line; each new percentage restarts it.
constexpr double progressToastSeconds = 10.0;
constexpr double finishedToastSeconds = 1.5;
constexpr double failedToastSeconds = 3.2;

juce::String progressText(const char* action, int percent)
{
    return juce::String(action) + " session " + juce::String(percent) + "%";
}
} // namespace

// The thread starts inside this initialiser; worker is the last member declared, so the mutex, the
// condition variable and the flags exist before runWorker touches them.
SessionArchiveJobs::SessionArchiveJobs(SessionEditor& e, LoopListOwner& o)
    : editor(e), owner(o), worker([this] { runWorker(); })
{
}

SessionArchiveJobs::~SessionArchiveJobs()
{
    {
        // Set under the mutex so that the worker cannot test the wait condition, miss the flag and
        // then sleep through the notification.
        const std::lock_guard<std::mutex> lock(handOver);
        quitting = true;
    }
    stopRequested.store(true);
    wake.notify_all();
    worker.join();

    auto logStopped = [](const Job& job)
    {
        if (job.kind == Kind::save)
            juce::Logger::writeToLog(juce::String("[session_archive] save failed: ") +
                                     (job.writeError.isNotEmpty()
                                          ? job.writeError
                                          : juce::String(SessionArchive::writeStoppedMessage)));
        else
            juce::Logger::writeToLog(juce::String("[session_archive] load failed: ") +
                                     SessionArchive::readStoppedMessage);
    };
    // A save that completed before the worker stopped has its archive; everything else is reported lost.
    if (running != nullptr && !(running->kind == Kind::save && running->written))
        logStopped(*running);
    for (const auto& job : waiting)
        logStopped(job);
}

void SessionArchiveJobs::save(const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    Job job;
    job.kind = Kind::save;
    job.file = withZipExtension(chosen);
    waiting.push_back(std::move(job));
    if (running == nullptr)
        startNext();
}

void SessionArchiveJobs::load(const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    Job job;
    job.kind = Kind::load;
    job.file = chosen;
    waiting.push_back(std::move(job));
    if (running == nullptr)
        startNext();
}

void SessionArchiveJobs::poll()
{
    if (running == nullptr)
    {
        startNext();
        return;
    }
    bool done = false;
    {
        const std::lock_guard<std::mutex> lock(handOver);
        done = workerDone;
        if (done)
        {
            // Both change in one hold of the mutex: with handed still set and workerDone false,
            // the worker would run the same job again.
            handed = nullptr;
            workerDone = false;
        }
    }
    if (!done)
    {
        showProgress();
        return;
    }
    const auto job = std::move(running);
    finish(*job);
    startNext();
}

void SessionArchiveJobs::startNext()
{
    if (running != nullptr || waiting.empty())
        return;
    // The job gets its own heap allocation, so the pointer given to the worker stays valid while
    // save and load add to the queue.
    running = std::make_unique<Job>(std::move(waiting.front()));
    waiting.pop_front();
    auto& job = *running;
    job.loopWritten = loopWritten;
    if (job.kind == Kind::save)
    {
        // The editor's state as it is now, after every job before this one has finished.
        job.request.globalState = buildSessionGlobalState(editor, owner);
        job.request.loopUiStates = buildSessionLoopUiStates(editor, owner);
        if (const auto selected = editor.getSelectedLoop())
            job.request.selectedLoopKey = voiceHandleKey(*selected);
    }
    shareDone.store(0.0);
    // -1 matches no percentage, so the new job's 0% is shown at once.
    shownPercent = -1;
    showProgress();
    {
        // Done last, since the worker may begin as soon as the mutex is released and the job must
        // be filled in by then.
        const std::lock_guard<std::mutex> lock(handOver);
        handed = &job;
        workerDone = false;
    }
    wake.notify_all();
}

void SessionArchiveJobs::showProgress()
{
    // 100 % is shown when the job has finished.
    const int percent = std::min(static_cast<int>(std::floor(shareDone.load() * 100.0)), 99);
    if (percent == shownPercent)
        return;
    shownPercent = percent;
    editor.showMessageToast(progressText(running->kind == Kind::save ? "Saving" : "Loading", percent),
                            ToastTone::info, progressToastSeconds);
}

void SessionArchiveJobs::finish(Job& job)
{
    if (job.kind == Kind::save)
        finishSave(job);
    else
        finishLoad(job);
}

void SessionArchiveJobs::finishSave(const Job& job)
{
    if (job.written)
    {
        editor.showMessageToast(progressText("Saving", 100), ToastTone::info, finishedToastSeconds);
        editor.showActionToast("saving", "session", ActionOutcome::succeeded, ToastBurst::particles);
        return;
    }
    const auto error =
        job.writeError.isNotEmpty() ? job.writeError : juce::String("Failed to save session archive.");
    juce::Logger::writeToLog("[session_archive] save failed: " + error);
    editor.showMessageToast(error, ToastTone::error, failedToastSeconds);
    editor.showActionToast("saving", "session", ActionOutcome::failed, ToastBurst::particles);
}

void SessionArchiveJobs::finishLoad(Job& job)
{
    SessionArchiveLoadResult result;
    // A refusal by the worker arrives inside prepared, so applyRead is called whatever prepareRead
    // returned.
    if (!SessionArchive::applyRead(owner, std::move(job.prepared), result))
    {
        const auto message = result.errorText.isNotEmpty() ? result.errorText
                                                           : juce::String("Failed to load session archive.");
        juce::Logger::writeToLog("[session_archive] load failed: " + message);
        editor.showMessageToast(message, ToastTone::error, failedToastSeconds);
        editor.showActionToast("loading", "session", ActionOutcome::failed, ToastBurst::particles);
        return;
    }

    // The order matters: the global state sets selectedLoopParameter, which
    // applySessionLoopUiStates may then shift, and the loop is selected once its controls are in
    // place.
    editor.reconcileLoopViews();
    applySessionGlobalState(editor, owner, result.globalState);
    applySessionLoopUiStates(editor, result.loopUiStates);
    if (result.selectedLoop)
        editor.selectLoop(*result.selectedLoop);
    editor.pruneRemovedLoops();
    editor.pushSelectedLoopSettings();
    editor.repaintEditor();
    editor.showMessageToast(progressText("Loading", 100), ToastTone::info, finishedToastSeconds);

    // Some entries failed but the session has been replaced, so the views are updated first and
    // only the closing action toast says failed.
    if (!result.errors.isEmpty())
    {
        juce::Logger::writeToLog(
            "[session_archive] load partial: loaded=" + juce::String(result.loadedLoopCount) + "/" +
            juce::String(result.manifestLoopCount) + " errors=" + result.errors.joinIntoString(" | "));
        editor.showActionToast("loading", "session", ActionOutcome::failed, ToastBurst::particles);
        return;
    }
    editor.showActionToast("loading", "session", ActionOutcome::succeeded, ToastBurst::particles);
}

void SessionArchiveJobs::runWorker()
{
    std::unique_lock<std::mutex> lock(handOver);
    for (;;)
    {
        // The workerDone test keeps the worker asleep between finishing a job and poll collecting
        // it, when handed still points to that job.
        wake.wait(lock, [this] { return quitting || (handed != nullptr && !workerDone); });
        if (quitting)
            return;
        Job& job = *handed;
        lock.unlock();
        work(job);
        lock.lock();
        workerDone = true;
    }
}

void SessionArchiveJobs::work(Job& job)
{
    SessionArchiveSteps steps;
    steps.stopRequested = [this] { return stopRequested.load(); };
    steps.loopWritten = job.loopWritten;
    if (job.kind == Kind::save)
    {
        steps.report = [this](double done) { shareDone.store(done); };
        job.written = SessionArchive::write(owner, job.file, job.request, &job.writeError, steps);
        return;
    }
    // A load is held to 95 % until the swap: half decoded gives 0.95 * 0.5 = 0.475, shown as 47%.
    steps.report = [this](double done) { shareDone.store(loadShareBeforeSwap * done); };
    SessionArchive::prepareRead(owner, job.file, job.prepared, steps);
}
} // namespace vorl
