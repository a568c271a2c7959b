/*
 * Queries the file system with stat, and creates a folder only when stat fails.
 */
#include "input/folders.h"

#include <sys/stat.h>
#include <sys/types.h>

int makeDir(char const* path) {
  struct stat info;
  if (stat(path, &info) == 0) return 0;
  return mkdir(path, 0755);
}

bool checkDirExist(char const* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}
