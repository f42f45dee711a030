// Functions of a shared library opened with dlopen at its first use, so that a start maps
// only the libraries it needs.
#pragma once

#include <dlfcn.h>

#include <string>

namespace fennix {

// Fills `fn` with `name` from `library` (which may be null); false, with the first missing name
// kept in `missing`, when it is not there.
template <typename Fn>
bool find_symbol(void* library, const char* name, Fn& fn, std::string& missing) {
  fn = library ? reinterpret_cast<Fn>(dlsym(library, name)) : nullptr;
  if (!fn && missing.empty()) missing = name;
  return fn != nullptr;
}

}  // namespace fennix
