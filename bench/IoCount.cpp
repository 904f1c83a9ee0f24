// A preloaded library that counts what a process asks of the disk: calls of
// fsync and fdatasync, and the bytes written to regular files through write,
// pwrite, writev, copy_file_range and sendfile. The benchmarks read the
// counts of their own process through su_io_counts, and a child's from the
// file named by SU_IO_COUNTS, which it appends to when it exits.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// Running totals for the whole process. They are atomic because the wrappers below may be entered
// from several threads at once.
std::atomic<unsigned long long> syncs{0};
std::atomic<unsigned long long> bytes{0};

// RTLD_NEXT finds the definition that follows this library in the search order. Calling the
// function by its plain name would enter the wrapper again and recurse.
template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Pipes, terminals and sockets give false, and so does a descriptor that fstat rejects.
bool RegularFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Takes the real call's result, not the requested size: a write of 4096 bytes that returns 1000
// adds 1000. Testing n > 0 first also skips fstat after a failed call, so errno stays as that call
// left it.
void Written(int fd, ssize_t n) {
    if (n > 0 && RegularFile(fd)) bytes += static_cast<unsigned long long>(n);
}

struct Report {
    Report() = default;
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    // Runs at normal process exit; _exit or a fatal signal skips it. Append mode lets several
    // processes share one file, each adding its own line.
    ~Report() {
        const char* path = std::getenv("SU_IO_COUNTS");
        if (path == nullptr || *path == '\0') return;
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%llu %llu\n", syncs.load(), bytes.load());
            std::fclose(f);
        }
    }
};
// Exists only for its destructor.
const Report report;

}  // namespace

extern "C" {

// C linkage keeps the name unmangled, so dlsym can find it. Both pointers must be valid; a caller
// measures an interval by subtracting two readings.
void su_io_counts(unsigned long long* syncCount, unsigned long long* byteCount) {
    *syncCount = syncs.load();
    *byteCount = bytes.load();
}

// Counted before the call, so a sync that fails is included too.
int fsync(int fd) {
    static const auto real = Next<int (*)(int)>("fsync");
    ++syncs;
    return real(fd);
}

int fdatasync(int fd) {
    static const auto real = Next<int (*)(int)>("fdatasync");
    ++syncs;
    return real(fd);
}

ssize_t write(int fd, const void* buffer, size_t n) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
    const ssize_t r = real(fd, buffer, n);
    Written(fd, r);
    return r;
}

ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    const ssize_t r = real(fd, buffer, n, offset);
    Written(fd, r);
    return r;
}

// A separate symbol from pwrite, so it needs its own wrapper to be counted.
ssize_t pwrite64(int fd, const void* buffer, size_t n, off64_t offset) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    const ssize_t r = real(fd, buffer, n, offset);
    Written(fd, r);
    return r;
}

// The result already sums all the buffers, so iov need not be walked.
ssize_t writev(int fd, const struct iovec* iov, int count) {
    static const auto real = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    const ssize_t r = real(fd, iov, count);
    Written(fd, r);
    return r;
}

// Only the destination descriptor is checked and counted; the bytes read from the source are not.
ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t n,
                        unsigned int flags) {
    static const auto real =
        Next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int)>("copy_file_range");
    const ssize_t r = real(in, inOffset, out, outOffset, n, flags);
    Written(out, r);
    return r;
}

// Sending to a socket adds nothing, since out is then no regular file.
ssize_t sendfile(int out, int in, off_t* offset, size_t n) {
    static const auto real = Next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
    const ssize_t r = real(out, in, offset, n);
    Written(out, r);
    return r;
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t n) {
    static const auto real = Next<ssize_t (*)(int, int, off64_t*, size_t)>("sendfile64");
    const ssize_t r = real(out, in, offset, n);
    Written(out, r);
    return r;
}

}  // extern "C"
