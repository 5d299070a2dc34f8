// A preload library for the save fault tests. Set in a child process's LD_PRELOAD, it makes
// one step of an atomic save fail the way a failing disk or file system does, for one file:
//
//   VARNELL_FAULT=fsync   fsync(2) of the file's scratch copy fails with EIO
//   VARNELL_FAULT=rename  rename(2) onto the file fails with EIO
//   VARNELL_FAULT=write   a write(2) to the scratch copy stores only half of its bytes but
//                         reports all of them written (a file system that loses data silently)
//
// VARNELL_FAULT_FILE is the file's absolute path; its scratch copy is any other file named
// "<file>.<suffix>" (its lock file "<file>.lock" is left alone). Every other call, and every
// call on other files, goes to the C library unchanged.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool FaultIs(const char* name) {
    const char* fault = std::getenv("VARNELL_FAULT");
    return fault && std::strcmp(fault, name) == 0;
}

const char* File() {
    return std::getenv("VARNELL_FAULT_FILE");
}

bool IsScratchCopy(int fd) {
    const char* file = File();
    if (!file)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t size = ::readlink(link, path, sizeof path - 1);
    if (size < 0)
        return false;
    path[size] = '\0';
    const std::size_t length = std::strlen(file);
    return std::strncmp(path, file, length) == 0 && path[length] == '.' &&
           std::strcmp(path + length, ".lock") != 0;
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* data,
                                                                size_t size) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
    if (size > 1 && FaultIs("write") && IsScratchCopy(fd)) {
        const ssize_t written = real(fd, data, size / 2);
        return written < 0 ? written : static_cast<ssize_t>(size);
    }
    return real(fd, data, size);
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    static const auto real = Next<int (*)(int)>("fsync");
    if (FaultIs("fsync") && IsScratchCopy(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) {
    static const auto real = Next<int (*)(const char*, const char*)>("rename");
    if (FaultIs("rename") && File() && std::strcmp(to, File()) == 0) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}
