// What the C++ event sink bases (MailEventsSink, FastSenderEventsSink) do alike: the interfaces they
// answer, reference counting from one, and late binding over their outgoing interface's member
// table, so that a C++ sink gets each event as a call of its member.
#pragma once

#include "platform/automation/dispatch_impl.h"

#include <quillpost/com.h>

#include <atomic>

namespace quillpost {

template <class Events, class Table, const Table& (*Members)()>
struct EventSinkCalls {
    static HRESULT QueryInterface(Events* self, REFIID iid, void** object) {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != Events::kIid) return E_NOINTERFACE;
        *object = self;
        self->AddRef();
        return S_OK;
    }
    static ULONG AddRef(std::atomic<ULONG>& references) { return references.fetch_add(1, std::memory_order_relaxed) + 1; }
    // The count left; the caller deletes itself at 0.
    static ULONG Release(std::atomic<ULONG>& references) {
        return references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }
    static HRESULT GetTypeInfoCount(uint32_t* count) {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    static HRESULT GetTypeInfo(uint32_t index, ITypeInfo** info) {
        if (!info) return E_POINTER;
        *info = nullptr;
        return index == 0 ? E_NOTIMPL : DISP_E_BADINDEX;
    }
    static HRESULT GetIDsOfNames(OLECHAR** names, uint32_t count, DISPID* ids) {
        return DispatchGetIDsOfNames(&Members(), names, count, ids);
    }
    static HRESULT Invoke(Events* self, DISPID id, REFIID iid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* exception, uint32_t* argumentError) {
        return DispatchInvoke(&Members(), self, id, iid, flags, params, result, exception, argumentError);
    }
};

}  // namespace quillpost
