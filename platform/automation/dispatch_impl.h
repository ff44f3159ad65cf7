// IDispatch driven by a member table: the mixin a dual interface's class derives from, and the
// table-driven GetIDsOfNames and Invoke behind it.
//
//     class CMail final : public ComObject<CMail, DispatchImpl<IMail, &MailMembers>, ...> {...};
//
// with `const MemberTable<IMail>& MailMembers()` (dispatch_table.h) and IMail naming its id in
// `static constexpr IID kIid` (com_ptr.h).
//
// There is no ITypeInfo object: GetTypeInfoCount answers 0, GetTypeInfo has no index to give, and
// the member table is the type information (DispatchImpl::Table() for tools that list members).
#pragma once

#include "platform/automation/dispatch_table.h"

#include <quillpost/com.h>

namespace quillpost {

// names[0] is a member, names[1...] its parameters. A null table (one that failed to build) gives
// E_UNEXPECTED.
HRESULT DispatchGetIDsOfNames(const MemberList* members, OLECHAR** names, uint32_t count, DISPID* ids);
HRESULT DispatchInvoke(const MemberList* members, IDispatch* object, DISPID id, REFIID iid, uint16_t flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, uint32_t* argumentError);

template <class I, const MemberTable<I>& (*Members)()>
class DispatchImpl : public I {
public:
    using Interface = I;

    static const MemberTable<I>& Table() { return Members(); }

    HRESULT GetTypeInfoCount(uint32_t* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, uint32_t count, LCID, DISPID* ids) override {
        return DispatchGetIDsOfNames(List(), names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID iid, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, uint32_t* argumentError) override {
        return DispatchInvoke(List(), static_cast<IDispatch*>(static_cast<I*>(this)), id, iid, flags, params, result,
                              exception, argumentError);
    }

protected:
    ~DispatchImpl() = default;

private:
    static const MemberList* List() noexcept {
        try {
            return &Members();
        } catch (...) {
            return nullptr;
        }
    }
};

}  // namespace quillpost
