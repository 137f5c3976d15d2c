/*
 * Counts the directories that the Linux kernel shows for the process's own threads, skipping "."
 * and "..".
 */
#include "support/thread_count.h"

#include <dirent.h>

namespace brackwen::testing {

std::size_t thread_count() {
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace brackwen::testing
