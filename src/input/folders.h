// Output folders: the model reader, the temporary-file code and the
// maximisation create folders named after the run.
#pragma once

// Creates the folder with permissions 0755 when nothing exists at that path.
// Returns 0 on success: the result of the creation, or of the status query
// when the path already exists (then it may also be a file: see checkDirExist).
int makeDir(char const* path);

// True when the path exists and is a folder.
bool checkDirExist(char const* path);
