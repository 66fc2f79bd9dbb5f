// A system library opened at run time rather than linked, and its entry points bound by name.
#pragma once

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

}  // namespace kiv::platform
