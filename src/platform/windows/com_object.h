#pragma once
// What every COM object of ours needs: IUnknown for one interface, and one
// reference held and released at scope end.
#include <windows.h>
#include <unknwn.h>

#include <atomic>

namespace tallix::platform::windows {

// IUnknown for `Interface`, reference counted; deleted as `Derived` with the
// last reference. Starts with one reference, the creator's.
template <class Derived, class Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
};

// One reference to a COM object, released at the end.
template <class T>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T* adopted) : p(adopted) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  void reset(T* adopted = nullptr) {
    if (p) p->Release();
    p = adopted;
  }
  // For the functions that hand out a reference through an out parameter.
  T** out() {
    reset();
    return &p;
  }
  T* get() const { return p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }

 private:
  T* p = nullptr;
};

}  // namespace tallix::platform::windows
