#pragma once

// The threads the test process has now, read from /proc: a worker that outlives its instance shows
// up here.

#include <dirent.h>

namespace veltrane::test
{
inline int countThreads()
{
    int count = 0;

    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
            count += entry->d_name[0] != '.' ? 1 : 0;

        closedir (dir);
    }

    return count;
}
} // namespace veltrane::test
