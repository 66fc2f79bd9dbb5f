// A system library opened at run time rather than linked, and its entry points bound by name.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace kiv::platform {

class SharedLibrary {
 public:
  // Opens `soname`; a std::runtime_error says "cannot load <soname> for <purpose>: <why>".
  SharedLibrary(std::string soname, const std::string& purpose);
  // Closes the library unless keep() was called.
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Binds `name` into `slot`; a std::runtime_error names the entry point it lacks.
  template <class F>
  void bind(const char* name, F& slot) {
    slot = reinterpret_cast<F>(symbol(name));
  }
  // Keeps the library for the rest of the program: what was bound from it stays valid.
  void keep() { kept_ = true; }

 private:
  void* symbol(const char* name);
  std::string soname_;
  void* handle_ = nullptr;
  bool kept_ = false;
};

// A table of entry points `Api`, bound from `soname` the first time it is asked for (safe from any
// thread) by `bind`, which may also throw to refuse the library. Null when the library cannot be
// used; error() then says why.
template <class Api>
class LazyLibrary {
 public:
  using Binder = void (*)(SharedLibrary& library, Api& api);
  LazyLibrary(const char* soname, const char* purpose, Binder bind) : soname_(soname), purpose_(purpose), bind_(bind) {}

  const Api* get() {
    std::call_once(once_, [this] {
      try {
        SharedLibrary library(soname_, purpose_);
        Api api{};
        bind_(library, api);
        library.keep();
        api_ = api;
      } catch (const std::exception& e) {
        error_ = e.what();
      }
    });
    return api_ ? &*api_ : nullptr;
  }
  // Why get() gave null (empty before the first get()).
  const std::string& error() const { return error_; }

 private:
  const char* soname_;
  const char* purpose_;
  Binder bind_;
  std::once_flag once_;
  std::optional<Api> api_;
  std::string error_;
};

}  // namespace kiv::platform
