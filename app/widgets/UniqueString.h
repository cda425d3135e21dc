#pragma once

#include <QString>

namespace widgets {

// A new identifier for a new list entry: a random UUID as 36 characters,
// upper-case hexadecimal in groups of 8-4-4-4-12. Thread-safe.
QString uniqueString();

}  // namespace widgets
