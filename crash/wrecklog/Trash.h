#pragma once

#include <string>

namespace wrecklog::detail {

// Moves a file into the user's trash ($XDG_DATA_HOME/Trash, the freedesktop.org
// layout: the file under files/, a .trashinfo under info/ with its old path and
// the deletion time). A name already in the trash gets a number. False when
// nothing was moved (no such file, or the trash could not be made).
bool moveToTrash(const std::string& path);

}  // namespace wrecklog::detail
