/*
 * Loads libzip at run time and fills a table of its functions, which the ZIP code of this
 * namespace calls through. The outcome of the first call, success or failure, stays for the life
 * of the process.
 */
#include "core/office/zip_library.h"

#include <dlfcn.h>

#include "core/office/bind_symbol.h"

namespace brackwen::core::office {

const ZipLibrary* load_zip_library() {
    // The initialiser of a local static runs once, and threads that arrive meanwhile wait for it.
    // A null result is kept too, so a failed load is not tried again.
    static const ZipLibrary* const loaded = []() -> const ZipLibrary* {
        // RTLD_NOW makes an unresolved reference fail here rather than at a later call. The handle
        // is not closed, since the pointers in the table are valid only while the library stays
        // loaded.
        void* zip = ::dlopen("libzip.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!zip) return nullptr;
        // Static because its address is handed out after the lambda returns.
        static ZipLibrary z;
        const bool bound =
            bind_symbol(zip, "zip_close", z.zip_close) && bind_symbol(zip, "zip_dir_add", z.zip_dir_add) &&
            bind_symbol(zip, "zip_discard", z.zip_discard) &&
            bind_symbol(zip, "zip_error_fini", z.zip_error_fini) &&
            bind_symbol(zip, "zip_error_init", z.zip_error_init) &&
            bind_symbol(zip, "zip_error_set", z.zip_error_set) &&
            bind_symbol(zip, "zip_error_strerror", z.zip_error_strerror) &&
            bind_symbol(zip, "zip_error_to_data", z.zip_error_to_data) &&
            bind_symbol(zip, "zip_fclose", z.zip_fclose) &&
            bind_symbol(zip, "zip_file_add", z.zip_file_add) &&
            bind_symbol(zip, "zip_file_get_error", z.zip_file_get_error) &&
            bind_symbol(zip, "zip_file_set_dostime", z.zip_file_set_dostime) &&
            bind_symbol(zip, "zip_file_set_external_attributes", z.zip_file_set_external_attributes) &&
            bind_symbol(zip, "zip_fopen_index", z.zip_fopen_index) &&
            bind_symbol(zip, "zip_fread", z.zip_fread) &&
            bind_symbol(zip, "zip_get_error", z.zip_get_error) &&
            bind_symbol(zip, "zip_get_name", z.zip_get_name) &&
            bind_symbol(zip, "zip_get_num_entries", z.zip_get_num_entries) &&
            bind_symbol(zip, "zip_open_from_source", z.zip_open_from_source) &&
            bind_symbol(zip, "zip_set_file_compression", z.zip_set_file_compression) &&
            bind_symbol(zip, "zip_source_buffer", z.zip_source_buffer) &&
            bind_symbol(zip, "zip_source_buffer_create", z.zip_source_buffer_create) &&
            bind_symbol(zip, "zip_source_free", z.zip_source_free) &&
            bind_symbol(zip, "zip_source_function_create", z.zip_source_function_create) &&
            bind_symbol(zip, "zip_source_make_command_bitmap", z.zip_source_make_command_bitmap) &&
            bind_symbol(zip, "zip_source_seek_compute_offset", z.zip_source_seek_compute_offset) &&
            bind_symbol(zip, "zip_stat_index", z.zip_stat_index) &&
            bind_symbol(zip, "zip_stat_init", z.zip_stat_init);
        // A table with even one call missing is withheld, so callers need not test single
        // pointers.
        return bound ? &z : nullptr;
    }();
    return loaded;
}

}  // namespace brackwen::core::office
