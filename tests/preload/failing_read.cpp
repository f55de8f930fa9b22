// Preloaded into chime by the end-to-end tests: read() of one file fails
// with EIO once it would reach a given offset, as a disk with a bad sector
// does. Every other descriptor reads as usual.
//   LD_PRELOAD=libfailing_read.so FAIL_READ_PATH=FILE FAIL_READ_AT=OFFSET chime FILE -1
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

// The failing file, known by its device and inode so that any path to it counts.
bool IsFailingFile(int Fd) {
    const char* Path = std::getenv("FAIL_READ_PATH");
    struct stat Want, Got;
    if (!Path || stat(Path, &Want) != 0 || fstat(Fd, &Got) != 0) return false;
    return S_ISREG(Got.st_mode) && Got.st_dev == Want.st_dev && Got.st_ino == Want.st_ino;
}

}  // namespace

extern "C" ssize_t read(int Fd, void* Buffer, size_t Count) {
    static const ReadFunction RealRead = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    if (IsFailingFile(Fd)) {
        const char* At = std::getenv("FAIL_READ_AT");
        off_t Limit = At ? static_cast<off_t>(std::strtoll(At, nullptr, 10)) : 0;
        off_t Position = lseek(Fd, 0, SEEK_CUR);
        if (Position >= 0 && Position + static_cast<off_t>(Count) > Limit) {
            errno = EIO;
            return -1;
        }
    }
    return RealRead(Fd, Buffer, Count);
}
