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
// pointer. Aggregation is not handled here.
#pragma once

#include <quillpost/com.h>
#include <quillpost/com_ptr.h>

#include <atomic>
#include <type_traits>
#include <utility>

namespace quillpost {

// Live objects and server locks of the module (what DllCanUnloadNow reads).
void LockModule() noexcept;
void UnlockModule() noexcept;
long ModuleLockCount() noexcept;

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
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown) {
            *object = Identity();
        } else {
            (Answer<Bases>(iid, object) || ...);
        }
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    ULONG AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG Release() override {
        const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

protected:
    ComObject() noexcept { LockModule(); }
    ~ComObject() { UnlockModule(); }

private:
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
};

// Creates an object holding one reference, which the returned pointer owns.
template <class T, class... Args>
ComPtr<T> MakeObject(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace quillpost
