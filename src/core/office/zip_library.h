#pragma once

#include <zip.h>

#include <string_view>

// libzip, loaded on the first ZIP package a preview opens rather than when
// the process starts: a process that previews only legacy Word files (or
// none) never maps libzip nor the crypto library it needs (whose start-up
// relocations cost more than reading a long document). Where libzip is
// already linked (the plugin manager's), loading it only takes a reference.
namespace brackwen::core::office {

struct ZipLibrary {
    decltype(&::zip_close) zip_close = nullptr;
    decltype(&::zip_dir_add) zip_dir_add = nullptr;
    decltype(&::zip_discard) zip_discard = nullptr;
    decltype(&::zip_error_fini) zip_error_fini = nullptr;
    decltype(&::zip_error_init) zip_error_init = nullptr;
    decltype(&::zip_error_set) zip_error_set = nullptr;
    decltype(&::zip_error_strerror) zip_error_strerror = nullptr;
    decltype(&::zip_error_to_data) zip_error_to_data = nullptr;
    decltype(&::zip_fclose) zip_fclose = nullptr;
    decltype(&::zip_file_add) zip_file_add = nullptr;
    decltype(&::zip_file_get_error) zip_file_get_error = nullptr;
    decltype(&::zip_file_set_dostime) zip_file_set_dostime = nullptr;
    decltype(&::zip_file_set_external_attributes) zip_file_set_external_attributes = nullptr;
    decltype(&::zip_fopen_index) zip_fopen_index = nullptr;
    decltype(&::zip_fread) zip_fread = nullptr;
    decltype(&::zip_get_error) zip_get_error = nullptr;
    decltype(&::zip_get_name) zip_get_name = nullptr;
    decltype(&::zip_get_num_entries) zip_get_num_entries = nullptr;
    decltype(&::zip_open_from_source) zip_open_from_source = nullptr;
    decltype(&::zip_set_file_compression) zip_set_file_compression = nullptr;
    decltype(&::zip_source_buffer) zip_source_buffer = nullptr;
    decltype(&::zip_source_buffer_create) zip_source_buffer_create = nullptr;
    decltype(&::zip_source_free) zip_source_free = nullptr;
    decltype(&::zip_source_function_create) zip_source_function_create = nullptr;
    decltype(&::zip_source_make_command_bitmap) zip_source_make_command_bitmap = nullptr;
    decltype(&::zip_source_seek_compute_offset) zip_source_seek_compute_offset = nullptr;
    decltype(&::zip_stat_index) zip_stat_index = nullptr;
    decltype(&::zip_stat_init) zip_stat_init = nullptr;
};

// Loads libzip once; nullptr when it or one of its calls is missing.
const ZipLibrary* load_zip_library();

// The calls of a loaded libzip: for code that holds an archive, a file or a
// source, which exist only once load_zip_library() has succeeded.
inline const ZipLibrary& libzip() {
    return *load_zip_library();
}

inline constexpr std::string_view kZipLibraryMissing = "the ZIP library could not be loaded";

}  // namespace brackwen::core::office
