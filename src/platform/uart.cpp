// uart: serial port on a Linux tty with a poll()-driven reader thread.
#include "uart.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "oslite.h"
#include "output.h"
#include "ringbuf.h"

// Longest time one device write may take before it counts as done with
// whatever went out; a stalled line must not hang the command thread.
static const int k_write_timeout_ms = 10000;
// Pause of the reader while the ring is full: the kernel keeps the bytes in
// its own queue meanwhile, so nothing is lost and nothing spins.
static const unsigned k_full_ring_pause_ms = 10;
// While the device is gone the reader sleeps on an inotify watch of its
// folder, so a re-plug is seen at once. The folder itself may vanish with
// the device (udev removes an empty /dev/serial/by-id), and some device
// folders report nothing: the path is then tried again this often.
static const int k_absent_watch_ms = 5000;
static const int k_absent_blind_ms = 1000;

static std::atomic<UART_PresenceHook_t> g_presence_hook{nullptr};

struct uartHandle_t {
    char *dev;                    // not kept
    int speed;                    // not kept
    OS_Semaphore_t lock;          // around every put into and get from the ring
    OS_Semaphore_t signal;        // released by the reader after each put
    OS_Task_t get_buff_task;      // not used
    ringb_h ringbuf_h;            // receive ring, UART_RING_SIZE bytes
    int buff_size;                // reader's staging buffer size
    unsigned char *buff;          // reader's staging buffer
    OS_Task_t hTask;              // the reader
    int fd;                       // the open device (non-blocking); -1 while it is gone
    std::atomic<int> active_task; // reader's run flag
    std::atomic<int> alive;       // 0 while the device is gone
    int wake[2];                  // a byte here ends the reader's wait (UART_Close)
    int baud;                     // kept for reopening the same path
    std::string path;             // as opened, also for reopening
    std::mutex fd_lock;           // held by a write and by the reader when fd changes
};

static speed_t speed_code(int baud)
{
    static const struct {
        int baud;
        speed_t code;
    } table[] = {
        {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
        {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
        {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
        {921600, B921600},   {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000},
        {3000000, B3000000}, {4000000, B4000000},
    };
    for (const auto &e : table)
        if (e.baud == baud) return e.code;
    return B0;
}

// Raw 8N1, no flow control of either kind, receiver on, modem lines ignored.
static int configure(int fd, int baud)
{
    speed_t code = speed_code(baud);
    if (code == B0) return -1;
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return -1;
    t.c_iflag = 0; // no parity check, no XON/XOFF, no CR/NL mapping, breaks and NULs kept
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CS8 | CREAD | CLOCAL; // no PARENB, no CSTOPB, no CRTSCTS, no HUPCL
    memset(t.c_cc, 0, sizeof t.c_cc);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0) return -1;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return -1;
    // DTR and RTS are held off, as the board's line expects no handshake;
    // a pseudo-terminal has no modem lines, so failure here is no error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);
    return 0;
}

static void release(uartHandle_t *h)
{
    if (h->fd >= 0) {
        ioctl(h->fd, TIOCNXCL); // let the next program in
        close(h->fd);
    }
    if (h->wake[0] >= 0) close(h->wake[0]);
    if (h->wake[1] >= 0) close(h->wake[1]);
    if (h->ringbuf_h) ringb_free(h->ringbuf_h);
    free(h->buff);
    OS_FreeSemaphore(h->lock);
    OS_FreeSemaphore(h->signal);
    h->~uartHandle_t();
    free(h);
}

static void *CyclicGetData(void *arg);

// The device opened and set up, or -1.
static int open_device(const std::string &path, int baud)
{
    // Non-blocking from the start: the open must not wait for carrier, and the
    // reader waits in poll() instead of in read().
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // Exclusive: TIOCEXCL keeps other opens out (root excepted), the lock
    // keeps out other programs that lock serial ports the usual way.
    if (ioctl(fd, TIOCEXCL) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || configure(fd, baud) != 0 ||
        tcflush(fd, TCIOFLUSH) != 0) {
        ioctl(fd, TIOCNXCL);
        close(fd);
        return -1;
    }
    return fd;
}

UART_Handle_t UART_Open(const char *device, int baudrate)
{
    if (!device || !*device) return nullptr;
    // "ttyUSB0", as the port list shows it, lives under /dev/; anything with
    // a slash is a path and used as given.
    std::string path = strchr(device, '/') ? std::string(device) : std::string("/dev/") + device;

    void *mem = calloc(1, sizeof(uartHandle_t));
    if (!mem) return nullptr;
    uartHandle_t *h = new (mem) uartHandle_t();
    h->fd = -1;
    h->wake[0] = h->wake[1] = -1;

    h->path = path;
    h->baud = baudrate;
    h->fd = open_device(path, baudrate);
    if (h->fd < 0) {
        release(h);
        return nullptr;
    }

    h->lock = OS_AllocSemaphore();
    // Counts the reader's puts, so a waiting command wakes as soon as bytes
    // land instead of at its next 10 ms look. It starts taken: nothing yet.
    h->signal = OS_AllocSemaphore();
    if (h->signal) OS_WaitSemaphore(h->signal);
    h->ringbuf_h = ringb_alloc(UART_RING_SIZE);
    h->buff_size = UART_STAGE_SIZE;
    h->buff = static_cast<unsigned char *>(calloc(1, (size_t)h->buff_size));
    if (!h->lock || !h->signal || !h->ringbuf_h || !h->buff ||
        pipe2(h->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        release(h);
        return nullptr;
    }
    h->alive = 1;
    h->active_task = 1;
    h->hTask = OS_TaskCreate(4096, nullptr, CyclicGetData, 1, h);
    if (!h->hTask) {
        release(h);
        return nullptr;
    }
    return h;
}

// One read from the device: the count, 0 when nothing is there yet, -1 when
// the device failed or went away.
static int device_read(uartHandle_t *h, void *buff, int len)
{
    for (;;) {
        ssize_t n = read(h->fd, buff, (size_t)len);
        if (n > 0) return (int)n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1; // 0 from a tty in raw mode is a hang-up; EIO a vanished device
    }
}

int UART_readBuff(UART_Handle_t handle, void *buff, int len)
{
    if (!handle || !buff || len <= 0) return 0;
    int n = device_read(static_cast<uartHandle_t *>(handle), buff, len);
    return n > 0 ? n : 0;
}

static void tell_presence(uartHandle_t *h, int present)
{
    UART_PresenceHook_t hook = g_presence_hook.load();
    if (hook) hook(h->path.c_str(), present);
}

// The device went away: its descriptor is closed at once, so that a re-plugged
// adapter can take the same name again, and a waiting command is woken.
static void device_gone(uartHandle_t *h)
{
    {
        std::lock_guard<std::mutex> guard(h->fd_lock);
        ioctl(h->fd, TIOCNXCL);
        close(h->fd);
        h->fd = -1;
        h->alive = 0;
    }
    OS_SetSemaphore(h->signal);
    tell_presence(h, 0);
}

// Sleeps until the path can be opened again; false when UART_Close woke it.
// A pseudo-terminal never comes back: its number goes to whatever terminal the
// machine opens next, which belongs to another program.
static bool await_device(uartHandle_t *h)
{
    if (h->path.rfind("/dev/pts/", 0) == 0) {
        struct pollfd closing = {h->wake[0], POLLIN, 0};
        while (poll(&closing, 1, -1) < 0 && errno == EINTR) {
        }
        return false;
    }
    std::string folder = h->path.substr(0, h->path.rfind('/') + 1);
    if (folder.empty()) folder = ".";
    int watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    bool watching = false;
    for (;;) {
        if (!watching && watch_fd >= 0)
            watching = inotify_add_watch(watch_fd, folder.c_str(),
                                         IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                             IN_MOVE_SELF) >= 0;
        int fd = open_device(h->path, h->baud);
        if (fd >= 0) {
            if (watch_fd >= 0) close(watch_fd);
            {
                std::lock_guard<std::mutex> guard(h->fd_lock);
                h->fd = fd;
                h->alive = 1;
            }
            tell_presence(h, 1);
            return true;
        }
        struct pollfd pfd[2] = {{h->wake[0], POLLIN, 0}, {watch_fd, POLLIN, 0}};
        int r = poll(pfd, watching ? 2 : 1, watching ? k_absent_watch_ms : k_absent_blind_ms);
        if (r < 0 && errno != EINTR) OS_MSleep((unsigned)k_absent_blind_ms);
        if (pfd[0].revents) break; // closing
        if (watching && pfd[1].revents) {
            // Only that something changed matters; a folder that went away
            // (IN_IGNORED) is watched again when it is back.
            char events[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
            ssize_t n;
            while ((n = read(watch_fd, events, sizeof events)) > 0) {
                for (char *p = events; p < events + n;) {
                    const struct inotify_event *e = reinterpret_cast<struct inotify_event *>(p);
                    if (e->mask & IN_IGNORED) watching = false;
                    p += sizeof(struct inotify_event) + e->len;
                }
            }
            // Udev makes the node first and sets its owner and mode after: a
            // moment for that, rather than a failed open and a long sleep.
            OS_MSleep(20);
        }
    }
    if (watch_fd >= 0) close(watch_fd);
    return false;
}

static void *CyclicGetData(void *arg)
{
    uartHandle_t *h = static_cast<uartHandle_t *>(arg);
    h->active_task = 1;
    while (h->active_task) {
        OS_WaitSemaphore(h->lock);
        int room = ringb_freespace(h->ringbuf_h);
        OS_SetSemaphore(h->lock);
        if (room > h->buff_size) room = h->buff_size;

        // Wait for the device (unless the ring is full) or the wake pipe. With
        // the ring full only the pipe is watched, with a short time-out.
        struct pollfd pfd[2] = {{h->wake[0], POLLIN, 0}, {h->fd, POLLIN, 0}};
        int nfds = room > 0 ? 2 : 1;
        int r = poll(pfd, (nfds_t)nfds, room > 0 ? -1 : (int)k_full_ring_pause_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (pfd[0].revents) break; // closing
        if (nfds < 2 || pfd[1].revents == 0) continue;

        // The read itself runs outside the lock; only the put is locked.
        int n = device_read(h, h->buff, room);
        if (n > 0) {
            OS_WaitSemaphore(h->lock);
            ringb_put(h->ringbuf_h, h->buff, n);
            OS_SetSemaphore(h->lock);
            OS_SetSemaphore(h->signal);
            continue;
        }
        if (n == 0 && !(pfd[1].revents & (POLLHUP | POLLERR | POLLNVAL))) continue;
        // Hang-up with nothing left to read, or a read error: the adapter was
        // unplugged or the other end of the terminal closed. Wait for the same
        // path to come back, and carry on reading from it.
        device_gone(h);
        if (!await_device(h)) break;
    }
    h->active_task = 0;
    return nullptr;
}

int UART_GetSize_buff(UART_Handle_t handle)
{
    uartHandle_t *h = static_cast<uartHandle_t *>(handle);
    if (!h || !h->ringbuf_h) return 0;
    OS_WaitSemaphore(h->lock);
    int n = ringb_dsize(h->ringbuf_h);
    OS_SetSemaphore(h->lock);
    return n;
}

int UART_read_buff(UART_Handle_t handle, void *buff, int len)
{
    uartHandle_t *h = static_cast<uartHandle_t *>(handle);
    if (!h || !h->ringbuf_h || !buff || len <= 0) return 0;
    OS_WaitSemaphore(h->lock);
    int rc = ringb_get(h->ringbuf_h, buff, len);
    OS_SetSemaphore(h->lock);
    return rc == 0 ? len : 0;
}

// One device write, the counterpart of a write with a total time-out: as many
// bytes as the line takes within k_write_timeout_ms. -1 when the device failed
// before anything was written.
static int device_write(uartHandle_t *h, const unsigned char *p, int len)
{
    int done = 0;
    OS_Deadline_t deadline = OS_DeadlineIn(k_write_timeout_ms);
    while (done < len) {
        ssize_t n = write(h->fd, p + done, (size_t)(len - done));
        if (n > 0) {
            done += (int)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            unsigned int left = OS_DeadlineLeft(deadline);
            if (left == 0) break;
            struct pollfd pfd = {h->fd, POLLOUT, 0};
            poll(&pfd, 1, (int)left); // EINTR included: the loop waits what is left
            continue;
        }
        return done > 0 ? done : -1;
    }
    return done;
}

int UART_write_buffer_timeout(UART_Handle_t handle, const void *buff, int len, int timeoutms)
{
    uartHandle_t *h = static_cast<uartHandle_t *>(handle);
    if (!h) {
        out_diag("%s.%d error write buffer\n", "UART_write_buffer_timeout", __LINE__);
        return -1;
    }
    if (!buff || len <= 0) return 0;
    // The reader swaps the descriptor only between writes.
    std::lock_guard<std::mutex> guard(h->fd_lock);
    // A device that is gone takes nothing; the caller says so in its own words.
    if (h->fd < 0) return -1;
    const unsigned char *p = static_cast<const unsigned char *>(buff);
    OS_Deadline_t deadline = OS_DeadlineIn(timeoutms > 0 ? (unsigned int)timeoutms : 0);
    int total = 0;
    while (total < len) {
        int n = device_write(h, p + total, len - total);
        if (n < 0) {
            // A device vanishing under the write is the reader's to report.
            if (errno != EIO && errno != ENXIO && errno != ENODEV)
                out_verbose("%s.%d\n", "UART_write_buffer_timeout", __LINE__);
            OS_MSleep(10);
        } else {
            total += n;
            if (total < len) OS_MSleep(1);
        }
        // With timeoutms 0 one attempt is made, and another only within the
        // same millisecond.
        if (OS_DeadlineElapsed(deadline) > deadline.ms) break;
    }
    return total;
}

int UART_IsAlive(UART_Handle_t handle)
{
    uartHandle_t *h = static_cast<uartHandle_t *>(handle);
    return h && h->alive ? 1 : 0;
}

int UART_WaitPresent(UART_Handle_t handle, int ms)
{
    uartHandle_t *h = static_cast<uartHandle_t *>(handle);
    if (!h || !h->hTask) return 0;
    OS_Deadline_t deadline = OS_DeadlineIn(ms > 0 ? (unsigned)ms : 0);
    // The reader posts the signal when the device is back; the slice keeps
    // Ctrl-C seen.
    while (!h->alive && h->active_task && !OS_Interrupted() && !OS_DeadlinePassed(deadline)) {
        unsigned left = OS_DeadlineLeft(deadline);
        OS_WaitSemaphoreMS(h->signal, left < 100 ? left : 100);
    }
    return h->alive ? 1 : 0;
}

void UART_SetPresenceHook(UART_PresenceHook_t hook)
{
    g_presence_hook = hook;
}

void UART_WaitData(UART_Handle_t handle, int ms)
{
    uartHandle_t *h = static_cast<uartHandle_t *>(handle);
    if (ms <= 0) return;
    if (!h || !h->signal || !h->alive) {
        OS_MSleep((unsigned int)ms);
        return;
    }
    OS_WaitSemaphoreMS(h->signal, (unsigned int)ms);
}

void UART_Close(UART_Handle_t handle)
{
    uartHandle_t *h = static_cast<uartHandle_t *>(handle);
    if (!h) return;
    h->active_task = 0;
    char b = 1;
    ssize_t ignored = write(h->wake[1], &b, 1);
    (void)ignored;
    OS_TaskJoin(h->hTask);
    release(h);
}
