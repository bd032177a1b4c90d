// Threads of a process that have not begun to exit, read from /proc: the
// kernel's "Threads:" count keeps a joined thread for a moment after
// pthread_join has returned, until that thread has finished exiting,
// while its flag PF_EXITING is set before the join can return.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

// Threads of process pid ("self" for this one) that are not exiting, or
// -1 when its tasks cannot be listed.
inline int livethreads(const std::string &pid = "self")
{
  constexpr unsigned long PF_EXITING = 0x4;
  std::string tasks = "/proc/" + pid + "/task";
  DIR *dir = opendir(tasks.c_str());
  if (dir == nullptr)
    return -1;
  int live = 0;
  while (const dirent *task = readdir(dir)) {
    if (task->d_name[0] == '.')
      continue;
    // A task that left after the listing has nothing to read.
    FILE *stat = std::fopen((tasks + "/" + task->d_name + "/stat").c_str(), "r");
    if (stat == nullptr)
      continue;
    char line[1024];
    std::size_t length = std::fread(line, 1, sizeof line - 1, stat);
    std::fclose(stat);
    line[length] = '\0';
    // After the command name, which may hold spaces and parentheses:
    // state, ppid, pgrp, session, tty, tpgid, flags.
    const char *fields = std::strrchr(line, ')');
    unsigned long flags = 0;
    if (fields != nullptr && std::sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) == 1 &&
        (flags & PF_EXITING) == 0)
      live++;
  }
  closedir(dir);
  return live;
}
