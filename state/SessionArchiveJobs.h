#pragma once

// Session archive saves and loads, one at a time on a worker thread and in the order they were asked for, so
// that the window stays responsive while a large session is written or read. The message thread asks and
// polls (the editor's timer); the worker writes an archive, or reads and decodes one; a load's swap of the
// loops and every report to the editor run on the message thread, in poll.

#include "state/SessionArchive.h"
#include "state/SessionEditor.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vorl
{
class SessionArchiveJobs
{
  public:
    SessionArchiveJobs(SessionEditor& editor, LoopListOwner& owner);
    // Waits for the worker: a running save stops at its next step and leaves the target as it was, a running
    // load stops before its swap, and jobs not started are dropped; each is logged as failed.
    ~SessionArchiveJobs();
    SessionArchiveJobs(const SessionArchiveJobs&) = delete;
    SessionArchiveJobs& operator=(const SessionArchiveJobs&) = delete;

    // Message thread: the file a dialog gave; a default file (the dialog was cancelled) does nothing. A save
    // takes the editor's state when it starts, after the jobs before it.
    void save(const juce::File& chosen);
    void load(const juce::File& chosen);
    // Message thread, from the editor's timer: shows the running job's share done in the message toast,
    // finishes the job once the worker is done with it and starts the next.
    void poll();
    bool isIdle() const { return running == nullptr && waiting.empty(); }

    // Called on the worker after each loop's files of a save are written; tests slow the writer with it.
    std::function<void(int position)> loopWritten;

  private:
    enum class Kind
    {
        save,
        load
    };
    struct Job
    {
        Kind kind = Kind::save;
        juce::File file;
        std::function<void(int)> loopWritten;
        SessionArchiveWriteRequest request; // a save's
        bool written = false;
        juce::String writeError;
        SessionArchivePreparedLoad prepared; // a load's
    };

    void startNext();
    void showProgress();
    void finish(Job& job);
    void finishSave(const Job& job);
    void finishLoad(Job& job);
    void runWorker();
    void work(Job& job);

    SessionEditor& editor;
    LoopListOwner& owner;

    // Message thread
    std::deque<Job> waiting;
    std::unique_ptr<Job> running;
    int shownPercent = -1;

    // Shared with the worker: the job it works on (under the mutex) and its share done.
    std::mutex handOver;
    std::condition_variable wake;
    Job* handed = nullptr;
    bool workerDone = false;
    bool quitting = false;
    std::atomic<double> shareDone{0.0};
    std::atomic<bool> stopRequested{false};
    std::thread worker;
};
} // namespace vorl
