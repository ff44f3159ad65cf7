// quillpost-queued, the local queue service behind SendMailToQueue and the pickup folder. It takes
// requests on its SOCK_SEQPACKET socket and files renamed into the pickup folder, stores each in its
// spool before it answers for it, and delivers from the spool with the library's SMTP engine:
// 4xx answers are tried again with growing pauses, 5xx answers and messages past their age go to
// the dead-letter folder with the reason, and a message leaves the spool only after a 250.
#pragma once

#include "tools/quillpost-queued/delivery.h"
#include "tools/quillpost-queued/request_receiver.h"
#include "tools/quillpost-queued/schedule.h"
#include "tools/quillpost-queued/spool.h"
#include "tools/quillpost-queued/spool_lock.h"

#include <atomic>
#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillpost::queued {

struct ServiceOptions {
    std::string socketPath;
    std::string spoolFolder = "/var/spool/quillpost/queue";
    std::string pickupFolder = "/var/spool/quillpost/pickup";  // empty: no pickup watch
    std::string signingFolder = "/etc/quillpost/dkim";         // the only place X-DK-File names are read from
    DeliverySettings delivery;
    unsigned storers = 8;                     // threads storing and answering whole requests
    unsigned workers = 4;                     // threads delivering
    size_t maxRequestBytes = 64u << 20;       // queue text and pickup file cap
    std::time_t retryBase = 60;               // first pause after a 4xx; doubles up to retryCap
    std::time_t retryCap = 3600;
    std::time_t maxAge = 5 * 24 * 3600;       // then a message is dead-lettered
    unsigned requestTimeoutMs = 30000;        // a request not whole by then is dropped
    unsigned maxRequestsPerUser = 16;         // unfinished requests of one uid
};

class QueueService {
public:
    explicit QueueService(ServiceOptions options);
    ~QueueService();
    // Prepares the spool, binds the socket, rescans the spool and the pickup folder and starts the
    // threads; an error text when it cannot.
    std::string Start();
    void Stop();

private:
    void StoreLoop();
    void StoreRequest(Request& request);
    void Control(Request& request);
    void DeliveryLoop();
    void DeliverOne(const std::string& id);
    // Moves the message to the dead letters and logs it.
    void Bury(const std::string& id, const std::string& reason);
    void WatchPickup();
    // Stores a file of the pickup folder and removes it, or moves it to the dead letters when it is
    // refused. At start, stored names the pickup origins of the spool's messages (origin -> id),
    // so that a file taken in before a crash is not taken again.
    void TakePickupFile(const std::string& name, const std::multimap<std::string, std::string>* stored = nullptr);
    std::time_t RetryPause(uint32_t attempts) const;

    ServiceOptions options_;
    Spool spool_;
    SpoolLock lock_;
    Schedule schedule_;
    int listener_ = -1;
    std::unique_ptr<RequestReceiver> receiver_;
    int inotify_ = -1;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

}  // namespace quillpost::queued
