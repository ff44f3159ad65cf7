// Interface ids by type, and ComPtr: the owning pointer to a reference-counted object.
//
// An interface names its id with a static member `kIid` (the standard interfaces of com.h are
// mapped below), so that ComPtr::As and the object base can ask for it by type. ComPtr only
// counts references; it does not create objects.
#pragma once

#include <quillpost/com.h>

#include <cstddef>
#include <utility>

// Everything declared here is part of the shared library's interface.
#pragma GCC visibility push(default)

namespace quillpost {

template <class I>
const IID& IidOf() {
    return I::kIid;
}
template <>
inline const IID& IidOf<IUnknown>() {
    return IID_IUnknown;
}
template <>
inline const IID& IidOf<IDispatch>() {
    return IID_IDispatch;
}
template <>
inline const IID& IidOf<IErrorInfo>() {
    return IID_IErrorInfo;
}
template <>
inline const IID& IidOf<ISupportErrorInfo>() {
    return IID_ISupportErrorInfo;
}

template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Shares the object: adds a reference.
    explicit ComPtr(T* object) noexcept : object_(object) {
        if (object_) object_->AddRef();
    }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.object_) {}
    ComPtr(ComPtr&& other) noexcept : object_(other.Detach()) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Takes over a reference the caller owns.
    static ComPtr Attach(T* object) noexcept {
        ComPtr result;
        result.object_ = object;
        return result;
    }
    // Gives the reference away.
    T* Detach() noexcept { return std::exchange(object_, nullptr); }
    void Reset() noexcept {
        if (T* old = Detach()) old->Release();
    }
    // Releases the current object; for [out] arguments that hand over a reference.
    T** Out() noexcept {
        Reset();
        return &object_;
    }

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // Asks the object for interface U.
    template <class U>
    HRESULT As(ComPtr<U>* out) const {
        if (!out) return E_POINTER;
        out->Reset();
        if (!object_) return E_POINTER;
        void* found = nullptr;
        const HRESULT hr = object_->QueryInterface(IidOf<U>(), &found);
        if (Succeeded(hr)) *out = ComPtr<U>::Attach(static_cast<U*>(found));
        return hr;
    }

private:
    T* object_ = nullptr;
};

}  // namespace quillpost

#pragma GCC visibility pop
