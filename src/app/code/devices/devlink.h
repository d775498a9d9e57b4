// An owning link from the device record to an object of a higher layer (the partition list, the
// scan states, the default volume, the error dialog). The device layer knows only the object's
// name; the layer that creates the object attaches it together with the routine that destroys
// it, so that no layer ever casts a pointer it did not create. Clearing the link destroys the
// object; a link still attached when the device is closed is cleared then.
#pragma once

#include <memory>
#include <utility>

namespace vorn {

template <class T>
class devlink {
 public:
  using destroyer = void (*)(T*);

  devlink() = default;
  ~devlink() { reset(); }
  devlink(const devlink&) = delete;
  devlink& operator=(const devlink&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Attaches an object that its owner destroys with destroy (which must accept it); the object
  // attached before is destroyed first.
  void attach(T* p, destroyer destroy) {
    reset();
    destroy_ = destroy;
    p_ = p;
  }
  // Attaches an object that is deleted as it is: called where T is complete, which records the
  // deleter there.
  void attach(std::unique_ptr<T> p) {
    attach(p.release(), [](T* x) { std::default_delete<T>()(x); });
  }
  // Detaches the object without destroying it; the caller owns it from then on.
  T* release() { return std::exchange(p_, nullptr); }
  // Destroys the object; nothing when none is attached.
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) destroy_(p);
  }

 private:
  T* p_ = nullptr;
  destroyer destroy_ = nullptr;
};

}  // namespace vorn
