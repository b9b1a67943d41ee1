// DOS file services beyond the C library's buffered streams: committing a
// file's data to the disk (int 21h AH=68h), finding a file in a folder
// without regard to the case of its name, as the DOS file system does,
// reading a whole file without ever waiting for good, and the pieces of a
// safe save (the file a name stands for, a temporary file beside it, the old
// file's permissions). The device information of standard input (int 21h
// AX=4400h) is answered by the machine's int 21h service (pc.h).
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

// Reads the file `name` into `buffer`, at most `size` bytes, without ever
// blocking for good: a regular file, or a pipe or FIFO that has a writer, is
// read to its end (or until `size` bytes are in; nothing is ever sought); a
// FIFO that gets no writer within half a second, a device, a folder and
// anything else that cannot be read are refused. While it waits for a pipe
// the processor is free, and a break ends the wait (the read then fails).
// The number of bytes read, or -1 with the reason in FileError().
long ReadWholeFile(const char* name, void* buffer, long size);

// The reason the last of these file services failed, as one short phrase
// ("No such file or directory", "no writer on FIFO", ...).
const char* FileError();

// 1 when `name` exists (as any kind of entry, a dangling link included).
int FileExists(const char* name);

// The file that a save under `name` replaces: `name` itself, or, when it is
// a symbolic link, the file at the end of its chain of links (which need not
// exist yet). Copied into `target` (`size` bytes). 1 on success; 0 when the
// links loop or the name does not fit (reason in FileError()).
int SaveTarget(const char* name, char* target, int size);

// 1 when a save may replace `target`: it does not exist, or it is a regular
// file this process may write. 0 otherwise (reason in FileError()).
int MayReplace(const char* target);

// Creates the temporary file of a save of `target`, in the same folder: the
// name with its extension replaced by "$$" and the number of this process
// (SONG.QVX -> SONG.$$1234; a stem too long for that within the longest
// name the folder takes is cut). Temporary files of that name left by saves of
// processes that have ended (killed in the middle of a save) are removed
// first, so they never pile up; one of this process's number is replaced.
// The file gets the permission bits of `target` when that exists. The name is
// copied into `temp` (`size` bytes). The open stream, or null (reason in
// FileError()).
std::FILE* CreateSaveTemp(const char* target, char* temp, int size);
