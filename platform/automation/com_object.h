// platform/automation: the automation types at work (BSTR, VARIANT, SAFEARRAY, DATE, coercion), the object
// model (reference counts, class ids, error info, connection points) and late binding (member tables, Invoke).
// It may use platform/text for the text of coerced values; it knows nothing of files, sockets or mail.

// The reference-counted object base: an object lists the interfaces it answers and gets
// QueryInterface, AddRef and Release for all of them, a share in the module's live-object count,
// and deletion on its last Release.
//
//     class CMail final : public ComObject<CMail, DispatchImpl<IMail, &MailMembers>,
//                                          SupportErrorInfoImpl<IMail>> { ... };
//     ComPtr<CMail> mail = MakeObject<CMail>();
//
// A listed base answers for its interface: the base itself, or its member type `Interface` when it
// implements one (DispatchImpl, SupportErrorInfoImpl); a dual interface answers for IDispatch as
// well. IUnknown always comes from the first base, so that every request for it gives the same
// pointer.
//
// Aggregated (CreateInstance with an outer object), the object's interfaces hand their IUnknown
// calls to the outer object, and the outer object holds the inner one through a separate,
// non-delegating IUnknown that alone answers QueryInterface and counts the inner object's life.
#pragma once

#include <quillpost/com.h>
#include <quillpost/com_ptr.h>

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

namespace quillpost {

// Live objects and server locks of the module (what DllCanUnloadNow reads).
void LockModule() noexcept;
void UnlockModule() noexcept;
long ModuleLockCount() noexcept;

// Holds a share in the module's count for its life: for threads that run the library's code
// beyond the object that started them.
class ModuleLock {
public:
    ModuleLock() noexcept { LockModule(); }
    ~ModuleLock() { UnlockModule(); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
};

namespace detail {

template <class Base>
struct AnsweredInterface {
    using type = Base;
};
template <class Base>
    requires requires { typename Base::Interface; }
struct AnsweredInterface<Base> {
    using type = typename Base::Interface;
};

template <class First, class...>
struct FirstOf {
    using type = First;
};

}  // namespace detail

template <class Derived, class... Bases>
class ComObject : public Bases... {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return outer_ ? outer_->QueryInterface(iid, object) : OwnQueryInterface(iid, object);
    }
    ULONG AddRef() override { return outer_ ? outer_->AddRef() : OwnAddRef(); }
    ULONG Release() override { return outer_ ? outer_->Release() : OwnRelease(); }

    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    // Makes this new object (holding one reference) the inner part of outer; the returned
    // non-delegating IUnknown takes over that reference.
    IUnknown* AggregateInto(IUnknown* outer) noexcept {
        outer_ = outer;
        return &inner_;
    }

protected:
    ComObject() noexcept { LockModule(); }
    ~ComObject() { UnlockModule(); }

private:
    struct NonDelegatingUnknown final : IUnknown {
        explicit NonDelegatingUnknown(ComObject* self) noexcept : self_(self) {}
        HRESULT QueryInterface(REFIID iid, void** object) override {
            if (!object) return E_POINTER;
            if (iid != IID_IUnknown) return self_->OwnQueryInterface(iid, object);
            *object = this;
            AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return self_->OwnAddRef(); }
        ULONG Release() override { return self_->OwnRelease(); }
        ComObject* self_;
    };

    HRESULT OwnQueryInterface(REFIID iid, void** object) {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown) {
            *object = Identity();
        } else {
            (Answer<Bases>(iid, object) || ...);
        }
        if (!*object) return E_NOINTERFACE;
        static_cast<IUnknown*>(*object)->AddRef();
        return S_OK;
    }

    ULONG OwnAddRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG OwnRelease() {
        const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

    IUnknown* Identity() {
        using First = typename detail::FirstOf<Bases...>::type;
        using I = typename detail::AnsweredInterface<First>::type;
        return static_cast<IUnknown*>(static_cast<I*>(static_cast<First*>(this)));
    }

    template <class Base>
    bool Answer(REFIID iid, void** object) {
        using I = typename detail::AnsweredInterface<Base>::type;
        static_assert(std::is_base_of_v<IUnknown, I>, "a listed base must be or implement an interface");
        I* answer = static_cast<I*>(static_cast<Base*>(this));
        if (iid == IidOf<I>()) {
            *object = answer;
            return true;
        }
        if constexpr (std::is_base_of_v<IDispatch, I> && !std::is_same_v<I, IDispatch>) {
            if (iid == IID_IDispatch) {
                *object = static_cast<IDispatch*>(answer);
                return true;
            }
        }
        return false;
    }

    std::atomic<ULONG> references_{0};
    IUnknown* outer_ = nullptr;  // not owned: the outer object owns this one
    NonDelegatingUnknown inner_{this};
};

// Creates an object holding one reference, which the returned pointer owns.
template <class T, class... Args>
ComPtr<T> MakeObject(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// A new T for a class object's CreateInstance: alone, answering iid; or, with an outer object, as
// its inner part, answering only IUnknown (the non-delegating one), else CLASS_E_NOAGGREGATION.
template <class T>
HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    try {
        ComPtr<T> made = MakeObject<T>();
        if (!outer) return made->QueryInterface(iid, object);
        *object = made.Detach()->AggregateInto(outer);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace quillpost
