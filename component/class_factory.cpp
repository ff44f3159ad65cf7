// The class objects and the two activation exports. Each class's object is made on the first
// request and kept until the module goes; the module's own hold on it does not count as a use, so
// only references a client holds (and its server locks) keep DllCanUnloadNow at S_FALSE.
#include "component/class_registry.h"
#include "platform/automation/com_object.h"

#include <quillpost/module.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace quillpost {
namespace {

class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(const ClassEntry& entry) noexcept : entry_(entry) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override {
        const ULONG count = references_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (count == 1) LockModule();
        return count;
    }
    ULONG Release() override {
        const ULONG count = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) UnlockModule();
        return count;
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        return entry_.createInstance(outer, iid, object);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock) {
            LockModule();
        } else {
            UnlockModule();
        }
        return S_OK;
    }

private:
    const ClassEntry& entry_;
    std::atomic<ULONG> references_{0};
};

std::mutex factoriesMutex;
std::vector<std::unique_ptr<ClassFactory>> factories;  // by the class's place in Classes()

ClassFactory* FactoryOf(const ClassEntry& entry) {
    const size_t index = static_cast<size_t>(&entry - Classes().data());
    const std::lock_guard lock(factoriesMutex);
    if (factories.empty()) factories.resize(Classes().size());
    if (!factories[index]) factories[index] = std::make_unique<ClassFactory>(entry);
    return factories[index].get();
}

}  // namespace
}  // namespace quillpost

using namespace quillpost;

extern "C" {

HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    const ClassEntry* entry = FindClass(clsid);
    if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
    try {
        return FactoryOf(*entry)->QueryInterface(iid, object);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
}
