// Advising, unadvising, enumerating and firing on a connection point, and the container's lookup
// of its points. Enumerators hand out a snapshot taken when they are made.
#include "platform/automation/connection_point.h"

#include "platform/automation/com_object.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace quillpost {
namespace {

// Keeps an object's event sinks in numbered slots and hands clients counted references to sinks
// and points. Advise fills a slot, Unadvise empties it without moving the others, and Fire walks
// the slots by index, so a cookie stays valid while other sinks come and go. Both enumeration
// calls first gather their entries into a vector, which one enumerator template then serves.
constexpr LCID kUserDefaultLocale = 0x0400;

// Detaching a temporary copy leaves the caller one reference of its own to release, while the
// shared entry keeps its reference for clones and later passes.
void Hand(const std::pair<ComPtr<IUnknown>, uint32_t>& entry, CONNECTDATA* out) {
    out->pUnk = ComPtr<IUnknown>(entry.first).Detach();
    out->dwCookie = entry.second;
}

void Hand(const ComPtr<IConnectionPoint>& entry, IConnectionPoint** out) { *out = ComPtr(entry).Detach(); }

// An enumerator over a fixed list of entries, shared with its clones.
template <class IEnum, class Out, class Entry>
class SnapshotEnumerator final : public ComObject<SnapshotEnumerator<IEnum, Out, Entry>, IEnum> {
public:
    using Entries = std::vector<Entry>;
    explicit SnapshotEnumerator(std::shared_ptr<const Entries> entries, size_t next = 0)
        : entries_(std::move(entries)), next_(next) {}

    HRESULT Next(ULONG count, Out* out, ULONG* fetched) override {
        // Only a request for exactly one item may leave fetched null, because S_OK or S_FALSE then
        // already says whether the item was filled.
        if (!out || (count != 1 && !fetched)) return E_POINTER;
        ULONG given = 0;
        // Both counters advance together, so a short read still moves the position: with three
        // entries left, a request for five fills three, reports 3 and returns S_FALSE.
        for (; given < count && next_ < entries_->size(); ++given, ++next_) Hand((*entries_)[next_], &out[given]);
        if (fetched) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // next_ never passes the size, so this subtraction can't wrap; skipping five with two left
        // stops at the end and returns S_FALSE.
        const size_t left = entries_->size() - next_;
        next_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnum** copy) override {
        if (!copy) return E_POINTER;
        *copy = nullptr;
        // The clone shares the entries but has its own position, starting where this enumerator
        // stands now.
        try {
            *copy = MakeObject<SnapshotEnumerator>(entries_, next_).Detach();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    std::shared_ptr<const Entries> entries_;
    size_t next_;
};

// Turns a failed allocation into an HRESULT, so that no exception leaves through a COM method.
// *out is not written in that case, which is why both callers set it to null first.
template <class Enumerator, class IEnum>
HRESULT MakeEnumerator(typename Enumerator::Entries entries, IEnum** out) {
    try {
        *out = MakeObject<Enumerator>(std::make_shared<const typename Enumerator::Entries>(std::move(entries))).Detach();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

using ConnectionEnumerator =
    SnapshotEnumerator<IEnumConnections, CONNECTDATA, std::pair<ComPtr<IUnknown>, uint32_t>>;
using PointEnumerator = SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*, ComPtr<IConnectionPoint>>;

}  // namespace

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
    *object = static_cast<IConnectionPoint*>(this);
    // The reference is counted on the container, so the matching Release through the point also
    // reaches the container.
    AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = outgoing_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (!container) return E_POINTER;
    container_->AddRef();
    *container = container_;
    return S_OK;
}

// A dispatch interface's pointer is an IDispatch pointer, whatever the sink's own class.
HRESULT ConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    void* found = nullptr;
    // The sink's own code runs here, so this comes before the mutex is taken; a sink that calls
    // back into the point can't deadlock.
    if (Failed(sink->QueryInterface(outgoing_, &found)) || !found) return CONNECT_E_CANNOTCONNECT;
    auto events = ComPtr<IDispatch>::Attach(static_cast<IDispatch*>(found));
    try {
        const std::lock_guard lock(mutex_);
        // The first empty slot is reused before the list grows. With cookies 1, 2 and 3 given out
        // and 2 unadvised, the next sink takes index 1 and gets cookie 2, so a cookie must not be
        // used after its Unadvise.
        auto slot = std::find_if(sinks_.begin(), sinks_.end(), [](const auto& entry) { return !entry; });
        if (slot == sinks_.end()) slot = sinks_.insert(sinks_.end(), nullptr);
        *slot = std::move(events);
        *cookie = static_cast<uint32_t>(slot - sinks_.begin()) + 1;
        advised_.fetch_add(1, std::memory_order_release);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t cookie) {
    ComPtr<IDispatch> released;  // released after the lock: the sink's destruction may call back
    {
        const std::lock_guard lock(mutex_);
        // Zero is refused before cookie - 1 is used as an index; an emptied slot counts as no
        // connection, so a second Unadvise fails unless the slot was refilled.
        if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
        released = std::move(sinks_[cookie - 1]);
        advised_.fetch_sub(1, std::memory_order_release);
    }
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) {
    if (!connections) return E_POINTER;
    *connections = nullptr;
    ConnectionEnumerator::Entries entries;
    try {
        const std::lock_guard lock(mutex_);
        for (size_t i = 0; i < sinks_.size(); ++i) {
            if (!sinks_[i]) continue;
            // The cookie comes from the slot, not from the place in the snapshot: if slot 0 is
            // empty, the first entry listed carries cookie 2.
            entries.emplace_back(ComPtr<IUnknown>(sinks_[i].get()), static_cast<uint32_t>(i) + 1);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return MakeEnumerator<ConnectionEnumerator>(std::move(entries), connections);
}

void ConnectionPoint::Fire(DISPID id, VARIANT* arguments, uint32_t count) {
    DISPPARAMS params{arguments, nullptr, count, 0};
    // The size is read again on each turn. A sink advised during the event into a later slot still
    // receives it, one placed in an earlier slot doesn't, and one unadvised before its turn is
    // skipped.
    for (size_t i = 0;; ++i) {
        ComPtr<IDispatch> sink;
        {
            const std::lock_guard lock(mutex_);
            if (i >= sinks_.size()) break;
            // This copy holds a reference, so the sink outlives its Invoke even if it unadvises
            // itself there.
            sink = sinks_[i];
        }
        if (sink) sink->Invoke(id, IID_NULL, kUserDefaultLocale, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    }
}

HRESULT ConnectionPointContainerImpl::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (!points) return E_POINTER;
    *points = nullptr;
    PointEnumerator::Entries entries;
    try {
        for (ConnectionPoint* point : ConnectionPoints()) entries.emplace_back(point);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return MakeEnumerator<PointEnumerator>(std::move(entries), points);
}

HRESULT ConnectionPointContainerImpl::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    if (!point) return E_POINTER;
    *point = nullptr;
    for (ConnectionPoint* candidate : ConnectionPoints()) {
        if (candidate->Outgoing() != iid) continue;
        candidate->AddRef();
        *point = candidate;
        return S_OK;
    }
    return CONNECT_E_NOCONNECTION;
}

}  // namespace quillpost
