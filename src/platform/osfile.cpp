// osfile: standard input in blocks, and small files read and written whole.
#include "osfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "oslite.h"
#include "osproc.h"

// Retries a read that a signal cut short, unless Ctrl-C set the interrupt flag; any other read
// error counts as end of input (0).
int OS_ReadInput(void *buf, unsigned len)
{
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, len);
        if (n > 0) return (int)n;
        if (n == 0) return 0;
        if (errno != EINTR) return 0;
        if (OS_Interrupted()) return -1;
    }
}

int OS_ReadSmallFile(const char *path, char *buf, unsigned max, unsigned *len)
{
    *len = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    // Only a missing file gives 1; any other open failure gives -1.
    if (fd < 0) return errno == ENOENT ? 1 : -1;
    struct stat st;
    int rc = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        rc = -1;
    } else if (st.st_size > (off_t)max) {
        rc = -2;
    } else {
        // Read to the end rather than trusting the size: the file may grow.
        while (rc == 0) {
            // The buffer is full: one more byte is tried to tell "exactly max" from "longer". With
            // max 10 and a 10-byte file the probe sees end of file and rc stays 0; an 11th byte
            // gives -2.
            if (*len == max) {
                char probe;
                ssize_t more = read(fd, &probe, 1);
                if (more > 0) rc = -2;
                if (more <= 0 && !(more < 0 && errno == EINTR)) break;
                continue;
            }
            ssize_t n = read(fd, buf + *len, max - *len);
            if (n > 0)
                *len += (unsigned)n;
            else if (n == 0)
                break;
            else if (errno != EINTR)
                rc = -1;
        }
    }
    close(fd);
    return rc;
}

// Loops over short writes; a write that returns 0 counts as failure, so the loop cannot spin.
static int write_all(int fd, const char *p, unsigned len)
{
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        len -= (unsigned)n;
    }
    return 0;
}

int OS_WriteFileAtomic(const char *path, const void *data, unsigned len, unsigned mode)
{
    std::string target(path);
    size_t slash = target.rfind('/');
    // slash > 0 skips paths in the root, such as "/x", and bare names, which need no directory.
    if (slash != std::string::npos && slash > 0 &&
        OS_MakeDirs(target.substr(0, slash).c_str(), 0700) != 0)
        return -1;
    std::string temp = target + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) return -1;
    // fsync before rename, so the new name never points at data not yet on disk.
    int rc = fchmod(fd, (mode_t)mode) == 0 && write_all(fd, (const char *)data, len) == 0 &&
                     fsync(fd) == 0
                 ? 0
                 : -1;
    if (close(fd) != 0) rc = -1;
    if (rc == 0 && rename(temp.c_str(), path) != 0) rc = -1;
    // Any failure, including a failed rename, removes the temporary file.
    if (rc != 0) unlink(temp.c_str());
    return rc;
}
