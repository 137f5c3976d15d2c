#pragma once

namespace brackwen::platform {

// Renames `from` to `to` unless `to` exists; 0 or the errno value (EEXIST
// when the name is taken). Where the file system refuses the no-replace
// flag, a file is moved by a hard link (which refuses an existing name too)
// and the unlink of its old name; a folder, which cannot be linked, after an
// lstat test, so a name that appears between that test and the rename can
// then still be replaced.
int rename_no_replace(const char* from, const char* to) noexcept;

}  // namespace brackwen::platform
