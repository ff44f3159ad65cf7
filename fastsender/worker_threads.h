// The FastSender's worker threads, kept joinable: StopAllThreads and the object's end return only once
// each ended worker has also finished its thread, so that no thread is still freeing the libraries'
// per-thread state (OpenSSL's error queue, the kept converters) while the process exits or the
// library is unloaded.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillpost {

class WorkerThreads {
public:
    WorkerThreads() = default;
    // Every worker has said Ending by then (each holds its object until after it). The caller's own
    // thread, when the last reference went on a worker, is left to end alone.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs body on a new thread (throws std::system_error as std::thread does), first joining the
    // threads that have ended since.
    void Start(std::function<void()> body);
    // Said by a worker on its way out, after its last look at the pool's state.
    void Ending();
    // Joins every thread that has said Ending.
    void JoinEnded();

private:
    static void Finish(std::thread& thread);

    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> ended_;
};

}  // namespace quillpost
