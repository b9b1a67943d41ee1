// DOS file services beyond the C library's buffered streams: committing a
// file's data to the disk (int 21h AH=68h) and finding a file in a folder
// without regard to the case of its name, as the DOS file system does.
#pragma once

#include <cstdio>

// Flushes the stream's buffer and commits the file's data to the disk.
// 1 when both succeeded, 0 when either failed.
int CommitFile(std::FILE* f);

// Looks for the file `name` (a plain name, or a path whose last component is
// the name). When a file of exactly that name exists, that name is the
// result; otherwise the folder is searched for an entry whose name equals the
// last component without regard to case (ASCII letters), and the first such
// name in byte order is the result, with the folder part of `name` kept. The
// result is copied into `found` (`size` bytes, zero-terminated). 1 when a
// file was found and fitted into `found`, 0 otherwise.
int FindFileNoCase(const char* name, char* found, int size);
