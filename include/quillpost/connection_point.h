// Outgoing interfaces: an object that fires events answers IConnectionPointContainer; each of its
// connection points stands for one outgoing (event) interface, and a client connects a sink to it
// with Advise and disconnects it with Unadvise and the cookie Advise gave.
//
//     ComPtr<IConnectionPointContainer> container;
//     mail.As(&container);
//     ComPtr<IConnectionPoint> point;
//     container->FindConnectionPoint(_IMailEvents::kIid, point.Out());
//     uint32_t cookie = 0;
//     point->Advise(sink.get(), &cookie);
//     ...
//     point->Unadvise(cookie);
//
// Events are delivered on the thread that fires them (an asynchronous send's worker, for example),
// so a sink must be safe to call from another thread. Each event reaches the sink through
// IDispatch::Invoke with the outgoing interface's dispatch ids.
#pragma once

#include <quillpost/com.h>
#include <quillpost/com_ptr.h>

// Everything declared here is part of the shared library's interface.
#pragma GCC visibility push(default)

namespace quillpost {

extern const IID IID_IEnumConnections;
extern const IID IID_IEnumConnectionPoints;

struct CONNECTDATA {
    IUnknown* pUnk;  // the sink, with a reference the receiver owns
    uint32_t dwCookie;
};

struct IConnectionPoint;
struct IConnectionPointContainer;

struct IEnumConnections : IUnknown {
    // Up to count connections; S_FALSE when fewer were left. fetched may be null when count is 1.
    virtual HRESULT Next(ULONG count, CONNECTDATA* connections, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** copy) = 0;

protected:
    ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    // CONNECT_E_CANNOTCONNECT when the sink does not answer for the outgoing interface.
    virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
    // CONNECT_E_NOCONNECTION for a cookie that names no connection.
    virtual HRESULT Unadvise(uint32_t cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    // CONNECT_E_NOCONNECTION when the object has no point for the interface.
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

template <>
inline const IID& IidOf<IConnectionPointContainer>() {
    return IID_IConnectionPointContainer;
}
template <>
inline const IID& IidOf<IConnectionPoint>() {
    return IID_IConnectionPoint;
}
template <>
inline const IID& IidOf<IEnumConnections>() {
    return IID_IEnumConnections;
}
template <>
inline const IID& IidOf<IEnumConnectionPoints>() {
    return IID_IEnumConnectionPoints;
}

}  // namespace quillpost

#pragma GCC visibility pop
