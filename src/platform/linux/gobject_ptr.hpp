/*
 * Unique owners that pair each GLib pointer type with the call that releases it, so early returns
 * and error paths leak nothing.
 */
#pragma once

// Owners for GLib, GObject and libsoup values.

#include "base/unique_handle.hpp"

#include <glib-object.h>
#include <glib.h>

namespace kelvo::platform {

struct UnrefObject {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct FreeError {
    void operator()(GError* error) const { g_error_free(error); }
};
struct FreeMemory {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct UnrefBytes {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

template <typename T> using GObjectPtr = UniqueHandle<T*, UnrefObject>;
using GErrorPtr = UniqueHandle<GError*, FreeError>;
using GCharPtr = UniqueHandle<char*, FreeMemory>;
using GBytesPtr = UniqueHandle<GBytes*, UnrefBytes>;

// Takes over the reference the caller already holds and adds none; a borrowed object needs
// g_object_ref first.
template <typename T> GObjectPtr<T> adopt(T* object) { return GObjectPtr<T>(object); }

} // namespace kelvo::platform
