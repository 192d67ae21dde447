#pragma once

// The POSIX file calls the units use for whole-or-nothing files (open, write, fsync, rename without
// replacing). On Linux they are the system's own; on Windows the C runtime offers most of them, and
// posix_io_win.cpp the rest, with Windows' meaning: files are always binary and never inherited by
// a child, fsync is FlushFileBuffers, and there are no symbolic links to refuse.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>

#undef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif
#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

inline int fsync(int fd) { return _commit(fd); }
inline int fdatasync(int fd) { return _commit(fd); }
inline int lstat(const char* path, struct stat* st) { return stat(path, st); }
// Renames `from` to `to` (names in the local 8-bit encoding); with RENAME_NOREPLACE an existing
// `to` fails with EEXIST, without it `to` is replaced. The folder descriptors are ignored.
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
#endif
