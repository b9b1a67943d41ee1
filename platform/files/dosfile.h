// DOS file services beyond the C library's buffered streams: committing a
// file's data to the disk (int 21h AH=68h), finding a file in a folder
// without regard to the case of its name, as the DOS file system does,
// reading a whole file without ever waiting for good, and the pieces of a
// safe save (the file a name stands for, a temporary file beside it, the old
// file's permissions), the song files of a folder, and the translation of
// names between the PC's character set (code page 437, in which the programs
// type and show names) and the host's (UTF-8). The device information of
// standard input (int 21h AX=4400h) is answered by the machine's int 21h
// service (pc.h).
#pragma once

#include <cstdio>

// The longest file name (one part of a path, without its folder) the host
// takes, in bytes.
constexpr int kHostNameMax = 255;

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
// The same reason as the host's error number (ENOENT, EACCES, ...), 0 when
// it was none of the host's (a FIFO without a writer, not a file) or when
// nothing has failed since ClearFileError().
int FileErrorNumber();
void ClearFileError();
// Takes the error of the C library's file call that has just failed (fwrite,
// fclose) as the reason of the last failure.
void NoteFileError();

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
// copied into `temp` (`size` bytes); a stem too long for a file name with
// that ending is cut. The open stream, or null (reason in FileError()).
std::FILE* CreateSaveTemp(const char* target, char* temp, int size);

// Lists the files of `folder` ("" for the current one) whose names end in
// `extension` (".QVX") in any letter case: regular files and links to them,
// sorted as people read lists (letters compared without case, ties in byte
// order). The names, without the folder, go one after another into `names`,
// each with its terminating zero, as many as fit into `size` bytes. Returns
// the number of names stored; -1 when the folder cannot be read (reason in
// FileError()).
int ListFiles(const char* folder, const char* extension, char* names, int size);

// A name typed or shown in code page 437 as the host's file name (UTF-8),
// into `host` (`size` bytes). 1 when it fitted, 0 otherwise.
int HostFileName(const char* pc, char* host, int size);
// A host file name as the PC shows it, into `pc` (`size` bytes): every
// character in code page 437, a character it lacks (or a byte that is no
// UTF-8) as '?'. 1 when the name is shown exactly (HostFileName gives it
// back), 0 when a character was replaced or the name was cut to fit.
int PcFileName(const char* host, char* pc, int size);
