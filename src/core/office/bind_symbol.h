#pragma once

#include <dlfcn.h>

namespace brackwen::core::office {

// Points `into` at the symbol `name` of a library opened with dlopen; false
// when the library lacks it. The Office code opens its optional libraries
// (libzip, the metafile renderers) on first use and binds their calls so.
template <typename F>
bool bind_symbol(void* library, const char* name, F& into) {
    into = reinterpret_cast<F>(::dlsym(library, name));
    return into != nullptr;
}

}  // namespace brackwen::core::office
