#pragma once
// A task that calls one member function of an object with one argument on the exec thread
// (KxApp::RunTask). The control's task builder of the same shape; the client handler defers
// its dispatch request with it so that OnOpenOk returns before the first record goes out.

#include <new>

#include "lib/session/engine_object.h"

namespace QRavix::X {

template <class Object, class Argument>
class MethodTask : public KxTask {
 public:
  using Method = void (Object::*)(Argument);
  MethodTask(Object* object, Method method, Argument argument)
      : object_(object), method_(method), argument_(argument) {}
  void Run() override {
    if (object_ != nullptr && method_ != nullptr) (object_->*method_)(argument_);
  }

 private:
  Object* object_;
  Method method_;
  Argument argument_;
};

// A new task (deleted by its Done once run), or null when memory runs out. A task that
// RunTask refused stays the caller's to delete.
template <class Object, class Argument>
KxTask* MakeMethodTask(Object* object, void (Object::*method)(Argument), Argument argument) {
  return new (std::nothrow) MethodTask<Object, Argument>(object, method, argument);
}

}  // namespace QRavix::X
