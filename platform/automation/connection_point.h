// The event side of an object: ConnectionPoint keeps the sinks advised for one outgoing interface
// and fires its events; ConnectionPointContainerImpl is the mixin through which an object offers
// its points (FindConnectionPoint, EnumConnectionPoints).
//
//     class CMail : public ComObject<CMail, IMail, ConnectionPointContainerImpl> {
//         ConnectionPoint events_{this, _IMailEvents::kIid};
//         std::span<ConnectionPoint* const> ConnectionPoints() override { ... }
//     };
//     events_.Fire(2, arguments, 2);   // OnSending, arguments last first
//
// A point is a part of its object: its references are the object's, so a client that holds the
// point keeps the object alive. The sink list has its own lock, held only while an entry is read
// or changed, never during a call: a sink may unadvise itself, advise another or fire again from
// inside an event. An event is delivered on the thread that fires it.
#pragma once

#include <quillpost/com.h>
#include <quillpost/com_ptr.h>
#include <quillpost/connection_point.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace quillpost {

class ConnectionPoint final : public IConnectionPoint {
public:
    // outgoing: the event interface, a dispatch interface; a sink must answer for it.
    ConnectionPoint(IConnectionPointContainer* container, const IID& outgoing) noexcept
        : container_(container), outgoing_(outgoing) {}
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;
    ~ConnectionPoint() = default;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return container_->AddRef(); }
    ULONG Release() override { return container_->Release(); }

    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
    HRESULT Unadvise(uint32_t cookie) override;
    HRESULT EnumConnections(IEnumConnections** connections) override;

    const IID& Outgoing() const noexcept { return outgoing_; }
    // Whether any sink is advised; lets the owner skip preparing arguments nobody receives.
    bool HasSinks() const noexcept { return advised_.load(std::memory_order_acquire) != 0; }
    // Invokes the method id on every advised sink in cookie order (a method call, locale 0x0400, no
    // result); arguments last first, as in DISPPARAMS. A sink that fails does not stop the others.
    void Fire(DISPID id, VARIANT* arguments, uint32_t count);

private:
    IConnectionPointContainer* container_;
    IID outgoing_;
    std::mutex mutex_;
    std::vector<ComPtr<IDispatch>> sinks_;  // entry i has cookie i + 1; empty once unadvised
    std::atomic<size_t> advised_{0};
};

class ConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    using Interface = IConnectionPointContainer;

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

protected:
    ~ConnectionPointContainerImpl() = default;
    // The object's points, for the object's whole life.
    virtual std::span<ConnectionPoint* const> ConnectionPoints() = 0;
};

}  // namespace quillpost
